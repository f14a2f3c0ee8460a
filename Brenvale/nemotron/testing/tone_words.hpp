#pragma once

// "Tones as words" for the tests of the streaming engines: a pure tone peaks in one mel band of the engines'
// front end, and the scripted models read that band as the word's token.

#include "Brenvale/audio/audio_mel_spectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace tessary::brenvale::testing {

// `count` samples of a tone of amplitude 0.5 at 16 kHz.
inline std::vector<float> tone(double frequency, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000));
    return samples;
}

// The band (of 128) in which the tone peaks, with the engines' default front end.
inline int peakBand(double frequency) {
    const auto mel = AudioMelSpectrogram::create();
    const auto flat = mel->computeFlat(tone(frequency, 4000), 0);
    std::vector<double> means(128, 0.0);
    for (std::size_t b = 0; b < 128; ++b)
        for (std::int64_t t = 0; t < flat.numFrames; ++t)
            means[b] += flat.mel[b * static_cast<std::size_t>(flat.numFrames) + static_cast<std::size_t>(t)];
    return static_cast<int>(std::max_element(means.begin(), means.end()) - means.begin());
}

// Samples of consecutive frames of `frameSamples` each: a tone frequency per frame, or 0 for silence.
inline std::vector<float> toneFrames(const std::vector<double>& tones, std::size_t frameSamples) {
    std::vector<float> samples;
    for (const double frequency : tones) {
        const auto part = frequency > 0 ? tone(frequency, frameSamples) : std::vector<float>(frameSamples, 0.0f);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    return samples;
}

}  // namespace tessary::brenvale::testing
