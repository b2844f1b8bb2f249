// The program's own process on Windows: fatal path, last-resort exception filter, interrupt
// handlers, priorities with the timer period, processor count, console window icon and Close item.
#include "base/process_env_win32.h"

#include <mmsystem.h>
#include <windows.h>

#include <csignal>
#include <cstdlib>

#include "base/exit_routines.h"
#include "base/native_file_win32.h"
#include "base/process_env.h"

HANDLE interrupt_event = nullptr;

namespace {

HICON saved_console_icon = nullptr;
int saved_close_item_state = -1;
bool timer_period_set = false;

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS*) {
    fatal_exit(UNHANDLED_EXCEPTION_TEXT);
}

BOOL WINAPI on_console_control(DWORD control_type) {
    switch (control_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (interrupt_event == nullptr) return FALSE;
        SetEvent(interrupt_event);
        return TRUE;
    default:
        return FALSE;
    }
}

void __cdecl on_interrupt_signal(int signal_number) {
    // The C runtime puts the signal back to its default before calling a handler.
    std::signal(signal_number, on_interrupt_signal);
    if (interrupt_event == nullptr) return;
    SetEvent(interrupt_event);
}

// A returning handler would resume the faulting instruction and fault again for ever: a fault
// signal takes the fatal path, as a fault that reaches the exception filter does.
void __cdecl on_fault_signal(int) {
    fatal_exit(UNHANDLED_EXCEPTION_TEXT);
}

void __cdecl on_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {
    fatal_exit("\n\nFATAL: Invalid parameter handler invoked!\n\n");
}

void restore_timer_period() {
    timeEndPeriod(1);
}

void restore_console_icon() {
    if (saved_console_icon == nullptr) return;
    const HWND window = GetConsoleWindow();
    if (window != nullptr) {
        const HICON own = reinterpret_cast<HICON>(
            SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(saved_console_icon)));
        if (own != nullptr) DestroyIcon(own);
    }
    saved_console_icon = nullptr;
}

void restore_close_item() {
    if (saved_close_item_state == -1) return;
    const HWND window = GetConsoleWindow();
    if (window == nullptr) return;
    const HMENU menu = GetSystemMenu(window, FALSE);
    if (menu == nullptr) return;
    EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | static_cast<UINT>(saved_close_item_state));
    saved_close_item_state = -1;
}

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

void install_process_handlers() {
    _set_error_mode(_OUT_TO_STDERR);
    interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (interrupt_event != nullptr) {
        end_reads_at(native_file_of(interrupt_event));
        SetConsoleCtrlHandler(on_console_control, TRUE);
        std::signal(SIGINT, on_interrupt_signal);
        for (int signal_number : {SIGILL, SIGFPE, SIGSEGV})
            std::signal(signal_number, on_fault_signal);
    }
    _set_invalid_parameter_handler(on_invalid_parameter);
}

bool interrupt_signalled() {
    return interrupt_event != nullptr && WaitForSingleObject(interrupt_event, 0) == WAIT_OBJECT_0;
}

// msvcrt, the C runtime this program links, has no _set_abort_behavior: its abort() would print
// a message first. Ending the process as a silent abort does gives the same status 3.
void abort_program() {
    _exit(3);
}

PriorityFailures set_own_priority(std::uint32_t value) {
    PriorityFailures failures;
    failures.process = !SetPriorityClass(GetCurrentProcess(), priority_class_for(value));
    failures.thread = !SetThreadPriority(GetCurrentThread(), thread_priority_for(value));
    if (!timer_period_set && timeBeginPeriod(1) == TIMERR_NOERROR) {
        timer_period_set = true;
        register_exit_routine(restore_timer_period);
    }
    return failures;
}

std::uint32_t cpu_count() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 1;
    std::uint32_t count = 0;
    for (unsigned long long mask = process_mask; mask != 0; mask &= mask - 1)
        ++count;
    if (count < 1) return 1;
    return count > 64 ? 64 : count;
}

bool dress_console() {
    const HWND window = GetConsoleWindow();
    if (window == nullptr) return false;
    const HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), L"CORVANE_ICON", IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    if (icon == nullptr) return false;
    const HICON previous =
        reinterpret_cast<HICON>(SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
    if (previous != nullptr && previous != icon && saved_console_icon == nullptr) {
        saved_console_icon = previous;
        register_exit_routine(restore_console_icon);
    }
    const HMENU menu = GetSystemMenu(window, FALSE);
    if (menu == nullptr) return true;
    const int state = static_cast<int>(EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED));
    if (state >= 0 && saved_close_item_state == -1) {
        saved_close_item_state = state;
        register_exit_routine(restore_close_item);
    }
    return state != -1;
}

int process_exit_status(std::uint32_t code) {
    return static_cast<int>(code);
}
