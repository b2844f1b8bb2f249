// WAVE files (portable): the RIFF chunk walk that finds the samples of the notification chime.
#include "driver/wave_file.h"

#include <cstdint>
#include <cstring>

namespace {

std::uint32_t read_le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t read_le16(const unsigned char* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

} // namespace

bool parse_wave(const unsigned char* bytes, std::size_t size, PcmSound& sound) {
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    bool have_format = false;
    std::size_t pos = 12;
    while (size - pos >= 8) {
        const unsigned char* chunk = bytes + pos;
        const std::size_t chunk_size = read_le32(chunk + 4);
        if (chunk_size > size - pos - 8) return false;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunk_size < 16) return false;
            const unsigned char* fmt = chunk + 8;
            if (read_le16(fmt) != 1 || read_le16(fmt + 14) != 16) return false;
            sound.channels = read_le16(fmt + 2);
            sound.rate = read_le32(fmt + 4);
            have_format = sound.channels != 0 && sound.rate != 0;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) return false;
            sound.samples = chunk + 8;
            sound.sample_bytes = chunk_size;
            return true;
        }
        // Chunks are padded to an even size; a last odd chunk may lack its pad byte, and then
        // the walk ends there instead of stepping past the end.
        pos += 8 + chunk_size;
        if (chunk_size & 1) {
            if (pos == size) break;
            ++pos;
        }
    }
    return false;
}
