// Calls of the formatter that must not compile: FORMAT_CASE picks one; case 0 is a correct call
// and must compile, so that the failing cases fail for their own reason.
#include "output/format.h"

#include <string>

std::wstring format_check() {
#if FORMAT_CASE == 0
    return format_text(L"%s %S %u %X %.1f %.2f %%", L"w", "n", 1u, 2u, 0.5, 0.25);
#elif FORMAT_CASE == 1
    return format_text(L"%d", 1u); // unknown directive
#elif FORMAT_CASE == 2
    return format_text(L"%.3f", 0.5); // unknown precision
#elif FORMAT_CASE == 3
    return format_text(L"%u", L"text"); // string where a number belongs
#elif FORMAT_CASE == 4
    return format_text(L"%s", "text"); // 8-bit string where a wide one belongs
#elif FORMAT_CASE == 5
    return format_text(L"%u %u", 1u); // too few arguments
#elif FORMAT_CASE == 6
    return format_text(L"%u", 1u, 2u); // too many arguments
#elif FORMAT_CASE == 7
    return format_text(L"%u", 1); // signed integer
#elif FORMAT_CASE == 8
    return format_text(L"%u", std::uint64_t{1}); // 64-bit integer
#endif
}
