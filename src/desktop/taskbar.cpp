#include "desktop/taskbar.hpp"

#include <glib.h>

namespace ordalo::desktop {

void set_app_user_model_id() { g_set_prgname(ORDALO_IDENTIFIER); }

}  // namespace ordalo::desktop
