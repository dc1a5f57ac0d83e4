#include "app/run.hpp"

namespace ordalo::app {

int run(int, char**) { return 0; }

}  // namespace ordalo::app
