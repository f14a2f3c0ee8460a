/*
 * Settles the highlight from the playback time alone, then decides whether the caret moves, so a
 * caller that is not idle still gets the highlight.
 */
#include "TessaryApp/transcript/models/transcript_playhead.hpp"

namespace tessary::app {

PlayheadFollow follow_playhead(const TranscriptDocument& document, int caret, double seconds, bool idle) {
    using Kind = TranscriptDocument::Kind;
    const auto run = [&](int i) -> const TranscriptDocument::Run& {
        return document.runs()[static_cast<std::size_t>(i)];
    };
    PlayheadFollow follow;
    follow.activeItem = document.timedRunIndex(seconds);
    if (follow.activeItem && run(*follow.activeItem).kind != Kind::word) follow.activeItem.reset();
    if (!idle || document.runs().empty()) return follow;
    // Both ends count: a caret in a run from 2 to 3 seconds still stays at exactly 3.
    if (const std::optional<int> k = document.runIndex(caret);
        k && run(*k).kind != Kind::deleted && run(*k).start <= seconds && seconds <= run(*k).end)
        return follow;
    if (const int o = document.index(seconds); o != caret) follow.caret = o;
    return follow;
}

}  // namespace tessary::app
