/*
 * Converts playheads to whole microseconds and picture times to sample numbers, raising negative
 * input to zero first.
 */
#include "TessaryApp/preview/preview_time.hpp"

#include <algorithm>
#include <cmath>

#include "TessaryApp/preview/audio_output.hpp"

namespace tessary::app {

media::NativeTime preview_player_time(double seconds) {
    return media::NativeTime{static_cast<std::int64_t>(std::llround(std::max(seconds, 0.0) * 1'000'000)), 1'000'000};
}

std::int64_t preview_sound_start(media::NativeTime at) {
    const __int128 scale = std::max<std::int64_t>(at.timescale, 1);
    // Half the divisor is added so that truncation rounds: {1, 96'000} gives (48'000 + 48'000) /
    // 96'000 = 1.
    return static_cast<std::int64_t>(
        (static_cast<__int128>(std::max<std::int64_t>(at.value, 0)) * AudioOutput::kSampleRate + scale / 2) / scale);
}

}  // namespace tessary::app
