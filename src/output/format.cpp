// The message formatter (portable): the same bytes on both platforms, whatever the C library.
#include "output/format.h"

#include <charconv>

#include "base/text.h"

void format_error_unknown_directive() {}
void format_error_argument_mismatch() {}

void format_into(std::wstring& out, const wchar_t* format, std::span<const FormatArg> args) {
    std::size_t next = 0;
    for (const wchar_t* p = format; *p != 0; ++p) {
        if (*p != L'%') {
            out.push_back(*p);
            continue;
        }
        ++p;
        if (*p == L'%') {
            out.push_back(L'%');
            continue;
        }
        const FormatArg& arg = args[next++];
        // Room for the widest fixed-point double: a sign, 309 digits, the point and two decimals.
        char buffer[320];
        switch (*p) {
        case L's':
            out.append(arg.wide);
            break;
        case L'S':
            append_utf8_decoded(out, arg.narrow);
            break;
        case L'u':
        case L'X': {
            const int base = *p == L'u' ? 10 : 16;
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, arg.number, base);
            for (char* c = buffer; c != end; ++c)
                out.push_back(static_cast<wchar_t>(*c >= 'a' ? *c - 'a' + 'A' : *c));
            break;
        }
        default: { // ".1f" or ".2f"
            const int precision = p[1] - L'0';
            p += 2;
            auto [end, ec] =
                std::to_chars(buffer, buffer + sizeof buffer, arg.real, std::chars_format::fixed, precision);
            if (ec != std::errc()) break;
            for (char* c = buffer; c != end; ++c)
                out.push_back(static_cast<wchar_t>(*c));
            break;
        }
        }
    }
}
