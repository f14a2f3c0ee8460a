/*
 * Runs a transformer that is split into several stage models and picks the next token with a
 * separate head model. Work arrives as a feed, which run cuts into chunks with planChunks;
 * runChunk sends each chunk through the stages in order, and the last hidden row goes to nextToken
 * or back to the caller. The sequence lives in m_states, m_slot and m_nPad, which have to agree
 * with one another, so reset replaces them together. Tensors are allocated once per function and
 * reused by later calls, so a result has to be read before the same function runs again.
 */
#include "Brenvale/lfm3/lfm3_audio_backbone.hpp"

#include "base/try.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessary::brenvale {
namespace {

using model_runtime::DataType;
using model_runtime::MultiArray;

// Must stay inside the half-precision range of about ±65504, because runChunk converts it with
// float_to_half before writing it into a mask; a much larger magnitude would turn into infinity.
constexpr float kMaskBlocked = -30000.0f;

LFM3AudioError missingTensor(std::string_view name) {
    return LFM3AudioError::invalidModel("missing tensor " + std::string(name));
}

// Null means the tensor is not declared, which callers treat either as an error or as an optional
// input to skip. The pointer refers into the map and is good only while that entry exists.
const MultiArray* findTensor(const LFM3Tensors& tensors, std::string_view name) {
    const auto found = tensors.find(name);
    return found == tensors.end() ? nullptr : &found->second;
}

// Does no type check of its own: the float16 checks in create, buildStages and nextToken have to
// come first. The result is writable even though the array is const.
std::uint16_t* halves(const MultiArray& array) { return static_cast<std::uint16_t*>(array.data()); }

std::string functionName(std::int64_t q, std::int64_t span) {
    return "backbone function q=" + std::to_string(q) + " span=" + std::to_string(span);
}

}  // namespace

// With theta 10000 and dim 8 the four entries are 1, 0.1, 0.01 and 0.001. If pairs is 2, the last
// two stay 0, so their angle is 0 at each position (cos 1, sin 0) and those dimensions are not
// rotated. A dim below 2 gives an empty table.
LFM3AudioRope::LFM3AudioRope(double theta, std::int64_t pairs, std::int64_t dim) : headDim(dim) {
    const std::int64_t half = dim < 2 ? 0 : dim / 2;
    invFreq.assign(static_cast<std::size_t>(half), 0.0f);
    const auto base = static_cast<float>(theta);
    for (std::int64_t i = 0; i < half && i < pairs; ++i)
        invFreq[i] = 1.0f / std::pow(base, static_cast<float>(2 * i) / static_cast<float>(dim));
}

LFM3AudioCoreMLBackbone::LFM3AudioCoreMLBackbone(LFM3AudioPackConfig config, LFM3AudioEmbeddingTable embedding,
                                                 LFM3AudioRope full, LFM3AudioRope sliding)
    : m_config(std::move(config)),
      m_embedding(std::move(embedding)),
      m_ropeFull(std::move(full)),
      m_ropeSliding(std::move(sliding)) {}

// The order matters: the functions are collected and sorted before the final reset, which takes
// its states from the first function of size 1. An error on the way returns at once, and the
// partly built object is destroyed with its unique_ptr.
LFM3Result<std::unique_ptr<LFM3AudioCoreMLBackbone>> LFM3AudioCoreMLBackbone::create(
    const LFM3AudioPackConfig& config, LFM3AudioEmbeddingTable embedding,
    const std::map<std::string, LFM3AudioStageModel>& stages, const model_runtime::Model& head) {
    const auto full = config.rope.find("full");
    const auto sliding = config.rope.find("sliding");
    if (full == config.rope.end() || sliding == config.rope.end())
        return std::unexpected(LFM3AudioError::invalidModel("pack config has no RoPE tables"));
    // Input x is sized and addressed in rows of hiddenSize values, so an embedding of another
    // width would not line up with it.
    if (embedding.hidden != config.hiddenSize)
        return std::unexpected(LFM3AudioError::invalidModel("embedding rows are " + std::to_string(embedding.hidden) +
                                                            " wide, hidden size " + std::to_string(config.hiddenSize)));
    std::unique_ptr<LFM3AudioCoreMLBackbone> backbone(new LFM3AudioCoreMLBackbone(
        config, std::move(embedding), LFM3AudioRope(full->second.theta, full->second.pairs, config.headDim),
        LFM3AudioRope(sliding->second.theta, sliding->second.pairs, config.headDim)));

    for (const auto& entry : config.backboneFunctions()) {
        auto function = std::make_unique<Function>();
        function->q = entry.q;
        function->span = entry.span;
        std::vector<LFM3AudioStageModel> models;
        // The key carries the stage index as well as the function name, so the second call of an
        // entry, named f, is looked up as "1:f".
        for (std::size_t i = 0; i < entry.calls.size(); ++i) {
            const auto found = stages.find(std::to_string(i) + ":" + entry.calls[i]);
            if (found == stages.end())
                return std::unexpected(LFM3AudioError::modelNotFound("backbone stage " + std::to_string(i) +
                                                                     " function " + entry.calls[i]));
            models.push_back(found->second);
        }
        // A single loader among the stages postpones the whole function. One that is fully loaded
        // is built right here, so its tensor errors surface from create, while those of a
        // postponed function surface on first use.
        const bool deferred = std::ranges::any_of(models, [](const LFM3AudioStageModel& m) {
            return std::holds_alternative<LFM3AudioStageModel::Loader>(m.value);
        });
        function->pending = std::move(models);
        if (!deferred) TRY_VOID(backbone->buildStages(*function));
        backbone->m_functions[entry.q].push_back(std::move(function));
    }
    if (!backbone->m_functions.contains(1))
        return std::unexpected(LFM3AudioError::invalidModel("pack has no decode function"));
    // Ascending span lets function() stop at the first candidate that reaches far enough, and
    // makes front() the smallest decode function for makeStates and back() the largest reach for
    // the contextFull report.
    for (auto& [q, list] : backbone->m_functions)
        std::ranges::stable_sort(list, {}, [](const std::unique_ptr<Function>& f) { return f->span; });

    // The set removes duplicate sizes and yields them from largest to smallest.
    std::set<std::int64_t, std::greater<>> distinct(config.prefill.buckets.begin(), config.prefill.buckets.end());
    backbone->m_buckets.assign(distinct.begin(), distinct.end());

    backbone->m_head = head;
    backbone->m_headTensors = zeroInputs(head.description().function);
    const MultiArray* hidden = findTensor(backbone->m_headTensors, "h");
    if (hidden == nullptr) return std::unexpected(missingTensor("h"));
    if (hidden->data_type() != DataType::float16 || hidden->count() < config.hiddenSize)
        return std::unexpected(LFM3AudioError::invalidModel("head input h does not hold one hidden row"));
    // Replaces whatever zeroInputs allocated under this name with one zero per vocabulary entry.
    // This has to happen before m_headInputs is made from the map; nextToken later rewrites only
    // h, so these zeros stay in place between tokens.
    backbone->m_headTensors.insert_or_assign("rp", zeros({1, 1, config.vocabSize}));
    backbone->m_headInputs = std::make_unique<LFM3AudioInputs>(backbone->m_headTensors);
    backbone->m_headOutputs = TRY(zeroOutputs(head.description().function));
    // With these backings the prediction writes its results into the m_headOutputs arrays, which
    // is where nextToken reads them.
    for (const auto& [name, array] : backbone->m_headOutputs) backbone->m_headOptions.output_backings.set(name, array);
    TRY_VOID(backbone->reset());
    return backbone;
}

// Turns the pending stage models into runnable stages; once that has worked, further calls return
// immediately. The function is changed only at the very end, so a failed load or check leaves it
// pending and the next use tries again.
LFM3Result<void> LFM3AudioCoreMLBackbone::buildStages(Function& function) {
    if (!function.pending) return {};
    std::vector<model_runtime::Model> models;
    for (const LFM3AudioStageModel& stage : *function.pending) {
        if (const auto* loaded = std::get_if<model_runtime::Model>(&stage.value))
            models.push_back(*loaded);
        else
            models.push_back(TRY(std::get<LFM3AudioStageModel::Loader>(stage.value)()));
    }
    // The first stage that declares an input supplies its array, and later stages with the same
    // input name reuse it. One write in runChunk therefore reaches each stage that reads, say,
    // cos_g.
    LFM3Tensors shared;
    for (const model_runtime::Model& model : models)
        for (auto& [name, array] : zeroInputs(model.description().function)) shared.try_emplace(name, array);

    // The tensors a call writes are checked once here, so that no call ever writes outside one.
    const std::string name = functionName(function.q, function.span);
    const auto refuse = [&](const std::string& what) {
        return std::unexpected(LFM3AudioError::invalidModel(name + ": " + what));
    };
    const std::int64_t q = function.q;
    const MultiArray* x = findTensor(shared, "x");
    if (x == nullptr) return std::unexpected(missingTensor("x"));
    // runChunk fills q rows in x, so 16 positions with a hidden size of 1024 need at least 16384
    // values.
    if (x->data_type() != DataType::float16 || x->count() < q * m_config.hiddenSize)
        return refuse("input x does not hold " + std::to_string(q) + " rows of " + std::to_string(m_config.hiddenSize));
    // The rotary inputs are optional: a missing one passes here, and runChunk skips a pair of
    // which either table is absent. Where present, each must hold q rows of headDim values.
    for (const auto& [table, dim] :
         {std::pair{"cos_g", m_ropeFull.headDim}, std::pair{"sin_g", m_ropeFull.headDim},
          std::pair{"cos_s", m_ropeSliding.headDim}, std::pair{"sin_s", m_ropeSliding.headDim}})
        if (const MultiArray* t = findTensor(shared, table);
            t != nullptr && (t->data_type() != DataType::float16 || t->count() < q * dim))
            return refuse(std::string("input ") + table + " does not hold " + std::to_string(q) + " rows of " +
                          std::to_string(dim));
    // This mask's row width comes from the tensor itself, not from the configuration. runChunk
    // reads it as shape()[3], hence the demand for four dimensions.
    if (const MultiArray* mask = findTensor(shared, "mask_g"); mask != nullptr) {
        if (mask->data_type() != DataType::float16 || mask->shape().size() != 4 || mask->count() < q * mask->shape()[3])
            return refuse("input mask_g is not q rows of its last dimension");
    }
    // A row covers the fifoLen slots before the chunk plus the chunk's own q slots. With fifoLen
    // 512 and q 16 that is 528 values per row and 8448 in total.
    if (const MultiArray* mask = findTensor(shared, "mask_s");
        mask != nullptr && (mask->data_type() != DataType::float16 || mask->count() < q * (m_config.fifoLen + q)))
        return refuse("input mask_s does not hold " + std::to_string(q) + " rows of " +
                      std::to_string(m_config.fifoLen + q));
    if (const MultiArray* position = findTensor(shared, "write_pos");
        position != nullptr && (position->data_type() != DataType::int32 || position->count() < 1))
        return refuse("input write_pos is not a 32-bit integer");
    // runChunk sets the element at slotStart. function() only returns a candidate whose span
    // reaches m_slot + q, so an array at least as long as the span contains that index.
    if (const MultiArray* onehot = findTensor(shared, "onehot");
        onehot != nullptr && (onehot->data_type() != DataType::float16 || onehot->count() < function.span))
        return refuse("input onehot is shorter than the span");

    std::vector<Stage> built;
    for (const model_runtime::Model& model : models) {
        LFM3Tensors own;
        // Each stage receives only the inputs it declares. runChunk writes through the shared map
        // alone and counts on these handles referring to the same storage.
        for (const auto& feature : model.description().function.inputs)
            if (const MultiArray* tensor = findTensor(shared, feature.name))
                own.insert_or_assign(feature.name, *tensor);
        Stage stage{model, std::make_unique<LFM3AudioInputs>(own), {}, TRY(zeroOutputs(model.description().function))};
        const MultiArray* h = findTensor(stage.outputs, "h");
        if (h == nullptr) return std::unexpected(missingTensor("h"));
        // h becomes the next stage's x, or the rows from which run takes the last one, so it must
        // be as large as x is required to be.
        if (h->data_type() != DataType::float16 || h->count() < q * m_config.hiddenSize)
            return refuse("output h does not hold " + std::to_string(q) + " rows of " +
                          std::to_string(m_config.hiddenSize));
        for (const auto& [output, array] : stage.outputs) stage.options.output_backings.set(output, array);
        built.push_back(std::move(stage));
    }
    // Commit point: nothing after this can fail, and clearing pending marks the function as built.
    function.shared = std::move(shared);
    function.stages = std::move(built);
    function.pending.reset();
    return {};
}

// Lets a caller pay the loading cost ahead of the first chunk of this size. A size without
// functions counts as success, not as an error.
LFM3Result<void> LFM3AudioCoreMLBackbone::prepare(std::int64_t q) {
    const auto found = m_functions.find(q);
    if (found == m_functions.end()) return {};
    for (const auto& function : found->second) TRY_VOID(buildStages(*function));
    return {};
}

// Building comes first because a state can only be made from a loaded model. The resulting states
// then serve the functions of other sizes and spans too, with entry i belonging to stage i;
// runChunk refuses a function whose stage count differs.
LFM3Result<std::vector<model_runtime::ModelState>> LFM3AudioCoreMLBackbone::makeStates() {
    const auto found = m_functions.find(1);
    if (found == m_functions.end() || found->second.empty())
        return std::unexpected(LFM3AudioError::invalidModel("no decode function"));
    Function& decode = *found->second.front();
    TRY_VOID(buildStages(decode));
    std::vector<model_runtime::ModelState> states;
    for (const Stage& stage : decode.stages) states.push_back(stage.model.make_state());
    return states;
}

LFM3Result<void> LFM3AudioCoreMLBackbone::reset() {
    // Assigned before the counters, so if new states cannot be made, the old ones still match the
    // old slot and padding.
    m_states = TRY(makeStates());
    m_slot = 0;
    m_nPad = 0;
    return {};
}

// Splits n rows into calls of the available sizes, starting at slot. For n = 19 and buckets 16 and
// 8, padFirst gives {0, 8, 5} and {8, 16, 0}: 3 real rows behind 5 padding rows, then 16. Without
// padFirst it gives one chunk of 16 and then three single positions at slots 16, 17 and 18.
std::vector<LFM3AudioChunk> LFM3AudioCoreMLBackbone::planChunks(std::int64_t n, std::vector<std::int64_t> buckets,
                                                                bool padFirst, std::int64_t slot) {
    std::ranges::sort(buckets, std::greater<>());
    buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
    // A bucket of 0 would keep the while loop below from ever ending, since subtracting it leaves
    // remaining unchanged.
    std::erase_if(buckets, [](std::int64_t b) { return b <= 0; });
    std::vector<LFM3AudioChunk> chunks;
    // An empty plan makes run fail with "no backbone call".
    if (buckets.empty() || n <= 0) return chunks;
    if (padFirst) {
        const std::int64_t largest = buckets.front();
        const std::int64_t d = n % largest;
        std::int64_t next = slot;
        if (d > 0) {
            std::int64_t q = largest;
            // The buckets descend, so the last one that still holds d rows is the smallest that
            // fits.
            for (std::int64_t bucket : buckets)
                if (bucket >= d) q = bucket;
            chunks.push_back({slot, q, q - d});
            next = slot + q;
        }
        for (std::int64_t i = 0; i < n / largest; ++i, next += largest) chunks.push_back({next, largest, 0});
        return chunks;
    }
    std::int64_t remaining = n;
    std::int64_t next = slot;
    for (std::int64_t bucket : buckets)
        while (remaining >= bucket) {
            chunks.push_back({next, bucket, 0});
            next += bucket;
            remaining -= bucket;
        }
    // Single positions need no bucket of size 1, because create insists on a function with q = 1.
    for (; remaining > 0; --remaining, ++next) chunks.push_back({next, 1, 0});
    return chunks;
}

// Picks by the slots that will be filled after the call: at slot 500 with q 16 it needs 516, so a
// span of 512 is passed over for the next larger one. m_functions keeps ownership of the returned
// function.
LFM3Result<LFM3AudioCoreMLBackbone::Function*> LFM3AudioCoreMLBackbone::function(std::int64_t q) {
    const std::int64_t needed = m_slot + q;
    const auto found = m_functions.find(q);
    if (found == m_functions.end() || found->second.empty())
        return std::unexpected(LFM3AudioError::contextFull(needed, 0));
    for (const auto& candidate : found->second)
        if (candidate->span >= needed) {
            TRY_VOID(buildStages(*candidate));
            return candidate.get();
        }
    // Reports the longest reach for this q; the earlier error gives 0 because that size has no
    // functions at all.
    return std::unexpected(LFM3AudioError::contextFull(needed, found->second.back()->span));
}

// Fills the inputs for one chunk, runs the stages and returns the last stage's h. It reads q -
// nPad feed rows from offset on, and audioCursor carries the position in the audio rows over from
// chunk to chunk. Chunks must come in slot order, since function() measures reach from m_slot
// while the masks and positions use slotStart.
LFM3Result<MultiArray> LFM3AudioCoreMLBackbone::runChunk(const LFM3AudioChunk& chunk, const LFM3AudioFeed& feed,
                                                         std::int64_t offset, std::int64_t& audioCursor) {
    const std::int64_t q = chunk.q;
    const std::int64_t rows = q - chunk.nPad;
    Function& f = *TRY(function(q));
    if (chunk.nPad > 0) {
        // m_nPad stands for the slots from 0 up to nPad, so padding can only open a sequence. It
        // is kept until reset because later chunks need it for their positions and masks.
        if (chunk.slotStart != 0) return std::unexpected(LFM3AudioError::processingFailed("padding after slot 0"));
        m_nPad = chunk.nPad;
    }
    if (f.stages.empty()) return std::unexpected(LFM3AudioError::invalidModel("function has no stages"));
    if (f.stages.size() != m_states.size())
        return std::unexpected(LFM3AudioError::invalidModel(functionName(f.q, f.span) + " has " +
                                                            std::to_string(f.stages.size()) + " stages, the cache " +
                                                            std::to_string(m_states.size())));
    const std::int64_t hidden = m_config.hiddenSize;
    const MultiArray* x = findTensor(f.shared, "x");
    if (x == nullptr) return std::unexpected(missingTensor("x"));
    // Clears the padding rows, which may still hold values from an earlier call; the factor 2 is
    // the byte size of a half.
    std::memset(x->data(), 0, static_cast<std::size_t>(chunk.nPad * hidden) * 2);
    TRY_VOID(writeRows(feed, offset, rows, m_embedding, halves(*x) + chunk.nPad * hidden,
                       x->count() / hidden - chunk.nPad, audioCursor));

    for (const auto& [cosName, sinName, rope] :
         {std::tuple{"cos_g", "sin_g", &m_ropeFull}, std::tuple{"cos_s", "sin_s", &m_ropeSliding}}) {
        const MultiArray* cosTable = findTensor(f.shared, cosName);
        const MultiArray* sinTable = findTensor(f.shared, sinName);
        if (cosTable == nullptr || sinTable == nullptr) continue;
        const std::int64_t d = rope->headDim;
        for (std::int64_t r = 0; r < q; ++r) {
            // Padding does not count as position. With 5 padding rows, row 5 of the first chunk
            // gets position 0, and a following chunk at slot 8 starts at position 3. The padding
            // rows themselves get negative positions.
            const auto position = static_cast<float>(chunk.slotStart - m_nPad + r);
            for (std::int64_t j = 0; j < d / 2; ++j) {
                const float angle = rope->invFreq[j] * position;
                const std::uint16_t c = model_runtime::float_to_half(std::cos(angle));
                const std::uint16_t s = model_runtime::float_to_half(std::sin(angle));
                // Each angle fills two columns half a row apart: with headDim 8, angle 1 goes to
                // columns 1 and 5.
                halves(*cosTable)[r * d + j] = halves(*cosTable)[r * d + d / 2 + j] = c;
                halves(*sinTable)[r * d + j] = halves(*sinTable)[r * d + d / 2 + j] = s;
            }
        }
    }
    const std::uint16_t open = model_runtime::float_to_half(0.0f);
    const std::uint16_t blocked = model_runtime::float_to_half(kMaskBlocked);
    // Real positions must not attend to padding, nor padding to real ones. Padding may still see
    // padding, so a padded row is not blocked outright merely because it is padding.
    const auto samePadding = [&](std::int64_t p, std::int64_t s) {
        return m_nPad == 0 || ((p < m_nPad) == (s < m_nPad));
    };
    if (const MultiArray* mask = findTensor(f.shared, "mask_g")) {
        const std::int64_t n = mask->shape()[3];
        for (std::int64_t r = 0; r < q; ++r) {
            const std::int64_t p = chunk.slotStart + r;
            // Columns are absolute cache slots here. With 5 padding slots, the row for slot 7 is
            // open at 5, 6 and 7 only.
            for (std::int64_t k = 0; k < n; ++k)
                halves(*mask)[r * n + k] = k <= p && samePadding(p, k) ? open : blocked;
        }
    }
    if (const MultiArray* mask = findTensor(f.shared, "mask_s")) {
        const std::int64_t fifo = m_config.fifoLen;
        const std::int64_t width = fifo + q;
        for (std::int64_t r = 0; r < q; ++r) {
            const std::int64_t p = chunk.slotStart + r;
            for (std::int64_t j = 0; j < width; ++j) {
                // Columns are relative to the chunk here, and a negative s stands for a slot
                // before the start of the sequence. With a fifo of 4, slotStart 8 and q 2, the
                // columns are slots 4 to 9; with a window of 3, the row for slot 9 opens slots 7,
                // 8 and 9, which are columns 3 to 5.
                const std::int64_t s = chunk.slotStart - fifo + j;
                const bool allowed = s >= 0 && s <= p && s > p - m_config.slidingWindow && samePadding(p, s);
                halves(*mask)[r * width + j] = allowed ? open : blocked;
            }
        }
    }
    if (const MultiArray* position = findTensor(f.shared, "write_pos"))
        static_cast<std::int32_t*>(position->data())[0] = static_cast<std::int32_t>(chunk.slotStart);
    if (const MultiArray* onehot = findTensor(f.shared, "onehot")) {
        // The array is reused, so the 1 set by the previous call has to be wiped first.
        std::memset(onehot->data(), 0, static_cast<std::size_t>(onehot->count()) * 2);
        halves(*onehot)[chunk.slotStart] = model_runtime::float_to_half(1.0f);
    }

    for (std::size_t i = 0; i < f.stages.size(); ++i) {
        Stage& stage = f.stages[i];
        // The first stage keeps the x filled above; each later one is bound to the h its
        // predecessor has just produced, so the stages cannot be reordered.
        if (i > 0) {
            const MultiArray* previous = findTensor(f.stages[i - 1].outputs, "h");
            if (previous == nullptr) return std::unexpected(missingTensor("h"));
            stage.inputs->set(*previous, "x");
        }
        TRY_VOID(fromModel(stage.model.predict(stage.inputs->provider(), m_states[i], stage.options)));
    }
    // Moves on only after the last stage has succeeded, and counts padding: 3 real rows in a chunk
    // of 8 advance the slot by 8.
    m_slot = chunk.slotStart + q;
    const MultiArray* h = findTensor(f.stages.back().outputs, "h");
    if (h == nullptr) return std::unexpected(missingTensor("h"));
    return *h;
}

LFM3Result<LFM3AudioCoreMLBackbone::Output> LFM3AudioCoreMLBackbone::run(const LFM3AudioFeed& feed,
                                                                         const std::set<std::int32_t>* suppressing) {
    const std::int64_t hidden = m_config.hiddenSize;
    const std::int64_t n = feed.rowCount(hidden);
    if (n < 1) return std::unexpected(LFM3AudioError::processingFailed("empty feed"));
    // Padding is planned only for a fresh sequence; a continued one is split into exact sizes, as
    // runChunk refuses padding after slot 0.
    const auto chunks = planChunks(n, m_buckets, m_slot == 0 && m_config.prefill.padFirst, m_slot);
    std::int64_t offset = 0;
    std::int64_t audioCursor = 0;
    std::optional<MultiArray> last;
    std::int64_t lastQ = 0;
    for (const LFM3AudioChunk& chunk : chunks) {
        last = TRY(runChunk(chunk, feed, offset, audioCursor));
        lastQ = chunk.q;
        // Counts feed rows, not cache slots, so padding is left out.
        offset += chunk.q - chunk.nPad;
    }
    if (!last) return std::unexpected(LFM3AudioError::processingFailed("no backbone call"));
    // Padding sits at the front of a chunk, so the last row is always a real position.
    const std::uint16_t* row = halves(*last) + (lastQ - 1) * hidden;
    if (suppressing != nullptr)
        return Output{TRY(nextToken(std::span(row, static_cast<std::size_t>(hidden)), *suppressing)), {}};
    return Output{-1, std::vector<std::uint16_t>(row, row + hidden)};
}

// Copies one hidden row into the head's input, predicts, and scans the candidates of each
// vocabulary chunk for the highest score that is not suppressed.
LFM3Result<std::int32_t> LFM3AudioCoreMLBackbone::nextToken(std::span<const std::uint16_t> row,
                                                            const std::set<std::int32_t>& suppressing) {
    const MultiArray& hidden = m_headTensors.at("h");
    if (static_cast<std::int64_t>(row.size()) < m_config.hiddenSize)
        return std::unexpected(LFM3AudioError::processingFailed("hidden row is shorter than the hidden size"));
    std::memcpy(hidden.data(), row.data(), static_cast<std::size_t>(m_config.hiddenSize) * 2);
    m_headInputs->set(hidden, "h");
    TRY_VOID(fromModel(m_head->predict(m_headInputs->provider(), m_headOptions)));
    const MultiArray* values = findTensor(m_headOutputs, "topk_v");
    if (values == nullptr) return std::unexpected(missingTensor("topk_v"));
    const MultiArray* indices = findTensor(m_headOutputs, "topk_i");
    if (indices == nullptr) return std::unexpected(missingTensor("topk_i"));
    if (indices->count() != values->count() || indices->data_type() != DataType::int32 ||
        values->data_type() != DataType::float16)
        return std::unexpected(LFM3AudioError::invalidModel("head outputs topk_v and topk_i do not pair up"));
    // A three-dimensional result has its vocabulary chunks in the middle dimension; other shapes
    // are read as a single chunk.
    const std::int64_t chunks = values->shape().size() == 3 ? std::max<std::int64_t>(values->shape()[1], 1) : 1;
    const std::int64_t k = values->count() / chunks;
    const std::int64_t chunkSize = m_config.topk ? m_config.topk->chunkSize : m_config.vocabSize;
    float best = -std::numeric_limits<float>::infinity();
    std::int64_t token = -1;
    const auto* ids = static_cast<const std::int32_t*>(indices->data());
    for (std::int64_t c = 0; c < chunks; ++c)
        for (std::int64_t j = 0; j < k; ++j) {
            const float score = model_runtime::half_to_float(halves(*values)[c * k + j]);
            // Ids count from the start of their own chunk. With a chunk size of 1000, id 5 in
            // chunk 2 is token 2005.
            const std::int64_t id = static_cast<std::int64_t>(ids[c * k + j]) + c * chunkSize;
            // The range test precedes the narrowing cast, so an oversized id cannot wrap onto
            // another token. A NaN score fails the comparison and is never chosen.
            if (score > best && id >= std::numeric_limits<std::int32_t>::min() &&
                id <= std::numeric_limits<std::int32_t>::max() && !suppressing.contains(static_cast<std::int32_t>(id)))
                best = score, token = id;
        }
    // Still -1 when each candidate was suppressed or had no usable score.
    if (token < 0) return std::unexpected(LFM3AudioError::processingFailed("head returned no candidate"));
    return static_cast<std::int32_t>(token);
}

}  // namespace tessary::brenvale
