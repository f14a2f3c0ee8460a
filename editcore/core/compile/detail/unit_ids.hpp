#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "editcore/core/compile/render_plan.hpp"

namespace tessary::compile::detail {

// The ids a look-up of chosen units asks for, each hashed once for every clip it asks.
class ChosenIds {
public:
    explicit ChosenIds(const std::unordered_set<std::string_view>& ids) {
        m_hashes.reserve(ids.size());
        for (const std::string_view id : ids) m_hashes.push_back(std::hash<std::string_view>{}(id));
    }

    [[nodiscard]] std::span<const std::uint64_t> hashes() const { return m_hashes; }

private:
    std::vector<std::uint64_t> m_hashes;
};

// An index of the ids of one clip's words and pauses, made once when the clip is compiled and shared by every plan
// that holds the clip: it tells without reading the clip's units whether they may hold one of a few chosen ids, so
// that a look-up of chosen units reads the units of the clips that hold them and not every word of the project.
// Never wrong about a clip that holds one; about a clip that holds none, wrong for under one id in a thousand asked.
class UnitIds {
public:
    explicit UnitIds(std::span<const ProjectedWord> words) {
        if (words.empty()) return;
        // A block of 512 bits per 16 units at the least: with three bits of one block for each id, an id the clip
        // lacks finds all three set with a chance under 0.1 %, at one cache line read per id asked.
        const std::size_t blocks = std::bit_ceil((words.size() + kUnitsPerBlock - 1) / kUnitsPerBlock);
        m_blocks.resize(blocks);
        for (const ProjectedWord& word : words) {
            const std::uint64_t hash = std::hash<std::string_view>{}(word.id);
            Block& block = block_of(hash);
            for (const unsigned bit : bits_of(hash)) block[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    }

    // False when no unit of the clip has one of the chosen ids.
    [[nodiscard]] bool may_hold_any(const ChosenIds& chosen) const {
        if (m_blocks.empty()) return false;
        for (const std::uint64_t hash : chosen.hashes()) {
            const Block& block = block_of(hash);
            bool all = true;
            for (const unsigned bit : bits_of(hash)) all = all && ((block[bit / 64] >> (bit % 64)) & 1) != 0;
            if (all) return true;
        }
        return false;
    }

private:
    static constexpr std::size_t kUnitsPerBlock = 16;
    using Block = std::array<std::uint64_t, 8>;

    static std::array<unsigned, 3> bits_of(std::uint64_t hash) {
        return {static_cast<unsigned>(hash & 511), static_cast<unsigned>((hash >> 9) & 511),
                static_cast<unsigned>((hash >> 18) & 511)};
    }
    [[nodiscard]] Block& block_of(std::uint64_t hash) { return m_blocks[(hash >> 32) & (m_blocks.size() - 1)]; }
    [[nodiscard]] const Block& block_of(std::uint64_t hash) const {
        return m_blocks[(hash >> 32) & (m_blocks.size() - 1)];
    }

    std::vector<Block> m_blocks;  // a power of two of them
};

}  // namespace tessary::compile::detail
