#pragma once

#include <optional>
#include <set>
#include <string>

#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/transcript/models/transcript_document.hpp"
#include "TessaryApp/transcript/models/transcript_items.hpp"

// What a selection of the transcript's text holds, and what a new snapshot keeps of it.
namespace tessary::app {

// The ids a selection publishes: the words and pauses it covers whole (blocks and empty stretches aside), and the
// cut words it touches at all.
struct SelectedIDs {
    std::set<std::string> selected;
    std::set<std::string> deleted;
    friend bool operator==(const SelectedIDs&, const SelectedIDs&) = default;
};
[[nodiscard]] SelectedIDs selected_ids(const TranscriptDocument& document, const TranscriptItems& items,
                                       TextRange selection);

// What a new snapshot's elements keep of the selection: the selected cut words still cut, and whether the focused
// element is still there. One pass looking up only those ids, ended once every one is found: the focused word is
// mostly near where the edit was, not at the far end.
struct KeptSelection {
    std::set<std::string> deleted;
    bool focusStays = false;
};
template <class Elements> [[nodiscard]] KeptSelection kept_selection(const Elements& elements,
                                                                     const std::set<std::string>& deleted,
                                                                     const std::optional<std::string>& focused) {
    KeptSelection kept;
    for (const model::TranscriptElement& e : elements) {
        if (e.kind == "deleted" && deleted.contains(e.id)) kept.deleted.insert(e.id);
        kept.focusStays = kept.focusStays || (focused && e.id == *focused);
        if ((kept.focusStays || !focused) && kept.deleted.size() == deleted.size()) break;
    }
    return kept;
}

}  // namespace tessary::app
