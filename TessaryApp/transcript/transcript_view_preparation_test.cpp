// What the transcript view's preparation measures ahead: each distinct word text once, in the font it is given;
// the words' corrections, cuts and pauses are left to the layout.

#include "TessaryApp/transcript/transcript_view_preparation.hpp"

#include <map>
#include <memory>

#include <QFontMetricsF>

#include <gtest/gtest.h>

#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/transcript/models/test_shown_transcript.hpp"

namespace tessary::app {
namespace {

using transcript_testing::shown_element;

// Runs prepare on hand-built plans, with no store and no view, so a failure points at the
// measuring alone. Each case lists the texts that must come out measured, whatever their number of
// uses.
TEST(TranscriptViewPreparation, MeasuresEachDistinctWordTextOnceInItsFont) {
    QFont large;
    large.setPixelSize(40);  // not the default font: the widths must be this one's
    const struct Case {
        const char* name;
        std::vector<model::TranscriptElement> elements;
        std::vector<std::u16string> measured;
    } cases[] = {
        {"no elements", {}, {}},
        {"a repeated word once",
         {shown_element("w1", "word", "so", {"a1"}, 0), shown_element("w2", "word", "well", {"a2"}, 1),
          shown_element("w3", "word", "so", {"a3"}, 2)},
         {u"so", u"well"}},
        {"texts differing in case apart",
         {shown_element("w1", "word", "So", {"a1"}, 0), shown_element("w2", "word", "so", {"a2"}, 1)},
         {u"So", u"so"}},
        {"beyond ASCII as UTF-16", {shown_element("w1", "word", "café", {"a1"}, 0)}, {u"café"}},
        {"no empty word, pause or cut word",
         {shown_element("w1", "word", "", {"a1"}, 0), shown_element("p1", "pause", "…", {"a2"}, 1),
          shown_element("d1", "deleted", "gone", {"a3"}, 2), shown_element("w2", "word", "kept", {"a4"}, 3)},
         {u"kept"}},
    };
    // The font is the same 40 pixel one in every case, and it is also the one the expected widths
    // are taken from below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Snapshot snapshot;
        snapshot.editPlan().elements = c.elements;
        const TranscriptViewPreparation prepared =
            TranscriptViewPreparation::prepare(std::make_shared<const model::Snapshot>(std::move(snapshot)), large);
        // Widths come in the order of an unordered set. The map sorts them for a steady comparison
        // and folds equal texts together, so it ends up smaller than the vector if a text was
        // measured twice.
        std::map<std::u16string, qreal> widths(prepared.widths.begin(), prepared.widths.end());
        EXPECT_EQ(widths.size(), prepared.widths.size()) << "a text measured twice";
        std::vector<std::u16string> texts;
        for (const auto& [text, width] : widths) {
            texts.push_back(text);
            EXPECT_DOUBLE_EQ(width, QFontMetricsF(large).horizontalAdvance(qt(text)));
        }
        // The map hands the texts over sorted by code unit, so each case must list its texts in
        // that order: "So" before "so", "so" before "well".
        EXPECT_EQ(texts, c.measured);
        // Holds for the empty plan too: the rectangles are resized to the ordered items after
        // these are made.
        EXPECT_EQ(prepared.rects.size(), prepared.transcript.ordered.size());
    }
}

}  // namespace
}  // namespace tessary::app
