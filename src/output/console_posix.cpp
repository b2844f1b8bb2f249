// Console output on Linux: UTF-8 bytes on descriptor 2, ANSI colours and the OSC window title
// when standard error is a terminal.
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/exit_routines.h"
#include "base/native_file_posix.h"
#include "base/text.h"
#include "output/messages.h"
#include "output/progress_line.h"

namespace {

// Bright white, yellow, bright red, bright cyan, bright green: the Windows console's colours.
const char* const LEVEL_SEQUENCES[] = {"\x1b[97m", "\x1b[93m", "\x1b[91m", "\x1b[96m", "\x1b[92m"};
// Back to the terminal's default foreground; the background is left as the user set it.
const char RESET_SEQUENCE[] = "\x1b[39m";

bool title_pushed = false;

void write_to_terminal(const std::string& bytes) {
    write_standard_stream(STDERR_FILENO, bytes.data(), bytes.size());
}

void pop_title() {
    if (title_pushed) write_to_terminal("\x1b[23;0t");
    title_pushed = false;
}

} // namespace

bool console_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void console_write(MessageLevel level, bool colour, std::wstring_view text) {
    std::string bytes;
    bytes.reserve(text.size() + 16);
    if (colour) bytes += LEVEL_SEQUENCES[level];
    append_utf8(bytes, text);
    if (colour) bytes += RESET_SEQUENCE;
    // One write per message, so that children writing to the same terminal cannot split it.
    write_to_terminal(bytes);
}

std::size_t console_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

void console_write_status(std::wstring_view text) {
    // Back to the start of the line, the text, then the rest of the line erased.
    std::string bytes = "\r";
    append_utf8(bytes, text);
    bytes += "\x1b[K";
    write_to_terminal(bytes);
}

void standard_output_write(std::wstring_view text) {
    const std::string bytes = to_utf8(text);
    write_standard_stream(STDOUT_FILENO, bytes.data(), bytes.size());
}

void console_set_title(std::wstring_view title) {
    if (!title_pushed) {
        // Terminals keep a stack of titles: push the user's title now, pop it at exit.
        write_to_terminal("\x1b[22;0t");
        title_pushed = true;
        register_exit_routine(pop_title);
    }
    // A control character inside the title would end the escape sequence early.
    std::wstring clean(title);
    for (wchar_t& c : clean)
        if (is_wide_control(c)) c = L' ';
    std::string bytes = "\x1b]0;";
    append_utf8(bytes, clean);
    bytes += '\a';
    write_to_terminal(bytes);
}
