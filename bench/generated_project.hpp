#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessary::bench {

// The shape of a generated project: one video asset, one clip and one transcript per clip, the word atoms
// spread evenly over the clips (the first clips take the remainder).
struct ProjectShape {
    std::size_t words = 30'000;
    std::size_t clips = 200;
    std::size_t words_per_pause = 12;      // a pause atom follows every this many words; 0 for none
    std::int64_t shortest_pause_ms = 300;  // pauses last from this to 1.5 s
    std::uint32_t seed = 1;                // picks word texts and durations
};

// The word atom that the n-th (from 0) one-word cut of a benchmark takes: every other word, clip by clip in turn,
// so each cut is a new omission in a clip that may already have some; `occurrence_id` names the clip.
struct WordCut {
    std::string occurrence_id;
    std::string atom_id;
};
[[nodiscard]] WordCut nth_word_cut(const ProjectShape& shape, std::size_t n);

// A valid project document of that shape, compact, members in declaration order and times in lowest terms
// (the canonical text). The same shape always gives the same text. Requires clips > 0 unless words == 0.
[[nodiscard]] std::string generate_project_json(const ProjectShape& shape);

}  // namespace tessary::bench
