// Fuzz target: the line reader and its decoding. The bytes arrive in reads of sizes the fuzzer
// picks, possibly ending in a read error; the pieces must be those that the same bytes give in
// reads as large as the reader asks for (a read error ends the input like its end), no piece
// exceeds the line limit, and UTF-8 text, invalid bytes included, comes back byte for byte.
#include <algorithm>
#include <cstring>

#include "base/line_reader.h"
#include "base/text.h"
#include "fuzz_support.h"

namespace {

// The reads the reader will get: the delivered bytes, then the end of the input or an error.
struct ReadScript {
    std::string bytes;
    std::vector<std::size_t> sizes; // the first reads' sizes; later reads take what is asked
    bool fails = false;             // after the bytes, every read fails instead of ending
    std::size_t position = 0;
    std::size_t reads = 0;
};

ReadScript script;
std::wstring file_path;

} // namespace

// Takes the place of read_native_file (the link wraps that symbol for this target): the reader's
// file is opened for real, but what a read gives comes from the script.
long long scripted_read(NativeFile file, char* buffer,
                        std::size_t size) __asm__("__wrap__Z16read_native_file10NativeFilePcm");
long long scripted_read(NativeFile, char* buffer, std::size_t size) {
    const std::size_t left = script.bytes.size() - script.position;
    if (left == 0) return script.fails ? -1 : 0;
    std::size_t n = std::min(size, left);
    if (script.reads < script.sizes.size()) n = std::min(n, script.sizes[script.reads]);
    ++script.reads;
    std::memcpy(buffer, script.bytes.data() + script.position, n);
    script.position += n;
    return static_cast<long long>(n);
}

namespace {

// Every piece of the input, or nothing when the reader refuses to open it.
bool read_pieces(bool from_file, TextEncoding encoding, std::vector<std::wstring>& pieces) {
    LineReader reader;
    if (from_file) {
        if (!open_line_reader(reader, file_path, encoding)) return false;
    } else {
        open_stdin_reader(reader, encoding);
    }
    pieces.clear();
    for (std::wstring piece; read_line_piece(reader, piece);)
        pieces.push_back(piece);
    close_line_reader(reader);
    return true;
}

// The text the reader hands out for UTF-8 bytes, encoded again: up to a Ctrl+Z, with the CR of
// each CR LF dropped.
std::string text_mode_bytes(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\x1A'));
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text.push_back(bytes[i]);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The file the reader opens; it stays empty, the script gives what it reads.
    file_path = make_scratch_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Flags (from a file, UTF-16LE, a read error at the end, bits 3-6 all set: a long run), the number of
    // read sizes, the sizes (1..256), for a long run its length, then the bytes to read.
    const auto byte = [&](std::size_t at) { return at < size ? data[at] : std::uint8_t{0}; };
    const std::uint8_t flags = byte(0);
    const bool from_file = flags & 1;
    const TextEncoding encoding = flags & 2 ? TextEncoding::utf16le : TextEncoding::utf8;
    const bool fails = flags & 4;
    std::size_t at = 2;
    std::vector<std::size_t> sizes(byte(1) % 25);
    for (std::size_t& n : sizes)
        n = std::size_t{1} + byte(at++);
    // A long run of one character (up to 65535) makes lines that reach the piece limit.
    std::size_t run = 0;
    if ((flags & 0x78) == 0x78) { // one input in sixteen: long inputs are slow
        run = std::size_t{byte(at)} << 8 | byte(at + 1);
        at += 2;
    }
    std::string bytes(reinterpret_cast<const char*>(data) + std::min(at, size), size - std::min(at, size));
    std::string long_run;
    for (std::size_t k = 0; k < run; ++k)
        long_run += encoding == TextEncoding::utf16le ? std::string_view("a\0", 2) : std::string_view("a");
    bytes.insert(bytes.size() / 2, long_run);

    std::vector<std::wstring> expected;
    script = ReadScript{bytes, {}, false};
    const bool opened = read_pieces(from_file, encoding, expected);

    std::vector<std::wstring> pieces;
    script = ReadScript{bytes, sizes, fails};
    fuzz_check(read_pieces(from_file, encoding, pieces) == opened, "the split does not decide the opening");
    fuzz_check(pieces.size() == expected.size(), "any split into reads gives as many pieces");
    for (std::size_t i = 0; i < pieces.size(); ++i)
        fuzz_check_equal(pieces[i], expected[i], "any split into reads gives the same pieces");

    std::wstring text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::wstring& piece = pieces[i];
        fuzz_check(!piece.empty() && piece.size() <= LINE_PIECE_CHARS, "a piece is within the line limit");
        fuzz_check(piece.find(L'\n') >= piece.size() - 1, "a line feed only ends a piece");
        fuzz_check(i + 1 == pieces.size() || piece.back() == L'\n' || piece.size() == LINE_PIECE_CHARS,
                   "only the last piece or a full one ends without a line feed");
        text += piece;
    }
    // UTF-8 round trip: standard input in UTF-8, or a file that is UTF-8 by its mark or by default.
    std::string_view body = bytes;
    bool utf8 = encoding == TextEncoding::utf8;
    if (from_file && body.starts_with("\xEF\xBB\xBF")) {
        body.remove_prefix(3);
        utf8 = true;
    } else if (from_file && body.starts_with("\xFF\xFE")) {
        utf8 = false;
    }
    if (opened && utf8)
        fuzz_check(to_utf8(text) == text_mode_bytes(body), "UTF-8 text, invalid bytes included, comes back");
    return 0;
}
