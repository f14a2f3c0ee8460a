#pragma once

// Test support only: what the independent meters read of an export's sound, libebur128 on decoded samples and
// FFmpeg's own loudness meter on the file.

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TessaryMedia/export/testing/capture.hpp"

namespace tessary::media::testing {

struct LoudnessReading {
    double integrated = 0;  // LUFS
    double truePeak = 0;    // dBTP
};

// libebur128's integrated loudness and 4x oversampled true peak of 48 kHz interleaved stereo floats.
inline LoudnessReading libebur128_reading(const std::vector<float>& sound) {
    auto* state = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(state, sound.data(), sound.size() / 2);
    LoudnessReading reading;
    double left = 0, right = 0;
    ebur128_loudness_global(state, &reading.integrated);
    ebur128_true_peak(state, 0, &left);
    ebur128_true_peak(state, 1, &right);
    ebur128_destroy(&state);
    reading.truePeak = 20 * std::log10(std::max(left, right));
    return reading;
}

// The summary of `ffmpeg -i <file> -af ebur128=peak=true -f null -`: its "I:" and its true "Peak:".
inline LoudnessReading ffmpeg_reading(const std::filesystem::path& file) {
    const std::string summary =
        capture("ffmpeg -nostats -hide_banner -i '" + file.string() + "' -af ebur128=peak=true -f null - 2>&1");
    const auto value_after = [&](const std::string& label) {
        const auto at = summary.rfind(label);
        return at == std::string::npos ? NAN : std::strtod(summary.c_str() + at + label.size(), nullptr);
    };
    return {value_after("I:"), value_after("Peak:")};
}

}  // namespace tessary::media::testing
