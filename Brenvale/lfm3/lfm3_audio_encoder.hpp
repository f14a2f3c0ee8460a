#pragma once

// The streaming audio encoder: one model function per block size (tokens per call), each taking a planned call
// and the carried convolution and attention caches and giving the next caches and one 2048-wide row per 8 mel
// frames. The caches flow between two output sets without copies.

#include "Brenvale/lfm3/lfm3_audio_encoder_planner.hpp"
#include "Brenvale/lfm3/lfm3_audio_tensors.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tessary::brenvale {

class LFM3AudioCoreMLEncoder {
public:
    static constexpr std::int64_t kHidden = 2048;
    static constexpr std::int64_t kLiveTokensPerCall = 12;

    struct Function {
        model_runtime::Model model;
        LFM3Tensors inputs;
        std::array<LFM3Tensors, 2> outputs;
        std::array<std::unique_ptr<LFM3AudioInputs>, 2> providers;
        std::array<model_runtime::PredictionOptions, 2> options;
    };

    // Builds every function's tensors. No function is `modelNotFound` "AudioEncoder functions"; a missing state
    // input `invalidModel` "missing tensor <name>"; functions whose state or "emb" shapes do not fit their block
    // size are `invalidModel` too.
    [[nodiscard]] static LFM3Result<std::unique_ptr<LFM3AudioCoreMLEncoder>> create(
        const std::map<std::int64_t, model_runtime::Model>& models);

    // Back to zero caches.
    void reset();
    // Runs the calls in order with the function of `tokensPerCall` and appends each call's real rows.
    [[nodiscard]] LFM3Result<void> run(const std::vector<LFM3AudioEncoderCall>& calls, std::int64_t tokensPerCall,
                                       std::vector<std::uint16_t>& into);
    // A whole recording: ceil(frames / 8) rows, with the smallest offline block size that holds it in one call,
    // else the largest.
    [[nodiscard]] LFM3Result<std::vector<std::uint16_t>> encode(std::span<const float> mel, std::int64_t frames);

    [[nodiscard]] std::vector<std::int64_t> blockSizes() const;

private:
    LFM3AudioCoreMLEncoder() = default;
    std::map<std::int64_t, Function> m_functions;
    model_runtime::MultiArray m_zeroConv = zeros({1});
    model_runtime::MultiArray m_zeroK = zeros({1});
    model_runtime::MultiArray m_zeroV = zeros({1});
    model_runtime::MultiArray m_conv = m_zeroConv;
    model_runtime::MultiArray m_k = m_zeroK;
    model_runtime::MultiArray m_v = m_zeroV;
    int m_flip = 0;
};

}  // namespace tessary::brenvale
