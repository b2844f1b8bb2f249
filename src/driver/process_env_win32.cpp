// The program's own process on Windows: fatal path, last-resort exception filter, processor count.
#include <windows.h>

#include "driver/entry.h"
#include "driver/process_env.h"

namespace {

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS*) { fatal_exit(UNHANDLED_EXCEPTION_TEXT); }

} // namespace

void fatal_exit(const char* text) {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        SetConsoleOutputCP(CP_UTF8);
        DWORD written = 0;
        WriteFile(handle, text, static_cast<DWORD>(lstrlenA(text)), &written, nullptr);
        FlushFileBuffers(handle);
    }
    TerminateProcess(GetCurrentProcess(), EXIT_SETUP_FAILURE);
    ExitProcess(EXIT_SETUP_FAILURE);
}

void install_fault_handlers() {
    // No error boxes: a fault or a missing disk is reported to the program, never to a dialog.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetErrorMode(previous | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(on_unhandled_exception);
}

std::uint32_t cpu_count() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    std::uint32_t count = 0;
    for (unsigned long long mask = process_mask; mask != 0; mask &= mask - 1) ++count;
    if (count < 1) return 1;
    return count > 64 ? 64 : count;
}

int process_exit_status(std::uint32_t code) { return static_cast<int>(code); }
