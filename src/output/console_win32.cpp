// Console output on Windows: wide text to the console (UTF-8 bytes when standard error is a file
// or pipe), CR LF line breaks, level colours through console text attributes, the window title.
#include <windows.h>

#include <string>

#include "base/exit_routines.h"
#include "base/native_file_win32.h"
#include "base/text.h"
#include "output/messages.h"
#include "output/progress_line.h"

namespace {

const WORD LEVEL_COLOURS[] = {0x0F, 0x0E, 0x0C, 0x0B, 0x0A};

WORD saved_attributes = 0;
bool saved_attributes_read = false;
wchar_t saved_title[512] = {};

HANDLE error_handle() {
    return GetStdHandle(STD_ERROR_HANDLE);
}

// Sets the level's foreground, keeping the background as it was at the first coloured message;
// answers the attributes to put back afterwards (0 when the change failed).
WORD apply_level_colour(HANDLE console, MessageLevel level) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!saved_attributes_read && GetConsoleScreenBufferInfo(console, &info)) {
        saved_attributes = info.wAttributes;
        saved_attributes_read = true;
    }
    const WORD attributes = LEVEL_COLOURS[level] | (saved_attributes & 0xFFF0);
    return SetConsoleTextAttribute(console, attributes) ? saved_attributes : 0;
}

void write_text(HANDLE handle, std::wstring_view text) {
    std::wstring crlf;
    crlf.reserve(text.size() + 8);
    for (wchar_t c : text) {
        if (c == L'\n') crlf.push_back(L'\r');
        crlf.push_back(c);
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        DWORD written = 0;
        WriteConsoleW(handle, crlf.data(), static_cast<DWORD>(crlf.size()), &written, nullptr);
        return;
    }
    const std::string bytes = to_utf8(crlf);
    std::size_t written = 0;
    write_standard_handle(handle, bytes.data(), bytes.size(), written);
}

void restore_console_title() {
    if (saved_title[0] != L'\0') SetConsoleTitleW(saved_title);
}

} // namespace

bool console_is_terminal() {
    const HANDLE handle = error_handle();
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR;
}

void console_write(MessageLevel level, bool colour, std::wstring_view text) {
    const HANDLE handle = error_handle();
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    if (!colour) {
        write_text(handle, text);
        return;
    }
    const WORD restore = apply_level_colour(handle, level);
    write_text(handle, text);
    SetConsoleTextAttribute(handle, restore);
}

std::size_t console_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(error_handle(), &info)) return 80;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<std::size_t>(columns) : 80;
}

void console_write_status(std::wstring_view text) {
    const HANDLE console = error_handle();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) return;
    // The line is blanked from its start, the text written there, and the cursor left after it.
    const COORD start{0, info.dwCursorPosition.Y};
    DWORD done = 0;
    FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X), start, &done);
    FillConsoleOutputAttribute(console, info.wAttributes, static_cast<DWORD>(info.dwSize.X), start, &done);
    SetConsoleCursorPosition(console, start);
    if (!text.empty()) WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

void standard_output_write(std::wstring_view text) {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) write_text(handle, text);
}

void console_set_title(std::wstring_view title) {
    if (saved_title[0] == L'\0') {
        if (GetConsoleTitleW(saved_title, 512) != 0)
            register_exit_routine(restore_console_title);
        else
            saved_title[0] = L'\0';
    }
    const std::wstring text(title);
    SetConsoleTitleW(text.c_str());
}
