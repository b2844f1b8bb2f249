// Exit routines (portable): the C runtime's exit list runs them in reverse order of registration.
#include "base/exit_routines.h"

#include <cstdlib>

void register_exit_routine(void (*routine)()) {
    std::atexit(routine);
}
