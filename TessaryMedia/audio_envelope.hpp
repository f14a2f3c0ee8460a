#pragma once

#include "TessaryMedia/media_render_error.hpp"

#include <filesystem>
#include <span>
#include <stop_token>
#include <vector>

namespace tessary::media {

// A closed range of seconds, lower bound never above the upper one.
struct SecondsRange {
    double lowerBound = 0;
    double upperBound = 0;
    friend bool operator==(const SecondsRange&, const SecondsRange&) = default;
};

// The coarse loudness curve of a source's sound: one level in dBFS for every 20 ms window of its audio,
// decoded at 16 kHz mono, from `start` (the first decoded audio's time, never negative). A plain value.
struct AudioEnvelope {
    static constexpr double sampleRate = 16000;
    static constexpr double window = 0.02;
    static constexpr float floor = -160;
    static constexpr std::size_t kWindowSamples = 320;  // sampleRate × window

    double start = 0;
    std::vector<float> levels;

    friend bool operator==(const AudioEnvelope&, const AudioEnvelope&) = default;

    // The level of each consecutive 320-sample window of 16 kHz samples: 20·log10 of its RMS, never below
    // `floor` (exactly `floor` for digital silence). A last window of 160 to 319 samples still gives a level;
    // a shorter tail gives none.
    [[nodiscard]] static std::vector<float> levelsOf(std::span<const float> samples);

    // The envelope of the first sound track of the movie at `path`: start 0 and no levels when it has none.
    // Fails with audio_unreadable "The sound of this source could not be read." when decoding fails or the
    // stream ends damaged, with the platform's failure to open the movie ("file_error"), or "cancelled".
    [[nodiscard]] static MediaResult<AudioEnvelope> read(const std::filesystem::path& path, std::stop_token stop = {});

    // The silent stretches, in time order: the threshold t is max(`absoluteCeiling`, 95th percentile +
    // `relative`), raised to the 10th percentile + clamp(`floorShare` × spread, 3, 10) when the spread between
    // those percentiles reaches `floorContrast`; a silence starts at a window strictly below t, ends at the
    // first later window strictly above t + `hysteresis`, and is kept when it lasts `minimum` seconds (within
    // 1e-9) or more.
    [[nodiscard]] std::vector<SecondsRange> silences(float relative, float hysteresis, float absoluteCeiling,
                                                     double minimum, float floorShare, float floorContrast) const;
};

}  // namespace tessary::media
