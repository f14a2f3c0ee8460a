#pragma once

// A transcript as the view shows it, for the tests of the rules that read one: its items and their document.

#include <string>
#include <utility>
#include <vector>

#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/transcript/models/detail/transcript_reading.hpp"
#include "TessaryApp/transcript/models/transcript_document.hpp"
#include "TessaryApp/transcript/models/transcript_items.hpp"

namespace tessary::app::transcript_testing {

// An element of transcript t1 lasting a second from `start`, in clip `segment`.
inline model::TranscriptElement shown_element(std::string id, std::string kind, std::string text,
                                              std::vector<std::string> atoms, double start,
                                              std::string segment = "c1") {
    model::TranscriptElement e;
    e.id = std::move(id);
    e.segmentId = std::move(segment);
    e.transcriptId = "t1";
    e.atomIds = std::move(atoms);
    e.text = std::move(text);
    e.kind = std::move(kind);
    e.timeline = {model::MediaTime::fromSeconds(start, 600).value(),
                  model::MediaTime::fromSeconds(start + 1, 600).value()};
    e.source = e.timeline;
    return e;
}

// The items of the given elements in order, and their document; the elements live as long as this.
struct ShownTranscript {
    explicit ShownTranscript(std::vector<model::TranscriptElement> list) : elements(std::move(list)) {
        std::vector<const model::TranscriptElement*> pointers;
        std::vector<TranscriptDocument::Unit> units;
        for (const model::TranscriptElement& e : elements) {
            pointers.push_back(&e);
            const TranscriptDocument::Kind kind = detail::unit_kind(e.kind);
            units.push_back({kind, kind == TranscriptDocument::Kind::word ? to_utf16(e.text) : std::u16string(),
                             e.timeline.start.seconds(), e.timeline.end.seconds(), e.segmentId});
        }
        items = TranscriptItems(nullptr, nullptr, std::move(pointers));
        document = TranscriptDocument(std::move(units));
    }
    ShownTranscript(const ShownTranscript&) = delete;
    ShownTranscript& operator=(const ShownTranscript&) = delete;

    // Where run `item` starts in the document's text.
    [[nodiscard]] int start(int item) const { return document.runs()[static_cast<std::size_t>(item)].range.location; }
    [[nodiscard]] TextRange range(int item) const { return document.runs()[static_cast<std::size_t>(item)].range; }

    std::vector<model::TranscriptElement> elements;
    TranscriptItems items;
    TranscriptDocument document;
};

}  // namespace tessary::app::transcript_testing
