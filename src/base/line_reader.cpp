// The line reader (portable): marks, decoding and text-mode line ends over raw bytes.
#include "base/line_reader.h"

#include <algorithm>

#include "base/text.h"

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr wchar_t CTRL_Z = 0x1A;

// Number of bytes at the end of `bytes` that may start a sequence still to be completed.
std::size_t incomplete_utf8_tail(const char* bytes, std::size_t size) {
    const std::size_t look = std::min<std::size_t>(size, 3);
    for (std::size_t back = 1; back <= look; ++back) {
        const auto b = static_cast<unsigned char>(bytes[size - back]);
        if ((b & 0xC0) == 0x80) continue; // a continuation byte: keep looking for the lead
        return utf8_sequence_length(b) > back ? back : 0;
    }
    return 0;
}

std::size_t incomplete_utf16_tail(const char* bytes, std::size_t size) {
    std::size_t tail = size % 2;
    // A high surrogate at the end waits for its partner, so that a pair is never split.
    if (size - tail >= 2) {
        const auto high = static_cast<unsigned char>(bytes[size - tail - 1]);
        if (high >= 0xD8 && high <= 0xDB) tail += 2;
    }
    return tail;
}

// Ctrl+Z ends text input, as in the C runtime's text mode.
void end_at_ctrl_z(LineReader& reader, std::size_t start) {
    if (!reader.text_mode) return;
    const std::size_t stop = reader.text.find(CTRL_Z, start);
    if (stop != std::wstring::npos) {
        reader.text.resize(stop);
        reader.end_of_input = true;
    }
}

// Decodes what has been read; at the end of the input also an incomplete tail (an invalid
// UTF-8 tail becomes escaped bytes, an odd last byte of UTF-16 becomes U+FFFD).
void decode_pending(LineReader& reader, bool final) {
    const char* data = reader.bytes.data() + reader.byte_pos;
    const std::size_t size = reader.bytes.size() - reader.byte_pos;
    const std::size_t start = reader.text.size();
    std::size_t usable = size;
    if (reader.encoding == TextEncoding::utf8) {
        if (!final) usable -= incomplete_utf8_tail(data, size);
        append_utf8_decoded(reader.text, std::string_view(data, usable));
    } else {
        if (!final) usable -= incomplete_utf16_tail(data, size);
        append_utf16le_decoded(reader.text, std::string_view(data, usable & ~std::size_t{1}));
        if (final && usable % 2 != 0) reader.text.push_back(static_cast<wchar_t>(0xFFFD));
    }
    reader.byte_pos += usable;
    end_at_ctrl_z(reader, start);
}

// Reads one more chunk behind the buffered bytes: the count, 0 at the end, negative on an error.
long long read_chunk(LineReader& reader) {
    const std::size_t kept = reader.bytes.size();
    reader.bytes.resize(kept + READ_CHUNK);
    const long long n = read_native_file(reader.file, reader.bytes.data() + kept, READ_CHUNK);
    reader.bytes.resize(kept + (n > 0 ? static_cast<std::size_t>(n) : 0));
    return n;
}

// Appends more decoded text; false when the input has nothing more.
bool refill(LineReader& reader) {
    reader.text.erase(0, reader.text_pos);
    reader.text_pos = 0;
    const std::size_t before = reader.text.size();
    while (!reader.end_of_input && reader.text.size() == before) {
        if (reader.console) {
            if (read_console_text(reader.file, reader.text) <= 0) reader.end_of_input = true;
            end_at_ctrl_z(reader, before);
            continue;
        }
        reader.bytes.erase(reader.bytes.begin(),
                           reader.bytes.begin() + static_cast<std::ptrdiff_t>(reader.byte_pos));
        reader.byte_pos = 0;
        // A read error ends the input like its end: what was read so far is handed out.
        if (read_chunk(reader) <= 0) reader.end_of_input = true;
        decode_pending(reader, reader.end_of_input);
    }
    return reader.text.size() > before;
}

// Reads until at least `count` bytes are buffered or the input ends.
void buffer_at_least(LineReader& reader, std::size_t count) {
    while (reader.bytes.size() < count && read_chunk(reader) > 0) {
    }
}

void reset(LineReader& reader, NativeFile file, bool owns, TextEncoding encoding) {
    reader = LineReader{};
    reader.file = file;
    reader.owns_file = owns;
    reader.encoding = encoding;
}

} // namespace

bool open_line_reader(LineReader& reader, const std::wstring& path, TextEncoding encoding) {
    const NativeFile file = open_file_for_reading(path);
    if (file == NO_NATIVE_FILE) return false;
    reset(reader, file, true, encoding);
    reader.path = path;
    buffer_at_least(reader, 3);
    const auto* b = reinterpret_cast<const unsigned char*>(reader.bytes.data());
    const std::size_t n = reader.bytes.size();
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        // Big-endian UTF-16 is not read at all.
        close_line_reader(reader);
        return false;
    }
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        reader.encoding = TextEncoding::utf8;
        reader.byte_pos = 3;
    } else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        reader.encoding = TextEncoding::utf16le;
        reader.byte_pos = 2;
    }
    return true;
}

void open_stdin_reader(LineReader& reader, TextEncoding encoding) {
    reset(reader, native_standard_input(), false, encoding);
    reader.console = is_console_input(reader.file);
}

bool read_line_piece(LineReader& reader, std::wstring& line) {
    line.clear();
    for (;;) {
        if (reader.text_pos >= reader.text.size() && !refill(reader)) return !line.empty();
        const wchar_t* text = reader.text.data();
        const std::size_t end = reader.text.size();
        const std::size_t start = reader.text_pos;
        const std::size_t limit = std::min(end, start + (LINE_PIECE_CHARS - line.size()));
        std::size_t i = start;
        while (i < limit && text[i] != L'\n' && text[i] != L'\r')
            ++i;
        line.append(text + start, i - start);
        reader.text_pos = i;
        if (line.size() == LINE_PIECE_CHARS) return true;
        if (i == end) continue;
        if (text[i] == L'\n') {
            line.push_back(L'\n');
            reader.text_pos = i + 1;
            return true;
        }
        // A carriage return: dropped when a line feed follows, kept otherwise. At the end of the
        // decoded text the next character decides, so more text is read first.
        if (i + 1 == end) {
            if (refill(reader)) continue;
            line.push_back(L'\r');
            reader.text_pos = i + 1;
            return true;
        }
        if (text[i + 1] == L'\n') {
            line.push_back(L'\n');
            reader.text_pos = i + 2;
            return true;
        }
        line.push_back(L'\r');
        reader.text_pos = i + 1;
        if (line.size() == LINE_PIECE_CHARS) return true;
    }
}

bool read_record(LineReader& reader, std::wstring& record, std::size_t most_chars, bool& too_long) {
    reader.text_mode = false;
    record.clear();
    too_long = false;
    bool any = false;
    for (;;) {
        if (reader.text_pos >= reader.text.size() && !refill(reader)) return any;
        any = true;
        const std::size_t nul = reader.text.find(L'\0', reader.text_pos);
        const std::size_t end = nul == std::wstring::npos ? reader.text.size() : nul;
        const std::size_t room = most_chars - record.size();
        const std::size_t count = end - reader.text_pos;
        record.append(reader.text, reader.text_pos, count < room ? count : room);
        if (count > room) too_long = true;
        reader.text_pos = end;
        if (nul != std::wstring::npos) {
            reader.text_pos = nul + 1;
            return true;
        }
    }
}

void close_line_reader(LineReader& reader) {
    if (reader.owns_file && reader.file != NO_NATIVE_FILE) close_native_file(reader.file);
    reader.file = NO_NATIVE_FILE;
    reader.owns_file = false;
}
