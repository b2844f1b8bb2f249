// Local time formatting (portable): a fixed-width subset of strftime, independent of the locale.
#include "output/local_time.h"

namespace {

// One directive the formatter knows: the member pointer picks the std::tm field, the offset is
// added before printing, and the width is the fewest digits written; for example, tm_mon 0 plus 1
// at width 2 prints "01".
struct TimeField {
    wchar_t directive;
    int std::tm::*member;
    int offset; // std::tm counts years from 1900 and months from 0
    int width;
};

constexpr TimeField TIME_FIELDS[] = {
    {L'Y', &std::tm::tm_year, 1900, 4}, {L'm', &std::tm::tm_mon, 1, 2}, {L'd', &std::tm::tm_mday, 0, 2},
    {L'H', &std::tm::tm_hour, 0, 2},    {L'M', &std::tm::tm_min, 0, 2}, {L'S', &std::tm::tm_sec, 0, 2},
};

// Digits are gathered least significant first, then written in reverse after zero padding; a wider
// value is never cut, so 2026 at width 2 still prints "2026", and a negative value gets its sign
// before the padding.
void append_digits(std::wstring& out, int value, int width) {
    if (value < 0) {
        out.push_back(L'-');
        value = -value;
    }
    wchar_t digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 16);
    for (int i = count; i < width; ++i)
        out.push_back(L'0');
    while (count > 0)
        out.push_back(digits[--count]);
}

} // namespace

std::wstring format_local_time(const std::tm& time, const wchar_t* pattern) {
    std::wstring out;
    for (const wchar_t* p = pattern; *p != 0; ++p) {
        const TimeField* field = nullptr;
        // A '%' followed by a letter the table lacks, or by the end of the pattern, is copied as
        // it stands, and the character after it is handled on its own.
        if (*p == L'%')
            for (const TimeField& candidate : TIME_FIELDS)
                if (candidate.directive == p[1]) field = &candidate;
        if (field == nullptr) {
            out.push_back(*p);
            continue;
        }
        append_digits(out, time.*(field->member) + field->offset, field->width);
        // Skips the directive letter that was just printed.
        ++p;
    }
    return out;
}
