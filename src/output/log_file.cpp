// The log file (portable): the file format, the record stamps and the open and close rules.
#include "output/log_file.h"

#include "base/exit_routines.h"
#include "base/text.h"
#include "output/local_time.h"
#include "output/messages.h"

namespace {

// NO_NATIVE_FILE means no log is open; open_log sets the file and its encoding together, and each
// record is encoded the way the file began.
NativeFile log_file = NO_NATIVE_FILE;
LogEncoding log_encoding = LogEncoding::utf8;

void append_utf16le_unit(std::string& out, std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

// A character above U+FFFF is split into a pair of units: U+1F600 gives 0xF600 after subtracting
// 0x10000, so the units are D83D and DE00, each written low byte first.
std::string encode_utf16le(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const wchar_t c : text) {
        const auto cp = static_cast<std::uint32_t>(c);
        // Only a 32-bit wchar_t holds characters beyond U+FFFF: they become surrogate pairs.
        if (cp > 0xFFFF) {
            append_utf16le_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
            append_utf16le_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            append_utf16le_unit(out, cp);
        }
    }
    return out;
}

} // namespace

LogEncoding log_encoding_of(std::string_view first_bytes) {
    if (first_bytes.starts_with("\xFF\xFE")) return LogEncoding::utf16le;
    if (first_bytes.starts_with("\xFE\xFF")) return LogEncoding::refused;
    return LogEncoding::utf8;
}

// Passes the byte-order mark's length and the code unit's size: 2 and 2 for FF FE, and for UTF-8
// either 3 or 0 with units of 1. A refused file keeps its whole size.
std::uint64_t whole_log_size(std::string_view first_bytes, std::uint64_t size, const ReadBytesAt& read_at) {
    switch (log_encoding_of(first_bytes)) {
    case LogEncoding::utf16le:
        return whole_lines_end(size, 2, 2, read_at);
    case LogEncoding::utf8:
        return whole_lines_end(size, first_bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0, 1, read_at);
    case LogEncoding::refused:
        break;
    }
    return size;
}

std::string encode_log_text(std::wstring_view text, LogEncoding encoding) {
    // Line feeds are expanded before encoding, so each CR is encoded at the same width as the text
    // around it.
    std::wstring crlf;
    crlf.reserve(text.size() + 4);
    for (const wchar_t c : text) {
        if (c == L'\n') crlf.push_back(L'\r');
        crlf.push_back(c);
    }
    return encoding == LogEncoding::utf16le ? encode_utf16le(crlf) : to_utf8(crlf);
}

std::wstring log_record_prefix(const std::tm& when) {
    return L"[" + format_local_time(when, L"%Y:%m:%d %H:%M:%S") + L"] ";
}

void open_log(const std::wstring& path) {
    if (log_is_open()) return;
    std::string first_bytes;
    std::uint64_t size = 0;
    NativeFile file = open_log_file(path, first_bytes, size);
    const LogEncoding encoding = log_encoding_of(first_bytes);
    // A file starting FE FF is closed again and reported the same way as one that could not be
    // opened.
    if (file != NO_NATIVE_FILE && encoding == LogEncoding::refused) {
        close_native_file(file);
        file = NO_NATIVE_FILE;
    }
    if (file == NO_NATIVE_FILE) {
        emit_message(MSG_ERROR, L"ERROR: Failed to open log file \"%s\" for writing!\n\n", path);
        return;
    }
    // Static, so close_log is registered only once even when a log is closed and later opened
    // again.
    static bool close_registered = false;
    if (!close_registered) {
        register_exit_routine(close_log);
        close_registered = true;
    }
    log_file = file;
    log_encoding = encoding;
    // A size of 1 to 3 bytes, such as a file holding only a byte-order mark, gets neither a mark
    // nor a separator.
    if (size == 0)
        append_log_bytes(log_file, "\xEF\xBB\xBF");
    else if (size > 3)
        append_log_bytes(log_file, encode_log_text(LOG_SEPARATOR, log_encoding));
}

bool log_is_open() {
    return log_file != NO_NATIVE_FILE;
}

void write_log_record_at(const std::tm& when, std::wstring_view text) {
    std::wstring record = log_record_prefix(when);
    record.append(text);
    // One write per record: nothing waits in a buffer for an exit that may never come.
    append_log_bytes(log_file, encode_log_text(record, log_encoding));
}

void write_log_record(std::wstring_view text) {
    std::tm now{};
    // When the time cannot be read, nothing is written, so no record appears without its stamp.
    if (!current_local_time(now)) return;
    write_log_record_at(now, text);
}

void close_log() {
    if (!log_is_open()) return;
    close_native_file(log_file);
    // Resetting the file lets log_is_open answer false and lets open_log open a log again.
    log_file = NO_NATIVE_FILE;
}
