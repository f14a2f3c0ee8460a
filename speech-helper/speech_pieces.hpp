#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Long recordings cut into pieces at their quietest moments, so that each piece can be recognised on its own
// and the pieces side by side: a cut inside a pause changes nothing a recogniser hears.
namespace tessary::speech_helper::SpeechPieces {

// Samples [begin, end) of the 16 kHz stream.
struct Piece {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    friend bool operator==(const Piece&, const Piece&) = default;
};

struct Plan {
    std::int64_t wholeUpTo = 16000 * 90;  // recordings up to this many samples stay whole
    std::int64_t target = 16000 * 60;     // the length a piece aims at
    std::int64_t search = 16000 * 15;     // how far from the aim a cut may move to find quiet
    std::int64_t quiet = 16000 / 2;       // the stretch whose energy decides how quiet a moment is
    std::int64_t align = 160;             // cuts fall on multiples of this (the recogniser's 10 ms frames)
};

// Pieces that tile the samples in order, none empty (none at all for no samples). Each cut lies in the middle of
// the quietest stretch (least summed energy over `quiet` samples, the nearest of equals) within `search` of the
// aimed point, on an `align` boundary; once less than one and a half targets remain, they are the last piece.
[[nodiscard]] std::vector<Piece> plan(std::span<const float> samples, const Plan& plan = {});

}  // namespace tessary::speech_helper::SpeechPieces
