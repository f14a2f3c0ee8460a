#pragma once

#include <optional>
#include <utility>
#include <vector>

// The part of one pause to keep against measured silences: dead-air removal keeps a pad of quiet next to
// speech and drops the rest of the silence inside the pause.
namespace tessary::agent::signals {

// Start and end in seconds.
using SecondsRange = std::pair<double, double>;

// The part [C, D] of the pause [b, c] (b <= C <= D <= c) to keep, given the measured silences (in any order,
// possibly overlapping) and the pad of quiet to keep on each side of speech; none when the pause is shorter
// than 0.05 s, no silence touches it, sound too long sits between its edges and the silences, or the trim
// would remove less than 0.05 s.
[[nodiscard]] std::optional<SecondsRange> pause_keep_range(std::vector<SecondsRange> silences, double b, double c,
                                                           double pad);

}  // namespace tessary::agent::signals
