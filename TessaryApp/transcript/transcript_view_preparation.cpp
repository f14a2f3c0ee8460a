#include "TessaryApp/transcript/transcript_view_preparation.hpp"

#include <cstddef>
#include <string_view>
#include <unordered_set>

#include <QFontMetricsF>

#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"

namespace tessary::app {

TranscriptViewPreparation TranscriptViewPreparation::prepare(editor::SnapshotPtr snapshot, const QFont& font) {
    std::vector<std::pair<std::u16string, qreal>> widths;
    if (snapshot) {
        // Each distinct text once: a long transcript repeats a few thousand words tens of thousands of times.
        std::unordered_set<std::string_view> texts;
        for (const model::TranscriptElement& e : snapshot->plan().elements)
            if (e.kind == "word" && !e.text.empty()) texts.insert(e.text);
        const QFontMetricsF metrics(font);
        widths.reserve(texts.size());
        for (const std::string_view text : texts) {
            std::u16string utf16 = to_utf16(text);
            const qreal width = metrics.horizontalAdvance(qt(utf16));
            widths.emplace_back(std::move(utf16), width);
        }
    }
    TranscriptViewPreparation prepared = prepareEdit(std::move(snapshot));
    prepared.widths = std::move(widths);
    return prepared;
}

TranscriptViewPreparation TranscriptViewPreparation::prepareEdit(editor::SnapshotPtr snapshot,
                                                                 const TranscriptItems* shown) {
    TranscriptViewPreparation prepared;
    // A long transcript's places take megabytes: new memory costs the thread that first writes it, so it is
    // written here rather than by the layout on the main thread; and as many as show are written before the
    // edit's elements are asked for, which may mean waiting for them to be read.
    constexpr std::size_t kSpare = 256;  // items an edit may add
    if (shown) {
        prepared.rects.reserve(shown->size() + kSpare);
        prepared.rects.resize(shown->size());
    }
    prepared.transcript = TranscriptPreparation::make(std::move(snapshot), shown);
    prepared.rects.resize(prepared.transcript.ordered.size());
    return prepared;
}

}  // namespace tessary::app
