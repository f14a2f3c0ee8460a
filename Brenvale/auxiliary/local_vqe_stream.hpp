#pragma once

// The voice-quality enhancer over a signal that arrives in pieces. The network is recurrent (it takes its own
// state tensors back on every call) and its output lags its input by 256 samples; the stream hides both, so
// that over a whole signal it returns exactly as many samples as it was given, aligned with the input, however
// the signal was divided between calls.

#include "Brenvale/auxiliary/local_vqe_config.hpp"
#include "Brenvale/auxiliary/operation_gate.hpp"
#include "model-runtime/model.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::brenvale {

class LocalVqeStream {
public:
    // Samples the network's output lags its input; dropped at the start of a signal, flushed at its end.
    static constexpr std::int64_t kOutputDelaySamples = 256;

    // Binds the model: inputs "mic" and "ref" of `samplesPerCall` elements and equal shape, and at least one
    // state input "in_<name>" with an output "out_<name>"; the model also gives "enhanced". Every refusal is
    // `modelLoadingFailed` naming what does not fit.
    [[nodiscard]] static LocalVqeResult<std::unique_ptr<LocalVqeStream>> create(model_runtime::Model model,
                                                                                std::int64_t samplesPerCall);
    LocalVqeStream(const LocalVqeStream&) = delete;
    LocalVqeStream& operator=(const LocalVqeStream&) = delete;
    ~LocalVqeStream() = default;

    [[nodiscard]] std::int64_t samplesPerCall() const { return m_samplesPerCall; }
    [[nodiscard]] std::int64_t stateCount() const { return std::ssize(m_stateNames); }

    // Appends equally long microphone and reference blocks and returns the enhanced samples now available
    // (possibly none). Blocks of different lengths fail with `lengthMismatch` and change nothing; a model
    // failure (`modelProcessingFailed`) or a stop seen during the work (`cancelled`) resets the stream.
    [[nodiscard]] LocalVqeResult<std::vector<float>> enhance(std::span<const float> mic,
                                                             std::span<const float> reference,
                                                             std::stop_token stop = {});
    // Processes what is buffered (padded with zeros), returns the rest of the signal and resets the stream
    // for a new one; empty when nothing is owed.
    [[nodiscard]] LocalVqeResult<std::vector<float>> flush(std::stop_token stop = {});
    // Discards the buffered samples and the network's state.
    [[nodiscard]] LocalVqeResult<void> reset(std::stop_token stop = {});

private:
    LocalVqeStream(model_runtime::Model model, std::int64_t samplesPerCall, const std::vector<std::int64_t>& micShape,
                   const std::vector<std::int64_t>& refShape,
                   std::map<std::string, std::vector<std::int64_t>> stateShapes);

    // Runs every whole chunk of the pending samples into `output` and removes them from the buffers.
    [[nodiscard]] LocalVqeResult<void> runChunks(std::vector<float>& output, const std::stop_token& stop);
    [[nodiscard]] LocalVqeResult<void> runChunk(std::size_t offset, float* enhanced, const std::stop_token& stop);
    void dropLeadingSamples(std::vector<float>& output);
    void resetState();
    [[nodiscard]] std::map<std::string, model_runtime::MultiArray> makeZeroStates() const;

    // Everything below is touched only by the holder of `m_gate`.
    model_runtime::Model m_model;
    std::int64_t m_samplesPerCall;
    model_runtime::MultiArray m_micInput;  // made once, refilled for every call
    model_runtime::MultiArray m_refInput;
    std::vector<std::string> m_stateNames;  // ascending
    std::map<std::string, std::vector<std::int64_t>> m_stateShapes;
    std::map<std::string, model_runtime::MultiArray> m_states;  // empty: the next call starts from zeros
    std::vector<float> m_pendingMic;                            // always as long as m_pendingRef
    std::vector<float> m_pendingRef;
    std::int64_t m_leadingSamplesToDrop = kOutputDelaySamples;
    std::int64_t m_samplesIn = 0;
    std::int64_t m_samplesOut = 0;
    OperationGate m_gate;
};

}  // namespace tessary::brenvale
