// WAVE files: the chunk walk, padded odd-size chunks, and never a byte read past the end.
#include <gtest/gtest.h>

#include <string>

#include "driver/wave_file.h"

namespace {

std::string le32(std::uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

std::string chunk(const std::string& id, const std::string& body, bool pad = true) {
    std::string bytes = id + le32(std::uint32_t(body.size())) + body;
    if (pad && body.size() % 2 == 1) bytes.push_back('\0');
    return bytes;
}

// 16-bit PCM, two channels, 8000 frames a second.
const std::string FORMAT = chunk("fmt ", std::string("\x01\x00\x02\x00", 4) + le32(8000) + le32(32000) +
                                             std::string("\x04\x00\x10\x00", 4));

std::string riff(const std::string& chunks) {
    return "RIFF" + le32(std::uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

bool parse(const std::string& bytes, std::size_t size, PcmSound& sound) {
    return parse_wave(reinterpret_cast<const unsigned char*>(bytes.data()), size, sound);
}

} // namespace

TEST(WaveFile, OddChunksAreSkippedWithTheirPadByte) {
    const std::string wave = riff(FORMAT + chunk("LIST", "abc") + chunk("data", "1234abcd"));
    PcmSound sound;
    ASSERT_TRUE(parse(wave, wave.size(), sound));
    EXPECT_EQ(sound.channels, 2u);
    EXPECT_EQ(sound.rate, 8000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sound.samples), sound.sample_bytes), "1234abcd");
}

TEST(WaveFile, NothingPastTheEndIsRead) {
    // The file ends with an odd chunk that lacks its pad byte. The bytes that follow it in
    // memory, not part of the file, would make a data chunk.
    const std::string wave = riff(FORMAT + chunk("LIST", "abc", false));
    const std::string memory = wave + std::string(1, '\0') + chunk("data", "1234abcd") + std::string(64, 'x');
    PcmSound sound;
    EXPECT_FALSE(parse(memory, wave.size(), sound));
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"a chunk longer than the file", riff(FORMAT + "data" + le32(9) + "1234abcd")},
        {"data before the format", riff(chunk("data", "1234") + FORMAT)},
        {"not 16-bit", riff(chunk("fmt ", std::string(14, '\x01') + std::string("\x08\x00", 2)) +
                            chunk("data", "12"))},
        {"no data at all", riff(FORMAT)},
        {"too short", "RIFF"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(parse(c.bytes, c.bytes.size(), sound)) << c.what;
}
