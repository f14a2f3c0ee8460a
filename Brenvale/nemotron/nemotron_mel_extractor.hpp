#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/audio/audio_mel_spectrogram.hpp"
#include "model-runtime/multi_array.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace tessary::brenvale {

// One chunk of 16 kHz samples to the Nemotron encoder's mel input, with the front end both Nemotron streaming
// engines use (512-point FFT, 10 ms hop, 400-sample symmetric Hann window, 0–8 kHz, pre-emphasis 0.97,
// additive log floor 2^-24). Copies share the spectrogram and its scratch buffers: one caller at a time.
class NemotronMelExtractor {
public:
    static constexpr std::int64_t hopLength = 160;

    // An extractor of `nMels` bands; processingFailed when that many bands cannot be made (below 1 or more
    // than the 257 frequency bins).
    [[nodiscard]] static AsrResult<NemotronMelExtractor> create(std::int64_t nMels);

    // Float32 [1, nMels, F] with F = floor((N + 112) / 160) + 1 for N samples, centred padding, no sample before
    // the first (one frame of zeros for no samples).
    [[nodiscard]] model_runtime::MultiArray melMultiArray(const std::vector<float>& samples) const;

    [[nodiscard]] std::int64_t nMels() const { return m_nMels; }

private:
    NemotronMelExtractor(std::shared_ptr<AudioMelSpectrogram> mel, std::int64_t nMels)
        : m_mel(std::move(mel)), m_nMels(nMels) {}
    std::shared_ptr<AudioMelSpectrogram> m_mel;
    std::int64_t m_nMels;
};

}  // namespace tessary::brenvale
