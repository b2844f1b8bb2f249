// Test helper: captures what the program writes to its standard error while `action` runs.
#pragma once

#include <functional>
#include <string>

// The bytes written to standard error, with CR LF folded to LF so both platforms compare alike.
std::string capture_stderr(const std::function<void()>& action);
