#pragma once

#include <cstdint>

#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

// Normalised log-mel features of 16 kHz mono samples into `model.features` (frames × mel bins) and the speech
// band's level of every frame in dB into `model.frame_band_energy`; returns the frame count, count / hop length.
// Non-finite samples and samples of magnitude 65536 or more count as silence.
int compute_speech_features(SpeechModel& model, const float* samples, int count);

// The gain that brings the 99th percentile of the block levels (blocks of two hops) to 0.1; 1.0 without a whole
// block or for near silence.
[[nodiscard]] float input_level_gain(const SpeechModel& model, const float* samples, int count);

// The power spectrum (N/2 + 1 values, unscaled) of one real frame of N = fft_size values, from an N/2-point complex
// transform and the split of its result.
void real_fft_power(const SpeechModel& model, const float* frame, float* power);

}  // namespace tessary::engine
