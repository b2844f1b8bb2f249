// Fuzz target: the formatter's numeric directives print what the C library's snprintf prints,
// for any argument; the string directives copy or decode their argument into place.
#include <cstdio>
#include <cstring>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/text.h"
#include "fuzz_support.h"
#include "output/format.h"

namespace {

template <class T> std::wstring c_library_text(const char* format, T value) {
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    return std::wstring(buffer, buffer + n); // ASCII only: digits, signs, "inf", "nan"
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto number = in.ConsumeIntegral<std::uint32_t>();
    // Any 64 bits: infinities, NaNs with either sign, subnormals and the largest values included.
    const auto bits = in.ConsumeIntegral<std::uint64_t>();
    double real;
    std::memcpy(&real, &bits, sizeof real);
    const std::string wide_bytes = in.ConsumeRandomLengthString(64);
    const std::wstring wide(wide_bytes.begin(), wide_bytes.end());
    const std::string narrow = in.ConsumeRemainingBytesAsString();

    fuzz_check_equal(format_text(L"%u", number), c_library_text("%u", number), "%u matches snprintf");
    fuzz_check_equal(format_text(L"%X", number), c_library_text("%X", number), "%X matches snprintf");
    const std::wstring one = format_text(L"%.1f", real);
    const std::wstring two = format_text(L"%.2f", real);
    fuzz_check_equal(one, c_library_text("%.1f", real), "%.1f matches snprintf");
    fuzz_check_equal(two, c_library_text("%.2f", real), "%.2f matches snprintf");

    // Every directive in one format: each lands in its place among the literal text.
    const std::wstring all = format_text(L"<%u|%X|%.1f|%.2f|%%|%s|%S>", number, number, real, real,
                                         std::wstring_view(wide), std::string_view(narrow));
    const std::wstring head = L"<" + c_library_text("%u", number) + L"|" + c_library_text("%X", number) +
                              L"|" + one + L"|" + two + L"|%|" + wide + L"|";
    fuzz_check(all.starts_with(head) && all.ends_with(L">"), "directives keep their places");
    // Bytes that are not UTF-8 are escaped, so the decoded argument encodes back to itself.
    const std::wstring decoded = all.substr(head.size(), all.size() - head.size() - 1);
    fuzz_check(to_utf8(decoded) == narrow, "%S decodes its argument losslessly");
    return 0;
}
