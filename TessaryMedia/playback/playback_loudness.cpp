/*
 * Runs loudnessGain over a composition's mix for its full audio sample count, passing on the stop
 * token and any error.
 */
#include "TessaryMedia/playback/playback_loudness.hpp"

#include "TessaryMedia/export/media_exporter.hpp"

namespace tessary::media {

MediaResult<double> playback_loudness_gain(const MediaComposition& composition, std::stop_token stop) {
    return loudnessGain(composition_mix(composition), composition.timing().audioSampleCount, LoudnessTarget::reel,
                        std::move(stop));
}

}  // namespace tessary::media
