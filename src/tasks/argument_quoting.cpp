// Argument quoting (portable): Windows argument rules, /bin/sh words, cmd.exe's characters.
#include "tasks/argument_quoting.h"

#include "config/options.h"
#include "output/messages.h"
#include "base/text.h"

void append_wrapped(std::wstring& out, std::wstring_view value) {
    out.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : value) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            // 2n+1 backslashes before a mark give n backslashes and a literal mark.
            out.append(backslashes + 1, L'\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out.push_back(c);
    }
    // The closing mark must not be escaped by the value's own trailing backslashes.
    out.append(backslashes, L'\\');
    out.push_back(L'"');
}

void append_exact_argument(std::wstring& out, std::wstring_view value) {
    if (value.empty() || contains_wide_space(value) || value.find(L'"') != std::wstring_view::npos)
        append_wrapped(out, value);
    else
        out.append(value);
}

void append_sh_quoted(std::wstring& out, std::wstring_view value) {
    out.push_back(L'\'');
    for (wchar_t c : value) {
        if (c == L'\'')
            out.append(L"'\\''");
        else
            out.push_back(c);
    }
    out.push_back(L'\'');
}

wchar_t first_cmd_special(std::wstring_view value) {
    for (wchar_t c : value) {
        switch (c) {
        case L'"':
        case L'%':
        case L'&':
        case L'|':
        case L'<':
        case L'>':
        case L'^':
        case L'!':
        case L'\n':
        case L'\r':
            return c;
        default:
            break;
        }
    }
    return 0;
}

bool append_whole_argument(std::wstring& out, std::wstring_view value) {
    if (!options.use_shell) {
        append_exact_argument(out, value);
        return true;
    }
    const wchar_t refused = shell_refused_character(value);
    if (refused != 0) {
        // A line break would end the message line: it is named instead of shown.
        const wchar_t* const shown = refused == L'\n' ? L"\\n" : refused == L'\r' ? L"\\r" : nullptr;
        const std::wstring character = shown != nullptr ? std::wstring(shown) : std::wstring(1, refused);
        emit_message(MSG_WARNING,
                     L"WARNING: Skipping \"%s\", cmd.exe would interpret its character '%s'!\n\n", value,
                     character);
        return false;
    }
    append_shell_word(out, value);
    return true;
}
