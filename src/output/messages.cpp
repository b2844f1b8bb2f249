// Console messages and the banner (portable rules; the platform writes the bytes).
#include "output/messages.h"

#include <cstdlib>

#include "output/progress_line.h"

ConsoleSettings console_settings;
bool force_output = true;
// banner_hook, when set, runs once just before the first message that is wanted.
void (*banner_hook)() = nullptr;

namespace {

bool colours_disabled_by_environment() {
    // NO_COLOR, set to anything non-empty, turns colours off as --no-colors does.
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && value[0] != '\0';
}

} // namespace

// A silent console drops every message unless force_output is set, and levels from MSG_TRACE up
// pass only when trace is on. The hook is cleared before it is called, so the messages it emits
// itself do not run it again.
bool message_wanted(MessageLevel level) {
    if (!force_output && console_settings.silent) return false;
    if (level >= MSG_TRACE) return console_settings.trace;
    if (banner_hook != nullptr) {
        void (*hook)() = banner_hook;
        banner_hook = nullptr;
        hook();
    }
    return true;
}

void write_message(MessageLevel level, std::wstring_view text) {
    // Static, so NO_COLOR is read only once, at the first message.
    static const bool no_colour_env = colours_disabled_by_environment();
    // Trace-level messages are never coloured, and colour also needs standard error to be a
    // terminal.
    const bool colour = level < MSG_TRACE && !console_settings.no_colours && !no_colour_env && console_is_terminal();
    // The progress line stays the bottom line: cleared, the message written, drawn again.
    hide_progress_line();
    console_write(level, colour, text);
    show_progress_line();
}

void print_banner() {
    emit_message(MSG_NORMAL,
                 L"\n===============================================================================\n");
    emit_message(MSG_NORMAL, L"Corvane - Parallel Batch Processor, Version %u.%u.%u [%S]\n", VERSION_MAJOR,
                 VERSION_MINOR, VERSION_PATCH, BUILD_DATE);
    emit_message(MSG_NORMAL, L"Copyright (c) 2016-2026 The Corvane developers. Some rights reserved.\n\n");
    emit_message(MSG_NORMAL, L"This program is free software; you may redistribute it and/or modify it\n");
    emit_message(MSG_NORMAL, L"under the terms of the MIT License. It comes with ABSOLUTELY NO WARRANTY;\n");
    emit_message(MSG_NORMAL, L"see the LICENSE file that came with it for details.\n");
    emit_message(MSG_NORMAL,
                 L"=============================================================================== \n\n");
}

void apply_console_title(std::wstring_view title) {
    if (!console_is_terminal()) return;
    // A title that is empty, or that has TITLE_CAPACITY characters or more, is dropped whole
    // rather than cut short.
    if (title.empty() || title.size() >= TITLE_CAPACITY) return;
    console_set_title(title);
}

// Written straight to standard output, so message_wanted's silent and trace checks do not apply to
// it.
void print_version_line() {
    standard_output_write(
        format_text(L"Corvane v%u.%u.%u [%S]\n", VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH, BUILD_DATE));
}
