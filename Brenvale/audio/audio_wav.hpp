#pragma once

#include <cstdint>
#include <vector>

namespace tessary::brenvale::AudioWAV {

// A complete mono 16-bit PCM WAV file (44-byte header, then the samples). With `normalize`, samples are first
// divided by their peak (when above 0). Each sample becomes trunc(max(v, -1) × 32767) below 1 and 32767 from
// 1 on (NaN included). Rates and sizes beyond 32 bits are clamped to the field's largest value.
[[nodiscard]] std::vector<std::uint8_t> data(const std::vector<float>& samples, double sampleRate, bool normalize);

}  // namespace tessary::brenvale::AudioWAV
