// WAVE files (portable): the 16-bit PCM samples of a RIFF WAVE file and how to play them.
#pragma once

#include <cstddef>

struct PcmSound {
    const unsigned char* samples = nullptr;
    std::size_t sample_bytes = 0;
    unsigned int channels = 0;
    unsigned int rate = 0;
};

// Finds the "fmt " and "data" chunks among the RIFF chunks of `bytes`; `sound` points into
// `bytes`. False for anything but 16-bit PCM, for a chunk that runs past the end, and when either
// chunk is missing (or "data" comes first). Never reads outside the `size` bytes.
bool parse_wave(const unsigned char* bytes, std::size_t size, PcmSound& sound);
