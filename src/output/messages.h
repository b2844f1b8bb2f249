// Console messages: levelled, coloured lines on standard error with the one-shot banner,
// and the console title. Every line the program shows goes through emit_message.
#pragma once

#include <string>
#include <string_view>

#include "output/format.h"

using MessageLevel = unsigned;
constexpr MessageLevel MSG_NORMAL = 0;
constexpr MessageLevel MSG_WARNING = 1;
constexpr MessageLevel MSG_ERROR = 2;
constexpr MessageLevel MSG_HIGHLIGHT = 3;
constexpr MessageLevel MSG_SUCCESS = 4;
constexpr MessageLevel MSG_TRACE = 5;

constexpr unsigned VERSION_MAJOR = 1;
constexpr unsigned VERSION_MINOR = 0;
constexpr unsigned VERSION_PATCH = 4;
constexpr const char* BUILD_DATE = "Jun  8 2016";

// What the console shows, as the settings ask for it. The output layer reads no other settings:
// the settings layer keeps this record in step with the options as each one is applied, so that
// an option acts on the messages that follow it (--trace on the tokens after it, --no-colors on
// an error about a later option).
struct ConsoleSettings {
    bool silent = false;     // --silent: no message once set-up has ended, no progress line
    bool trace = false;      // --trace: messages of MSG_TRACE and above are shown
    bool no_colours = false; // --no-colors: messages are never coloured
    bool progress = false;   // --progress: the progress line is wanted
};
extern ConsoleSettings console_settings;

// True while the program sets up: `silent` has no effect until the run sequence clears it.
extern bool force_output;
// Printed once, before the first visible message below MSG_TRACE; emptied before it is called.
extern void (*banner_hook)();

// Decides whether a message of this level is shown, and fires the banner hook for a visible
// message below MSG_TRACE. Callers never format a message this answers false for.
bool message_wanted(MessageLevel level);
// Writes one formatted message to standard error, coloured by level when standard error is a
// terminal and colours are on, and restores the terminal's colours after it.
void write_message(MessageLevel level, std::wstring_view text);

template <class... Args>
void emit_message(MessageLevel level, FormatText<Args...> format, const Args&... args) {
    if (!message_wanted(level)) return;
    write_message(level, format_text<Args...>(format, args...));
}

void print_banner();
// Writes the short version line to standard output (not through emit_message: it is the
// program's answer to --version, not a message).
void print_version_line();

// Whether standard error is a character device (a terminal or console); platform side.
bool console_is_terminal();

// Sets the console title (a terminal's window title on Linux); the title before the first
// change is put back at exit. Does nothing when standard error is not a terminal.
void apply_console_title(std::wstring_view title);

template <class... Args> void set_console_title(FormatText<Args...> format, const Args&... args) {
    // The scheduler sets a title after every launch: nothing is formatted without a terminal.
    if (!console_is_terminal()) return;
    apply_console_title(format_text<Args...>(format, args...));
}

// The largest title that is applied, in characters.
constexpr std::size_t TITLE_CAPACITY = 32768;

// --- platform side (console_posix.cpp / console_win32.cpp) ---
// Writes the text, coloured for the level when `colour` is set.
void console_write(MessageLevel level, bool colour, std::wstring_view text);
// Writes the text to standard output as UTF-8, with the platform's line breaks.
void standard_output_write(std::wstring_view text);
// Sets the title; on first use saves the old one and registers its restoration at exit.
void console_set_title(std::wstring_view title);
