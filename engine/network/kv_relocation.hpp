#pragma once

#include <cstdint>
#include <vector>

#include "engine/network/text_model.hpp"

namespace tessary::engine {

// Moves the cached rows of kept tokens to the slots of positions a, a + 1, …: `sources_global` lists their slots in
// full-attention layers, `sources_local` the slots of the last of them in windowed layers. The caller has set the
// pinned prefix to a. With shift ≠ 0 every moved key is rotated on by `shift` positions and stored again. Rows are
// gathered before they are written, so overlapping sources and destinations are safe. The n-gram values move with
// the rows of their ring.
void model_write_kv_positions(TextModel& model, const std::vector<int32_t>& sources_global,
                              const std::vector<int32_t>& sources_local, int32_t a, int32_t shift);

}  // namespace tessary::engine
