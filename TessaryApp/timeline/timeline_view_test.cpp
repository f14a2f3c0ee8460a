// The timeline view in a real scroll view, offscreen, over snapshots compiled by the real edit core, driven by mouse,
// key and wheel events: hit order, drag thresholds, trims and overlay drags at exact times, drag previews kept until
// the editor settles them, badges, tips, rename, accessibility, cursors and screenshots in both appearances.
#include "TessaryApp/timeline/timeline_view.hpp"

#include <cmath>

#include <QAccessible>
#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/find_forwarding_text_field.hpp"
#include "QuorvelUI/inline_title_editor.hpp"
#include "TessaryApp/editor/edit_commands.hpp"
#include "TessaryApp/editor/edit_request.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/timeline/timeline_view_accessibility.hpp"
#include "project-model/core_session.hpp"
#include "project-model/model_json.hpp"
#include "test-support/qt/screenshots.hpp"

namespace tessary::app {
namespace {

// Writes a time as the project JSON stores it, counting milliseconds at timescale 1000: 1500
// becomes a value of 1500 over 1000, which is 1.5 s.
std::string timeline_time_json(std::int64_t milliseconds) {
    return R"({"value":)" + std::to_string(milliseconds) + R"(,"timescale":1000})";
}
std::string timeline_range_json(std::int64_t start, std::int64_t end) {
    return R"({"start":)" + timeline_time_json(start) + R"(,"end":)" + timeline_time_json(end) + "}";
}
// Both create() results are dereferenced without a check, so pass only values that form a valid
// time. range(4000, 8000) runs from 4 s to 8 s.
model::TimeRange range(std::int64_t start, std::int64_t end) {
    return {*model::MediaTime::create(start, 1000), *model::MediaTime::create(end, 1000)};
}

// Three clips laid end to end over ten seconds: "clip-0" (talk 0–4 s), "clip-1" (talk 4–8 s, picture hidden, half
// volume) and "clip-2" (a photo, 2 s). A picture overlay ("broll") on clip-0 at 1–2 s, a text overlay on clip-1 at
// 5–6 s. A word every half second of the talk, with captions on or off.
model::Project fixture_project(bool captions) {
    // Sixteen atoms of 500 ms cover the talk's first 8 s, which clip-0 and clip-1 play between
    // them. Each fourth atom is a pause with empty text and a "p" id: i = 2 gives "w2" ("word2",
    // 1000–1500 ms), i = 3 gives "p3", and there is no "w3". Tests that name words must keep to
    // ids that exist.
    std::string atoms;
    for (int i = 0; i < 16; ++i) {
        if (i) atoms += ',';
        const bool pause = i % 4 == 3;
        atoms += R"({"id":")" + std::string(pause ? "p" : "w") + std::to_string(i) + R"(","text":")" +
                 (pause ? "" : "word" + std::to_string(i)) + R"(","range":)" +
                 timeline_range_json(i * 500, i * 500 + 500) + R"(,"kind":")" + (pause ? "pause" : "word") + "\"}";
    }
    // One 64-character string is the content hash of the three assets and of the transcript, so
    // transcript-1 and asset-1 agree on the content they describe.
    const std::string hash(64, 'a');
    // The file name doubles as the path under media/, and the picture size is 1920 by 1080
    // whatever the kind. The image is given 0 ms, the two videos 20 s and 10 s.
    const auto asset = [&](const char* id, const char* name, const char* kind, int ms, bool audio) {
        return std::string(R"({"id":")") + id + R"(","name":")" + name + R"(","kind":")" + kind +
               R"(","locator":{"kind":"relative","path":"media/)" + name + R"("},"duration":)" +
               timeline_time_json(ms) + R"(,"width":1920,"height":1080,"hasAudio":)" + (audio ? "true" : "false") +
               R"(,"contentHash":")" + hash + "\"}";
    };
    // Holds a single main clip and no overlays; the rest is added as model objects further down.
    // clip-0 uses 0–4 s of a 20 s original, which leaves room to trim its right edge outwards.
    const std::string text =
        R"({"schemaVersion":6,"id":"0b6f3c1e-5a2d-4e8f-9c7b-0000000000aa","title":"Talk","revision":0,"assets":[)" +
        asset("asset-1", "talk.mov", "video", 20000, true) + "," + asset("asset-2", "logo.png", "image", 0, false) +
        "," + asset("asset-3", "broll.mov", "video", 10000, true) +
        R"(],"main":[{"id":"clip-0","occurrenceId":"occurrence-0","assetId":"asset-1","source":)" +
        timeline_range_json(0, 4000) + R"(,"originalSource":)" + timeline_range_json(0, 20000) +
        R"(,"omissions":[],"pauses":[],"showVideo":true,"playAudio":true,"volume":1.0,)"
        R"("transform":{"x":0.5,"y":0.5,"scale":1.0,"fit":"fill"}}],"overlays":[],"transcripts":[)"
        R"({"id":"transcript-1","assetId":"asset-1","generation":1,"contentHash":")" +
        hash +
        R"(","engine":"parakeet","model":"parakeet-tdt-0.6b-v2","boundaryPolicy":"word","language":"en","atoms":[)" +
        atoms + R"(]}],"corrections":[],"captionSettings":{"enabled":)" + (captions ? "true" : "false") +
        R"(,"fontSize":64.0,"x":0.5,"y":0.82,"maxWidth":0.84},"captionOverrides":[],)"
        R"("output":{"width":1080,"height":1920,"fps":30,"audioSampleRate":48000}})";
    auto project = model::decode<model::Project>(text);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a Project. A failed decode is recorded and the caller
    // gets an empty project.
    EXPECT_TRUE(project.has_value());
    if (!project) return {};
    // second and photo are copies of clip-0, taken before push_back() can move the vector's
    // storage. They inherit the fields not set here, such as volume 1 and the fill framing for the
    // photo.
    model::MainSegment second = project->main[0];
    second.id = "clip-1";
    second.occurrenceId = "occurrence-1";
    // clip-1 plays 4–8 s of the talk and also begins at 4 s on the timeline, as clip-0 begins at 0
    // in both. For these two clips source time and timeline time are the same number, so the tests
    // can pass anchors and source times straight to x().
    second.source = range(4000, 8000);
    second.showVideo = false;
    second.volume = 0.5;
    model::MainSegment photo = project->main[0];
    photo.id = "clip-2";
    photo.occurrenceId = "occurrence-2";
    photo.assetId = "asset-2";
    // Source and original are the same 2 s, so a trim beyond 2 s shows that a photo's length is
    // not bound by its original.
    photo.source = range(0, 2000);
    photo.originalSource = range(0, 2000);
    photo.playAudio = false;
    project->main.push_back(second);
    project->main.push_back(photo);
    model::Overlay broll;
    broll.id = "broll";
    broll.parentId = "clip-0";
    broll.anchor = range(1000, 2000);
    broll.content = model::OverlayContent::media("asset-3", model::MediaTime::zero);
    broll.showVideo = true;
    broll.transform = model::Transform{0.5, 0.5, 0.4, "fit", std::nullopt, std::nullopt};
    model::Overlay title;
    title.id = "title";
    title.parentId = "clip-1";
    title.anchor = range(5000, 6000);
    // The line break stays in the model. The accessibility test expects it in the overlay's name,
    // while the drawn label puts the text on one line.
    title.content = model::OverlayContent::textContent("Hello\nworld", 64, 0.8, model::MediaTime::zero);
    title.showVideo = true;
    title.transform = model::Transform{0.5, 0.3, 1, "fit", std::nullopt, std::nullopt};
    project->overlays = {broll, title};
    return *project;
}

// Events with fractional positions, as a touchpad gives them.
void send_mouse(QWidget* view, QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = {}) {
    // Qt's buttons() gives the state after the event, so a release no longer lists the left
    // button. A move has no button of its own but reports the left one as held, even where a test
    // moves without a press, as in the cursor checks.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, view->mapToGlobal(at), button, held, modifiers);
    // sendEvent() runs the handler before it returns, so a test can check the view's state on the
    // next line.
    QApplication::sendEvent(view, &event);
}

// A test calls load() first, sends events through press(), move(), release() or drag(), and reads
// what the view reported from the vectors. Positions are in the timeline widget's own coordinates,
// not the viewport's, which matters once the view has scrolled.
class TimelineViewTest : public ::testing::Test {
protected:
    // The window is exposed before a snapshot is loaded, because the fit scale comes from the
    // viewport's real width. With 900 points and no margins, the ten-second plan gets (900 − 78) /
    // 10 = 82.2 points per second.
    void SetUp() override {
        window.resize(900, 150);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the window the scroll view's parent, so the window deletes it and the
        // two raw pointers own nothing.
        scroll = new TimelineScrollView;
        layout->addWidget(scroll);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        view = scroll->timeline();
        // Seeks are kept in order with their exact flag. A press reports false and its release
        // true, so one plain click leaves two entries.
        view->onSeek = [this](double seconds, bool exact) { seeks.emplace_back(seconds, exact); };
        // Stored as kind and id in one string, such as "clip:clip-0"; a cleared selection reads
        // "none:" with an empty id.
        view->onSelection = [this](const std::string& kind, const std::string& id) {
            selections.push_back(kind + ":" + id);
        };
        view->onWordSelection = [this](const std::set<std::string>& ids) { wordSelections.push_back(ids); };
    }

    // Compiles a project in a new CoreSession and shows its first snapshot; without a project it
    // takes the standard fixture. It can run again within a test, and the new session then
    // replaces the old one. As in other gtest helpers, a failed ASSERT leaves load() alone, not
    // the test that called it.
    void load(bool captions = false, std::optional<model::Project> project = std::nullopt) {
        auto made = model::CoreSession::create(*model::jsonData(project ? *project : fixture_project(captions)));
        ASSERT_TRUE(made.has_value()) << made.error().message;
        // The session is kept because the revision test applies a real edit to it later.
        session.emplace(std::move(*made));
        auto snapshot = session->snapshot();
        ASSERT_TRUE(snapshot.has_value());
        view->setSnapshot(std::make_shared<const model::Snapshot>(std::move(*snapshot)));
        // Lets posted layout and paint events run before the test reads sizes or sends input.
        QApplication::processEvents();
    }

    // x of a time at the present scale.
    [[nodiscard]] double x(double seconds) const { return view->timelineGeometry().timelineX(seconds); }
    void press(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        send_mouse(view, QEvent::MouseButtonPress, at, modifiers);
    }
    void move(QPointF at) { send_mouse(view, QEvent::MouseMove, at); }
    void release(QPointF at) { send_mouse(view, QEvent::MouseButtonRelease, at); }
    // Sends two moves, the first halfway across but already at the final height. In a drag of 4.5
    // points the halfway move covers 2.25, below the threshold, so the last move is the one that
    // counts.
    void drag(QPointF from, QPointF to) {
        press(from);
        move(QPointF((from.x() + to.x()) / 2, to.y()));
        move(to);
        release(to);
    }
    // Puts a time on the 600000 timescale and back, so an expected value carries the same rounding
    // as a reported one. 1/30 s is 20000 units.
    [[nodiscard]] double exact(double seconds) const {
        return model::MediaTime::fromSeconds(seconds, 600000)->seconds();
    }

    QWidget window;
    TimelineScrollView* scroll = nullptr;
    TimelineView* view = nullptr;
    std::optional<model::CoreSession> session;
    std::vector<std::pair<double, bool>> seeks;
    std::vector<std::string> selections;
    std::vector<std::set<std::string>> wordSelections;
};

TEST_F(TimelineViewTest, FitsThePlanIntoTheScrollViewAndLaysOutItsRows) {
    load();
    const TimelineGeometry& g = view->timelineGeometry();
    ASSERT_EQ(view->snapshot()->plan().duration.seconds(), 10);
    // At the fit, 78 points of the viewport's width stay out of the scale. 22 of them lie before
    // time zero; the pointer sum in the press test subtracts the same 22.
    EXPECT_DOUBLE_EQ(g.fitScale(), (scroll->viewport()->width() - 78) / 10.0);
    EXPECT_EQ(view->width(), scroll->viewport()->width());
    EXPECT_EQ(view->height(), scroll->viewport()->height());
    // Item widths lose one point, which leaves a gap between clips laid end to end: at 82.2 points
    // per second clip-1 is 4 × 82.2 − 1 = 327.8 wide. Clips fill y 32–90, media overlays 94–114
    // and text overlays 117–137, and the y values in the other tests refer to these rows.
    EXPECT_EQ(view->itemRect("clip-1"), QRectF(x(4), 32, 4 * g.pointsPerSecond() - 1, 58));
    EXPECT_EQ(view->itemRect("broll"), QRectF(x(1), 94, g.pointsPerSecond() - 1, 20));
    EXPECT_EQ(view->itemRect("title"), QRectF(x(5), 117, g.pointsPerSecond() - 1, 20));
    // Hidden picture and half volume on clip-1; the overlays' framing counts for neither lane's badges.
    ASSERT_TRUE(view->adjustments().contains("clip-1"));
    EXPECT_EQ(view->adjustments().at("clip-1").size(), 2u);
    // clip-0 and the photo play at volume 1 and have no entry.
    EXPECT_EQ(view->gains(), (std::map<std::string, double>{{"clip-1", 0.5}}));
}

TEST_F(TimelineViewTest, APressHitsCuesWordsOverlaysClipsThenScrubsInThatOrder) {
    struct Case {
        const char* name;
        bool captions;
        QPointF at;
        std::string selection;             // reported selection, empty for none
        std::optional<std::size_t> words;  // size of the reported word selection
        const char* drag;                  // kind of drag started
        std::optional<double> seek;        // the press's seek, when not the pointer's time
    };
    // This first load gives the scale that the table needs for its x positions. The loop loads
    // plans of the same ten seconds into the same viewport, so the positions still hold there.
    load();
    const double pps = view->timelineGeometry().pointsPerSecond();
    // clip-0 is drawn up to x(4) − 1, so x(4) − 3 is two points inside its right edge. x(1.25) is
    // the middle of the word from 1 to 1.5 s. y 80 lies inside the clip's rectangle as well as on
    // the strip, so those cases show that words and cues are tried before the clip.
    const Case cases[] = {
        {"ruler above the clips scrubs", false, {x(2.5), 12}, "", std::nullopt, "scrub", std::nullopt},
        {"clip body selects and moves", false, {x(2.5), 50}, "clip:clip-0", std::nullopt, "clip", std::nullopt},
        {"clip edge trims", false, {x(4) - 3, 50}, "clip:clip-0", std::nullopt, "trim", std::nullopt},
        {"word strip takes the nearest element", false, {x(1.25), 80}, "", 1, "words", std::nullopt},
        {"media overlay", false, {x(1.5), 100}, "overlay:broll", std::nullopt, "overlay", std::nullopt},
        {"text overlay", false, {x(5.5), 125}, "overlay:title", std::nullopt, "overlay", std::nullopt},
        {"a cue selects its words and seeks to its start", true, {x(0.3), 80}, "", std::nullopt, "words", 0.0},
        {"past the end of the plan", false, {x(10) + 20, 50}, "", std::nullopt, "scrub", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.captions);
        // Cleared after load() and before the press, so the counts below belong to this case
        // alone.
        seeks.clear();
        selections.clear();
        wordSelections.clear();
        press(c.at);
        ASSERT_TRUE(view->drag().has_value());
        // The names follow the order of the alternatives in the drag variant. A change to that
        // order must be made here and in the trim test, which expects index 2.
        const char* kinds[] = {"words", "clip", "trim", "overlay", "scrub"};
        EXPECT_STREQ(kinds[view->drag()->index()], c.drag);
        EXPECT_EQ(selections, c.selection.empty() ? std::vector<std::string>{} : std::vector{c.selection});
        // Checked where the case sets a number. The cue case leaves it unset, so the number of
        // words in a cue is not fixed here.
        if (c.words) {
            ASSERT_EQ(wordSelections.size(), 1u);
            EXPECT_EQ(wordSelections[0].size(), *c.words);
        }
        ASSERT_EQ(seeks.size(), 1u);
        // Turns x back into a time and holds it inside the plan. For x(10) + 20 that is 10 + 20 /
        // 82.2, about 10.24, held at 10.
        const double pointer = std::clamp((c.at.x() - 22) / pps, 0.0, 10.0);
        EXPECT_DOUBLE_EQ(seeks[0].first, c.seek.value_or(pointer));
        // The seek on the press is not exact; the release repeats the same time as an exact one.
        EXPECT_FALSE(seeks[0].second);
        release(c.at);
        ASSERT_EQ(seeks.size(), 2u);
        EXPECT_DOUBLE_EQ(seeks[1].first, c.seek.value_or(pointer));
        EXPECT_TRUE(seeks[1].second);
    }
}

TEST_F(TimelineViewTest, ClipMovesWaitForMoreThanFourPointsAndReportTheInsertionIndex) {
    load();
    std::vector<std::pair<std::string, std::int64_t>> reorders;
    view->onReorder = [&](const std::string& id, std::int64_t index) { reorders.emplace_back(id, index); };
    const QPointF start(x(2), 50);
    drag(start, start + QPointF(4, 0));
    EXPECT_TRUE(reorders.empty());
    // Past the threshold the move is reported even though the clip lands where it was: index 0 is
    // its old place among the other clips.
    drag(start, start + QPointF(4.5, 0));
    EXPECT_EQ(reorders, (std::vector<std::pair<std::string, std::int64_t>>{{"clip-0", 0}}));
    // Past every other clip: the count of the others; the insertion mark shows while the mouse is down.
    reorders.clear();
    press(start);
    move(QPointF(x(9.8), 50));
    // The mark stands at the end of the plan, not at the pointer's 9.8 s: it shows the gap where
    // the clip would land.
    ASSERT_TRUE(view->timelineGeometry().insertionTime.has_value());
    EXPECT_DOUBLE_EQ(*view->timelineGeometry().insertionTime, 10);
    release(QPointF(x(9.8), 50));
    EXPECT_FALSE(view->timelineGeometry().insertionTime.has_value());
    // The index counts the clips without the dragged one. clip-1 and clip-2 remain, so the end is
    // 2, not 3.
    EXPECT_EQ(reorders, (std::vector<std::pair<std::string, std::int64_t>>{{"clip-0", 2}}));
    // Vertical movement never counts.
    reorders.clear();
    drag(start, start + QPointF(0, 30));
    EXPECT_TRUE(reorders.empty());
}

TEST_F(TimelineViewTest, TrimsReportExactSourceTimesAndKeepTheirPreviewUntilSettled) {
    load();
    std::vector<std::tuple<std::string, double, double>> trims;
    // The callback only records, so the project stays as it is and each case starts from the same
    // clip positions.
    view->onTrim = [&](const std::string& id, double start, double end) { trims.emplace_back(id, start, end); };
    struct Case {
        const char* name;
        QPointF from;
        double toTime;  // pointer time of the release
        std::tuple<std::string, double, double> want;
    };
    // The new edge is the pointer's own time, wherever in the trim zone the press fell.
    // 2.123456789 × 600000 is 1274074.07, reported as 1274074 units. For clip-1, 3.5 s lies before
    // its source start of 4 s, which its longer original allows. The photo starts at 8 s on the
    // timeline, so a release at 12 s makes it 4 s long.
    const Case cases[] = {
        {"right edge to an uneven time, at timescale 600000",
         {x(4) - 3, 50},
         2.123456789,
         {"clip-0", 0, 1274074.0 / 600000}},
        {"left edge of clip-1 back past its source start", {x(4) + 2, 50}, 3.5, {"clip-1", 3.5, 8}},
        {"right edge to within a frame of the start stops at 1/30 s",
         {x(4) - 3, 50},
         0.001,
         {"clip-0", 0, exact(1.0 / 30)}},
        {"a photo stretches past its own length", {x(10) - 3, 50}, 12, {"clip-2", 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load();
        trims.clear();
        press(c.from);
        ASSERT_EQ(view->drag()->index(), 2u);  // a trim
        // A trim follows the pointer at once: one point is enough.
        move(c.from + QPointF(1, 0));
        ASSERT_TRUE(view->timelineGeometry().dragPreview.has_value());
        const QPointF to(x(c.toTime), 50);
        move(to);
        release(to);
        // One report for the whole drag, in spite of the two moves before the release.
        ASSERT_EQ(trims.size(), 1u);
        EXPECT_EQ(std::get<0>(trims[0]), std::get<0>(c.want));
        EXPECT_DOUBLE_EQ(std::get<1>(trims[0]), std::get<1>(c.want));
        EXPECT_DOUBLE_EQ(std::get<2>(trims[0]), std::get<2>(c.want));
        // The trimmed rectangle stays until the editor answers.
        ASSERT_TRUE(view->timelineGeometry().dragPreview.has_value());
        EXPECT_EQ(view->unsettledEdits(), 1);
        // Plays the editor's answer, which ends the wait: the preview goes and the count returns
        // to 0.
        view->editSettled();
        EXPECT_FALSE(view->timelineGeometry().dragPreview.has_value());
        EXPECT_EQ(view->unsettledEdits(), 0);
    }
}

TEST_F(TimelineViewTest, OverlayDragsRetimeOnTheirParentOrMoveTextToAnotherClip) {
    std::vector<std::string> reports;
    // Ten significant digits hide the last bits of floating-point error, so the expected strings
    // can be written plainly, as "1.5".
    const auto number = [](double v) { return QString::number(v, 'g', 10).toStdString(); };
    // isMove tells a shift of the whole overlay from a drag of one edge.
    view->onOverlayTime = [&](const std::string& id, double start, double end, bool isMove) {
        reports.push_back("time " + id + " " + number(start) + " " + number(end) + (isMove ? " move" : " edge"));
    };
    view->onOverlayMoveToClip = [&](const std::string& id, const std::string& parent, double start, double end) {
        reports.push_back("to " + parent + " " + id + " " + number(start) + " " + number(end));
    };
    struct Case {
        const char* name;
        QPointF from;
        double dx;  // points moved
        std::string want;
    };
    load();
    const double pps = view->timelineGeometry().pointsPerSecond();
    // Overlay times go by the distance moved. The right edge is gripped two points inside x(2),
    // yet a quarter second of travel gives 2 + 0.25 = 2.25. A move that meets a limit keeps the
    // length: 4 s further would put broll at 5–6 s, but clip-0's source ends at 4, so it stops at
    // 3–4. The text goes from 5–6 s to 1–2 s, which lies on clip-0, and so changes parent.
    const Case cases[] = {
        {"media overlay moved half a second", {x(1.5), 104}, 0.5 * pps, "time broll 1.5 2.5 move"},
        {"media overlay moved before its clip stops at the source start",
         {x(1.5), 104},
         -3 * pps,
         "time broll 0 1 move"},
        {"media overlay over another clip keeps its parent", {x(1.5), 104}, 4 * pps, "time broll 3 4 move"},
        {"media overlay's right edge", {x(2) - 2, 104}, 0.25 * pps, "time broll 1 2.25 edge"},
        {"text moved onto clip-0", {x(5.5), 127}, -4 * pps, "to clip-0 title 1 2"},
        {"a move of four points reports nothing and drops its preview", {x(1.5), 104}, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load();
        reports.clear();
        drag(c.from, c.from + QPointF(c.dx, 0));
        EXPECT_EQ(reports, c.want.empty() ? std::vector<std::string>{} : std::vector{c.want});
        // The preview stays when an edit was reported, because an answer is then due; a drag too
        // short to report leaves nothing to wait for.
        EXPECT_EQ(view->timelineGeometry().dragPreview.has_value(), !c.want.empty());
        EXPECT_EQ(view->unsettledEdits(), c.want.empty() ? 0 : 1);
        view->editSettled();  // the editor's answer, before the next case
    }
}

TEST_F(TimelineViewTest, ANewRevisionClearsDragStateAndKeepsSelectionsThatStillExist) {
    load();
    // Takes the trim but does not settle it, so the preview is still up when the new snapshot
    // arrives.
    view->onTrim = [](const std::string&, double, double) {};
    press(QPointF(x(2), 50));
    release(QPointF(x(2), 50));
    // Shift adds the photo to the selection while its left edge is trimmed.
    press(QPointF(x(8) + 2, 50), Qt::ShiftModifier);
    move(QPointF(x(7.5), 50));
    release(QPointF(x(7.5), 50));
    ASSERT_TRUE(view->timelineGeometry().dragPreview.has_value());
    ASSERT_EQ(view->selectedClipIDs(), (std::set<std::string>{"clip-0", "clip-2"}));

    // The same revision again changes nothing.
    view->setSnapshot(view->snapshot());
    EXPECT_TRUE(view->timelineGeometry().dragPreview.has_value());

    // clip-2 is removed by the edit core: a new revision.
    const auto request =
        editor::encodeCommandBatch({editor::remove_command("clip-2")}, view->snapshot()->project, {}, {});
    ASSERT_TRUE(request.has_value());
    // The batch was encoded against the snapshot on show and goes to the session which made that
    // snapshot; the result is its next revision.
    auto next = session->apply(*request);
    ASSERT_TRUE(next.has_value()) << next.error().message;
    view->setSnapshot(std::make_shared<const model::Snapshot>(std::move(*next)));
    // editSettled() was not called: the new revision alone drops the preview. clip-2 leaves the
    // selection because it is gone, and clip-0 stays.
    EXPECT_FALSE(view->timelineGeometry().dragPreview.has_value());
    EXPECT_FALSE(view->drag().has_value());
    EXPECT_EQ(view->selectedClipIDs(), std::set<std::string>{"clip-0"});
}

TEST_F(TimelineViewTest, KeysCutWordsFirstThenDeleteTheOverlayOrClipsAndEscapeClears) {
    load();
    std::vector<std::string> cuts;
    std::vector<std::string> deletes;
    // Each report overwrites the one before, so the checks see the latest.
    view->onCut = [&](const std::vector<std::string>& ids) { cuts = ids; };
    view->onDelete = [&](const std::vector<std::string>& ids) { deletes = ids; };
    view->setFocus();
    // The click on clip-0 gives the key something to delete. Because the callbacks only record,
    // clip-0 survives and is still selected in the steps below.
    press(QPointF(x(2.5), 50));
    release(QPointF(x(2.5), 50));
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(deletes, std::vector<std::string>{"clip-0"});
    view->setSelectedWordIDs({"w0", "w1"});
    // Words and clip-0 are both selected now, and the words win.
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(cuts, (std::vector<std::string>{"w0", "w1"}));
    // Escape with words and clips selected clears the words only.
    selections.clear();
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_TRUE(view->selectedWordIDs().empty());
    EXPECT_TRUE(selections.empty());
    // With the words gone, the second Escape clears the clips, and this time the change is
    // reported.
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(selections, std::vector<std::string>{"none:"});
}

TEST_F(TimelineViewTest, ControlWheelZoomsAroundThePointerAndADragPastTheEdgeAutoscrolls) {
    load();
    const double before = view->timelineGeometry().pointsPerSecond();
    // Taken before the zoom. At the fit the view is not scrolled, so this x is also the pointer's
    // place in the viewport.
    const QPointF at(x(5), 60);
    // Qt counts 120 per wheel notch, so this is ten notches in one event. The view takes them as
    // 80, for a zoom of exp(80 / 200), about 1.49.
    QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 120 * 10), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_NEAR(view->zoom(), std::exp(80.0 / 200), 1e-9);
    EXPECT_GT(view->width(), scroll->viewport()->width());
    // The time under the pointer keeps its place on screen.
    const int origin = scroll->horizontalScrollBar()->value();
    // The tolerance of one point is needed because a scroll bar holds whole numbers.
    EXPECT_NEAR(x(5) - origin, at.x(), 1.0);
    EXPECT_GT(view->timelineGeometry().pointsPerSecond(), before);

    // A scrub held past the right edge keeps scrolling on its own.
    const QPointF inside(origin + 100.0, 12);
    press(inside);
    move(QPointF(origin + scroll->viewport()->width() + 30.0, 12));
    // The move itself already scrolls once. No event is sent during the wait below, so a later
    // change of the bar comes from the view's own repeated scrolling.
    const int first = scroll->horizontalScrollBar()->value();
    EXPECT_GT(first, origin);
    ASSERT_TRUE(wait_until([&] { return scroll->horizontalScrollBar()->value() > first; }));
    // The content has moved under the pointer, so the release position is worked out again from
    // the bar's present value.
    release(QPointF(scroll->horizontalScrollBar()->value() + scroll->viewport()->width() + 30.0, 12));
    const int stopped = scroll->horizontalScrollBar()->value();
    // Three intervals give an autoscroll that was still running time to show itself.
    QTest::qWait(3 * TimelineView::kAutoscrollIntervalMilliseconds);
    EXPECT_EQ(scroll->horizontalScrollBar()->value(), stopped);

    // A pinch where the platform sends one: zoom times (1 + magnification), anchored at the fingers.
    const double wheeled = view->zoom();
    // The magnification of 0.25 takes the zoom from about 1.49 to 1.49 × 1.25, about 1.86.
    QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                              view->mapToGlobal(at), 0.25, QPointF());
    QApplication::sendEvent(view, &pinch);
    EXPECT_NEAR(view->zoom(), wheeled * 1.25, 1e-9);
}

TEST_F(TimelineViewTest, BadgesTipsAndCursorsFollowTheLayout) {
    load();
    const QRectF second = view->itemRect("clip-1");
    // badges() lays the badges out in the rectangle it is given, which lets the drawing code pass
    // a drag preview's rectangle instead of the clip's own.
    const std::vector<TimelineView::Badge> badges =
        view->badges("clip-1", view->timelineGeometry().clipRect(view->snapshot()->plan().clips[1]));
    ASSERT_EQ(badges.size(), 2u);
    // The badges run from left to right, and the last one ends 9 points before the clip's right
    // edge.
    EXPECT_EQ(badges[1].rect.maxX(), second.right() - 9);
    EXPECT_EQ(badges[0].symbol, std::optional<std::string>("eye.slash"));
    const QPoint onBadge(int(badges[0].rect.midX()), int(badges[0].rect.midY()));
    const auto tip = view->calm_tip_content(onBadge);
    ASSERT_TRUE(tip.has_value());
    EXPECT_EQ(tip->text, "Picture hidden");
    // The pointer resting on it brings the same text up through the calm tip.
    move(QPointF(onBadge));
    // Shows the tip left pending by the move without waiting out its delay.
    ui::CalmTip::shared().show_pending_now();
    ASSERT_TRUE(ui::CalmTip::shared().content().has_value());
    EXPECT_EQ(ui::CalmTip::shared().content()->text, "Picture hidden");
    // The highlight is the badge's rectangle with two points added on each side.
    EXPECT_EQ(view->hoverRect(), badges[0].rect.grown(2, 2));

    // A press on the badge selects the clip and asks for its inspector control.
    std::vector<ClipAdjustment::Kind> reveals;
    view->onRevealAdjustment = [&](ClipAdjustment::Kind kind) { reveals.push_back(kind); };
    press(QPointF(onBadge));
    release(QPointF(onBadge));
    EXPECT_EQ(reveals, std::vector{ClipAdjustment::Kind::picture});

    struct Case {
        const char* name;
        QPointF at;
        Qt::CursorShape want;
    };
    // A clip's trim zone ends above the strip: the same edge gives the resize cursor at y 40 and
    // the arrow at y 80. An overlay's zone reaches outside it, as x(1) − 3 is three points before
    // broll begins.
    const Case cases[] = {
        {"clip edge", {x(4) - 2, 40}, Qt::SizeHorCursor},
        {"clip body", {x(2), 40}, Qt::ArrowCursor},
        {"clip edge over the strip", {x(4) - 2, 80}, Qt::ArrowCursor},
        {"overlay edge", {x(1) - 3, 100}, Qt::SizeHorCursor},
        {"ruler", {x(2), 10}, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        move(c.at);
        EXPECT_EQ(view->cursor().shape(), c.want);
    }
}

// An item 14 points wide or less leaves no body between its trim zones: its upper part moves it, and the cursor
// says so before the press.
TEST_F(TimelineViewTest, NarrowItemsAreMovedByTheirUpperPartAndTrimmedBelowIt) {
    model::Project project = fixture_project(false);
    project.overlays[0].anchor = range(1000, 1100);  // broll: a tenth of a second, about 7 points
    load(false, project);
    const QRectF item = view->itemRect("broll");
    // The cases hold only for an item without a body. A tenth of a second is 8.22 − 1, about 7.2
    // points.
    ASSERT_LE(item.width(), 14);
    struct Case {
        const char* name;
        QPointF at;
        Qt::CursorShape cursor;
        const char* mode;
    };
    // The overlay covers y 94–114, so the first case presses at 96 and the others at 110. Down
    // there the half under the pointer decides which edge is trimmed.
    const Case cases[] = {
        {"upper part", {item.center().x(), item.top() + 2}, Qt::OpenHandCursor, "move"},
        {"lower part, left half", {item.left() + 1, item.bottom() - 4}, Qt::SizeHorCursor, "left"},
        {"lower part, right half", {item.right() - 1, item.bottom() - 4}, Qt::SizeHorCursor, "right"},
        {"lower part, just left of it", {item.left() - 3, item.bottom() - 4}, Qt::SizeHorCursor, "left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        move(c.at);
        EXPECT_EQ(view->cursor().shape(), c.cursor);
        press(c.at);
        ASSERT_TRUE(view->drag().has_value());
        // Null if another kind of drag began, which the next line catches before the pointer is
        // used.
        const auto* overlay = std::get_if<TimelineInput::OverlayDrag>(&*view->drag());
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->id, "broll");
        EXPECT_EQ(overlay->mode, c.mode);
        // Ends the drag, so the next case's move is a hover again and sets the cursor.
        release(c.at);
    }
}

TEST_F(TimelineViewTest, ADoubleClickOnTheNameRenamesTheSourceUnlessShiftIsHeld) {
    load();
    std::vector<std::pair<std::string, std::string>> renames;
    view->onRenameAsset = [&](const std::string& id, const std::string& title) { renames.emplace_back(id, title); };
    // Clip titles are drawn 10 to 28 points below the clip's top, which is y 42–60, so y 44 is on
    // the name.
    const QPointF label(x(1), 32 + 12);
    const auto tip = view->calm_tip_content(label.toPoint());
    ASSERT_TRUE(tip.has_value());
    // The name is shown without its extension: "talk.mov" reads "talk".
    EXPECT_EQ(tip->text, "talk\nDouble-click the name to rename");

    send_mouse(view, QEvent::MouseButtonDblClick, label, Qt::ShiftModifier);
    release(label);
    EXPECT_FALSE(view->titleEditor().is_editing());

    seeks.clear();
    // Qt delivers a double click as a press, a release and then a double-click event in place of
    // the second press, and the test sends the same sequence.
    press(label);
    release(label);
    send_mouse(view, QEvent::MouseButtonDblClick, label);
    ASSERT_TRUE(view->titleEditor().is_editing());
    EXPECT_EQ(seeks.size(), 2u);  // the first click's press and release; the rename's press seeks nothing
    ui::FindForwardingTextField& field = view->titleEditor().field();
    EXPECT_GE(field.width(), 160);
    // Typing replaces the selected text; without this "Interview" would be added to the old name.
    field.selectAll();
    QTest::keyClicks(&field, "Interview");
    QTest::keyClick(&field, Qt::Key_Return);
    // The report names the asset, not the clip, so it covers clip-1 too, which is cut from the
    // same talk.
    EXPECT_EQ(renames, (std::vector<std::pair<std::string, std::string>>{{"asset-1", "Interview"}}));
}

TEST_F(TimelineViewTest, AccessibilityListsPressableButtonsThatKeepTheirIdentity) {
    load(true);
    QAccessibleInterface* timeline = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(timeline->text(QAccessible::Name), "Timeline");
    const std::size_t cues = view->snapshot()->plan().captions.size();
    ASSERT_GT(cues, 0u);
    // Children come as clips, then overlays, then cues: 0–2 are the clips, 3 and 4 the overlays, 5
    // the first cue. The number of cues is read from the plan.
    ASSERT_EQ(std::size_t(timeline->childCount()), 3 + 2 + cues);
    QAccessibleInterface* second = timeline->child(1);
    EXPECT_EQ(second->role(), QAccessible::Button);
    EXPECT_EQ(second->text(QAccessible::Name), "talk clip, Picture hidden, Volume 50%");
    EXPECT_EQ(timeline->child(4)->text(QAccessible::Name), "Hello\nworld overlay");
    EXPECT_TRUE(timeline->child(5)->text(QAccessible::Name).startsWith("Caption: "));
    // Only the sizes can be compared: accessible rectangles are in screen coordinates, itemRect()
    // in the view's.
    EXPECT_EQ(second->rect().size(), view->itemRect("clip-1").toAlignedRect().size());
    // A second query gives the same elements.
    EXPECT_EQ(timeline->child(1), second);

    second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(selections, std::vector<std::string>{"clip:clip-1"});
    EXPECT_EQ(view->selectedClipIDs(), std::set<std::string>{"clip-1"});
    seeks.clear();
    // Pressing a cue this way sends a single exact seek, unlike the pair from a mouse click, and
    // selects the cue's words.
    timeline->child(5)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_TRUE(seeks[0].second);
    EXPECT_FALSE(view->selectedWordIDs().empty());

    // The element of a clip whose segment is gone presses nothing.
    auto* element = dynamic_cast<TimelineItemElement*>(second);
    ASSERT_NE(element, nullptr);
    // Takes clip-1 out of the project in a copy of the snapshot, so the element obtained earlier
    // names a segment that the project no longer has.
    model::Project project = view->snapshot()->project;
    project.main.erase(project.main.begin() + 1);
    model::Snapshot stale = *view->snapshot();
    stale.project = project;
    view->setSnapshot(std::make_shared<const model::Snapshot>(std::move(stale)));
    selections.clear();
    EXPECT_FALSE(element->press());
    EXPECT_TRUE(selections.empty());
}

TEST_F(TimelineViewTest, ScreenshotsInLightAndDark) {
    window.resize(1100, 170);
    load(true);
    // The states to be drawn: clip-2 outlined as changed, broll marked through its asset, a band
    // over 2.25–3 s and the playhead inside that band.
    view->setAgentMarkedIDs({"clip-2"});
    view->setMissingAssetIDs({"asset-3"});
    view->setSelectionRange(std::pair{2.25, 3.0});
    view->setPlayhead(2.6);
    // Files hovering over the second clip's start, and the second clip held over the photo's start.
    view->onDrop = [](const editor::IncomingMedia&, QPointF) {};
    // Answers main index 1 wherever the pointer is, so the drop mark stands at clip-1's start,
    // x(4).
    view->dropDestination = [](TimelinePoint) { return std::optional(project::ImportDestination::main(1)); };
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/media/interview.mov")});
    QDragEnterEvent enter(QPoint(int(x(4)), 60), Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(view, &enter);
    ASSERT_TRUE(view->dropLocation().has_value());
    // No release follows, so the insertion mark is still up when the pictures are taken. The
    // pointer at 8.5 s is in the photo's first half, and the mark falls on the photo's start at 8
    // s.
    press(QPointF(x(6), 50));
    move(QPointF(x(8.5), 50));
    ASSERT_EQ(view->timelineGeometry().insertionTime, std::optional(8.0));
    // The palette belongs to the whole application, so it is put back at the end; otherwise later
    // tests would run dark.
    const QPalette light = QApplication::palette();
    for (const bool dark : {false, true}) {
        if (dark) QApplication::setPalette(dark_desktop_palette());
        // The palette change has to reach the widgets before the picture is taken.
        QApplication::processEvents();
        const QImage image = test_support::keep_screenshot(window, dark ? "timeline-dark" : "timeline-light");
        EXPECT_GT(test_support::distinct_colours(image), 40);
        // Pixel (4, 140) lies left of time zero at x 22 and below the text lane, which ends at
        // 137, so only the background shows there.
        EXPECT_EQ(image.pixelColor(4, 140).rgb(), ui::EditorColors::chromeBackground().resolve(dark).rgb());
    }
    QApplication::setPalette(light);
}

}  // namespace
}  // namespace tessary::app
