// The current local time on Windows (64-bit calendar time through the C runtime's _localtime64_s).
#include <time.h>

#include "output/local_time.h"

bool current_local_time(std::tm& out) {
    const __time64_t now = ::_time64(nullptr);
    if (now == static_cast<__time64_t>(-1)) return false;
    return ::_localtime64_s(&out, &now) == 0;
}
