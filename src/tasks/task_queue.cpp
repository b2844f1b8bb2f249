// The task queue (portable). Commands are kept packed: a batch of a million commands would
// take four bytes a character as wide strings on Linux, so each command is stored as its
// character count followed by its characters in a variable-length byte code (one byte for
// ASCII), in large blocks that are released as the scheduler drains them. The count's lowest bit
// marks the place of a rejected line, which has no characters.
#include "tasks/task_queue.h"

#include <bit>
#include <deque>
#include <memory>

#include "output/messages.h"

namespace {

constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;

struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t used = 0;
    std::size_t capacity = 0;
};

std::deque<Block> blocks;
bool (*admission)(const std::wstring& command) = nullptr;
std::size_t read_offset = 0; // in the front block
std::size_t queued = 0;

// Every wchar_t value, whatever its width, round-trips: below 0x80 one byte, otherwise a lead
// byte whose leading one bits count the bytes, then six bits a byte, as in UTF-8 extended to
// 36 bits. Surrogates and unpaired halves are values like any other.
std::uint32_t code_of(wchar_t c) {
    return static_cast<std::uint32_t>(c);
}

std::size_t continuation_bytes(std::uint32_t v) {
    if (v < 0x800) return 1;
    if (v < 0x10000) return 2;
    if (v < 0x200000) return 3;
    if (v < 0x4000000) return 4;
    if (v < 0x80000000) return 5;
    return 6;
}

std::size_t encoded_size(std::wstring_view text) {
    std::size_t size = 0;
    for (wchar_t c : text) {
        const std::uint32_t v = code_of(c);
        size += v < 0x80 ? 1 : 1 + continuation_bytes(v);
    }
    return size;
}

unsigned char* encode_count(unsigned char* out, std::size_t n) {
    for (; n >= 0x80; n >>= 7)
        *out++ = static_cast<unsigned char>(0x80 | (n & 0x7F));
    *out++ = static_cast<unsigned char>(n);
    return out;
}

const unsigned char* decode_count(const unsigned char* in, std::size_t& n) {
    n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const unsigned char b = *in++;
        n |= static_cast<std::size_t>(b & 0x7F) << shift;
        if (b < 0x80) return in;
    }
}

unsigned char* encode_text(unsigned char* out, std::wstring_view text) {
    for (wchar_t c : text) {
        const std::uint64_t v = code_of(c);
        if (v < 0x80) {
            *out++ = static_cast<unsigned char>(v);
            continue;
        }
        const std::size_t extra = continuation_bytes(static_cast<std::uint32_t>(v));
        *out++ = static_cast<unsigned char>(((0xFF00u >> (extra + 1)) & 0xFF) | (v >> (6 * extra)));
        for (std::size_t k = extra; k-- > 0;)
            *out++ = static_cast<unsigned char>(0x80 | ((v >> (6 * k)) & 0x3F));
    }
    return out;
}

const unsigned char* decode_text(const unsigned char* in, std::wstring& text) {
    for (wchar_t& c : text) {
        const unsigned char lead = *in++;
        if (lead < 0x80) {
            c = static_cast<wchar_t>(lead);
            continue;
        }
        const int extra = std::countl_one(lead) - 1;
        std::uint64_t v = lead & (0x7Fu >> (extra + 1));
        for (int k = 0; k < extra; ++k)
            v = (v << 6) | (*in++ & 0x3F);
        c = static_cast<wchar_t>(static_cast<std::uint32_t>(v));
    }
    return in;
}

unsigned char* reserve_record(std::size_t bytes) {
    if (blocks.empty() || blocks.back().capacity - blocks.back().used < bytes) {
        Block block;
        block.capacity = bytes > BLOCK_BYTES ? bytes : BLOCK_BYTES;
        block.bytes.reset(new unsigned char[block.capacity]);
        blocks.push_back(std::move(block));
    }
    Block& back = blocks.back();
    unsigned char* record = back.bytes.get() + back.used;
    back.used += bytes;
    return record;
}

// A record: the command's character count (times two, plus one for a rejected line's place)
// and characters, then 0 for no tag or the tag's character count plus one and its characters.
void append_task(std::wstring_view command, const std::wstring* tag, bool rejected = false) {
    constexpr std::size_t COUNT_BYTES_MAX = 10;
    unsigned char header[2 * COUNT_BYTES_MAX];
    unsigned char* const command_end = encode_count(header, command.size() << 1 | (rejected ? 1 : 0));
    const std::size_t command_header = static_cast<std::size_t>(command_end - header);
    const std::size_t tag_header =
        static_cast<std::size_t>(encode_count(command_end, tag != nullptr ? tag->size() + 1 : 0) - command_end);
    const std::size_t command_bytes = encoded_size(command);
    unsigned char* record =
        reserve_record(command_header + command_bytes + tag_header + (tag != nullptr ? encoded_size(*tag) : 0));
    record = std::copy(header, header + command_header, record);
    record = encode_text(record, command);
    record = std::copy(command_end, command_end + tag_header, record);
    if (tag != nullptr) encode_text(record, *tag);
    ++queued;
}

} // namespace

void enqueue_task(std::wstring& command, const std::wstring* tag) {
    emit_message(MSG_TRACE, L"Enqueue: ``%s\u00B4\u00B4\n", command);
    if (admission != nullptr && !admission(command)) {
        command.clear();
        return;
    }
    append_task(command, tag);
    command.clear();
}

void enqueue_rejected_line() {
    append_task({}, nullptr, true);
}

std::wstring take_task(std::wstring* tag, bool* tagged, bool* rejected) {
    Block& front = blocks.front();
    std::size_t count = 0;
    const unsigned char* in = decode_count(front.bytes.get() + read_offset, count);
    if (rejected != nullptr) *rejected = (count & 1) != 0;
    std::wstring command(count >> 1, L'\0');
    in = decode_text(in, command);
    std::size_t tag_count = 0;
    in = decode_count(in, tag_count);
    std::wstring tag_text(tag_count != 0 ? tag_count - 1 : 0, L'\0');
    in = decode_text(in, tag_text);
    if (tag != nullptr) *tag = std::move(tag_text);
    if (tagged != nullptr) *tagged = tag_count != 0;
    read_offset = static_cast<std::size_t>(in - front.bytes.get());
    --queued;
    if (read_offset == front.used) {
        blocks.pop_front();
        read_offset = 0;
    }
    return command;
}

std::uint32_t task_count() {
    return static_cast<std::uint32_t>(queued);
}

void admit_tasks_by(bool (*admit)(const std::wstring& command)) {
    admission = admit;
}

void keep_tasks_if(const std::function<bool(const std::wstring&)>& keep) {
    // Each command leaves the front and the kept ones return at the back, so the queue never
    // holds more than it did.
    for (std::size_t left = queued; left > 0; --left) {
        std::wstring tag;
        bool tagged = false;
        bool rejected = false;
        const std::wstring command = take_task(&tag, &tagged, &rejected);
        if (rejected || keep(command)) append_task(command, tagged ? &tag : nullptr, rejected);
    }
}
