// The guarded entry (portable): the one place where an exception is caught.
#include "driver/entry.h"

#include "base/process_env.h"

std::uint32_t run_guarded(ProgramBody body, const std::vector<std::wstring>& arguments) {
    try {
        install_fault_handlers();
        return body(arguments);
    } catch (...) {
        fatal_exit(UNHANDLED_EXCEPTION_TEXT);
    }
}
