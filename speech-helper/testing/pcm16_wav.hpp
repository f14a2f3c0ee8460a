#pragma once

// Test and benchmark support: the samples a speech helper hears, as the 16-bit PCM WAV file that
// pocketsphinx's own programs read.

#include "speech-helper/pcm16.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessary::speech_helper::testing {

// 16 kHz mono 16-bit PCM in a WAV file, each sample converted as to_pcm16 converts it.
inline void write_pcm16_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
    std::string bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(char((value >> (8 * i)) & 0xff));
    };
    const auto data = std::uint32_t(samples.size() * 2);
    bytes += "RIFF";
    put(36 + data, 4);
    bytes += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
    bytes += "data";
    put(data, 4);
    for (float sample : samples) put(std::uint32_t(std::uint16_t(to_pcm16(sample))), 2);
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tessary::speech_helper::testing
