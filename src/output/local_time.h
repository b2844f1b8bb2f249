// Local wall-clock time for the log's record stamps and the redirection files' names: the
// clock reading per platform, and one formatter of our own so both builds print the same digits.
#pragma once

#include <ctime>
#include <string>

// The current local time; false when the clock cannot be read or converted.
bool current_local_time(std::tm& out);

// The time in `pattern`, where %Y is the year (four digits), %m %d %H %M %S the month, day,
// 24-hour hour, minute and second (two digits each); every other character is copied.
std::wstring format_local_time(const std::tm& time, const wchar_t* pattern);
