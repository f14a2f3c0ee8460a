#pragma once

#include <stop_token>

#include "TessaryMedia/composition/media_composition.hpp"

namespace tessary::media {

// The gain in dB at which the preview plays a composition as loud as its export: its whole mix measured against
// the reel target without limiting; 0 when it has no audible track. The source's errors, or cancelled.
[[nodiscard]] MediaResult<double> playback_loudness_gain(const MediaComposition& composition,
                                                         std::stop_token stop = {});

}  // namespace tessary::media
