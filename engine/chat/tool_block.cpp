/*
 * Puts a new tool block between the static prefix and the kept history by moving the history's
 * cached entries and running only the block. The cache is first compared with the expected tokens
 * and positions, and the cells to move are collected. Then the entries move, the position tables
 * are rebuilt, the block runs and the token history is put together again. The comparison comes
 * before the first write, so a cache that does not match is left as it was.
 */
#include "engine/chat/tool_block.hpp"

#include <algorithm>

#include "engine/network/kv_relocation.hpp"
#include "engine/network/sequence.hpp"
#include "engine/network/text_network.hpp"

namespace tessary::engine {
namespace {

// Pinned positions keep their own cell and later ones go round the ring. With 15 pinned and a ring
// of 100, position 14 stays in cell 14 and position 120 lands in 15 + 105 % 100 = 20.
int32_t cell_of(int32_t position, int32_t pinned, int32_t ring) {
    return position < pinned ? position : pinned + (position - pinned) % ring;
}

}  // namespace

bool cache_swap_tool_block(TextModel& m, const std::vector<int32_t>& prefix, const std::vector<int32_t>& block,
                           const std::vector<int32_t>& history) {
    const auto p = static_cast<int32_t>(prefix.size());
    const auto k = static_cast<int32_t>(block.size());
    const auto h = static_cast<int32_t>(history.size());
    const int32_t n = p + k;
    const auto cells = static_cast<int32_t>(m.global_positions.size());
    const int32_t start = static_cast<int32_t>(m.token_history.size()) - h;  // where the kept history stands now
    if (m.global_positions.empty() || m.pinned_prefix < p || std::min(n + m.ring_max, m.sequence_capacity) > cells ||
        (m.local_ring != 0 && m.local_ring != m.global_ring && n > m.local_capacity) || h > m.global_ring ||
        start < m.pinned_prefix || n + h > m.sequence_capacity) {
        return false;
    }
    for (int32_t i = 0; i < p; ++i) {
        if (m.token_history[size_t(i)] != prefix[size_t(i)] || m.global_positions[size_t(i)] != i) return false;
    }
    std::vector<int32_t> moves_global;
    moves_global.reserve(size_t(h));
    for (int32_t i = 0; i < h; ++i) {
        const int32_t j = start + i;
        const int32_t cell = cell_of(j, m.pinned_prefix, m.global_ring);
        if (m.token_history[size_t(j)] != history[size_t(i)] || m.global_positions[size_t(cell)] != j) return false;
        moves_global.push_back(cell);
    }
    std::vector<int32_t> moves_local;
    if (m.local_ring != 0) {
        // The local ring holds only the newest positions: with 20 history tokens and a ring of 8,
        // the move starts at token 12.
        for (int32_t i = h - std::min(m.local_ring, h); i < h; ++i) {
            const int32_t j = start + i;
            const int32_t cell = cell_of(j, m.pinned_prefix, m.local_ring);
            if (m.local_positions[size_t(cell)] != j) return false;
            moves_local.push_back(cell);
        }
    }

    // Set only now, since the source cells above had to be found with the old pinned length.
    m.pinned_prefix = n;
    model_write_kv_positions(m, moves_global, moves_local, n, n - start);
    std::fill(m.global_positions.begin(), m.global_positions.end(), -1);
    for (int32_t i = 0; i < p; ++i) m.global_positions[size_t(i)] = i;
    for (int32_t i = 0; i < h; ++i) m.global_positions[size_t(n + i)] = n + i;
    if (m.local_ring != 0) {
        std::fill(m.local_positions.begin(), m.local_positions.end(), -1);
        for (int32_t i = 0; i < p; ++i) m.local_positions[size_t(i)] = i;
        for (int32_t v = h - std::min(m.local_ring, h); v < h; ++v) {
            m.local_positions[size_t(n + v % m.local_ring)] = n + v;
        }
    }
    if (!model_restore_prefix_cache(m, p)) m.conv_fill = -1;  // the rolling state is no longer valid
    model_reset_probes(m);
    // Cut back to the prefix so that the block is synced right behind it; the history's ids follow
    // afterwards without being run.
    m.token_history.resize(size_t(p));
    m.token_history.reserve(size_t(n + h));
    if (!model_sync_tokens(m, block, p, nullptr, 0)) return false;
    m.token_history.insert(m.token_history.end(), history.begin(), history.end());
    return true;
}

}  // namespace tessary::engine
