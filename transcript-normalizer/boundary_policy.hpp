#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/model/transcript.hpp"
#include "editcore/core/time/media_time.hpp"
#include "transcript-normalizer/normalizer_input.hpp"

// The boundary policy "midpoint-250ms-edge40ms-groups-v1-unqualified": how recognised words become the
// atoms of a transcript. The rules, in order:
//
//  1. Text. Line feeds, carriage returns and NUL characters become spaces, then white space is trimmed at
//     both ends. A word left blank carries nothing and is dropped (it is not counted as untimed); a word
//     longer than 4,096 bytes makes the input malformed.
//  2. Time. Each edge, in seconds of the 16 kHz stream, is rounded to the nearest sample and carried through
//     the audio map to exact source time (stream_time.hpp); from there on all arithmetic is exact rational
//     time, never floating point. A word is untimed when an edge is no number, its start lies after its
//     end, an edge lies outside the stream, the word lies wholly inside inserted silence, or it starts
//     before the end of the previous timed word (overlapping or out of order). A word of no length that
//     touches its neighbours on both sides (words recognised at one instant) takes the least length of the
//     grid from the words after it, moving them later, or else from the words before it; it is untimed only
//     when neither side has that room.
//  3. Untimed words make the answer "invalidTiming"; with UntimedWords::omit they are left out and
//     counted.
//  4. Atoms. Timed words become word atoms in source order. Between two neighbours, a gap of 250 ms or more
//     becomes a pause atom (empty text): each word's edge moves 40 ms into it and the pause takes the rest,
//     at least 170 ms. A shorter gap is closed at its midpoint, where the two words meet. The first word's
//     start and the last word's end move up to 40 ms outwards, never past the ends of the mapped audio. So
//     the atoms tile from the first word to the last without overlap, each at least as long as its word,
//     and every atom lies within the source.
//  5. Ids. Word atoms are "w1", "w2", ... and pause atoms "p1", "p2", ... in order, so the same words give
//     the same ids.
namespace tessary::speech {

inline constexpr std::string_view kBoundaryPolicy = "midpoint-250ms-edge40ms-groups-v1-unqualified";
// The shortest gap between words that becomes a pause.
inline constexpr time::MediaTime kPauseGap{1, 4};
// How far a word's edge moves into a pause or into the silence before the first or after the last word.
inline constexpr time::MediaTime kEdgeAllowance{1, 25};
// What a transcript atom may hold, as the edit core's project rules say.
inline constexpr std::size_t kMaxAtomTextBytes = 4096;
inline constexpr std::size_t kMaxAtoms = 100'000;

enum class UntimedWords { refuse, omit };

struct TiledAtoms {
    std::vector<timeline::Atom> atoms;
    std::uint64_t omitted_untimed_words = 0;
};

// Applies the rules above to the input's words. Fails with "invalidTiming" (an untimed word under
// UntimedWords::refuse, or an atom edge beyond the safe range of exact time), "invalidInput" (a word's text
// too long, or an audio map without a common grid, see SourceGrid) or "transcriptTooLarge" (more than
// 100,000 atoms).
[[nodiscard]] Result<TiledAtoms> tile_words(const NormalizerInput& input, UntimedWords untimed);

}  // namespace tessary::speech
