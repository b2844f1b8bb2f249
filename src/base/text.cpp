// Text conversions shared by every subsystem (portable).
#include "base/text.h"

namespace {

// Decided at compile time: with a 16-bit wchar_t a code point above U+FFFF takes two units (a
// surrogate pair), with a wider one it takes a single unit.
constexpr bool WCHAR_IS_16_BIT = sizeof(wchar_t) == 2;

bool is_high_surrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}
// For high U+D83D and low U+DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; callers
// check both ranges before combining.
char32_t combine_surrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// A whole conversion, with room reserved for one character per input unit.
template <class Out, class In> Out converted(In input, void (*append)(Out&, In)) {
    Out out;
    out.reserve(input.size());
    append(out, input);
    return out;
}

// The inverse of combine_surrogates when wchar_t is 16-bit: U+1F600 less 0x10000 is 0xF600, which
// splits into 0xD83D and 0xDE00. With a wider wchar_t the value is stored whole.
void push_code_point(std::wstring& out, char32_t cp) {
    if (WCHAR_IS_16_BIT && cp > 0xFFFF) {
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(cp));
    }
}

// Picks the shortest form by range, so U+00E9 gives 0xC3 0xA9. Lone surrogates land in the 3-byte
// branch. Callers keep cp at or below U+10FFFF, so the 4-byte lead stays at or below 0xF4.
void push_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

// 0xC0 and 0xC1 are left out because they could only start overlong 2-byte forms, and 0xF5 and
// above because they would start values beyond U+10FFFF.
std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

void append_utf8_decoded(std::wstring& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII are the common case of command lines: copy them without decoding.
        while (i < n && p[i] < 0x80)
            out.push_back(static_cast<wchar_t>(p[i++]));
        if (i >= n) break;
        // The payload bits of a lead byte and the smallest value, by sequence length.
        static constexpr unsigned char LEAD_BITS[] = {0, 0, 0x1F, 0x0F, 0x07};
        static constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        const unsigned char b = p[i];
        const std::size_t len = utf8_sequence_length(b);
        // With len 0 both tables give their zero entries, so cp and min stay harmless until valid
        // rejects the byte.
        char32_t cp = b & LEAD_BITS[len];
        const char32_t min = SMALLEST[len];
        // A sequence cut off by the end of the input fails here; its lead is escaped, and the
        // bytes after it are then decoded on their own.
        bool valid = len != 0 && i + len <= n;
        for (std::size_t k = 1; valid && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, encoded surrogates and values above U+10FFFF are not valid UTF-8.
        if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (valid) {
            push_code_point(out, cp);
            i += len;
        } else {
            // Only this one byte is escaped, and decoding resumes at the next one. For the
            // overlong E0 80 80, cp is 0, below 0x800, so the result is three escapes: U+DCE0,
            // U+DC80, U+DC80. The byte is at least 0x80 here because ASCII was copied above.
            out.push_back(static_cast<wchar_t>(ESCAPED_BYTE_BASE + b));
            ++i;
        }
    }
}

std::wstring from_utf8(std::string_view bytes) {
    return converted<std::wstring>(bytes, append_utf8_decoded);
}

void append_utf8(std::string& out, std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if (WCHAR_IS_16_BIT) c &= 0xFFFF;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        const char32_t next = i + 1 < text.size() ? static_cast<char32_t>(text[i + 1]) & 0xFFFF : 0;
        if (WCHAR_IS_16_BIT && is_high_surrogate(c) && is_low_surrogate(next)) {
            push_utf8(out, combine_surrogates(c, next));
            ++i;
            continue;
        }
        // Tested after the pair check: a high surrogate followed by U+DC80..U+DCFF is combined
        // into one code point, so such an escape goes back to its byte only when no high surrogate
        // comes before it.
        if (c >= ESCAPED_BYTE_BASE + 0x80 && c <= ESCAPED_BYTE_BASE + 0xFF) {
            out.push_back(static_cast<char>(c - ESCAPED_BYTE_BASE));
            continue;
        }
        // Only reachable with a 32-bit wchar_t, since the mask keeps 16-bit units below 0x10000;
        // such a value is written as U+FFFD.
        if (c > 0x10FFFF) c = 0xFFFD;
        push_utf8(out, c);
    }
}

std::string to_utf8(std::wstring_view text) {
    return converted<std::string>(text, append_utf8);
}

void append_utf16le_decoded(std::wstring& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // A trailing odd byte is dropped. With a 16-bit wchar_t each unit is stored as read, so pairs
    // stay as two units.
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t u = p[2 * i] | (p[2 * i + 1] << 8);
        if (!WCHAR_IS_16_BIT && is_high_surrogate(u) && i + 1 < units) {
            const char32_t low = p[2 * i + 2] | (p[2 * i + 3] << 8);
            if (is_low_surrogate(low)) {
                u = combine_surrogates(u, low);
                ++i;
            }
        }
        out.push_back(static_cast<wchar_t>(u));
    }
}

bool is_wide_space(wchar_t wc) {
    const auto c = static_cast<char32_t>(wc);
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return true;
    // Every remaining space lies at or above 0x85, so smaller values can stop here.
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_wide_control(wchar_t wc) {
    const auto c = static_cast<char32_t>(wc);
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool contains_wide_space(std::wstring_view text) {
    for (wchar_t c : text)
        if (is_wide_space(c)) return true;
    return false;
}

std::wstring_view trim_view(std::wstring_view text) {
    std::size_t begin = 0, end = text.size();
    // Controls are trimmed along with spaces; a text made only of them yields an empty view.
    while (begin < end && (is_wide_space(text[begin]) || is_wide_control(text[begin])))
        ++begin;
    while (end > begin && (is_wide_space(text[end - 1]) || is_wide_control(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

bool equals_ignoring_ascii_case(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        // Only A..Z are folded, by adding 32; every other character, accented letters included,
        // must match exactly.
        if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x + 32);
        if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}
