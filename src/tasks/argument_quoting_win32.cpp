// Arguments for the shell of --shell on Windows: cmd.exe passes a quoted value on to the
// program, which splits it by the Windows rules, unless cmd.exe acts on a character first.
#include "tasks/argument_quoting.h"

wchar_t shell_refused_character(std::wstring_view value) {
    return first_cmd_special(value);
}

void append_shell_word(std::wstring& out, std::wstring_view value) {
    append_exact_argument(out, value);
}
