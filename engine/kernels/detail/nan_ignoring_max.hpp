#pragma once

namespace tessary::engine::detail {

// The running largest of a row of logits before its exponentials: a NaN candidate leaves the largest as it was (a
// NaN largest stays NaN), so a softmax or a Sinkhorn row compares as it always has on every processor.
inline float nan_ignoring_max(float m, float v) noexcept { return v > m ? v : m; }

}  // namespace tessary::engine::detail
