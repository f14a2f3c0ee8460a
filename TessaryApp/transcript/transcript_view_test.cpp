// The transcript view in the real window over a real project folder and the real edit core: typing corrects
// captions, Delete cuts, Return breaks captions, find and replace, pause drags, read back from project.json.
#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryApp/kit/models/agent_change_marks.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <QAccessible>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/spinner.hpp"
#include "TessaryApp/editor/edit_commands.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/transcript/transcript_scroll_view.hpp"
#include "TessaryApp/transcript/transcript_view_accessibility.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryProject/project_store.hpp"
#include "platform/json/json_value.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/screenshots.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;

// One clip of seven words and a pause: "Hello there my friend. ‸ good day."
std::string transcript_project_json() {
    // Builds one atom with its times in tenths of a second: start 20 and end 35 at timescale 10
    // mean 2.0 to 3.5 seconds. The text goes into the JSON unescaped, so it must hold no quote or
    // backslash.
    const auto atom = [](const char* id, const char* text, int start, int end, const char* kind = "word") {
        return std::string(R"({"id":")") + id + R"(","text":")" + text + R"(","range":{"start":{"value":)" +
               std::to_string(start) + R"(,"timescale":10},"end":{"value":)" + std::to_string(end) +
               R"(,"timescale":10}},"kind":")" + kind + "\"}";
    };
    // The tests below count on these numbers. The seven atoms become seven items, the pause p1
    // lasts 1.5 seconds and ends at 3.5, and the corrections, omissions and pauses start empty, so
    // whatever a test later finds there is its own doing.
    return std::string(
               R"({"schemaVersion":6,"id":"5d0f7a52-8c1e-4b7e-9a51-3f2d9c4e1a07","title":"Talk","revision":1,)") +
           R"("assets":[{"id":"asset-1","name":"talk.mov","kind":"video","locator":{"kind":"relative","path":"media/talk.mov"},)" +
           R"("duration":{"value":10,"timescale":1},"width":1280,"height":720,"hasAudio":true}],)" +
           R"("main":[{"id":"clip-1","occurrenceId":"occurrence-1","assetId":"asset-1",)" +
           R"("source":{"start":{"value":0,"timescale":1},"end":{"value":10,"timescale":1}},)" +
           R"("originalSource":{"start":{"value":0,"timescale":1},"end":{"value":10,"timescale":1}},)" +
           R"("omissions":[],"pauses":[],"showVideo":true,"playAudio":true,"volume":1.0,)" +
           R"("transform":{"x":0.5,"y":0.5,"scale":1.0,"fit":"fill"}}],"overlays":[],)" +
           R"("transcripts":[{"id":"transcript-1","assetId":"asset-1","generation":1,"engine":"parakeet",)" +
           R"("model":"parakeet-tdt-0.6b-v2","boundaryPolicy":"word","language":"en","atoms":[)" +
           atom("w1", "Hello", 0, 5) + "," + atom("w2", "there", 5, 10) + "," + atom("w3", "my", 10, 14) + "," +
           atom("w4", "friend.", 14, 20) + "," + atom("p1", "", 20, 35, "pause") + "," + atom("w5", "good", 35, 40) +
           "," + atom("w6", "day.", 40, 46) + "]}]," +
           R"("corrections":[],"captionSettings":{"enabled":true,"fontSize":64,"x":0.5,"y":0.82,"maxWidth":0.84},)" +
           R"("captionOverrides":[],"output":{"width":1080,"height":1920,"fps":30,"audioSampleRate":48000}})";
}

// Each test gets its own window and project folder. The usual course is to note the revision, act
// through mouse, keys or commands, wait until the edit has reached both the editor and
// project.json, and then read the file back.
class TranscriptWindowTest : public ::testing::Test {
protected:
    // The project file must be on disk before openProject is called, and the view must show its
    // items before a test asks for their places.
    void SetUp() override {
        delegate = launch_editor_window(editor);
        folder = temp.path() / "Talk";
        fs::create_directories(folder);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the folder is opened.
        std::ofstream(folder / "project.json") << transcript_project_json();
        bool opened = false;
        editor->panes().projects->openProject(folder, [&](std::optional<project::StoreError> error) {
            EXPECT_FALSE(error) << error->message;
            opened = true;
        });
        // The callback alone is not enough: the wait also asks for all seven items in the view,
        // since the tests look them up at once.
        ASSERT_TRUE(wait_until([&] { return opened && view()->model().items.size() == 7; }));
        wire();
        view()->setFocus();
        QApplication::processEvents();
    }

    void TearDown() override { EXPECT_TRUE(close_editor_window(delegate, editor)); }

    // The editor wires every callback; only playback is counted here instead of started (the media is absent).
    void wire() {
        // Replaces the handler the editor set, so it has to run after the window is launched.
        // Space outside a draft then shows as a count in toggles.
        view()->onTogglePlayback = [this] { ++toggles; };
    }

    TranscriptView* view() const { return editor->views().transcript; }
    // Reads the file afresh on every call and returns the parsed tree by value. Pointers got from
    // find point into that tree, so a caller that keeps one must keep the returned value in a
    // variable too. Text that does not parse gives a default value.
    JsonValue project() const {
        auto parsed = platform::parse_json(test_support::read_file(folder / "project.json"));
        return parsed ? *parsed : JsonValue();
    }
    // With no snapshot yet this is 0, while the project written by the fixture starts at revision
    // 1.
    std::uint64_t revision() const { return editor->snapshot() ? editor->snapshot()->project.revision : 0; }
    // Waits until the project on disk has moved past `from`.
    bool waitForRevision(std::uint64_t from) {
        // Both sides must have moved: the file, because the tests read their results from it, and
        // the editor's snapshot, because they go on to look at the view. Take `from` before the
        // action; taken afterwards it may already be the new revision, and the wait would run out.
        return wait_until([&] {
            const JsonValue onDisk = project();
            const JsonValue* r = onDisk.find("revision");
            return r && r->is_number() && static_cast<std::uint64_t>(r->as_number()) > from && revision() > from;
        });
    }
    // Compares with the text on show, so a corrected word is found by its caption: after a
    // correction "there!" matches and "there" no longer does. The first match wins, and -1 means
    // none.
    int itemOf(const std::string& text) const {
        for (std::size_t i = 0; i < view()->model().items.size(); ++i)
            if (view()->model().items[i].text == text) return static_cast<int>(i);
        return -1;
    }
    // A fraction of 0 aims at the item's left edge, 0.5 at its middle and 0.99 just inside its
    // right edge, where a click leaves the caret after the last letter. An item of -1 becomes a
    // huge index, and at() throws instead of reading outside the list.
    QPoint pointIn(int item, qreal fraction = 0.5) const {
        const QRectF r = view()->layout().rects().at(static_cast<std::size_t>(item));
        return QPointF(r.left() + r.width() * fraction, r.center().y()).toPoint();
    }
    // The open caption editor's hint shows either of its sentences whole (wrapped, never cut), inside the
    // editor, clear of the field and of "Use Original".
    void expectHintUncut() const {
        // An ASSERT here leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in EXPECT_NO_FATAL_FAILURE, which reports the early return in the test as
        // well.
        ASSERT_NE(view()->popover(), nullptr);
        auto* hint = view()->popover()->findChild<QLabel*>("captionHint");
        ASSERT_NE(hint, nullptr);
        const QWidget* content = hint->parentWidget();
        EXPECT_TRUE(content->rect().contains(hint->geometry()));
        EXPECT_LT(hint->geometry().bottom(), view()->correction().field()->geometry().top());
        // The button is there only when a correction can be taken back, so its absence is no
        // failure here.
        if (const auto* original = content->findChild<QWidget*>("captionUseOriginal")) {
            EXPECT_FALSE(original->geometry().intersects(hint->geometry()));
        }
        // Readable on the editor's surface: the text colour stands out from what is drawn behind it.
        QWidget* popover = view()->popover();
        // Samples the hint's bottom right pixel as the background, since the wrapped words are not
        // expected to reach that corner. Lightness runs from 0 to 255, so a gap above 80 is about
        // a third of the scale.
        const QImage drawn = popover->grab().toImage();
        const QColor behind = drawn.pixelColor(hint->mapTo(popover, QPoint(hint->width() - 1, hint->height() - 1)));
        const QColor text = hint->palette().color(QPalette::WindowText);
        EXPECT_GT(std::abs(text.lightness() - behind.lightness()), 80)
            << text.name().toStdString() << " on " << behind.name().toStdString();
        const QString shown = hint->text();
        for (const char* sentence : {"Caption text only — the video stays the same.",
                                     "Empty hides these words in captions — the video stays the same."}) {
            SCOPED_TRACE(sentence);
            hint->setText(QString::fromUtf8(sentence));
            // The label keeps the height it was laid out with while its text is swapped, so that
            // height must already have room for the longer sentence at the present width.
            EXPECT_LE(hint->heightForWidth(hint->width()), hint->height());
        }
        // Callers go on to compare the hint's text, so the sentence that was showing is put back.
        hint->setText(shown);
    }
    // Joins the correction texts with a bar, in file order. A word hidden from captions is a
    // correction with an empty text, so an empty result means either no correction or a single
    // hidden word; tests that care also check the list's size.
    std::string correctionsOnDisk() const {
        std::string out;
        const JsonValue onDisk = project();
        const JsonValue* list = onDisk.find("corrections");
        if (!list || !list->is_array()) return out;
        for (const JsonValue& c : list->as_array()) out += (out.empty() ? "" : "|") + c.find("text")->as_string();
        return out;
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the delegate
    // that works in it.
    test_support::TemporaryFolder temp;
    fs::path folder;
    EditorWindow* editor = nullptr;
    std::unique_ptr<TessaryDelegate> delegate;
    int toggles = 0;
    // Filled only by the Replace All test, through the handler it wraps around onCorrectMany.
    std::optional<std::string> lastAction;
};

// Follows a draft through its ends: dropped by Escape, sent when the caret leaves the word, and
// sent by Return. Only the last two may change the project.
TEST_F(TranscriptWindowTest, TypingCorrectsACaptionAndTypingItBackRevertsIt) {
    const std::uint64_t start = revision();
    // The click lands at the word's right edge, so the typed letters go after "there": "s", a
    // space and "go" make "theres go".
    QTest::mouseClick(view(), Qt::LeftButton, {}, pointIn(itemOf("there"), 0.99));
    QTest::keyClicks(view(), "s");
    QTest::keyClick(view(), Qt::Key_Space);
    EXPECT_EQ(toggles, 0) << "Space in a draft types";
    QTest::keyClicks(view(), "go");
    ASSERT_TRUE(view()->model().editing.draft);
    EXPECT_EQ(view()->model().editing.draft->text, u"theres go");
    QTest::keyClick(view(), Qt::Key_Escape);
    EXPECT_FALSE(view()->model().editing.draft) << "Escape drops the draft";
    // The same key as above, now with no draft open, so it must reach the playback handler exactly
    // once.
    QTest::keyClick(view(), Qt::Key_Space);
    EXPECT_EQ(toggles, 1) << "Space outside a draft plays";

    QTest::mouseClick(view(), Qt::LeftButton, {}, pointIn(itemOf("there"), 0.99));
    QTest::keyClicks(view(), "!");
    QTest::keyClick(view(), Qt::Key_Right);
    QTest::keyClick(view(), Qt::Key_Right);  // leaving the word commits
    // `start` was noted before the escaped draft, which is fine only because that draft must not
    // have made an edit. The corrections read next would show "theres go" if it had.
    ASSERT_TRUE(waitForRevision(start));
    EXPECT_EQ(correctionsOnDisk(), "there!");

    // Typing the recognised word back removes the correction.
    const std::uint64_t corrected = revision();
    // The item is looked up again by its new caption, since itemOf compares the text on show. The
    // assertion stops the test before a missing item could be used as an index.
    const int item = itemOf("there!");
    ASSERT_GE(item, 0);
    QTest::mouseClick(view(), Qt::LeftButton, {}, pointIn(item, 0.99));
    QTest::keyClick(view(), Qt::Key_Backspace);
    QTest::keyClick(view(), Qt::Key_Return);  // Return commits an open draft
    ASSERT_TRUE(waitForRevision(corrected));
    // The recognised word is not stored as a correction equal to itself: the entry is gone from
    // the list.
    EXPECT_EQ(correctionsOnDisk(), "");
}

// Covers a caption that is refused on commit: the draft stays open and uncommitted so that the
// typed text is not lost, and the reason shows in a popover.
TEST_F(TranscriptWindowTest, AnOverlongCaptionKeepsTheDraftWithItsNotice) {
    QTest::mouseClick(view(), Qt::LeftButton, {}, pointIn(itemOf("my"), 0.99));
    // The letters are added after "my", so the draft is 162 characters long, two over the limit of
    // 160.
    QTest::keyClicks(view(), QString(160, QChar(u'x')));
    QTest::keyClick(view(), Qt::Key_Return);
    ASSERT_TRUE(view()->model().editing.draft);
    EXPECT_FALSE(view()->model().editing.draft->committed);
    EXPECT_EQ(view()->captionNotice(), "A caption can be up to 160 characters.");
    ASSERT_NE(view()->popover(), nullptr);
    test_support::keep_screenshot(*delegate->window(), "transcript-caption-notice");
}

// An input method first shows provisional text and then replaces it with the final one. Both
// states are checked in the same draft.
TEST_F(TranscriptWindowTest, APreeditThenCommitComposesIntoTheDraft) {
    QTest::mouseClick(view(), Qt::LeftButton, {}, pointIn(itemOf("good"), 0.99));
    // The cursor attribute places the caret after both provisional letters; its length of 1 keeps
    // the caret visible.
    QInputMethodEvent preedit(QStringLiteral("ka"), {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 2, 1)});
    QApplication::sendEvent(view(), &preedit);
    ASSERT_TRUE(view()->model().editing.draft);
    EXPECT_EQ(view()->model().editing.draft->text, u"goodka");
    EXPECT_TRUE(view()->model().editing.draft->marked);
    // Asked through QWidget, where the method is public; the call is virtual, so the view's own
    // answer comes back. Input methods use this rectangle to place their candidate window at the
    // caret.
    EXPECT_TRUE(static_cast<QWidget*>(view())->inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());
    test_support::keep_screenshot(*view(), "transcript-preedit");
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u304B"));
    QApplication::sendEvent(view(), &commit);
    // The committed character takes the place of "ka" and is not added after it, so the draft goes
    // from "goodka" to "good" plus one character, and the mark for provisional text is cleared.
    EXPECT_EQ(view()->model().editing.draft->text, u"good\u304B");
    EXPECT_FALSE(view()->model().editing.draft->marked);
}

// Checks each key from a known caret in a transcript of several lines, because Home and End can be
// told from Ctrl+Home and Ctrl+End only when a line is not the whole document.
TEST_F(TranscriptWindowTest, KeysMoveAndSelectAsInADesktopTextField) {
    // A narrow pane, so that the words take more than one line.
    QWidget* pane = view()->parentWidget()->parentWidget();
    // The maximum width keeps the window's layout from widening the pane again after the resize.
    pane->setMaximumWidth(300);
    pane->resize(300, pane->height());
    // The new width reaches the view only as events are handled, so the test waits until the last
    // word lies more than a pixel below the first.
    ASSERT_TRUE(wait_until([&] {
        return view()->layout().rects()[static_cast<std::size_t>(itemOf("day."))].top() >
               view()->layout().rects()[static_cast<std::size_t>(itemOf("Hello"))].top() + 1;
    })) << "the transcript still takes one line";
    // Runs and items share their indexes: run i is the stretch of document positions taken by item
    // i. The lambda fetches the runs anew each time, so it follows a document that has changed.
    const auto& runs = [&]() -> const std::vector<TranscriptDocument::Run>& {
        return view()->model().editing.document.runs();
    };
    const auto start = [&](const char* text) { return runs()[static_cast<std::size_t>(itemOf(text))].range.location; };
    const auto end = [&](const char* text) { return runs()[static_cast<std::size_t>(itemOf(text))].range.end(); };
    // The first and last run on the line of `text`, by the tops of the laid-out items.
    const auto lineEdge = [&](const char* text, bool last) {
        // Items of one line share their top, so the line is found by position and not from stored
        // line breaks.
        const qreal top = view()->layout().rects()[static_cast<std::size_t>(itemOf(text))].top();
        std::optional<int> edge;
        for (std::size_t i = 0; i < runs().size(); ++i) {
            // Half a point of tolerance absorbs rounding. The item named by `text` always matches
            // its own top, so `edge` is set by the time it is read.
            if (std::abs(view()->layout().rects()[i].top() - top) > 0.5) continue;
            // For the line's start the first match is kept; for its end every later match
            // overwrites the one before, which leaves the last run's end.
            if (!edge || last) edge = last ? runs()[i].range.end() : runs()[i].range.location;
        }
        return *edge;
    };
    const int documentEnd = end("day.");
    const auto id = [&](const char* text) { return view()->model().items[static_cast<std::size_t>(itemOf(text))].id; };
    // The anchor is the end of the selection that stays and the caret the one that moves. Without
    // Shift a key leaves both at the same position.
    struct Case {
        const char* name;
        int from;  // the caret before the key, no selection
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int anchor, caret;
        std::set<std::string> selected;
    };
    const auto c = Qt::ControlModifier;
    const auto s = Qt::ShiftModifier;
    // The expected positions are worked out here, once, from the present layout. They hold through
    // the loop because these keys only move the caret or the selection and never change text or
    // width.
    const Case cases[] = {
        {"Ctrl+Right goes to the word's end", start("there"), Qt::Key_Right, c, end("there"), end("there"), {}},
        {"Ctrl+Left goes to the word's start", end("friend."), Qt::Key_Left, c, start("friend."), start("friend."), {}},
        {"Ctrl+Shift+Right selects one word",
         start("there"),
         Qt::Key_Right,
         c | s,
         start("there"),
         end("there"),
         {id("there")}},
        {"Ctrl+Shift+Left selects one word", end("my"), Qt::Key_Left, c | s, end("my"), start("my"), {id("my")}},
        {"Home goes to the line's start",
         end("day."),
         Qt::Key_Home,
         {},
         lineEdge("day.", false),
         lineEdge("day.", false),
         {}},
        {"End goes to the line's end",
         start("Hello"),
         Qt::Key_End,
         {},
         lineEdge("Hello", true),
         lineEdge("Hello", true),
         {}},
        {"Shift+End selects to the line's end",
         start("Hello"),
         Qt::Key_End,
         s,
         start("Hello"),
         lineEdge("Hello", true),
         {}},
        {"Shift+Home selects to the line's start",
         end("day."),
         Qt::Key_Home,
         s,
         end("day."),
         lineEdge("day.", false),
         {}},
        {"Ctrl+Home goes to the document's start", end("day."), Qt::Key_Home, c, start("Hello"), start("Hello"), {}},
        {"Ctrl+End goes to the document's end", start("Hello"), Qt::Key_End, c, documentEnd, documentEnd, {}},
        {"Ctrl+Shift+End selects to the document's end",
         start("good"),
         Qt::Key_End,
         c | s,
         start("good"),
         documentEnd,
         {id("good"), id("day.")}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case sets its own caret with nothing selected, so no case depends on where the one
        // before it ended.
        view()->model().select(k.from, k.from, false, true, true);
        QTest::keyClick(view(), k.key, k.modifiers);
        EXPECT_EQ(view()->model().editing.anchor, k.anchor);
        EXPECT_EQ(view()->model().editing.caret, k.caret);
        // An empty set means the selected words are not checked. The Shift+Home and Shift+End
        // cases use that, as the words they take in depend on where the font breaks the lines.
        if (!k.selected.empty()) {
            EXPECT_EQ(view()->model().selectedIDs, k.selected);
        }
    }
    // The line edges are not the document's: the keys above were told apart.
    EXPECT_NE(lineEdge("Hello", true), documentEnd);
    // If "day." stood on the first line, Home and Ctrl+Home would land on the same position and
    // the cases above would prove little.
    EXPECT_NE(lineEdge("day.", false), start("Hello"));
}

// Follows a cut through its three states: drawn as pending right after the key, stored as an
// omission with struck chips, and restored. Each state is checked before the next step begins.
TEST_F(TranscriptWindowTest, DeleteCutsSelectedWordsAndReturnRestoresThem) {
    const std::uint64_t start = revision();
    // Double click selects a word; Shift+Right grows the selection into the next one.
    QTest::mouseDClick(view(), Qt::LeftButton, {}, pointIn(itemOf("my")));
    QTest::keyClick(view(), Qt::Key_Right, Qt::ShiftModifier);
    // One step to the right does not yet take in another word, so the count stays at one. The
    // Alt+Shift step after it goes on by a word and brings the count to two.
    EXPECT_EQ(view()->model().selectedIDs.size(), 1u);
    QTest::keyClick(view(), Qt::Key_Right, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(view()->model().selectedIDs.size(), 2u);
    // Copied before the key, because the cut may change the selection while the pending marks must
    // still name these very words.
    const std::set<std::string> selected = view()->model().selectedIDs;
    QTest::keyClick(view(), Qt::Key_Delete);
    // Before the store answers (no event has been handled since the key), the words are drawn struck in place.
    EXPECT_EQ(std::set<std::string>(view()->marks().pendingCutIDs().begin(), view()->marks().pendingCutIDs().end()),
              selected);
    {
        // A strike line is one unbroken run of ink across a word; letters alone leave gaps in every row.
        const auto longestInk = [&](const std::string& text) {
            // Rounded outwards to whole pixels, so that the word's edges, and with them the ends
            // of the strike line, stay inside the picture.
            const QRect word = view()->layout().rects()[static_cast<std::size_t>(itemOf(text))].toAlignedRect();
            const QImage drawn = view()->grab(word).toImage();
            // The comparison below is exact, so anything but the plain background counts as ink,
            // the softened edges of letters included.
            const QRgb paper = ui::EditorColors::background().resolve(view()).rgb();
            int line = 0;
            for (int y = 0; y < drawn.height(); ++y) {
                int run = 0;
                for (int x = 0; x < drawn.width(); ++x) {
                    // A background pixel ends the run, and the longest run over all rows is kept.
                    // In a row of letters the gaps between them keep breaking the run; a strike
                    // line is never broken.
                    run = drawn.pixel(x, y) == paper ? 0 : run + 1;
                    line = std::max(line, run);
                }
            }
            // The cast keeps the fraction: a run of 18 pixels in a word 20 wide gives 0.9, where
            // whole numbers would give 0.
            return double(line) / word.width();
        };
        EXPECT_GT(longestInk("my"), 0.75) << "a strike line across the pending word";
        EXPECT_LT(longestInk("Hello"), 0.75) << "a word that stays has no line";
        test_support::keep_screenshot(*view(), "transcript-cut-pending");
    }
    ASSERT_TRUE(waitForRevision(start));
    // The project's revision and the view's pending marks are separate states, so the marks get a
    // wait of their own before the chips are looked for.
    ASSERT_TRUE(wait_until([&] { return view()->marks().pendingCutIDs().empty(); }));
    // Kept in a variable because `omissions` points into this tree. The single-line checks
    // elsewhere may use project() directly, as the temporary lives to the end of its statement.
    const JsonValue cutProject = project();
    const JsonValue* omissions = cutProject.find("main")->as_array().front().find("omissions");
    EXPECT_FALSE(omissions->as_array().empty());
    std::vector<int> chips;
    for (std::size_t i = 0; i < view()->model().items.size(); ++i)
        if (view()->model().items[i].kind == "deleted") chips.push_back(static_cast<int>(i));
    ASSERT_FALSE(chips.empty()) << "cut words show as struck chips";
    test_support::keep_screenshot(*delegate->window(), "transcript-cut");

    // Selecting across the chips and pressing Return restores them.
    const std::uint64_t cut = revision();
    // The selection runs from one position before the first chip to one after the last, so every
    // chip lies wholly inside it.
    const auto& runs = view()->model().editing.document.runs();
    view()->model().select(runs[static_cast<std::size_t>(chips.front())].range.location - 1,
                           runs[static_cast<std::size_t>(chips.back())].range.end() + 1, false, true, true);
    // Selected chips are held apart from selected words, in a set of their own.
    EXPECT_FALSE(view()->model().selectedDeletedIDs.empty());
    // What Return does depends on the state: with a draft open it commits, with a caret before a
    // word it sets a caption break, and over selected chips it brings the words back.
    QTest::keyClick(view(), Qt::Key_Return);
    ASSERT_TRUE(waitForRevision(cut));
    EXPECT_TRUE(project().find("main")->as_array().front().find("omissions")->as_array().empty());
}

// The counterpart of the Delete test: with a caret in a word and nothing selected, Backspace takes
// a letter from the caption, and the video is not cut.
TEST_F(TranscriptWindowTest, BackspaceInsideAWordEditsOnlyItsCaption) {
    const std::uint64_t start = revision();
    QTest::mouseClick(view(), Qt::LeftButton, {}, pointIn(itemOf("Hello"), 0.99));
    QTest::keyClick(view(), Qt::Key_Backspace);
    QTest::keyClick(view(), Qt::Key_Return);
    ASSERT_TRUE(waitForRevision(start));
    // The caret stood after the "o", so exactly that letter is gone.
    EXPECT_EQ(correctionsOnDisk(), "Hell");
    EXPECT_TRUE(project().find("main")->as_array().front().find("omissions")->as_array().empty());
}

TEST_F(TranscriptWindowTest, ReturnSetsACaptionBreakAndBackspaceRemovesIt) {
    const std::uint64_t start = revision();
    // A fraction of 0 puts the caret before the "m" with no draft open, which is what makes Return
    // a caption break here.
    QTest::mouseClick(view(), Qt::LeftButton, {}, pointIn(itemOf("my"), 0.0));
    QTest::keyClick(view(), Qt::Key_Return);
    ASSERT_TRUE(waitForRevision(start));
    JsonValue onDisk = project();
    const JsonValue* breaks = onDisk.find("captionBreaks");
    ASSERT_TRUE(breaks && breaks->is_array());
    ASSERT_EQ(breaks->as_array().size(), 1u);
    // The break is stored by the atom it comes before: w3 is "my".
    EXPECT_EQ(breaks->as_array().front().find("atomId")->as_string(), "w3");
    test_support::keep_screenshot(*view(), "transcript-caption-break");

    const std::uint64_t broken = revision();
    // The caret has not moved since Return and still stands before "my". With a break at that
    // place Backspace removes the break and leaves the neighbouring caption alone.
    QTest::keyClick(view(), Qt::Key_Backspace);
    ASSERT_TRUE(waitForRevision(broken));
    // Assigning a new tree replaces the one `breaks` points into, so the pointer must be looked up
    // again before it is read.
    onDisk = project();
    breaks = onDisk.find("captionBreaks");
    // The file may leave the list out or write it empty; both mean that no break is left.
    EXPECT_TRUE(!breaks || breaks->as_array().empty());
}

TEST_F(TranscriptWindowTest, HideFromCaptionsAndShowAgain) {
    const std::uint64_t start = revision();
    QTest::mouseDClick(view(), Qt::LeftButton, {}, pointIn(itemOf("good")));
    view()->perform(Command{Action::toggleHideInCaptions});
    ASSERT_TRUE(waitForRevision(start));
    // The two checks belong together: one correction is stored, and its text is empty. The empty
    // string alone would also fit a project with no corrections.
    EXPECT_EQ(project().find("corrections")->as_array().size(), 1u);
    EXPECT_EQ(correctionsOnDisk(), "");
    test_support::keep_screenshot(*view(), "transcript-hidden-word");

    const std::uint64_t hidden = revision();
    CommandState state;
    // The state is filled in along with the answer. The title follows what the command would do
    // now, so over a hidden word it offers to show it.
    EXPECT_TRUE(view()->validate(Command{Action::toggleHideInCaptions}, state));
    EXPECT_EQ(state.title, "Show in Captions");
    view()->perform(Command{Action::toggleHideInCaptions});
    ASSERT_TRUE(waitForRevision(hidden));
    // Showing the word again removes its correction altogether; no entry holding the original text
    // is left.
    EXPECT_TRUE(project().find("corrections")->as_array().empty());
}

TEST_F(TranscriptWindowTest, ReplaceAllIsOneEditAndSkipsMatchesTouchingAPause) {
    // The view's parent is the scroll area's viewport, and the parent of that is the scroll view
    // itself.
    auto* scroll = qobject_cast<TranscriptScrollView*>(view()->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    // Wraps the handler that is already set: the old one is captured before the assignment, notes
    // are taken, and then it is called with the same arguments. Without that call the correction
    // would never reach the store.
    view()->onCorrectMany = [this, inner = view()->onCorrectMany](const std::vector<CaptionCorrection>& list,
                                                                  std::optional<std::string> name) {
        lastAction = name;
        inner(list, name);
    };
    const std::uint64_t start = revision();
    scroll->performFinderAction(12);  // Find and Replace
    ASSERT_TRUE(scroll->isFindBarVisible());
    scroll->searchField()->setText(QStringLiteral("e"));
    scroll->replaceField()->setText(QStringLiteral("E"));
    test_support::keep_screenshot(*delegate->window(), "transcript-find-bar");
    // Nothing in the bar is cut: the fields hold a few words, every button and box is as wide as its words,
    // and everything lies inside the bar.
    for (QWidget* part : scroll->findBar()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Parts that are not showing may not have been laid out, so their geometry says nothing
        // about cut words.
        if (!part->isVisible()) continue;
        SCOPED_TRACE(part->metaObject()->className() + (" " + part->accessibleName().toStdString()));
        EXPECT_TRUE(scroll->findBar()->rect().contains(part->geometry()));
        // Measured in the field's own font. The sample is only a yardstick for a few words and is
        // not text from the transcript.
        if (qobject_cast<QLineEdit*>(part)) {
            EXPECT_GE(part->width(), QFontMetrics(part->font()).horizontalAdvance("Hello there friend"));
        } else if (auto* button = qobject_cast<QAbstractButton*>(part)) {
            EXPECT_GE(part->width(), button->sizeHint().width()) << button->text().toStdString();
        }
    }
    scroll->performFinderAction(TranscriptScrollView::kReplaceAllTag);
    ASSERT_TRUE(waitForRevision(start));
    // Three captions change but the revision rises by one, so a single undo step covers them all.
    EXPECT_EQ(revision(), start + 1) << "one edit";
    EXPECT_EQ(lastAction, "Replace All");
    EXPECT_EQ(editor->snapshot()->undoAction, "Replace All");
    // The match is case sensitive in its result: each small "e" became a capital, both of them in
    // "there". "my", "good" and "day." hold no "e" and get no correction.
    EXPECT_EQ(correctionsOnDisk(), "HEllo|thErE|friEnd.");
    scroll->performFinderAction(TranscriptScrollView::kHideFindTag);
    EXPECT_FALSE(scroll->isFindBarVisible());
}

// Drags the pause's right edge 40 points to the left and reads the stored edge back. The scale is
// 80 points a second.
TEST_F(TranscriptWindowTest, DraggingAPauseEdgeMovesItAtEightyPointsASecond) {
    int pause = -1;
    for (std::size_t i = 0; i < view()->model().items.size(); ++i)
        if (view()->model().items[i].kind == "pause") pause = static_cast<int>(i);
    ASSERT_GE(pause, 0);
    // The range in which an edge may move comes with the item; without it there would be nothing
    // to drag.
    ASSERT_TRUE(view()->model().items[static_cast<std::size_t>(pause)].pauseBounds);
    const std::uint64_t start = revision();
    const QRectF r = view()->layout().rects()[static_cast<std::size_t>(pause)];
    // Three points inside the right edge is close enough to take hold of the edge and not the
    // pause as a whole.
    const QPoint from(static_cast<int>(r.right() - 3), static_cast<int>(r.center().y()));
    QTest::mousePress(view(), Qt::LeftButton, {}, from);
    // Built by hand because the move must say that the left button is held, which is what tells a
    // drag from a hover. A move event names no button of its own, hence the first NoButton.
    QMouseEvent move(QEvent::MouseMove, QPointF(from - QPoint(40, 0)),
                     view()->mapToGlobal(QPointF(from - QPoint(40, 0))), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(view(), &move);
    test_support::keep_screenshot(*view(), "transcript-pause-drag");
    QTest::mouseRelease(view(), Qt::LeftButton, {}, from - QPoint(40, 0));
    ASSERT_TRUE(waitForRevision(start));
    const JsonValue onDisk = project();
    const JsonValue* pauses = onDisk.find("main")->as_array().front().find("pauses");
    ASSERT_EQ(pauses->as_array().size(), 1u);
    const JsonValue* end = pauses->as_array().front().find("retained")->find("end");
    const double seconds = end->find("value")->as_number() / end->find("timescale")->as_number();
    // The pause ended at 35 tenths, that is 3.5 seconds; 40 divided by 80 is 0.5, which leaves
    // 3.0.
    EXPECT_NEAR(seconds, 3.0, 1e-6) << "40 points left is half a second earlier";
}

// Takes one caption through the popover and back: corrected by typing, then reverted with the
// button that appears only over a corrected word.
TEST_F(TranscriptWindowTest, EditCaptionCorrectsInThePopoverAndUseOriginalRevertsIt) {
    const std::uint64_t start = revision();
    QTest::mouseDClick(view(), Qt::LeftButton, {}, pointIn(itemOf("there")));
    view()->perform(Command{Action::editCaption});
    ASSERT_NE(view()->popover(), nullptr);
    QLineEdit* field = view()->correction().field();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "there");
    EXPECT_EQ(field->selectedText(), "there") << "the caption opens selected";
    EXPECT_EQ(view()->popover()->findChild<QWidget*>("captionUseOriginal"), nullptr) << "nothing to go back to";
    const auto* hint = view()->popover()->findChild<QLabel*>("captionHint");
    // The whole caption is selected when the editor opens, so a single Backspace empties the
    // field, and the hint must change to say what an empty caption does.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(hint->text(), "Empty hides these words in captions — the video stays the same.");
    EXPECT_NO_FATAL_FAILURE(expectHintUncut());
    QTest::keyClicks(field, "then");
    EXPECT_EQ(hint->text(), "Caption text only — the video stays the same.");
    EXPECT_NO_FATAL_FAILURE(expectHintUncut());
    test_support::keep_screenshot(*delegate->window(), "transcript-caption-editor");
    QTest::keyClick(field, Qt::Key_Return);
    // The popover closes with the key, before the edit is stored, so this is checked ahead of the
    // wait for the revision.
    EXPECT_EQ(view()->popover(), nullptr);
    EXPECT_FALSE(view()->correction().group());
    ASSERT_TRUE(waitForRevision(start));
    EXPECT_EQ(correctionsOnDisk(), "then");
    EXPECT_EQ(project().find("main")->as_array().front().find("omissions")->as_array().size(), 0u)
        << "the video stays the same";

    // Over the corrected word the editor offers the recognised words back.
    const std::uint64_t corrected = revision();
    // The word now goes by its corrected text, but it is selected by its id, which needs no click
    // at a place that the new width may have moved.
    view()->setSelectedIDs({view()->model().items[static_cast<std::size_t>(itemOf("then"))].id});
    view()->perform(Command{Action::editCaption});
    ASSERT_NE(view()->popover(), nullptr);
    auto* original = view()->popover()->findChild<ui::HoverButton*>("captionUseOriginal");
    ASSERT_NE(original, nullptr);
    // The tip quotes the word as it was recognised, not the caption on show.
    EXPECT_EQ(original->tip().value_or(QString()).toStdString(), "Show the recognized words again: “there”");
    EXPECT_NO_FATAL_FAILURE(expectHintUncut());
    test_support::keep_screenshot(*delegate->window(), "transcript-caption-editor-original");
    QTest::mouseClick(original, Qt::LeftButton);
    EXPECT_EQ(view()->popover(), nullptr);
    EXPECT_TRUE(view()->hasFocus()) << "the keyboard is back in the transcript";
    ASSERT_TRUE(waitForRevision(corrected));
    EXPECT_EQ(correctionsOnDisk(), "");
}

// A refusal must cost the user nothing: the text, the focus and the caret stay, and the editor
// keeps open until Escape gives the text up.
TEST_F(TranscriptWindowTest, ARefusedCaptionKeepsTheEditorOpenWithItsReason) {
    const std::uint64_t start = revision();
    QTest::mouseDClick(view(), Qt::LeftButton, {}, pointIn(itemOf("my")));
    view()->perform(Command{Action::editCaption});
    QLineEdit* field = view()->correction().field();
    ASSERT_NE(field, nullptr);
    // Taken while no error shows, as the base for both height checks: 20 more with the reason on
    // show, and this height again once it is hidden.
    const int closedHeight = view()->popover()->height();
    field->setText(QStringLiteral("my\tfriend"));
    QTest::keyClick(field, Qt::Key_Return);
    const auto* error = view()->popover()->findChild<QLabel*>("captionError");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->accessibleName(), "A caption can’t contain tabs or line breaks.");
    EXPECT_EQ(view()->popover()->height(), closedHeight + 20) << "the error line opens under the field";
    EXPECT_TRUE(field->hasFocus());
    // The caret goes to the end of the refused text, so typing goes on there; a selection would
    // let the next key wipe it.
    EXPECT_EQ(field->cursorPosition(), field->text().size());
    test_support::keep_screenshot(*delegate->window(), "transcript-caption-editor-error");

    // Finishing text editing (an export, a close, a quit) does not throw the typed text away unless told to.
    EXPECT_FALSE(editor->finishTextEditing(false));
    // The refusal to finish left the field in place, so the text is still there to be put right.
    EXPECT_NE(view()->correction().field(), nullptr);

    QTest::keyClick(field, Qt::Key_X);
    EXPECT_FALSE(error->isVisible()) << "typing hides the reason";
    EXPECT_EQ(view()->popover()->height(), closedHeight);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(view()->popover(), nullptr);
    EXPECT_EQ(view()->correction().field(), nullptr);
    EXPECT_TRUE(view()->hasFocus());
    // The same call that was refused above now succeeds, because no typed text is waiting.
    EXPECT_TRUE(editor->finishTextEditing(false));
    // Events still queued are handled first, so that an edit wrongly sent by Escape would have a
    // chance to show in the revision.
    QApplication::processEvents();
    EXPECT_EQ(revision(), start) << "Escape sends nothing";
}

// Agent marks find a word by key. The test makes one key by hand from the transcript id, which
// must not match, and takes one from AgentChangeSet, which must.
TEST_F(TranscriptWindowTest, AgentMarksNameAWordByTheSegmentThatShowsIt) {
    const model::TranscriptElement my = view()->model().items[2];
    ASSERT_EQ(my.text, "my");
    ASSERT_FALSE(my.atomIds.empty());
    // Looks for the beginning of the name, since a marked word has words added after it. The
    // children are asked again on each call, so the name is always the present one.
    const auto name = [&] {
        QAccessibleInterface* transcript = QAccessible::queryAccessibleInterface(view());
        for (int i = 0; i < transcript->childCount(); ++i) {
            const QString text = transcript->child(i)->text(QAccessible::Name);
            if (text.startsWith("my")) return text;
        }
        return QString();
    };
    // The transcript id is not the marks' key: a mark made that way never reaches the word.
    view()->marks().setAgentMarkedWords({my.transcriptId + "/" + my.atomIds.front()});
    EXPECT_EQ(name(), "my");
    const std::vector<std::string> keys = AgentChangeSet::wordKeys(my);
    // The call sets the marks anew with the last of the word's keys, and the accessible name picks
    // the change up without a new snapshot.
    view()->marks().setAgentMarkedWords({keys.back()});
    EXPECT_EQ(name(), "my, changed by agent");
}

// Works the transcript only through the accessibility interfaces, as a screen reader would, and
// checks that their actions lead to the same edits as mouse and keys.
TEST_F(TranscriptWindowTest, AssistiveClientsPressWordsAndStepPauseEdges) {
    QAccessibleInterface* transcript = QAccessible::queryAccessibleInterface(view());
    ASSERT_NE(transcript, nullptr);
    EXPECT_EQ(transcript->role(), QAccessible::Grouping);
    EXPECT_EQ(transcript->text(QAccessible::Name), "Transcript");
    ASSERT_EQ(transcript->childCount(), 8) << "seven items and one heading";
    EXPECT_EQ(transcript->child(0)->text(QAccessible::Name), "talk") << "the heading reads first";
    QAccessibleInterface* word = nullptr;
    QAccessibleInterface* pause = nullptr;
    for (int i = 0; i < transcript->childCount(); ++i) {
        QAccessibleInterface* child = transcript->child(i);
        if (child->text(QAccessible::Name) == "my") word = child;
        // Only the role is looked at: words are buttons, while the pause is a group because it
        // holds its two edges as children.
        if (child->role() == QAccessible::Grouping) pause = child;
    }
    ASSERT_TRUE(word && pause);
    EXPECT_EQ(word->role(), QAccessible::Button);
    // The heading takes index 0 and moves each item up by one, so "my", item 2, is child 3.
    EXPECT_EQ(transcript->indexOfChild(word), 3);
    // The whole list is compared, so the order of the actions counts as well as their names.
    EXPECT_EQ(word->actionInterface()->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(), "Edit Caption", "Cut this word"}));
    word->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(view()->model().selectedIDs, (std::set<std::string>{view()->model().items[2].id}))
        << "a press selects the word";
    EXPECT_TRUE(word->state().selected);

    EXPECT_EQ(pause->text(QAccessible::Name), "Pause, 1.50 seconds");
    ASSERT_EQ(pause->childCount(), 2);
    QAccessibleInterface* end = pause->child(1);
    EXPECT_EQ(end->role(), QAccessible::Slider);
    EXPECT_EQ(end->text(QAccessible::Name), "Pause end");
    EXPECT_EQ(end->parent(), pause);
    ASSERT_NE(end->valueInterface(), nullptr);
    // The value is a time in seconds and not a length: the pause runs from 2.0 to 3.5, so its end
    // reads 3.5.
    EXPECT_DOUBLE_EQ(end->valueInterface()->currentValue().toDouble(), 3.5);
    const std::uint64_t start = revision();
    end->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    ASSERT_TRUE(waitForRevision(start));
    const JsonValue onDisk = project();
    const JsonValue* pauses = onDisk.find("main")->as_array().front().find("pauses");
    ASSERT_EQ(pauses->as_array().size(), 1u);
    const JsonValue* edge = pauses->as_array().front().find("retained")->find("end");
    // One step down moves the edge by 0.05 seconds, from 3.5 to 3.45.
    EXPECT_NEAR(edge->find("value")->as_number() / edge->find("timescale")->as_number(), 3.45, 1e-6);

    // Cutting the word through its action retires its element once the cut arrives.
    auto* element = dynamic_cast<TranscriptAccessibleElement*>(word);
    // The object is kept under its own type, because once its word is gone the test still asks it
    // questions. It has to remain in memory and answer that it is no longer valid.
    ASSERT_NE(element, nullptr);
    const std::uint64_t stepped = revision();
    // The same interface was fetched before the pause edit, so an element also has to live through
    // a new snapshot as long as its word does.
    word->actionInterface()->doAction("Cut this word");
    ASSERT_TRUE(waitForRevision(stepped));
    EXPECT_FALSE(element->isValid());
    EXPECT_FALSE(element->press());
    EXPECT_TRUE(element->actionNames().isEmpty());
}

// Covers what the pointer shows over a heading, a pause's edge and a word, and then the rename
// itself, from the click to the project file.
TEST_F(TranscriptWindowTest, ClickingAHeadingRenamesItsVideo) {
    ASSERT_EQ(view()->layout().headings().size(), 1u);
    // No button is held in this event, so the view takes it as a hover. It is sent straight to the
    // view, so the real pointer's position plays no part.
    const auto hover = [this](QPoint at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), view()->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                         {});
        QApplication::sendEvent(view(), &move);
    };
    const QRectF title = view()->layout().headingTitleRect(0);
    hover(title.center().toPoint());
    EXPECT_EQ(view()->cursor().shape(), Qt::PointingHandCursor);
    const auto tip = view()->calm_tip_content(title.center().toPoint());
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->text, "Click to rename");

    int pause = -1;
    for (std::size_t i = 0; i < view()->model().items.size(); ++i)
        if (view()->model().items[i].kind == "pause") pause = static_cast<int>(i);
    const QRectF r = view()->layout().rects().at(static_cast<std::size_t>(pause));
    hover(QPoint(static_cast<int>(r.left() + 3), static_cast<int>(r.center().y())));
    EXPECT_EQ(view()->cursor().shape(), Qt::SizeHorCursor) << "a pause's edge drags";
    // Moving on to a word must bring the arrow back; a resize cursor left over from the pause
    // would promise a drag that is not there.
    hover(pointIn(itemOf("good")));
    EXPECT_EQ(view()->cursor().shape(), Qt::ArrowCursor);

    const std::uint64_t start = revision();
    QTest::mouseClick(view(), Qt::LeftButton, {}, title.center().toPoint());
    // The name field is found through the keyboard focus, which also proves that a click is enough
    // to start typing.
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr);
    // The heading shows the video's name without its extension: "talk" for "talk.mov".
    EXPECT_EQ(field->text(), "talk");
    EXPECT_EQ(field->selectedText(), "talk");
    field->setText(QStringLiteral("Intro"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitForRevision(start));
    EXPECT_EQ(view()->layout().headings().front().first, "Intro");
    // A plain search for the quoted title in the file's text; it shows that the name was stored,
    // not under which field.
    EXPECT_NE(test_support::read_file(folder / "project.json").find("\"Intro\""), std::string::npos);
}

// Chips, selection, caret, draft and find bar in a dark desktop: the transcript takes its dark colours.
TEST_F(TranscriptWindowTest, DrawsInTheDark) {
    // The palette belongs to the whole application, so the one in force is kept here and set again
    // at the end; the tests that follow would otherwise run in the dark.
    const QPalette light = QApplication::palette();
    QApplication::setPalette(dark_desktop_palette());
    QTest::mouseDClick(view(), Qt::LeftButton, {}, pointIn(itemOf("there")));
    QTest::mouseClick(view(), Qt::LeftButton, {}, pointIn(itemOf("good"), 0.99));
    // Leaves an open draft, "goodness", so that the picture holds a draft as well as plain words.
    QTest::keyClicks(view(), "ness");
    QApplication::processEvents();
    const QImage image = test_support::keep_screenshot(*delegate->window(), "transcript-dark");
    // A spot four points in from the view's lower left corner, where no word is drawn. It is
    // mapped to the window because the picture is of the whole window.
    const QPoint corner = view()->mapTo(delegate->window(), QPoint(4, view()->height() - 4));
    EXPECT_EQ(image.pixel(corner), ui::EditorColors::background().dark.rgb());

    // The caption editor in the dark: its hint whole, on the popover's dark surface.
    QTest::mouseDClick(view(), Qt::LeftButton, {}, pointIn(itemOf("there")));
    view()->perform(Command{Action::editCaption});
    ASSERT_NE(view()->popover(), nullptr);
    EXPECT_NO_FATAL_FAILURE(expectHintUncut());
    test_support::keep_screenshot(*delegate->window(), "transcript-caption-editor-dark");
    QTest::keyClick(view()->correction().field(), Qt::Key_Escape);
    QApplication::setPalette(light);
}

// Two clips of ragged lines: long and short words mixed, so lines end with room of different sizes.
std::shared_ptr<const model::Snapshot> ragged_snapshot() {
    // Built by hand, with no store or file behind it, so that the layout tests need only a view.
    auto snapshot = std::make_shared<model::Snapshot>();
    snapshot->project.id = "p";
    snapshot->project.revision = 1;
    const char* words[] = {
        "internationalization", "a",      "conversation", "of", "everything", "we", "said", "yesterday", "and",
        "extraordinary",        "moments"};
    double t = 0;
    for (const char* clip : {"c1", "c2"}) {
        model::RenderClip c;
        c.id = clip;
        snapshot->editPlan().clips.push_back(c);
        for (int i = 0; i < 40; ++i) {
            model::TranscriptElement e;
            e.id = std::string(clip) + "-w" + std::to_string(i);
            e.segmentId = clip;
            e.occurrenceId = std::string("o-") + clip;
            e.transcriptId = "t1";
            e.atomIds = {e.id};
            e.kind = "word";
            // Steps through the eleven words seven at a time: indexes 0, 7, 3, 10 and so on. Seven
            // and eleven share no factor, so every word comes up before any repeats, and
            // neighbours differ in length. Both clips get the same sequence.
            e.text = words[(i * 7) % std::size(words)];
            // Every word lasts half a second and the time runs on across the clips: forty words
            // fill 20 seconds, so the second clip starts at 20.
            e.timeline = e.source = {model::MediaTime::fromSeconds(t, 600).value(),
                                     model::MediaTime::fromSeconds(t + 0.5, 600).value()};
            t += 0.5;
            snapshot->editPlan().elements.push_back(e);
        }
    }
    return snapshot;
}

// A clip still waiting for its words shows a turning spinner beside its message; once its words arrive the
// spinner stops and hides, and stays in the pool for later.
TEST(TranscriptLayout, BusyMessagesGetASpinner) {
    // Starts from a copy, so the words can be taken out without touching the shared snapshot.
    auto waiting = std::make_shared<model::Snapshot>(*ragged_snapshot());
    model::Asset asset;
    asset.id = "a2";
    asset.kind = "video";
    asset.hasAudio = true;
    waiting->project.assets = {asset};
    waiting->project.revision = 1;
    // Ties the second clip to a video that has sound but no transcript, which is the state of a
    // clip whose words are still to come.
    waiting->editPlan().clips.back().assetId = "a2";
    // Only the words go; the clip itself stays in the plan, and so the view has a place for its
    // message.
    std::erase_if(waiting->editPlan().elements, [](const model::TranscriptElement& e) { return e.segmentId == "c2"; });
    TranscriptView view;
    view.resize(420, 600);
    view.setSnapshot(waiting);
    ASSERT_EQ(view.layout().messages().size(), 1u);
    EXPECT_EQ(view.layout().messages().front().first, "Preparing captions…");
    ASSERT_EQ(view.spinners().size(), 1u);
    const ui::Spinner* spinner = view.spinners().front();
    EXPECT_TRUE(spinner->is_spinning());
    EXPECT_FALSE(spinner->isHidden());
    // The spinner stands at the left margin of 24 points, a square of 14 set 3 points below the
    // top of the message.
    EXPECT_EQ(spinner->geometry(),
              QRect(24, static_cast<int>(view.layout().messages().front().second.top()) + 3, 14, 14));

    auto arrived = std::make_shared<model::Snapshot>(*ragged_snapshot());
    // The new snapshot has its words again and a higher revision, as a later state of the same
    // project would.
    arrived->project.revision = 2;
    view.setSnapshot(arrived);
    EXPECT_TRUE(view.layout().messages().empty());
    // The count is still one although nothing waits any more, so the same spinner object is kept
    // and the pointer taken above can be asked again.
    ASSERT_EQ(view.spinners().size(), 1u);
    EXPECT_FALSE(spinner->is_spinning());
    EXPECT_TRUE(spinner->isHidden());
}

// A keystroke places only what moved; the result must be what laying everything out again gives, down to the
// later clip's heading, band and the view's height.
TEST(TranscriptLayout, ATypedWordPlacesWhatMovedAsAWholeLayoutWould) {
    struct Case {
        const char* name;
        std::u16string typed;
        int backspaces;
        bool lineStart;  // shorten to one letter the first word of the line with most room on the line before
    };
    const Case cases[] = {
        {"a letter", u"s", 0, false},
        {"a word grows onto the next line", u"ly-and-then-some", 0, false},
        {"a line's first word shrinks back onto the line before", u"", 0, true},
        {"a word wider than the column makes its clip taller", std::u16string(90, u'w'), 0, false},
    };
    // One snapshot serves all cases. Each case makes its own view from it, so no draft is carried
    // over to the next.
    const auto snapshot = ragged_snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptView view;
        view.resize(420, 600);
        view.onCorrect = [](const model::TranscriptElement&, const std::string&) {};
        view.setSnapshot(snapshot);
        // A copy, because the edit changes the view's own list in place and the old positions are
        // compared later.
        const std::vector<QRectF> before = view.layout().rects();
        // Word 5 is "conversation", since 5 times 7 leaves 2 after division by 11. It lies in the
        // first clip, so whatever moves there must also carry the second clip along.
        int word = 5;
        if (c.lineStart) {
            qreal room = -1;
            // A word whose left edge equals the first word's begins a line. The room on the line
            // before is the view's width less the margin of 24 and the previous word's right edge:
            // if that word ends at 300, 96 points are free. The search keeps to the first clip's
            // forty words.
            for (std::size_t i = 1; i < 40; ++i)
                if (before[i].left() == before[0].left() && 420 - 24 - before[i - 1].right() > room) {
                    room = 420 - 24 - before[i - 1].right();
                    word = static_cast<int>(i);
                }
        }
        // Copied before typing starts, since the run grows or shrinks with the draft while the
        // caret and the count of deletions are worked out from the original word.
        const TextRange run = view.model().editing.document.runs()[static_cast<std::size_t>(word)].range;
        view.model().select(run.end(), run.end(), false, true, false);
        if (!c.typed.empty()) view.model().input().insertText(c.typed);
        // Deleting one letter fewer than the run is long leaves a single letter: eight deletions
        // for "yesterday". That letter is the likeliest to fit into the widest free space found
        // above.
        const int backspaces = c.lineStart ? run.length - 1 : c.backspaces;
        for (int i = 0; i < backspaces; ++i) view.model().keys().deleteKey(false);
        ASSERT_TRUE(view.model().editing.draft);
        if (c.lineStart) {
            // Proves that the case really came about; without a move to the line above, the
            // comparison below would pass without testing it.
            EXPECT_LT(view.layout().rects()[static_cast<std::size_t>(word)].top(),
                      before[static_cast<std::size_t>(word)].top())
                << "the shortened word moved up a line";
        }

        // These are copies, as relayout writes over the originals. They hold what the steps of
        // typing led to and are compared with one full layout of the same draft.
        const std::vector<QRectF> rects = view.layout().rects();
        const auto headings = view.layout().headings();
        const std::vector<TranscriptBand> bands = view.model().editing.bands;
        const int height = view.minimumHeight();
        view.relayout();
        EXPECT_EQ(rects, view.layout().rects());
        EXPECT_EQ(headings, view.layout().headings());
        EXPECT_EQ(bands, view.model().editing.bands);
        EXPECT_EQ(height, view.minimumHeight());
    }
}

// Three clips over two videos: ragged words, a pause in every clip, captions on.
std::string three_clip_project_json() {
    // Everything the store needs to open the project is written out by hand, with two transcripts
    // and three clips, of which two share one video. Edits can then touch a clip in the middle and
    // leave others on both sides unchanged.
    const char* words[] = {
        "internationalization", "a",      "conversation", "of", "everything", "we", "said", "yesterday", "and",
        "extraordinary",        "moments"};
    // Times are whole tenths of a second, as in the smaller project above: 5 becomes 5 over 10,
    // half a second.
    const auto time = [](int tenths) { return R"({"value":)" + std::to_string(tenths) + R"(,"timescale":10})"; };
    const auto range = [&](int from, int to) { return R"({"start":)" + time(from) + R"(,"end":)" + time(to) + "}"; };
    std::string assets;
    std::string transcripts;
    for (int a = 1; a <= 2; ++a) {
        const std::string n = std::to_string(a);
        assets += std::string(a > 1 ? "," : "") + R"({"id":"asset-)" + n + R"(","name":"take)" + n +
                  R"(.mov","kind":"video","locator":{"kind":"relative","path":"media/take)" + n +
                  R"(.mov"},"duration":{"value":20,"timescale":1},"width":1280,"height":720,"hasAudio":true})";
        std::string atoms;
        for (int i = 0; i < 40; ++i) {
            // Every ninth atom is a pause: numbers 8, 17, 26 and 35, four in each transcript. The
            // first two fall into clip-1 and the last two into clip-3.
            const bool pause = i % 9 == 8;
            // Adding the asset's number shifts the list by one, so the two transcripts start on
            // different words. Each atom lasts 5 tenths, so forty of them fill the video's 20
            // seconds exactly.
            atoms += std::string(i > 0 ? "," : "") + R"({"id":"t)" + n + "-a" + std::to_string(i) + R"(","text":")" +
                     (pause ? "" : words[(i * 7 + a) % std::size(words)]) + R"(","range":)" + range(i * 5, i * 5 + 5) +
                     R"(,"kind":")" + (pause ? "pause" : "word") + "\"}";
        }
        transcripts += std::string(a > 1 ? "," : "") + R"({"id":"transcript-)" + n + R"(","assetId":"asset-)" + n +
                       R"(","generation":1,"engine":"parakeet","model":"parakeet-tdt-0.6b-v2",)" +
                       R"("boundaryPolicy":"word","language":"en","atoms":[)" + atoms + "]}";
    }
    std::string clips;
    // Clips 1 and 3 show the two halves of the first video, 0 to 10 and 10 to 20 seconds; clip 2
    // stands between them with the whole second video.
    const std::tuple<const char*, const char*, int, int> placed[] = {
        {"clip-1", "asset-1", 0, 100}, {"clip-2", "asset-2", 0, 200}, {"clip-3", "asset-1", 100, 200}};
    for (const auto& [id, asset, from, to] : placed)
        clips += std::string(clips.empty() ? "" : ",") + R"({"id":")" + id + R"(","occurrenceId":"o-)" + id +
                 R"(","assetId":")" + asset + R"(","source":)" + range(from, to) + R"(,"originalSource":)" +
                 range(from, to) + R"(,"omissions":[],"pauses":[],"showVideo":true,"playAudio":true,"volume":1.0,)" +
                 R"("transform":{"x":0.5,"y":0.5,"scale":1.0,"fit":"fill"}})";
    return R"({"schemaVersion":6,"id":"7b1e2c3d-4f50-4a6b-8c7d-9e0f1a2b3c4d","title":"Takes","revision":1,"assets":[)" +
           assets + R"(],"main":[)" + clips + R"(],"overlays":[],"transcripts":[)" + transcripts +
           R"(],"corrections":[],"captionSettings":{"enabled":true,"fontSize":64,"x":0.5,"y":0.82,"maxWidth":0.84},)" +
           R"("captionOverrides":[],"output":{"width":1080,"height":1920,"fps":30,"audioSampleRate":48000}})";
}

// A new snapshot keeps what it can of the shown layout (sizes of items that kept their room, elements, the
// document's unchanged runs); after each edit of the real edit core the view must show exactly what a view that
// never saw the earlier snapshots shows. The focused word stays focused exactly while its id is in the plan,
// whether the view looks for it or the preparation tells.
TEST(TranscriptLayout, AKeptLayoutEqualsAFreshOneAfterEveryEdit) {
    // Three views live through all the edits, each reaching its layout by another way, and after
    // every edit they are compared with a view made on the spot from the same snapshot.
    test_support::TemporaryFolder temp;
    std::ofstream(temp.path() / "project.json") << three_clip_project_json();
    auto store = project::ProjectStore::open(temp.path(), false);
    ASSERT_TRUE(store) << store.error().message;
    // Finds the element numbered n, from 0, of one kind in one clip of the store's present plan.
    // It returns a copy, because the plan changes with the next edit. The count goes up only when
    // clip and kind match, as the conditions are tested from left to right.
    const auto element = [&](const std::string& clip, const std::string& kind, int n) {
        int seen = 0;
        for (const model::TranscriptElement& e : store->snapshot().plan().elements)
            if (e.segmentId == clip && e.kind == kind && seen++ == n) return e;
        // Reports the failure and goes on with an empty element, since a lambda that returns a
        // value cannot use ASSERT.
        ADD_FAILURE() << "no " << kind << " " << n << " in " << clip;
        return model::TranscriptElement();
    };
    const auto at = [](double seconds) { return model::MediaTime::fromSeconds(seconds, 600).value(); };
    struct Case {
        const char* name;
        // A function and not a ready list, because the cases build on each other: each must read
        // the store as the edits before it left it. The restore, for example, finds its keys only
        // after the cut, so the order of the table matters.
        std::function<editor::CommandList()> commands;
        bool compared = true;  // compared off the main thread: no word without text before the first change
    };
    const Case cases[] = {
        {"cut",
         [&] {
             // Words 3 and 4 stand next to each other in the first clip. The word numbered 3 is
             // also the one in focus, so this edit takes the focused word away.
             return editor::CommandList{
                 editor::cut_units_command(store->snapshot().plan(),
                                           {element("clip-1", "word", 3).id, element("clip-1", "word", 4).id})
                     ->command};
         }},
        {"restore",
         [&] { return editor::restoreCutCommands(editor::cut_keys(store->snapshot().plan().elements)).front(); }},
        {"correction",
         [&] {
             return editor::CommandList{
                 editor::correct_words_command(element("clip-2", "word", 5), "a caption grown long")};
         }},
        {"hidden from captions",
         [&] { return editor::CommandList{editor::correct_words_command(element("clip-2", "word", 9), "")}; }},
        {"pause edge",
         [&] {
             // The first pause of clip-1 is atom 8, from 4.0 to 4.5 seconds in its video, so its
             // right edge moves to 4.3.
             const model::TranscriptElement pause = element("clip-1", "pause", 0);
             return editor::CommandList{
                 editor::set_pause_edge_command(pause, "right", at(pause.source.end.seconds() - 0.2))};
         },
         false},
        {"clip reorder", [&] { return editor::CommandList{editor::reorder_command("clip-3", 0)}; }},
        {"title change",
         [&] { return editor::CommandList{model::Project::setAssetTitleCommand("asset-2", "Second take")}; }, false},
        {"clip removal", [&] { return editor::CommandList{editor::remove_command("clip-2")}; }},
    };
    // What an open prepares off the main thread: a view given it shows what a view without it shows, whether it
    // installs its first snapshot or keeps a layout; a preparation for another snapshot is let go. An edit of the
    // shown snapshot is prepared without the word widths.
    const auto prepared_elsewhere = [](const editor::SnapshotPtr& snapshot) {
        // The font is fetched here, on the calling thread, and the worker gets its own copy.
        // Waiting for the result straight away keeps the test in step while the work still runs on
        // another thread.
        const QFont font = TranscriptView::wordFont();
        return std::async(std::launch::async,
                          [snapshot, font] { return TranscriptViewPreparation::prepare(snapshot, font); })
            .get();
    };
    // Given the items a view shows, the edit's items are compared with them there too; a view whose items are
    // other than those (another view's here) compares them itself.
    const auto edit_prepared_elsewhere = [](const editor::SnapshotPtr& snapshot, const TranscriptItems* shown) {
        // Only a pointer to the shown items is passed. It stays good because the call waits for
        // the worker to end before the view can change them.
        return std::async(std::launch::async,
                          [snapshot, shown] { return TranscriptViewPreparation::prepareEdit(snapshot, shown); })
            .get();
    };
    // An edit's copy whose plan is not read yet and is being read on another thread, as the window's store reads
    // each edit's plan: a transcript shown from it asks only for its transcript parts, and must get them whole.
    const auto being_read = [](const model::Snapshot& snapshot, std::jthread& reader) {
        // Writes the plan out as text and gives the copy a plan that is read from this text on
        // demand, so the first to ask for it finds it unread.
        model::Snapshot copy = snapshot;
        copy.renderPlan = model::LazyRenderPlan::fromText(
            platform::write_json(model::to_json(snapshot.plan()), platform::JsonStyle::compact).value());
        auto unread = std::make_shared<const model::Snapshot>(std::move(copy));
        // The thread holds its own share of the snapshot, so the snapshot cannot vanish while
        // being read. It asks for the transcript parts first and the whole plan after, at the same
        // time as the preparation and the view ask for theirs.
        reader = std::jthread([unread] {
            (void)unread->renderPlan.transcriptParts();
            (void)unread->plan();
        });
        return unread;
    };
    // Compares all that the view has worked out from its snapshot, from the places and bands to
    // the document and the height, so a part wrongly kept from an older layout shows up in one of
    // them.
    const auto same_layout = [](const TranscriptView& a, const TranscriptView& b) {
        EXPECT_EQ(a.model().items, b.model().items);
        EXPECT_EQ(a.layout().rects(), b.layout().rects());
        EXPECT_EQ(a.layout().headings(), b.layout().headings());
        EXPECT_EQ(a.layout().headingAssetIDs(), b.layout().headingAssetIDs());
        EXPECT_EQ(a.layout().messages(), b.layout().messages());
        EXPECT_EQ(a.model().editing.bands, b.model().editing.bands);
        EXPECT_EQ(a.model().editing.cueStarts, b.model().editing.cueStarts);
        EXPECT_TRUE(a.model().editing.document == b.model().editing.document);
        EXPECT_EQ(a.minimumHeight(), b.minimumHeight());
    };
    TranscriptView kept;
    kept.resize(420, 600);
    kept.setSnapshot(std::make_shared<const model::Snapshot>(store->snapshot()));
    // Both views get ready-made preparations but with different items to compare against:
    // keptPrepared is given another view's, keptCompared its own.
    TranscriptView keptPrepared;
    TranscriptView keptCompared;
    for (TranscriptView* view : {&keptPrepared, &keptCompared}) {
        view->resize(420, 600);
        const auto first = std::make_shared<const model::Snapshot>(store->snapshot());
        // A preparation must be handed over before the snapshot it was made for, and with the very
        // same snapshot.
        view->adopt(prepared_elsewhere(first));
        view->setSnapshot(first);
        // Captions are on in the project, so there must be starts of captions; otherwise the later
        // comparison would hold between two empty lists.
        EXPECT_FALSE(view->model().editing.cueStarts.empty());
    }
    // Puts the caret at the start of the word's run and checks that the view takes the word as
    // focused. The position comes from the run with the item's index.
    const auto focus = [](TranscriptView& view, const std::string& id) {
        const TranscriptItems& items = view.model().items;
        const auto at = std::ranges::find_if(items, [&](const model::TranscriptElement& e) { return e.id == id; });
        ASSERT_NE(at, items.end()) << id;
        const int location =
            view.model().editing.document.runs()[static_cast<std::size_t>(at - items.begin())].range.location;
        view.model().select(location, location, false, false, false);
        EXPECT_EQ(view.model().focusedID, id);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept for the last check of the round, which prepares the state before the edit and then
        // installs the one after it.
        const model::Snapshot before = store->snapshot();
        // A word the edit may take away.
        const std::string focused = element("clip-1", "word", 3).id;
        // One of these views has to look for the focused word itself, and the other can be told by
        // its preparation; both must reach the same answer.
        focus(kept, focused);
        focus(keptCompared, focused);
        auto applied = store->apply(c.commands(), c.name);
        ASSERT_TRUE(applied) << applied.error().message;
        // An edit that changed nothing would make every comparison below pass without meaning.
        ASSERT_NE(applied->project.revision, before.project.revision);
        const auto snapshot = std::make_shared<const model::Snapshot>(std::move(*applied));
        kept.setSnapshot(snapshot);
        TranscriptView fresh;
        fresh.resize(420, 600);
        fresh.setSnapshot(snapshot);
        same_layout(kept, fresh);
        {
            SCOPED_TRACE("prepared");
            // A thread of its own for each edit; it is joined when this block ends, so no reading
            // runs on into the next case.
            std::jthread reader;
            const editor::SnapshotPtr unread = being_read(*snapshot, reader);
            // The first view already shows the new snapshot by now, so these are not the items
            // keptPrepared has on show. The comparison made from them does not fit, and the view
            // has to make its own.
            keptPrepared.adopt(edit_prepared_elsewhere(unread, &kept.model().items));
            keptPrepared.setSnapshot(unread);
            same_layout(keptPrepared, fresh);
            // This view still shows the state before the edit, so here the comparison fits.
            // Whether there is one is checked before the preparation is moved into the view.
            TranscriptView::Preparation compared = edit_prepared_elsewhere(unread, &keptCompared.model().items);
            EXPECT_EQ(compared.transcript.comparison.has_value(), c.compared);
            keptCompared.adopt(std::move(compared));
            keptCompared.setSnapshot(unread);
            same_layout(keptCompared, fresh);
            // Equal pictures could also come from measuring everything again, so the record of
            // which items were kept must agree as well.
            EXPECT_EQ(keptCompared.model().layoutReuse().sameAs, kept.model().layoutReuse().sameAs);
            // The plan itself says whether the focused word is still there: after the cut its id
            // is gone and the focus must be empty, while a move of its clip leaves both in place.
            const bool stays = std::ranges::any_of(snapshot->plan().elements,
                                                   [&](const model::TranscriptElement& e) { return e.id == focused; });
            EXPECT_EQ(kept.model().focusedID.has_value(), stays);
            EXPECT_EQ(keptCompared.model().focusedID.has_value(), stays);
            TranscriptView first;
            first.resize(420, 600);
            // The full preparation, word widths included, for a view that has shown nothing yet.
            first.adopt(prepared_elsewhere(snapshot));
            first.setSnapshot(snapshot);
            same_layout(first, fresh);
            TranscriptView other;
            other.resize(420, 600);
            // Prepared for the snapshot before the edit and then given the one after it: if the
            // view used what it had adopted, its places would be those of the old state.
            other.adopt(prepared_elsewhere(std::make_shared<const model::Snapshot>(before)));
            other.setSnapshot(snapshot);
            same_layout(other, fresh);
        }
        // The edit touched a few items: every other one kept its measured size.
        const std::vector<int>& sameAs = kept.model().layoutReuse().sameAs;
        // Entries of 0 or more name the earlier item whose size was kept; a negative one was
        // measured anew. At most four may be new, so with 80 items at least 76 must have been
        // kept, even when whole clips move or go.
        EXPECT_GE(std::ranges::count_if(sameAs, [](int i) { return i >= 0; }) + 4,
                  static_cast<std::ptrdiff_t>(kept.model().items.size()));
    }
}

}  // namespace
}  // namespace tessary::app
