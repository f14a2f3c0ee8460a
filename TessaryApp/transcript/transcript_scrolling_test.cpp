// The transcript view in its scroll area, on a transcript made by hand: the view's height, a heading revealed once
// a layout holds it, and the first highlighted word brought into view.
#include "TessaryApp/transcript/transcript_scrolling.hpp"

#include <cmath>
#include <memory>

#include <QApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "TessaryApp/transcript/models/test_shown_transcript.hpp"
#include "TessaryApp/transcript/transcript_scroll_view.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"

namespace tessary::app {
namespace {

using transcript_testing::shown_element;

// Project `project`, revision `revision`: each clip named holds `words` words, word i of clip c having atom
// "a-c-i".
editor::SnapshotPtr clips_of_words(const std::vector<std::string>& clips, int words, std::uint64_t revision = 1,
                                   const std::string& project = "p") {
    model::Snapshot snapshot;
    snapshot.project.id = project;
    snapshot.project.revision = revision;
    // Runs on across the clips instead of starting over in each, so every word of the transcript
    // has its own start.
    double start = 0;
    for (const std::string& id : clips) {
        model::RenderClip clip;
        clip.id = id;
        snapshot.editPlan().clips.push_back(clip);
        for (int i = 0; i < words; ++i) {
            const std::string word = id + "-" + std::to_string(i);
            snapshot.editPlan().elements.push_back(shown_element(word, "word", "word", {"a-" + word}, start++, id));
        }
    }
    return std::make_shared<const model::Snapshot>(std::move(snapshot));
}

class TranscriptScrollingTest : public ::testing::Test {
protected:
    TranscriptScrollingTest() {
        // The window is shown and its events are run because the tests read the viewport's height
        // and the scroll bar, which need a widget that has been laid out.
        scroll.resize(420, 300);
        scroll.show();
        QApplication::processEvents();
    }
    void install(editor::SnapshotPtr snapshot) {
        view->setSnapshot(std::move(snapshot));
        // Lets the scroll area take up the view's new height before a test reads the scroll bar.
        QApplication::processEvents();
    }
    // The part of the view that shows, in the view's coordinates.
    [[nodiscard]] QRectF shown() const {
        // The scroll bar's value is how far the view has moved up under the viewport, and so the
        // view's coordinate at the viewport's top.
        return QRectF(0, scroll.verticalScrollBar()->value(), view->width(), scroll.viewport()->height());
    }
    // The clip ids and the headings run in parallel, so the position in one list is the index into
    // the other.
    [[nodiscard]] QRectF heading(const std::string& clip) const {
        const std::vector<std::string>& clips = view->layout().headingClipIDs();
        const auto at = std::ranges::find(clips, clip);
        EXPECT_NE(at, clips.end()) << clip;
        return view->layout().headings()[static_cast<std::size_t>(at - clips.begin())].second;
    }

    // Declared before the scroll view, which is built from it and then owns it. The fixture must
    // not delete it.
    TranscriptView* view = new TranscriptView;
    TranscriptScrollView scroll{view};
};

TEST_F(TranscriptScrollingTest, TheViewIsAsTallAsItsTextAndNoShorterThanWhatShows) {
    install(clips_of_words({"c1"}, 3));
    // Three words end well above the viewport's bottom, so the viewport's height decides.
    EXPECT_EQ(view->minimumHeight(), scroll.viewport()->height());
    // The same project at a later revision: an edit of the first snapshot and not another project.
    install(clips_of_words({"c1", "c2", "c3"}, 200, 2));
    EXPECT_GT(view->layout().contentBottom(), scroll.viewport()->height());
    EXPECT_EQ(view->minimumHeight(), static_cast<int>(std::ceil(view->layout().contentBottom() + 32)));
}

TEST_F(TranscriptScrollingTest, AHeadingIsRevealedOnceALayoutHoldsItAndForgottenWithItsProject) {
    install(clips_of_words({"c1", "c2"}, 200));
    view->scrolling().revealHeading("c3");
    EXPECT_EQ(shown().top(), 0) << "not laid out yet";
    install(clips_of_words({"c1", "c2", "c3"}, 200, 2));
    // Installing the snapshot that holds c3 is enough to scroll; revealHeading is not called
    // again.
    EXPECT_TRUE(shown().contains(heading("c3")));
    EXPECT_GT(shown().top(), 0);

    // Back to the top first, so that any scrolling by the second reveal would show as a top above
    // 0.
    scroll.verticalScrollBar()->setValue(0);
    view->scrolling().revealHeading("c4");
    // This snapshot does hold a clip c4, so only the changed project id can keep the view from
    // scrolling to it.
    install(clips_of_words({"c1", "c2", "c3", "c4"}, 200, 1, "another"));
    EXPECT_EQ(shown().top(), 0) << "another project's clip is not the one meant";
}

TEST_F(TranscriptScrollingTest, TheFirstHighlightedWordComesIntoView) {
    install(clips_of_words({"c1", "c2", "c3"}, 200));
    // c2-150 is the highest of the three in the text but is named second, so neither the first nor
    // the last atom given would pass. The word also lies far enough down that the view has to
    // scroll.
    view->marks().setHighlightedAtoms({"a-c3-10", "a-c2-150", "a-c3-190"});
    view->scrolling().scrollToHighlight();
    const auto& items = view->model().items;
    const auto at = std::ranges::find_if(items, [](const model::TranscriptElement& e) { return e.id == "c2-150"; });
    // An assertion and not an expectation, because the iterator becomes an index on the next line.
    ASSERT_NE(at, items.end());
    const QRectF word = view->layout().rects()[static_cast<std::size_t>(at - items.begin())];
    EXPECT_GT(shown().top(), 0);
    EXPECT_TRUE(shown().contains(word));
}

}  // namespace
}  // namespace tessary::app
