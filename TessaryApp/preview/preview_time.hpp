#pragma once

#include <cstdint>

#include "TessaryMedia/composition/native_time.hpp"

namespace tessary::app {

// The player's time for a playhead in seconds: microseconds, finer than any frame or sample the player shows,
// rounded to the nearest; a negative playhead is the start.
[[nodiscard]] media::NativeTime preview_player_time(double seconds);

// The sample of the sound output at which playing from the picture's time `at` starts: the nearest one at the
// output's rate, exact for any 64-bit value; a time before the start is the first sample.
[[nodiscard]] std::int64_t preview_sound_start(media::NativeTime at);

}  // namespace tessary::app
