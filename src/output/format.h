// The one formatter behind every console message, title and log record: a printf-like
// language of a few directives, checked against the argument types at compile time.
//   %s  wide string      %S  8-bit string (UTF-8)      %u  unsigned 32-bit
//   %X  unsigned 32-bit, upper-case hexadecimal         %.1f %.2f  double      %%  percent sign
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

enum class FormatKind : unsigned char { wide, narrow, number, real };

struct FormatArg {
    FormatKind kind;
    std::wstring_view wide;
    std::string_view narrow;
    std::uint32_t number = 0;
    double real = 0;
};

template <class T> constexpr bool format_unsupported = false;

template <class T> consteval FormatKind format_kind_of() {
    using D = std::remove_cvref_t<std::decay_t<T>>;
    if constexpr (std::is_same_v<D, const wchar_t*> || std::is_same_v<D, wchar_t*> ||
                  std::is_same_v<D, std::wstring> || std::is_same_v<D, std::wstring_view>)
        return FormatKind::wide;
    else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*> ||
                       std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>)
        return FormatKind::narrow;
    else if constexpr (std::is_integral_v<D> && std::is_unsigned_v<D> && sizeof(D) == 4)
        return FormatKind::number;
    else if constexpr (std::is_same_v<D, double>)
        return FormatKind::real;
    else
        static_assert(format_unsupported<D>, "format argument must be a wide or 8-bit string, "
                                             "an unsigned 32-bit integer or a double");
}

// Reads the directive at fmt[i] (just after '%'); answers its length, or 0 when unknown.
// Only the consteval constructor below calls it, so it runs at compile time all the same;
// constexpr rather than consteval because Clang does not accept a consteval call on a member
// from inside a consteval constructor.
constexpr std::size_t format_directive_length(const wchar_t* fmt, std::size_t i, FormatKind& kind,
                                              bool& consumes) {
    consumes = true;
    switch (fmt[i]) {
    case L'%':
        consumes = false;
        return 1;
    case L's':
        kind = FormatKind::wide;
        return 1;
    case L'S':
        kind = FormatKind::narrow;
        return 1;
    case L'u':
    case L'X':
        kind = FormatKind::number;
        return 1;
    case L'.':
        if ((fmt[i + 1] == L'1' || fmt[i + 1] == L'2') && fmt[i + 2] == L'f') {
            kind = FormatKind::real;
            return 3;
        }
        return 0;
    default:
        return 0;
    }
}

void format_error_unknown_directive(); // not constexpr: calling it makes a bad format a compile error
void format_error_argument_mismatch();

template <class... Args> struct FormatString {
    const wchar_t* text;

    template <class S>
    requires std::is_convertible_v<const S&, const wchar_t*>
    consteval FormatString(const S& s) : text(s) {
        constexpr FormatKind kinds[] = {format_kind_of<Args>()..., FormatKind::wide};
        std::size_t used = 0;
        for (std::size_t i = 0; text[i] != 0; ++i) {
            if (text[i] != L'%') continue;
            FormatKind kind{};
            bool consumes = false;
            const std::size_t len = format_directive_length(text, i + 1, kind, consumes);
            if (len == 0) format_error_unknown_directive();
            if (consumes) {
                if (used >= sizeof...(Args) || kinds[used] != kind) format_error_argument_mismatch();
                ++used;
            }
            i += len;
        }
        if (used != sizeof...(Args)) format_error_argument_mismatch();
    }
};

template <class... Args> using FormatText = FormatString<std::type_identity_t<Args>...>;

template <class T> FormatArg make_format_arg(const T& value) {
    constexpr FormatKind kind = format_kind_of<T>();
    FormatArg arg{kind, {}, {}, 0, 0};
    if constexpr (kind == FormatKind::wide)
        arg.wide = std::wstring_view(value);
    else if constexpr (kind == FormatKind::narrow)
        arg.narrow = std::string_view(value);
    else if constexpr (kind == FormatKind::number)
        arg.number = static_cast<std::uint32_t>(value);
    else
        arg.real = value;
    return arg;
}

// Appends the formatted text to `out`. The format has been checked against `args`.
void format_into(std::wstring& out, const wchar_t* format, std::span<const FormatArg> args);

template <class... Args> std::wstring format_text(FormatText<Args...> format, const Args&... args) {
    const FormatArg list[] = {make_format_arg(args)..., FormatArg{FormatKind::wide, {}, {}, 0, 0}};
    std::wstring out;
    format_into(out, format.text, std::span<const FormatArg>(list, sizeof...(Args)));
    return out;
}
