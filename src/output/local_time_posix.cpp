// The current local time on Linux (localtime_r: the time zone as the C library sees it).
#include <time.h>

#include "output/local_time.h"

bool current_local_time(std::tm& out) {
    const time_t now = ::time(nullptr);
    if (now == static_cast<time_t>(-1)) return false;
    return ::localtime_r(&now, &out) != nullptr;
}
