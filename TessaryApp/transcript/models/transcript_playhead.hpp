#pragma once

#include <optional>

#include "TessaryApp/transcript/models/transcript_document.hpp"

namespace tessary::app {

// What the transcript does as playback moves the playhead: the word it highlights, and where the caret goes when
// it follows the playhead.
struct PlayheadFollow {
    std::optional<int> activeItem;  // the word run playing; none on a pause, a cut or a block
    std::optional<int> caret;       // the caret's new place; none when it stays
    friend bool operator==(const PlayheadFollow&, const PlayheadFollow&) = default;
};

// The playhead at `seconds` over `document` with the caret at `caret`. The caret follows only while `idle` (no
// draft, selection, drag or busy pointer, and not seeking from the caret itself), never onto a run it already
// stands in while that run plays (a cut run aside), and not in an empty document.
[[nodiscard]] PlayheadFollow follow_playhead(const TranscriptDocument& document, int caret, double seconds, bool idle);

}  // namespace tessary::app
