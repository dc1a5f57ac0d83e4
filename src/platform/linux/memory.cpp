#include "platform/memory.hpp"

#include <malloc.h>

namespace ordalo::platform {

void share_one_heap_across_threads() {
  // Where the option is refused, the program runs on with glibc's own arenas.
  (void)mallopt(M_ARENA_MAX, 1);
}

}  // namespace ordalo::platform
