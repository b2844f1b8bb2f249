// Windows part of the probe: UTF-16 arguments and paths, standard handles, CreateProcessW.
// Under Wine, paths given in the Linux form (/tmp/...) are mapped to their DOS names.
#include <windows.h>

#include <shellapi.h>
#include <winternl.h>

#include <cstdio>

#include "probe_os.h"

namespace {

std::wstring to_wide(const std::string& text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(std::size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), length, nullptr, nullptr);
    return narrow;
}

template <typename Function> Function find_export(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    if (!handle) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

// The tests run under Wine and hand over Linux paths. Wine's own converter maps such a path to
// the drive that holds it (Z: for the root); on Windows the function does not exist and the
// path is used as given.
std::wstring native_path(const std::string& path) {
    using WineGetDosFileName = WCHAR*(CDECL*)(const char*);
    static const auto wine_get_dos_file_name =
        find_export<WineGetDosFileName>(L"kernel32", "wine_get_dos_file_name");
    if (!path.empty() && path[0] == '/' && wine_get_dos_file_name) {
        if (WCHAR* dos = wine_get_dos_file_name(path.c_str())) {
            std::wstring converted = dos;
            HeapFree(GetProcessHeap(), 0, dos);
            return converted;
        }
    }
    return to_wide(path);
}

void report_error(const std::string& what, DWORD error) {
    write_standard(2, "corvane_probe: " + what + ": error " + std::to_string(error) + "\n");
}

bool is_valid(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

HANDLE standard_handle(int stream) {
    static const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return GetStdHandle(ids[stream]);
}

bool is_null_device(HANDLE handle) {
    struct DeviceInformation {
        ULONG device_type;
        ULONG characteristics;
    };
    constexpr int FILE_FS_DEVICE_INFORMATION_CLASS = 4;
    constexpr ULONG FILE_DEVICE_NULL_TYPE = 0x15;
    using NtQueryVolumeInformationFileFunction = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
    static const auto query_volume =
        find_export<NtQueryVolumeInformationFileFunction>(L"ntdll", "NtQueryVolumeInformationFile");
    if (!query_volume) return false;
    IO_STATUS_BLOCK status;
    DeviceInformation info{};
    return query_volume(handle, &status, &info, sizeof info, FILE_FS_DEVICE_INFORMATION_CLASS) >= 0 &&
           info.device_type == FILE_DEVICE_NULL_TYPE;
}

// The documented rules by which a program splits its command line: an argument with blanks or
// quotes is quoted, backslashes before a quote (or before the closing quote) are doubled.
void append_argument(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// The program name is read up to the next quote, without backslash escapes.
void append_program(std::wstring& line, const std::wstring& program) {
    if (!program.empty() && program.find_first_of(L" \t") == std::wstring::npos) {
        line += program;
        return;
    }
    line += L'"';
    line += program;
    line += L'"';
}

BOOL WINAPI outlive_interrupt(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

} // namespace

std::vector<std::string> probe_arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            args.push_back(to_utf8(wide[i]));
        LocalFree(wide);
    }
    return args;
}

void write_standard(int stream, const std::string& text) {
    HANDLE handle = standard_handle(stream);
    if (!is_valid(handle)) return;
    DWORD mode;
    if (GetConsoleMode(handle, &mode)) {
        std::wstring wide = to_wide(text);
        DWORD written;
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    const char* next = text.data();
    DWORD left = DWORD(text.size());
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, next, left, &written, nullptr) || written == 0) return;
        next += written;
        left -= written;
    }
}

bool append_to_file(const std::string& path, const std::string& text) {
    // Opened for appending only: every WriteFile lands whole at the current end of the file.
    HANDLE file = CreateFileW(native_path(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Wine does not make appends from many processes atomic: a lock over the whole file makes
    // each line land whole after the others.
    OVERLAPPED whole_file{};
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file);
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
    if (locked) UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole_file);
    return CloseHandle(file) && ok;
}

bool replace_file(const std::string& path, const std::string& text) {
    const std::wstring target = native_path(path);
    const std::wstring temporary = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
    ok = CloseHandle(file) && ok;
    if (ok && MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    DeleteFileW(temporary.c_str());
    return false;
}

std::uint64_t monotonic_ms() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    const std::uint64_t ticks = std::uint64_t(counter.QuadPart);
    const std::uint64_t per_second = std::uint64_t(frequency.QuadPart);
    return ticks / per_second * 1000 + ticks % per_second * 1000 / per_second;
}

std::uint32_t own_pid() {
    return GetCurrentProcessId();
}

void exit_probe(std::uint32_t code) {
    ExitProcess(code);
}

std::string priority_text() {
    char text[32];
    std::snprintf(text, sizeof text, "class=0x%lX",
                  static_cast<unsigned long>(GetPriorityClass(GetCurrentProcess())));
    return text;
}

std::string standard_stream_kind(int stream) {
    HANDLE handle = standard_handle(stream);
    if (!is_valid(handle)) return "none";
    SetLastError(NO_ERROR);
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        return "file";
    case FILE_TYPE_PIPE:
        return "pipe";
    case FILE_TYPE_CHAR: {
        DWORD mode;
        if (GetConsoleMode(handle, &mode)) return "tty";
        return is_null_device(handle) ? "null" : "other";
    }
    default:
        // A handle value that no longer names an object (closed) fails here.
        return GetLastError() == NO_ERROR ? "other" : "none";
    }
}

bool start_grandchild(std::uint32_t& pid) {
    wchar_t module[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, module, DWORD(std::size(module)));
    if (length == 0 || length >= std::size(module)) {
        report_error("GetModuleFileNameW", GetLastError());
        return false;
    }
    std::wstring line;
    append_program(line, module);
    line += L" sleep=60000";

    // The grandchild gets the null device as its standard streams and no handle to our own
    // streams, so that a reader of our output is not held open for a minute. Our standard
    // handles are made non-inheritable for the moment of the launch.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) {
        report_error("NUL", GetLastError());
        return false;
    }
    HANDLE ours[3];
    DWORD flags[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        ours[i] = standard_handle(i);
        if (is_valid(ours[i]) && GetHandleInformation(ours[i], &flags[i]))
            SetHandleInformation(ours[i], HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device;
    PROCESS_INFORMATION process{};
    BOOL started =
        CreateProcessW(module, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    DWORD error = GetLastError();
    for (int i = 0; i < 3; ++i)
        if (flags[i] & HANDLE_FLAG_INHERIT)
            SetHandleInformation(ours[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    CloseHandle(null_device);
    if (!started) {
        report_error("cannot start the grandchild", error);
        return false;
    }
    pid = process.dwProcessId;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void ignore_interrupts() {
    SetConsoleCtrlHandler(nullptr, TRUE);
}

bool handle_termination(const std::string&) {
    write_standard(2, "corvane_probe: on-term needs SIGTERM (Linux only)\n");
    return false;
}

void close_standard_streams() {
    static const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE closed[3] = {};
    for (int i = 0; i < 3; ++i) {
        HANDLE handle = GetStdHandle(ids[i]);
        bool already = false;
        for (int k = 0; k < i; ++k)
            already = already || closed[k] == handle;
        if (is_valid(handle) && !already) CloseHandle(handle);
        closed[i] = handle;
        SetStdHandle(ids[i], nullptr);
    }
}

bool run_and_wait(const std::vector<std::string>& command, std::uint32_t& exit_code) {
    std::wstring line;
    append_program(line, native_path(command[0]));
    for (std::size_t i = 1; i < command.size(); ++i) {
        line += L' ';
        append_argument(line, to_wide(command[i]));
    }
    // The program gets our standard handles; they are inherited only if marked so (Wine creates
    // the first process's handles from the Linux descriptors).
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = standard_handle(0);
    startup.hStdOutput = standard_handle(1);
    startup.hStdError = standard_handle(2);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (is_valid(handle)) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        report_error("cannot run " + command[0], GetLastError());
        return false;
    }
    CloseHandle(process.hThread);
    // The wrapper outlives a Ctrl+C meant for the program, so that it can still report. A handler
    // (unlike the ignore flag) is not inherited by the program.
    SetConsoleCtrlHandler(outlive_interrupt, TRUE);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    exit_code = code;
    return true;
}
