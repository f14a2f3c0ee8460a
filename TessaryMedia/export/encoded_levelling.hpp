#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "TessaryMedia/export/encoded_audio.hpp"
#include "TessaryMedia/export/export_leveler.hpp"
#include "TessaryMedia/export/loudness_pass.hpp"

namespace tessary::media {

// An export's sound as it goes into the file: its AAC track and, with a target, how it was levelled and what
// it reaches (the limiter, `reached` and `cappedBy` filled).
struct LevelledTrack {
    std::shared_ptr<const EncodedAudio> audio;
    std::optional<MediaExportLoudness> loudness;
};

// How far below the target's true-peak ceiling the decoded track is kept by our meter, for the meters that read
// the file after us: their oversampling filters are not ours and read peaks near 20 kHz up to a tenth of a dB
// apart from it.
inline constexpr double kDecodedPeakMargin = 0.2;
// How close to the target integrated loudness an export is taken as reached, in LU.
inline constexpr double kLoudnessTolerance = 0.1;
// How far below the target an export may stay before its receipt says which cap stopped it, in LU.
inline constexpr double kCappedShortfall = 0.5;

// Levels and encodes the mix for an export. With a target: the levelling decision (`leveling`), then the track
// is encoded and decoded again, as a player will, until its true peak stays `kDecodedPeakMargin` under the
// target's ceiling (where the encoder overshot, the limiter holds a lower ceiling around that place and the
// track is encoded again) and its loudness is within `kLoudnessTolerance` of the target, or as close as the caps
// allow: the gain is moved by what the decoded track measured, never beyond maximumBoost nor the limiting that
// maximumLimiting allows, and never to a gain that made the track quieter than a smaller gain did. Without a
// target: unity gain, no limiting. Without an audible track: digital silence and no loudness record. Errors: those
// of the passes; cancelled after a stop.
[[nodiscard]] MediaResult<LevelledTrack> level_and_encode(const MixSourceFactory& open, std::int64_t total,
                                                          const std::optional<LoudnessTarget>& target,
                                                          const std::filesystem::path& folder,
                                                          std::chrono::nanoseconds stallLimit,
                                                          std::function<void(double)> progress = {},
                                                          std::stop_token stop = {});

}  // namespace tessary::media
