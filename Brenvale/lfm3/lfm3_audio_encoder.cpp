/*
 * Encodes mel frames into embedding rows with models of fixed block sizes, carrying three cache
 * tensors (conv, k, v) from one call to the next. create prepares a function per size with two
 * sets of output arrays; run feeds planned calls through one of them, and encode handles a whole
 * clip by resetting, choosing a size, planning and running. The caches and m_flip belong to the
 * encoder and not to a function, so a new stream has to begin with reset.
 */
#include "Brenvale/lfm3/lfm3_audio_encoder.hpp"

#include "base/try.hpp"

#include <cstring>

namespace tessary::brenvale {
namespace {

using model_runtime::MultiArray;

LFM3AudioError missing(std::string_view name) {
    return LFM3AudioError::invalidModel("missing tensor " + std::string(name));
}

LFM3Result<MultiArray> tensorOf(const LFM3Tensors& tensors, std::string_view name) {
    const auto found = tensors.find(name);
    if (found == tensors.end()) return std::unexpected(missing(name));
    return found->second;
}

// Takes the element size from the array, so it does not depend on the caches being half precision.
void fillZero(const MultiArray& array) {
    std::memset(array.data(), 0,
                static_cast<std::size_t>(array.count()) * model_runtime::data_type_size(array.data_type()));
}

}  // namespace

LFM3Result<std::unique_ptr<LFM3AudioCoreMLEncoder>> LFM3AudioCoreMLEncoder::create(
    const std::map<std::int64_t, model_runtime::Model>& models) {
    if (models.empty()) return std::unexpected(LFM3AudioError::modelNotFound("AudioEncoder functions"));
    std::unique_ptr<LFM3AudioCoreMLEncoder> encoder(new LFM3AudioCoreMLEncoder());
    for (const auto& [size, model] : models) {
        Function function{model, zeroInputs(model.description().function), {}, {}, {}};
        // Two output sets are needed because the caches produced by one call are inputs of the
        // next. With a single set, a prediction would read conv and write conv_out in the same
        // memory.
        for (int i = 0; i < 2; ++i) {
            function.outputs[i] = TRY(zeroOutputs(model.description().function));
            for (const auto& [name, array] : function.outputs[i]) function.options[i].output_backings.set(name, array);
            function.providers[i] = std::make_unique<LFM3AudioInputs>(function.inputs);
        }
        encoder->m_functions.emplace(size, std::move(function));
    }
    // The first function serves as the reference for the cache shapes the others have to match.
    const Function& first = encoder->m_functions.begin()->second;
    const MultiArray conv = TRY(tensorOf(first.inputs, "conv"));
    const MultiArray k = TRY(tensorOf(first.inputs, "k"));
    const MultiArray v = TRY(tensorOf(first.inputs, "v"));
    // Every function must carry the same caches and give at least T rows of embeddings: a pack that breaks this
    // would have its state read or rows copied past their tensors.
    for (const auto& [size, function] : encoder->m_functions) {
        for (const auto& [in, out, shape] :
             {std::tuple{"conv", "conv_out", conv.shape()}, std::tuple{"k", "k_out", k.shape()},
              std::tuple{"v", "v_out", v.shape()}}) {
            const MultiArray input = TRY(tensorOf(function.inputs, in));
            // Checking set 0 is enough, as set 1 is allocated from the same description.
            const MultiArray output = TRY(tensorOf(function.outputs[0], out));
            if (input.shape() != shape || output.shape() != shape)
                return std::unexpected(LFM3AudioError::invalidModel("AudioEncoder function n" + std::to_string(size) +
                                                                    " carries " + in + " in another shape"));
        }
        const MultiArray emb = TRY(tensorOf(function.outputs[0], "emb"));
        if (emb.count() < size * kHidden)
            return std::unexpected(LFM3AudioError::invalidModel("AudioEncoder function n" + std::to_string(size) +
                                                                " gives fewer than " + std::to_string(size) +
                                                                " embedding rows"));
    }
    encoder->m_zeroConv = zeros(conv.shape());
    encoder->m_zeroK = zeros(k.shape());
    encoder->m_zeroV = zeros(v.shape());
    encoder->reset();
    return encoder;
}

// encode relies on these being in ascending order: it takes the last as the largest and the first
// that fits as the smallest.
std::vector<std::int64_t> LFM3AudioCoreMLEncoder::blockSizes() const {
    std::vector<std::int64_t> sizes;
    for (const auto& [size, function] : m_functions) sizes.push_back(size);
    return sizes;
}

// Points the caches back at the zero arrays. m_flip can stay as it is, because neither output set
// holds an input of the next call any more.
void LFM3AudioCoreMLEncoder::reset() {
    fillZero(m_zeroConv);
    fillZero(m_zeroK);
    fillZero(m_zeroV);
    m_conv = m_zeroConv;
    m_k = m_zeroK;
    m_v = m_zeroV;
}

// An unknown size fails before anything is touched. An error in a later call leaves the rows of
// the earlier ones in into and the caches advanced.
LFM3Result<void> LFM3AudioCoreMLEncoder::run(const std::vector<LFM3AudioEncoderCall>& calls, std::int64_t tokensPerCall,
                                             std::vector<std::uint16_t>& into) {
    const auto found = m_functions.find(tokensPerCall);
    if (found == m_functions.end())
        return std::unexpected(
            LFM3AudioError::modelNotFound("AudioEncoder function n" + std::to_string(tokensPerCall)));
    Function& function = found->second;
    for (const LFM3AudioEncoderCall& call : calls) {
        TRY_VOID(copyHalf(call.mel, TRY(tensorOf(function.inputs, "mel"))));
        TRY_VOID(copyHalf(call.m1, TRY(tensorOf(function.inputs, "m1"))));
        TRY_VOID(copyHalf(call.m2, TRY(tensorOf(function.inputs, "m2"))));
        TRY_VOID(copyHalf(call.mask, TRY(tensorOf(function.inputs, "mask"))));
        // One index selects provider, options and outputs together, so the results are read from
        // the set this prediction wrote.
        LFM3AudioInputs& provider = *function.providers[m_flip];
        provider.set(m_conv, "conv");
        provider.set(m_k, "k");
        provider.set(m_v, "v");
        TRY_VOID(fromModel(function.model.predict(provider.provider(), function.options[m_flip])));
        const LFM3Tensors& outputs = function.outputs[m_flip];
        m_conv = TRY(tensorOf(outputs, "conv_out"));
        m_k = TRY(tensorOf(outputs, "k_out"));
        m_v = TRY(tensorOf(outputs, "v_out"));
        // The caches now refer to the set just written, so the next call must write the other:
        // call 0 fills set 0, call 1 reads set 0 and fills set 1.
        m_flip = 1 - m_flip;
        const MultiArray emb = TRY(tensorOf(outputs, "emb"));
        const auto* rows = static_cast<const std::uint16_t*>(emb.data());
        // A call may have fewer real rows than the block: 5 of 16 appends 5 * kHidden values. The
        // upper limit matters because create only guarantees tokensPerCall rows in emb.
        const std::int64_t rowCount = std::min(call.outputRows, tokensPerCall);
        into.insert(into.end(), rows, rows + rowCount * kHidden);
    }
    return {};
}

// Starts with a reset, so it discards the state of a stream in progress.
LFM3Result<std::vector<std::uint16_t>> LFM3AudioCoreMLEncoder::encode(std::span<const float> mel, std::int64_t frames) {
    reset();
    std::vector<std::int64_t> candidates;
    // The live block size is passed over here and used only when there is no other.
    for (const auto& [size, function] : m_functions)
        if (size != kLiveTokensPerCall) candidates.push_back(size);
    if (candidates.empty()) candidates = blockSizes();
    if (candidates.empty()) return std::unexpected(LFM3AudioError::modelNotFound("AudioEncoder"));
    // Rounds up at eight frames per row: 1001 frames need 126 rows.
    const std::int64_t need = (frames + 7) / 8;
    // Takes the smallest size that covers the clip in one call. With sizes 64 and 128, a need of
    // 126 picks 128; a need of 300 fits neither, so the largest stays and more than one call is
    // required.
    std::int64_t t = candidates.back();
    for (std::int64_t size : candidates)
        if (size >= need) {
            t = size;
            break;
        }
    LFM3AudioEncoderPlanner planner{t, 31, 32, {}, std::nullopt, 0, false};
    const std::vector<LFM3AudioEncoderCall> calls = planner.append(mel, frames, true);
    std::vector<std::uint16_t> values;
    values.reserve(static_cast<std::size_t>(need * kHidden));
    TRY_VOID(run(calls, t, values));
    return values;
}

}  // namespace tessary::brenvale
