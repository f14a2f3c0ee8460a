#include "Brenvale/nemotron/nemotron_mel_extractor.hpp"

#include <algorithm>
#include <string>

namespace tessary::brenvale {

AsrResult<NemotronMelExtractor> NemotronMelExtractor::create(std::int64_t nMels) {
    constexpr int fftSize = 512;
    if (nMels < 1 || nMels > fftSize / 2 + 1)
        return std::unexpected(
            ASRError::processingFailed("a mel front end of " + std::to_string(nMels) + " bands cannot be made"));
    // The front end's defaults are the Nemotron setting; only the band count follows the model.
    AudioMelSpectrogram::Parameters parameters;
    parameters.nMels = static_cast<int>(nMels);
    static_assert(AudioMelSpectrogram::Parameters{}.hopLength == hopLength);
    std::shared_ptr<AudioMelSpectrogram> mel = AudioMelSpectrogram::create(parameters);
    if (!mel) return std::unexpected(ASRError::processingFailed("the mel front end refused its parameters"));
    return NemotronMelExtractor(std::move(mel), nMels);
}

model_runtime::MultiArray NemotronMelExtractor::melMultiArray(const std::vector<float>& samples) const {
    const AudioMelSpectrogram::Flat flat =
        m_mel->computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center);
    // The encoder takes at least one frame: no samples give one frame of zeros (the front end gives none).
    const std::int64_t frames = std::max<std::int64_t>(flat.melLength, 1);
    model_runtime::MultiArray array =
        model_runtime::MultiArray::make({1, m_nMels, frames}, model_runtime::DataType::float32);
    auto* into = static_cast<float*>(array.data());
    // Frame-major in, band-major out.
    for (std::int64_t t = 0; t < flat.melLength; ++t)
        for (std::int64_t m = 0; m < m_nMels; ++m)
            into[m * frames + t] = flat.mel[static_cast<std::size_t>(t * m_nMels + m)];
    return array;
}

}  // namespace tessary::brenvale
