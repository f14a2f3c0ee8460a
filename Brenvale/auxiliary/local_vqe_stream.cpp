/*
 * Feeds a recurrent model fixed-size chunks cut from blocks of arbitrary length. Creation checks
 * the model's interface and collects its state tensors; after that, each enhance call buffers both
 * signals, runs the chunks that are complete, keeps the returned states for the next chunk and
 * drops the delayed start of the output. A flush pads the buffer with zeros to bring out what is
 * still owed, then clears everything for the next signal. The buffers, states and counters are
 * shared by these calls, so each takes the gate before touching them. An error while chunks run
 * clears them too, so no half-processed signal is continued.
 */
#include "Brenvale/auxiliary/local_vqe_stream.hpp"

#include "Brenvale/audio/finite_samples.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cstring>
#include <ranges>

namespace tessary::brenvale {
namespace {

using model_runtime::DataType;
using model_runtime::FeatureDescription;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;

const FeatureDescription* findFeature(const std::vector<FeatureDescription>& features, std::string_view name) {
    const auto found = std::ranges::find(features, name, &FeatureDescription::name);
    return found == features.end() ? nullptr : &*found;
}

// An empty shape counts as one element. A single negative dimension makes the product negative:
// {-1, 256} gives -256.
std::int64_t elementCount(const std::vector<std::int64_t>& shape) {
    std::int64_t product = 1;
    for (std::int64_t dimension : shape) product *= dimension;
    return product;
}

std::string modelDescription(const model_runtime::ModelError& error) {
    return error.message + (error.detail.empty() ? "" : " (" + error.detail + ")");
}

}  // namespace

LocalVqeStream::LocalVqeStream(model_runtime::Model model, std::int64_t samplesPerCall,
                               const std::vector<std::int64_t>& micShape, const std::vector<std::int64_t>& refShape,
                               std::map<std::string, std::vector<std::int64_t>> stateShapes)
    : m_model(std::move(model)),
      m_samplesPerCall(samplesPerCall),
      m_micInput(MultiArray::make(micShape, DataType::float32)),
      m_refInput(MultiArray::make(refShape, DataType::float32)),
      m_stateShapes(std::move(stateShapes)) {
    // The names must be collected before the zero states are made, because makeZeroStates walks
    // this list.
    for (const auto& [name, shape] : m_stateShapes) m_stateNames.push_back(name);  // the map keeps them sorted
    m_states = makeZeroStates();
}

LocalVqeResult<std::unique_ptr<LocalVqeStream>> LocalVqeStream::create(model_runtime::Model model,
                                                                       std::int64_t samplesPerCall) {
    const model_runtime::FunctionDescription& function = model.description().function;
    const FeatureDescription* mic = findFeature(function.inputs, "mic");
    const FeatureDescription* ref = findFeature(function.inputs, "ref");
    if (mic == nullptr || ref == nullptr)
        return std::unexpected(LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs"));
    // A dimension of any size (negative) cannot be made into an input; a reference of another shape than the
    // microphone's gets the same message, which then names the expected count twice.
    const std::int64_t consumed = elementCount(mic->shape);
    // The product alone cannot prove that a shape is fixed: two negative dimensions such as {-1,
    // -256} multiply to 256 and would pass the count check.
    const bool fixed = std::ranges::none_of(mic->shape, [](std::int64_t dimension) { return dimension < 0; });
    if (consumed != samplesPerCall || !fixed || ref->shape != mic->shape)
        return std::unexpected(LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(consumed) +
                                                                 " samples per call, expected " +
                                                                 std::to_string(samplesPerCall)));
    std::map<std::string, std::vector<std::int64_t>> stateShapes;
    for (const FeatureDescription& input : function.inputs) {
        if (!input.name.starts_with("in_")) continue;
        // Cutting the three characters of the prefix pairs inputs with outputs: "in_hist" gives
        // "hist", which requires an output "out_hist". Inputs without the prefix are not treated
        // as states.
        const std::string state = input.name.substr(3);
        if (findFeature(function.outputs, "out_" + state) == nullptr)
            return std::unexpected(LocalVqeError::modelLoadingFailed("state '" + state + "' has no matching output"));
        if (std::ranges::any_of(input.shape, [](std::int64_t dimension) { return dimension < 0; }))
            return std::unexpected(LocalVqeError::modelLoadingFailed("state '" + state + "' has no fixed shape"));
        stateShapes.insert_or_assign(state, input.shape);
    }
    if (stateShapes.empty())
        return std::unexpected(LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors"));
    return std::unique_ptr<LocalVqeStream>(
        new LocalVqeStream(std::move(model), samplesPerCall, mic->shape, ref->shape, std::move(stateShapes)));
}

std::map<std::string, MultiArray> LocalVqeStream::makeZeroStates() const {
    std::map<std::string, MultiArray> zeros;
    for (const std::string& name : m_stateNames)
        if (const auto shape = m_stateShapes.find(name); shape != m_stateShapes.end())
            zeros.insert_or_assign(name, MultiArray::make(shape->second, DataType::float32));
    return zeros;
}

// The caller must hold the gate. Clearing the states is enough, since the next chunk makes new
// zero ones; the two input arrays stay as they are because each chunk overwrites them in full.
void LocalVqeStream::resetState() {
    m_states.clear();
    m_pendingMic.clear();  // keeps the storage for the next signal
    m_pendingRef.clear();
    m_samplesIn = 0;
    m_samplesOut = 0;
    m_leadingSamplesToDrop = kOutputDelaySamples;
}

void LocalVqeStream::dropLeadingSamples(std::vector<float>& output) {
    // The drop may spread over several calls, so what is left of it is counted down. With 256
    // samples per call the first chunk is dropped whole; with 4,096 the first chunk leaves 3,840.
    // Only samples kept after the drop count as given out, which is what the flush relies on.
    if (m_leadingSamplesToDrop > 0) {
        const std::int64_t dropped = std::min(m_leadingSamplesToDrop, std::ssize(output));
        output.erase(output.begin(), output.begin() + dropped);
        m_leadingSamplesToDrop -= dropped;
    }
    m_samplesOut += std::ssize(output);
}

// Both pending buffers must hold a full chunk from `offset` on, and `enhanced` must have room for
// one. On failure the states may be replaced in part, so the callers reset the stream.
LocalVqeResult<void> LocalVqeStream::runChunk(std::size_t offset, float* enhanced, const std::stop_token& stop) {
    if (stop.stop_requested()) return std::unexpected(LocalVqeError::cancelled());
    if (m_states.empty()) m_states = makeZeroStates();
    const auto count = static_cast<std::size_t>(m_samplesPerCall);
    std::memcpy(m_micInput.data(), m_pendingMic.data() + offset, count * sizeof(float));
    std::memcpy(m_refInput.data(), m_pendingRef.data() + offset, count * sizeof(float));
    FeatureProvider inputs;
    inputs.set("mic", m_micInput);
    inputs.set("ref", m_refInput);
    for (const std::string& name : m_stateNames)
        if (const auto state = m_states.find(name); state != m_states.end()) inputs.set("in_" + name, state->second);
    auto predicted = m_model.predict_finite(inputs);
    if (!predicted) {
        // A model failure that coincides with a stop request is reported as a cancellation, not as
        // a processing error.
        if (stop.stop_requested()) return std::unexpected(LocalVqeError::cancelled());
        return std::unexpected(LocalVqeError::modelProcessingFailed(modelDescription(predicted.error())));
    }
    if (stop.stop_requested()) return std::unexpected(LocalVqeError::cancelled());
    // The returned state tensors are the next call's inputs as they are: no copy.
    for (const std::string& name : m_stateNames) {
        const MultiArray* next = predicted->find("out_" + name);
        if (next == nullptr)
            return std::unexpected(LocalVqeError::modelProcessingFailed("missing state output '" + name + "'"));
        m_states.insert_or_assign(name, *next);
    }
    const MultiArray* output = predicted->find("enhanced");
    if (output == nullptr) return std::unexpected(LocalVqeError::modelProcessingFailed("missing 'enhanced' output"));
    // A shorter output would leave the rest of the chunk silent.
    if (output->count() < m_samplesPerCall)
        return std::unexpected(LocalVqeError::modelProcessingFailed(
            "The model " + m_model.description().name + " gave its output enhanced with " +
            std::to_string(output->count()) + " values where " + std::to_string(m_samplesPerCall) + " were expected."));
    const std::int64_t written = std::min(output->count(), m_samplesPerCall);
    std::fill_n(enhanced, count, 0.0F);
    // A raw copy is right only for tightly packed 32-bit floats; another element type or layout is
    // read and converted value by value.
    if (output->data_type() == DataType::float32 && output->is_contiguous())
        std::memcpy(enhanced, output->data(), static_cast<std::size_t>(written) * sizeof(float));
    else
        for (std::int64_t i = 0; i < written; ++i) enhanced[i] = static_cast<float>(output->value(i));
    return {};
}

LocalVqeResult<void> LocalVqeStream::runChunks(std::vector<float>& output, const std::stop_token& stop) {
    // Integer division leaves an incomplete chunk in the buffers: of 700 pending samples at 256
    // per call, two chunks (512) run and 188 wait.
    const std::size_t chunks = m_pendingMic.size() / static_cast<std::size_t>(m_samplesPerCall);
    const std::size_t processed = chunks * static_cast<std::size_t>(m_samplesPerCall);
    // The output gets its full size before the loop, so the pointers handed to runChunk stay valid
    // throughout.
    output.resize(processed);
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const std::size_t offset = chunk * static_cast<std::size_t>(m_samplesPerCall);
        // An error leaves here before the buffers are trimmed; enhance and flush then clear them
        // through resetState.
        TRY(runChunk(offset, output.data() + offset, stop));
    }
    m_pendingMic.erase(m_pendingMic.begin(), m_pendingMic.begin() + static_cast<std::ptrdiff_t>(processed));
    m_pendingRef.erase(m_pendingRef.begin(), m_pendingRef.begin() + static_cast<std::ptrdiff_t>(processed));
    return {};
}

LocalVqeResult<std::vector<float>> LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                                           std::stop_token stop) {
    if (mic.size() != reference.size())
        return std::unexpected(LocalVqeError::lengthMismatch(std::ssize(mic), std::ssize(reference)));
    // Refused before anything is buffered: the stream stays where it was.
    if (auto invalid = nonFiniteSampleError(mic, "Microphone"))
        return std::unexpected(LocalVqeError::invalidAudio(std::move(*invalid)));
    if (auto invalid = nonFiniteSampleError(reference, "Reference"))
        return std::unexpected(LocalVqeError::invalidAudio(std::move(*invalid)));
    if (!m_gate.acquire(stop)) return std::unexpected(LocalVqeError::cancelled());
    const OperationGateHold hold(m_gate);
    // Getting the gate may take a while, so the stop is checked again before anything is buffered.
    // A stop found here leaves the stream as it was.
    if (stop.stop_requested()) return std::unexpected(LocalVqeError::cancelled());
    m_pendingMic.insert(m_pendingMic.end(), mic.begin(), mic.end());
    m_pendingRef.insert(m_pendingRef.end(), reference.begin(), reference.end());
    m_samplesIn += std::ssize(mic);
    std::vector<float> output;
    if (auto ran = runChunks(output, stop); !ran) {
        resetState();
        return std::unexpected(std::move(ran).error());
    }
    dropLeadingSamples(output);
    return output;
}

LocalVqeResult<std::vector<float>> LocalVqeStream::flush(std::stop_token stop) {
    if (!m_gate.acquire(stop)) return std::unexpected(LocalVqeError::cancelled());
    const OperationGateHold hold(m_gate);
    if (stop.stop_requested()) return std::unexpected(LocalVqeError::cancelled());
    // This is the number of samples still owed. After 5,000 samples at 4,096 per call, 3,840 have
    // gone out and 1,160 remain, although only 904 are still buffered: the other 256 are the
    // network's delay.
    const std::int64_t remaining = m_samplesIn - m_samplesOut;
    if (remaining < 1) {
        resetState();
        return std::vector<float>{};
    }
    // At least the network's delay of zeros, up to whole chunks, pushes the last real samples out.
    const std::int64_t pending = std::ssize(m_pendingMic);
    // Adding one less than a chunk before dividing rounds up. For 904 pending samples at 4,096 per
    // call, 904 + 256 + 4,095 = 5,255, which gives one chunk of 4,096.
    const std::int64_t padded =
        (pending + kOutputDelaySamples + m_samplesPerCall - 1) / m_samplesPerCall * m_samplesPerCall;
    m_pendingMic.resize(static_cast<std::size_t>(padded), 0.0F);
    m_pendingRef.resize(static_cast<std::size_t>(padded), 0.0F);
    std::vector<float> output;
    if (auto ran = runChunks(output, stop); !ran) {
        resetState();
        return std::unexpected(std::move(ran).error());
    }
    dropLeadingSamples(output);
    // The padding usually yields more than is owed, so the excess is cut: of 4,096 samples, 1,160
    // are kept in the example above.
    output.resize(static_cast<std::size_t>(std::min(remaining, std::ssize(output))));
    resetState();
    return output;
}

// Waits for its turn at the gate like the other calls, so it cannot clear the buffers under a
// running chunk. If it is cancelled, the stream keeps its signal.
LocalVqeResult<void> LocalVqeStream::reset(std::stop_token stop) {
    if (!m_gate.acquire(stop)) return std::unexpected(LocalVqeError::cancelled());
    const OperationGateHold hold(m_gate);
    if (stop.stop_requested()) return std::unexpected(LocalVqeError::cancelled());
    resetState();
    return {};
}

}  // namespace tessary::brenvale
