// Arguments for the shell of --shell on Linux: /bin/sh words, which carry any byte.
#include "tasks/argument_quoting.h"

wchar_t shell_refused_character(std::wstring_view) {
    return 0;
}

void append_shell_word(std::wstring& out, std::wstring_view value) {
    append_sh_quoted(out, value);
}
