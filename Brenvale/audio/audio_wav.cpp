/*
 * Builds a WAV image in memory: an optional pass finds the peak, then the header and the samples
 * are appended to one byte vector in file order. Numbers go through put, which fixes their byte
 * order, and header values computed in double pass through field first so that they fit 32 bits.
 */
#include "Brenvale/audio/audio_wav.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessary::brenvale::AudioWAV {
namespace {

// Lowest byte first, as RIFF requires whatever the host's order: value 0x0102 with size 2 appends
// 02, then 01.
void put(std::vector<std::uint8_t>& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The negated test also sends NaN to 0; converting NaN or an out-of-range double to an integer
// would be undefined.
std::uint32_t field(double value) {
    if (!(value >= 0)) return 0;
    if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::vector<std::uint8_t> data(const std::vector<float>& samples, double sampleRate, bool normalize) {
    float peak = 0;
    if (normalize)
        for (float sample : samples)
            if (std::fabs(sample) > peak) peak = std::fabs(sample);
    const std::uint64_t dataSize = 2 * static_cast<std::uint64_t>(samples.size());
    std::vector<std::uint8_t> bytes;
    bytes.reserve(44 + dataSize);
    const auto text = [&](const char* four) { bytes.insert(bytes.end(), four, four + 4); };
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 − 8 = 36, plus the samples.
    put(bytes, field(36.0 + static_cast<double>(dataSize)), 4);
    text("WAVE");
    text("fmt ");
    put(bytes, 16, 4);
    put(bytes, 1, 2);
    put(bytes, 1, 2);
    put(bytes, field(sampleRate), 4);
    put(bytes, field(sampleRate + sampleRate), 4);
    put(bytes, 2, 2);
    put(bytes, 16, 2);
    text("data");
    put(bytes, field(static_cast<double>(dataSize)), 4);
    for (float sample : samples) {
        float v = (normalize && peak > 0) ? sample / peak : sample;
        // Truncation goes toward zero: 0.5 gives 16383.5, stored as 16383, and −1 gives −32767, so
        // −32768 does not occur.
        const float scaled = v < 1 ? std::max(v, -1.0f) * 32767.0f : 32767.0f;
        put(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled)), 2);
    }
    return bytes;
}

}  // namespace tessary::brenvale::AudioWAV
