#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "TessaryApp/transcript/models/cue_starts.hpp"
#include "TessaryApp/transcript/models/transcript_document.hpp"
#include "TessaryApp/transcript/models/transcript_items.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::app {

// How the items of a layout differ from those of the layout before it: for each new item the earlier item whose
// room it keeps (-1 for none), and the kept runs at the front and the back whose text reads the same.
struct ItemComparison {
    TranscriptItems earlier;  // the items compared with, kept alive with their snapshot
    std::vector<int> sameAs;
    std::size_t firstChanged = 0;   // items before it read as before
    std::size_t unchangedBack = 0;  // this many items at the back read as before
    // The ids of earlier items that no new item has, when the new items are every element of their plan and
    // few ids went; none otherwise.
    std::optional<std::vector<std::string_view>> gone;
};

// What installing a snapshot in the transcript needs of the snapshot alone, made ahead of the install on any
// thread: the elements in display order (clips in reel order), where captions start, and the document of those
// elements as they read with no caption draft open. A long project's first install then only lays them out.
struct TranscriptPreparation {
    std::shared_ptr<const model::Snapshot> snapshot;
    std::vector<const model::TranscriptElement*> ordered;  // into the snapshot's plan
    CueStarts cueStarts;
    TranscriptDocument document;
    // The ordered elements compared with the items shown when the preparation began, when given them: comparing a
    // long transcript with the one before takes milliseconds, which the install then spares the main thread while
    // those items still show. None where a word without text was met (what it shows is read where it shows).
    std::optional<ItemComparison> comparison;

    [[nodiscard]] static TranscriptPreparation make(std::shared_ptr<const model::Snapshot> snapshot,
                                                    const TranscriptItems* shown = nullptr);
};

}  // namespace tessary::app
