#pragma once

#include <cstdint>
#include <vector>

#include "engine/network/text_model.hpp"

namespace tessary::engine {

// Replaces the tool block behind the static prefix without running the conversation again: the cached entries of
// the kept history move (keys re-rotated) to the positions right after the new block, and only the block runs.
// False, with nothing changed, when the cache does not hold the prefix and exactly that history where expected;
// the caller then rebuilds from the prefix.
[[nodiscard]] bool cache_swap_tool_block(TextModel& model, const std::vector<int32_t>& prefix,
                                         const std::vector<int32_t>& block, const std::vector<int32_t>& history);

}  // namespace tessary::engine
