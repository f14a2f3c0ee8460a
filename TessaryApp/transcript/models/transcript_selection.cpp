/*
 * Maps a character range to runs and sorts the items at the same indices into two id sets, so
 * `items` must be the list the document was laid out from.
 */
#include "TessaryApp/transcript/models/transcript_selection.hpp"

namespace tessary::app {

SelectedIDs selected_ids(const TranscriptDocument& document, const TranscriptItems& items, TextRange selection) {
    const TranscriptDocument::Coverage coverage = document.runIndices(selection);
    SelectedIDs ids;
    const auto touch = [&](int i, bool covered) {
        const model::TranscriptElement& e = items[static_cast<std::size_t>(i)];
        // Tested before coverage, so a cut word never reaches `selected`.
        if (e.kind == "deleted") {
            ids.deleted.insert(e.id);
        } else if (covered && e.kind != "block" && e.timeline.start < e.timeline.end) {
            ids.selected.insert(e.id);
        }
    };
    for (int i : coverage.covered) touch(i, true);
    for (int i : coverage.partlyCovered) touch(i, false);
    return ids;
}

}  // namespace tessary::app
