// Shared parts of the fuzz targets: the property check and the console capture.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/text.h"

namespace {

std::vector<CapturedMessage> messages;

} // namespace

// Takes the place of the platform's console_write (the link wraps that symbol): the fuzzer
// would otherwise spend its time in system calls, and the targets could not see the messages.
void captured_console_write(MessageLevel level, bool colour, std::wstring_view text) __asm__(
    "__wrap__Z13console_writejbSt17basic_string_viewIwSt11char_traitsIwEE");
void captured_console_write(MessageLevel level, bool /*colour*/, std::wstring_view text) {
    messages.push_back({level, std::wstring(text)});
}

void fuzz_check(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "==== property does not hold: %s\n", property);
    std::abort();
}

void fuzz_check_equal(const std::wstring& actual, const std::wstring& expected, const char* property) {
    if (actual == expected) return;
    // Long texts are cut: the saved input shows the rest.
    const auto shown = [](const std::wstring& text) { return to_utf8(text.substr(0, 200)); };
    std::fprintf(stderr, "==== actual (%zu):   \"%s\"\n==== expected (%zu): \"%s\"\n", actual.size(),
                 shown(actual).c_str(), expected.size(), shown(expected).c_str());
    fuzz_check(false, property);
}

std::wstring make_scratch_file() {
    static char name[64];
    int fd = -1;
    for (const char* directory : {"/dev/shm", "/tmp"}) {
        std::snprintf(name, sizeof name, "%s/corvane-fuzz-XXXXXX", directory);
        if ((fd = mkstemp(name)) >= 0) break;
    }
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { unlink(name); });
    return from_utf8(name);
}

const std::vector<CapturedMessage>& captured_messages() {
    return messages;
}

void clear_captured_messages() {
    messages.clear();
}

std::size_t captured_count(MessageLevel level) {
    std::size_t count = 0;
    for (const CapturedMessage& m : messages)
        count += m.level == level;
    return count;
}
