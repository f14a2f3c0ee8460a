#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessary::speech_helper {

// The 16-bit sample a float sample of -1...1 becomes where a recogniser takes 16-bit PCM, as FFmpeg's own
// conversion makes it: scaled by 2^15, rounded to the nearest, clipped.
[[nodiscard]] inline std::int16_t to_pcm16(float sample) {
    return std::int16_t(std::clamp(std::lrint(sample * 32768.0f), -32768L, 32767L));
}

}  // namespace tessary::speech_helper
