// The progress line (--progress): one status line at the bottom of standard error, on a
// terminal only, redrawn in place; every other console text is printed above it (the line is
// cleared, the text printed, the line drawn again).
#pragma once

#include <cstdint>
#include <string>

struct ProgressCounts {
    std::uint32_t total = 0;
    std::uint32_t done = 0; // completed and failed
    std::uint32_t failed = 0;
    std::uint32_t running = 0;
    bool total_known = true; // false while input is still being read: `total` is what came so far
};

// Begins showing the line when --progress is set, --silent is not and standard error is a
// terminal; the clock of "elapsed" starts here. Otherwise nothing is ever drawn.
void start_progress_line();
// Draws the line with these counts (when it is shown).
void update_progress_line(const ProgressCounts& counts);
// Draws the line again with the last counts, for the clock.
void refresh_progress_line();
// Clears the line for good.
void stop_progress_line();
// Whether the line is shown; the scheduler then wakes up now and then to refresh it.
bool progress_line_shown();

// Called around every other write to standard error: clears the line, and draws it again.
void hide_progress_line();
void show_progress_line();

// The text of the line, at most `width` characters: percentage, done/total, failed, running,
// elapsed time and, once a task has ended, the time left at the pace so far. While the total is
// not known yet, "--.-" stands for the percentage, the total has a "+" and nothing is left
// estimated.
std::wstring progress_text(const ProgressCounts& counts, std::uint64_t elapsed_ms, std::size_t width);

// --- platform side (console_posix.cpp / console_win32.cpp) ---
// The terminal's width in characters (80 when it cannot be told).
std::size_t console_columns();
// Writes the status text at the start of the cursor's line, clearing the rest of the line,
// without a line break; an empty text only clears the line.
void console_write_status(std::wstring_view text);
