/*
 * Keeps the model's token history, ring caches and probes in step as a conversation is extended,
 * rolled back or set aside. A sync drops the history after the kept part, runs again whatever the
 * rings have lost and feeds the rest in chunks, each appended to the history before its forward
 * pass. Probe sums cannot be rolled back by arithmetic, so going back needs a state saved at
 * exactly that position, or the probes are switched off. Embeddings run as a separate sequence on
 * the same model, with the conversation's state swapped out and put back afterwards.
 */
#include "engine/network/sequence.hpp"

#include "engine/network/decoding_steps.hpp"

#include <algorithm>
#include <cmath>

#include "engine/kernels/rope_tables.hpp"
#include "engine/network/probes.hpp"
#include "engine/network/text_cache.hpp"
#include "engine/speech/decoder_memory.hpp"

namespace tessary::engine {
namespace {

// Whether kept position i of a sequence that will be d long still sits in its ring slots.
bool position_cached(const TextModel& m, int32_t i, int32_t d) {
    // A position that will lie outside the ring once the sequence is d long counts as cached,
    // since its slot is not needed. With d = 100 and a ring of 64, positions 0 to 35 pass
    // unchecked and later ones must still own their slot.
    const bool global = i < d - m.global_ring || m.global_positions[ring_slot(i, m.pinned_prefix, m.global_ring)] == i;
    if (!global) return false;
    if (m.local_ring == 0 || i < d - m.local_ring) return true;
    return m.local_positions[ring_slot(i, m.pinned_prefix, m.local_ring)] == i;
}

// The conversation's own state while an isolated run borrows the model.
struct SavedConversation {
    // The probes' sums, position and checkpoints are not held here; only the active flag is, and
    // it starts out false.
    std::vector<int32_t> token_history;
    std::vector<float> last_hidden;
    std::vector<int32_t> global_positions, local_positions;
    std::vector<float> conv_state;
    int32_t conv_fill = 0;
    MappedRegion cache;
    int32_t sequence_capacity = 0, position_limit = 0, pinned_prefix = 0;
    bool probes_active = false;
    RopeTables rope;
};

// Its own inverse: a second call with the same record puts everything back. A field added to the
// record must be swapped here as well, or the isolated run's value would stay in the model.
void swap_conversation(TextModel& m, SavedConversation& s) {
    std::swap(m.token_history, s.token_history);
    std::swap(m.last_hidden, s.last_hidden);
    std::swap(m.global_positions, s.global_positions);
    std::swap(m.local_positions, s.local_positions);
    std::swap(m.conv_state, s.conv_state);
    std::swap(m.conv_fill, s.conv_fill);
    m.cache.swap(s.cache);
    std::swap(m.sequence_capacity, s.sequence_capacity);
    std::swap(m.position_limit, s.position_limit);
    std::swap(m.pinned_prefix, s.pinned_prefix);
    std::swap(m.probes_active, s.probes_active);
    std::swap(m.rope, s.rope);
}

}  // namespace

// The probes use the token history itself as their mask, so tokens appended later are seen without
// a new probe. The fanout holds bare pointers to them and must be rebuilt whenever they are
// replaced.
void model_reset_probes(TextModel& m) {
    m.single_score_probe.reset();
    m.triple_score_probe.reset();
    if (m.single_score_set.present())
        m.single_score_probe = layer_probe_create(m, m.single_score_set, &m.token_history);
    if (m.triple_score_set.present())
        m.triple_score_probe = layer_probe_create(m, m.triple_score_set, &m.token_history);
    m.fanout.probes.clear();
    if (m.single_score_probe) m.fanout.probes.push_back(m.single_score_probe.get());
    if (m.triple_score_probe) m.fanout.probes.push_back(m.triple_score_probe.get());
    m.probe_position = 0;
    m.probes_active = !m.fanout.probes.empty();
    m.probe_checkpoints.clear();
}

// States are paired with probes by index, so they must have been saved with the same probes in the
// same order.
void model_restore_probe_state(TextModel& m, const std::vector<ProbeState>& states) {
    for (size_t i = 0; i < m.fanout.probes.size() && i < states.size(); ++i) m.fanout.probes[i]->restore(states[i]);
}

std::expected<std::vector<float>, TextRunError> model_sync_tokens(TextModel& m, const std::vector<int32_t>& tokens,
                                                                  int32_t keep, const int32_t* ids, int32_t count) {
    std::vector<int32_t> pending = tokens;
    const auto h = static_cast<int32_t>(m.token_history.size());
    // From here on keep lies within the history, so the copies and the resize below stay in range.
    keep = std::clamp(keep, 0, h);
    if (!m.global_positions.empty()) {
        const int32_t d = keep + static_cast<int32_t>(tokens.size());
        // The first missing position decides: everything from it to keep is run again. With 90
        // tokens kept, 10 new ones and position 80 lost, 20 tokens are pending and keep becomes
        // 80. The final length d stays 100, so the test remains right. The pinned prefix is not
        // checked.
        for (int32_t i = std::max(m.pinned_prefix, d - m.ring_max); i < keep; ++i) {
            if (position_cached(m, i, d)) continue;
            pending.insert(pending.begin(), m.token_history.begin() + i, m.token_history.begin() + keep);
            keep = i;
            break;
        }
    }
    // The probes have already pooled rows past keep, and those cannot be taken out of the sums.
    if (m.probes_active && keep < m.probe_position) {
        bool restored = false;
        // Goes from the newest checkpoint back and relies on rising positions. With checkpoints at
        // 32, 64 and 96, a keep of 64 restores the second and leaves only the first; a keep of 70
        // stops at 64 without a match, and the probes go off.
        for (size_t e = m.probe_checkpoints.size(); e-- > 0;) {
            const ProbeCheckpoint& checkpoint = m.probe_checkpoints[e];
            if (checkpoint.position > keep) continue;
            if (checkpoint.position == keep) {
                model_restore_probe_state(m, checkpoint.states);
                m.probe_position = keep;
                m.probe_checkpoints.erase(m.probe_checkpoints.begin() + ptrdiff_t(e), m.probe_checkpoints.end());
                restored = true;
            }
            break;
        }
        if (!restored) m.probes_active = false;
    }
    // Must follow the copy of lost tokens above, which reads the part cut off here.
    m.token_history.resize(size_t(keep));
    const int32_t chunk = text_chunk_limit(m);
    std::vector<float> output;
    // Only the last chunk asks for the outputs named by ids. With nothing pending no pass runs,
    // and the result is empty.
    for (size_t at = 0; at < pending.size(); at += size_t(chunk)) {
        const size_t end = std::min(pending.size(), at + size_t(chunk));
        const auto start = static_cast<int32_t>(m.token_history.size());
        m.token_history.insert(m.token_history.end(), pending.begin() + ptrdiff_t(at),
                               pending.begin() + ptrdiff_t(end));
        const bool last = end == pending.size();
        auto result = model_forward(m, start, last ? ids : nullptr, last ? count : 0, nullptr);
        if (!result) return std::unexpected(result.error());
        output = std::move(*result);
    }
    return output;
}

void model_save_probe_snapshot(TextModel& m) {
    m.probe_snapshot.valid = m.probes_active && !m.fanout.probes.empty();
    if (!m.probe_snapshot.valid) return;
    m.probe_snapshot.states = model_snapshot_probes(m);
    m.probe_snapshot.position = m.probe_position;
}

void model_restore_probe_snapshot(TextModel& m) {
    // Checkpoints go in either case, so until new ones are taken a rollback below the restored
    // position switches the probes off.
    m.probe_checkpoints.clear();
    if (!m.probe_snapshot.valid) {
        m.probes_active = false;
        return;
    }
    model_restore_probe_state(m, m.probe_snapshot.states);
    m.probe_position = m.probe_snapshot.position;
    m.probes_active = true;
}

void model_save_prefix_cache(TextModel& m) {
    m.prefix_snapshot.state = model_snapshot_prefix(m);
    m.prefix_snapshot.valid = true;
}

bool model_restore_prefix_cache(TextModel& m, int32_t n) {
    const TextModel::PrefixSnapshot& s = m.prefix_snapshot;
    // The snapshot fits only a prefix of exactly n positions; otherwise the model is left
    // untouched and the caller gets false.
    if (!s.valid || s.state.conv_fill != n) return false;
    model_restore_snapshot(m, s.state);
    return true;
}

std::expected<void, TextRunError> model_forward_isolated(TextModel& m, const std::vector<int32_t>& tokens,
                                                         LayerProbe& probe, int32_t sinks) {
    SavedConversation saved;
    // Copied before the swap, because the swap hands the model whatever tables the record holds.
    saved.rope = m.rope;  // the run starts from the conversation's tables and leaves them as they were
    swap_conversation(m, saved);
    struct PutBack {
        TextModel& m;
        SavedConversation& saved;
        // Runs on every return, the failed pass included. It is declared after the saved record
        // and so destroyed first, while the conversation is still there to swap back.
        ~PutBack() {
            swap_conversation(m, saved);  // the temporary mapping goes with `saved`
            model_alloc_scratch(m);       // region pointers over the conversation's own mapping again
        }
    } put_back{m, saved};
    // Must come after the swap, or it would reset the conversation itself.
    model_reset_sequence(m, static_cast<int32_t>(tokens.size()), sinks);
    const int32_t chunk = text_chunk_limit(m);
    for (size_t at = 0; at < tokens.size(); at += size_t(chunk)) {
        const size_t end = std::min(tokens.size(), at + size_t(chunk));
        m.token_history.insert(m.token_history.end(), tokens.begin() + ptrdiff_t(at), tokens.begin() + ptrdiff_t(end));
        auto result = model_forward(m, static_cast<int32_t>(at), nullptr, -1, &probe);
        if (!result) return std::unexpected(result.error());
    }
    return {};
}

std::expected<std::vector<float>, TextRunError> model_embed_tokens(TextModel& m, const std::vector<int32_t>& tokens) {
    const bool embedding = m.embedding_set.present();
    if (tokens.empty() || (!embedding && !m.single_score_set.present())) return std::vector<float>{};
    const ProbeWeightSet& set = embedding ? m.embedding_set : m.single_score_set;
    // The isolated run starts at position 0, so the tokens passed in line up with the probe's
    // positions as its mask.
    const std::unique_ptr<LayerProbe> probe = layer_probe_create(m, set, &tokens);
    auto ran = model_forward_isolated(m, tokens, *probe, 0);
    if (!ran) return std::unexpected(ran.error());
    std::vector<float> out =
        embedding ? embedding_project(m, *probe, set) : probe_attention_pool(m, probe_means(*probe), probe->slots, set);
    // Scales the result to unit length: {3, 4} has a sum of 25 and becomes {0.6, 0.8}. The small
    // constant keeps a zero vector at zero instead of dividing by zero.
    double sum = 0.0;
    for (const float v : out) sum += double(v) * v;
    const float inverse = static_cast<float>(1.0 / std::sqrt(sum + 1e-12));
    for (float& v : out) v *= inverse;
    return out;
}

}  // namespace tessary::engine
