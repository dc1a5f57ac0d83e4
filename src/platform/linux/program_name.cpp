/*
 * Sets the name that GLib reports for this program.
 */
#include "platform/program_name.hpp"

#include <glib.h>

namespace ordalo::platform {

void set_program_name(const std::string& name) { g_set_prgname(name.c_str()); }

}  // namespace ordalo::platform
