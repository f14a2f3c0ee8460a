// The preview view, offscreen, over real compositions of clips that number their frames (made by ffmpeg at 30
// fps with a tone, so frame n of the clip shows the number n): exact seeks, playing to the end, item failure,
// gestures, inline text, the sound handed to the output and the screenshots.
#include "TessaryApp/preview/preview_view.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>
#include <QApplication>
#include <QAudioDevice>
#include <QLineEdit>
#include <QMediaDevices>
#include <QTest>

#include "QuorvelUI/editor_colors.hpp"
#include "TessaryApp/editor/manual_timers.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/playback/preview_player.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "test-support/qt/screenshots.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using Selection = PreviewSelection;

model::MediaTime time(std::int64_t value, std::int64_t timescale = 1) {
    return model::MediaTime::create(value, timescale).value();
}

// The number a 64 x 48 numbered clip shows fitted into a 1080 x 1080 frame: its top eighth (y 135 .. 236) holds
// bit i in block i.
int frame_number(const QImage& image) {
    int number = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (qGray(image.pixel(int((bit + 0.5) * 1080 / 8), 185)) > 128) number |= 1 << bit;
    return number;
}

const model::Transform kFit{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};

class PreviewViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new media::testing::TestFolder();
        const auto wav = *folder / "tone.wav";
        ASSERT_TRUE(media::testing::run_tool({"sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(),
                                              "synth", "2", "sine", "440", "vol", "0.1"}));
        // Key frames one second apart, so that a seek decodes from a key frame before its target.
        ASSERT_TRUE(media::testing::run_tool({"ffmpeg",
                                              "-v",
                                              "error",
                                              "-y",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              media::testing::numbered_frames("64x48", 30, 2),
                                              "-i",
                                              wav.string(),
                                              "-c:v",
                                              "libx264",
                                              "-preset",
                                              "ultrafast",
                                              "-g",
                                              "30",
                                              "-pix_fmt",
                                              "yuv420p",
                                              "-c:a",
                                              "aac",
                                              (*folder / "a.mp4").string()}));
    }
    static void TearDownTestSuite() { delete folder; }

    // Two clips of a.mp4 (its frames 0-29 at 0-1 s, then 45-59 at 1-1.5 s), a text overlay "Hello" over the
    // first second and a picture overlay of the clip over the whole reel, in a 1080 x 1080 output.
    static editor::SnapshotPtr snapshot(const fs::path& movie) {
        auto probed = media::MediaProbe().probe(movie.string(), "a", false, std::nullopt).value();
        model::Asset asset = probed.asset;
        asset.locator = model::Locator{"external", movie.string()};
        model::Snapshot snapshot;
        model::Project& project = snapshot.project;
        project.id = "project";
        project.revision = 1;
        project.assets = {asset};
        project.output = model::Output{1080, 1080, 30, 48000};
        project.captionSettings = model::CaptionSettings{true, 40, 0.5, 0.8, 0.8};
        for (const char* id : {"s1", "s2"}) {
            model::MainSegment segment;
            segment.id = id;
            segment.assetId = "a";
            segment.showVideo = segment.playAudio = true;
            segment.volume = 1;
            segment.transform = kFit;
            project.main.push_back(segment);
        }
        model::Overlay text;
        text.id = "t";
        text.parentId = "s1";
        text.content.kind = "text";
        text.content.text = "Hello";
        text.showVideo = true;
        text.transform = {0.5, 0.3, 1, "fit", std::nullopt, std::nullopt};
        model::Overlay picture;
        picture.id = "p";
        picture.parentId = "s1";
        picture.content.kind = "video";
        picture.content.assetId = "a";
        picture.showVideo = true;
        picture.transform = {0.75, 0.75, 0.25, "fit", std::nullopt, std::nullopt};
        project.overlays = {text, picture};

        model::RenderPlan& plan = snapshot.editPlan();
        plan.revision = 1;
        plan.output = project.output;
        plan.assets = {asset};
        plan.clips = {
            model::RenderClip{"s1", "s1", "a", {time(0), time(1)}, {time(0), time(1)}, {time(0), time(1)}, {}},
            model::RenderClip{
                "s2", "s2", "a", {time(3, 2), time(2)}, {time(3, 2), time(2)}, {time(1), time(3, 2)}, {}}};
        plan.spans = {
            model::RenderSpan{"s1", "s1", "s1", "a", {time(0), time(1)}, {time(0), time(1)}, true, true, 1, kFit},
            model::RenderSpan{
                "s2", "s2", "s2", "a", {time(3, 2), time(2)}, {time(1), time(3, 2)}, true, true, 1, kFit}};
        plan.overlays = {model::RenderOverlay{
            "p1", "p", "s1", "a", {time(0), time(3, 2)}, {time(0), time(3, 2)}, true, false, 0, picture.transform}};
        plan.texts = {model::RenderText{"t1",
                                        "t",
                                        "s1",
                                        "Hello",
                                        {"H", "e", "l", "l", "o"},
                                        {time(0), time(1)},
                                        {time(0), time(1)},
                                        time(0),
                                        std::nullopt,
                                        80,
                                        0.8,
                                        text.transform,
                                        true}};
        plan.duration = time(3, 2);
        return std::make_shared<const model::Snapshot>(std::move(snapshot));
    }

    static std::shared_ptr<const media::MediaComposition> compose(const model::RenderPlan& plan) {
        auto prepared = media::MediaComposer().prepare(plan, std::nullopt);
        EXPECT_TRUE(prepared) << prepared.error().message;
        return prepared ? *prepared : nullptr;
    }

    // Shows the edit in a view of `size`, its item installed and its first frame painted.
    void install(PreviewView& view, QSize size = {540, 540}) {
        view.resize(size);
        view.show();
        shown = snapshot(*folder / "a.mp4");
        media = compose(shown->plan());
        ASSERT_TRUE(media);
        view.setSnapshot(shown);
        view.setComposition(media);
        view.setPlayer(media->makePlayerItem(0));
        ASSERT_TRUE(wait_until([&] { return !view.isPreparing(); }));
    }

    // Seeks exactly and waits for the frame; whether it arrived.
    static bool seekAndWait(PreviewView& view, double seconds) {
        std::optional<bool> done;
        view.seek(seconds, true, [&](bool finished) { done = finished; });
        return wait_until([&] { return done.has_value(); }) && *done;
    }

    static inline media::testing::TestFolder* folder = nullptr;
    editor::ManualTimers timers;
    editor::SnapshotPtr shown;
    std::shared_ptr<const media::MediaComposition> media;
};

TEST_F(PreviewViewTest, VideoRectangleAndZoom) {
    PreviewView view(timers, AudioOutput::Device::never);
    view.resize(1000, 1000);
    EXPECT_EQ(view.canvasSize(), QSizeF(1080, 1920));  // nothing shown yet
    EXPECT_EQ(view.videoRect(), QRectF(218.75, 0, 562.5, 1000));
    view.setZoom(0.5);
    EXPECT_EQ(view.videoRect(), QRectF(359.375, 250, 281.25, 500));

    int zooms = 0;
    view.onZoom = [&] { ++zooms; };
    struct Case {
        const char* name;
        double magnification, zoom;
        int calls;
    };
    const Case cases[] = {{"grows", 0.5, 0.75, 1},
                          {"stops at 1", 1, 1, 2},
                          {"already at 1", 0.2, 1, 2},
                          {"stops at 0.25", -0.9, 0.25, 3},
                          {"already at 0.25", -0.5, 0.25, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.magnify(c.magnification);
        EXPECT_EQ(view.zoom(), c.zoom);
        EXPECT_EQ(zooms, c.calls);
    }
    // Ctrl with the wheel zooms too; the wheel alone does not.
    QWheelEvent wheel(QPointF(500, 500), QPointF(500, 500), QPoint(), QPoint(0, 600), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_EQ(view.zoom(), 0.375);
}

TEST_F(PreviewViewTest, PreparingShowsAfterAQuarterSecondAndAnEmptyEditShowsTheHint) {
    PreviewView view(timers, AudioOutput::Device::never);
    view.resize(400, 400);
    view.show();
    EXPECT_FALSE(view.emptyLabel()->isHidden());  // nothing shown counts as empty
    view.setPreparing(true);
    EXPECT_TRUE(view.emptyLabel()->isHidden());  // but not while preparing
    timers.advance(std::chrono::milliseconds(249));
    EXPECT_TRUE(view.preparingLabel()->isHidden());
    timers.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(view.preparingLabel()->isHidden());
    EXPECT_TRUE(view.preparingSpinner()->is_spinning());
    view.setPreparing(false);
    EXPECT_TRUE(view.preparingLabel()->isHidden());
    EXPECT_FALSE(view.preparingSpinner()->is_spinning());
    // A preparing that ends within the delay never shows.
    view.setPreparing(true);
    view.setPreparing(false);
    timers.advance(std::chrono::seconds(1));
    EXPECT_TRUE(view.preparingLabel()->isHidden());
}

TEST_F(PreviewViewTest, AfterAnExactSeekTheFrameIsExactlyTheTarget) {
    PreviewView view(timers, AudioOutput::Device::never);
    ASSERT_NO_FATAL_FAILURE(install(view));
    EXPECT_EQ(view.shownFrame(), 0);  // ready for display means the first frame is on screen
    struct Case {
        const char* name;
        double seconds;
        std::int64_t frame;
        int number;
    };
    const Case cases[] = {{"inside a key frame interval", 17 / 30.0, 17, 17},
                          {"back to the first clip's last frame", 29 / 30.0, 29, 29},
                          {"the first frame after the cut", 1.0, 30, 45},
                          {"between two frame starts", 1.4535, 43, 58},
                          {"the start", 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(seekAndWait(view, c.seconds));
        EXPECT_EQ(view.shownFrame(), c.frame);
        EXPECT_EQ(frame_number(view.shownImage()), c.number);
    }
}

TEST_F(PreviewViewTest, PlayingAdvancesFramesInOrderToTheForwardEnd) {
    PreviewView view(timers, AudioOutput::Device::never);
    ASSERT_NO_FATAL_FAILURE(install(view));
    ASSERT_TRUE(seekAndWait(view, 0.5));
    std::vector<std::int64_t> frames;
    std::vector<double> times;
    bool ended = false;
    view.onTime = [&](double seconds) {
        times.push_back(seconds);
        if (view.shownFrame() && (frames.empty() || frames.back() != *view.shownFrame()))
            frames.push_back(*view.shownFrame());
    };
    view.onPlaybackEnd = [&] { ended = true; };
    view.setPlaying(true);
    EXPECT_TRUE(view.audio().isRunning());
    ASSERT_TRUE(wait_until([&] { return ended; }, std::chrono::seconds(20)));
    ASSERT_TRUE(wait_until([&] { return view.shownFrame() == 44; }));
    EXPECT_FALSE(view.isPlaying());
    EXPECT_FALSE(view.audio().isRunning());
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(times.back(), 1.5);
    EXPECT_GE(frames.front(), 15);
    EXPECT_EQ(frame_number(view.shownImage()), 59);
}

TEST_F(PreviewViewTest, AFailedItemIsReportedOnceAfterPreparingEnds) {
    // The source goes away after the composition was prepared: composing its first frame fails.
    const fs::path movie = *folder / "gone.mp4";
    fs::copy_file(*folder / "a.mp4", movie);
    const auto broken = snapshot(movie);
    const auto prepared = compose(broken->plan());
    ASSERT_TRUE(prepared);
    fs::remove(movie);

    PreviewView view(timers, AudioOutput::Device::never);
    view.resize(300, 300);
    std::vector<std::string> failures;
    std::vector<bool> preparingWhenReported;
    view.onItemFailure = [&](const media::MediaRenderError& error) {
        failures.push_back(error.code);
        preparingWhenReported.push_back(view.isPreparing());
    };
    view.setSnapshot(broken);
    view.setComposition(prepared);
    view.setPlayer(prepared->makePlayerItem(0));
    EXPECT_TRUE(view.isPreparing());
    ASSERT_TRUE(wait_until([&] { return !failures.empty(); }));
    // Later seeks and news of the same failed item report nothing more.
    view.seek(1, true);
    QTest::qWait(200);
    EXPECT_EQ(failures, std::vector<std::string>{"missing_source_frame"});
    EXPECT_EQ(preparingWhenReported, std::vector<bool>{false});
}

TEST_F(PreviewViewTest, AnItemThatFailsWhilePlayingIsReportedOnceAndStops) {
    // The second clip comes from its own file, which goes away once the first frame is on screen: playing reaches
    // it after a second, and the item fails there.
    const fs::path late = *folder / "late.mp4";
    fs::copy_file(*folder / "a.mp4", late, fs::copy_options::overwrite_existing);
    auto edited = std::make_shared<model::Snapshot>(*snapshot(*folder / "a.mp4"));
    model::Asset second = media::MediaProbe().probe(late.string(), "b", false, std::nullopt).value().asset;
    second.locator = model::Locator{"external", late.string()};
    edited->project.assets.push_back(second);
    edited->editPlan().assets.push_back(second);
    edited->project.main[1].assetId = edited->editPlan().clips[1].assetId = edited->editPlan().spans[1].assetId = "b";
    const auto prepared = compose(edited->plan());
    ASSERT_TRUE(prepared);

    PreviewView view(timers, AudioOutput::Device::never);
    view.resize(300, 300);
    view.show();
    std::vector<std::string> failures;
    std::vector<bool> playingWhenReported;
    view.onItemFailure = [&](const media::MediaRenderError& error) {
        failures.push_back(error.code);
        playingWhenReported.push_back(view.isPlaying());
    };
    view.setSnapshot(edited);
    view.setComposition(prepared);
    view.setPlayer(prepared->makePlayerItem(0));
    ASSERT_TRUE(wait_until([&] { return !view.isPreparing() && view.shownFrame(); }));
    EXPECT_TRUE(failures.empty());
    fs::remove(late);

    view.setPlaying(true);
    ASSERT_TRUE(wait_until([&] { return !failures.empty(); }, std::chrono::seconds(10)));
    view.seek(1.2, true);
    QTest::qWait(200);
    EXPECT_EQ(failures, std::vector<std::string>{"missing_source_frame"});
    EXPECT_EQ(playingWhenReported, std::vector<bool>{false});
    EXPECT_FALSE(view.isPlaying());
}

TEST_F(PreviewViewTest, GesturesSendLiveStepsThenOneFinalTransformAndThePausedFrameShowsIt) {
    PreviewView view(timers, AudioOutput::Device::never);
    ASSERT_NO_FATAL_FAILURE(install(view));
    ASSERT_TRUE(seekAndWait(view, 1.2));  // the second clip; the text has ended, the picture overlay shows
    view.playhead = 1.2;
    struct Sent {
        Selection selection;
        model::Transform transform;
        bool final;
    };
    std::vector<Sent> sent;
    std::vector<std::optional<Selection>> selected;
    view.onTransform = [&](const Selection& s, const model::Transform& t, bool final) {
        sent.push_back({s, t, final});
        // As the editor does: a live step becomes a preview override of the paused frame.
        if (!final) {
            ASSERT_TRUE(media->setPreviewTransform(s.id, t));
            view.refreshPausedFrame();
        }
    };
    view.onSelect = [&](const std::optional<Selection>& s) { selected.push_back(s); };
    const QRectF video = view.videoRect();
    EXPECT_EQ(video, QRectF(0, 0, 540, 540));

    // A press on the picture overlay (centre 0.75, 0.75) selects it; elsewhere on the video the clip.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(405, 405));
    ASSERT_EQ(selected.size(), 2U);
    EXPECT_EQ(selected[0], Selection::clip("s2"));
    EXPECT_EQ(selected[1], Selection::overlay("p"));
    EXPECT_TRUE(sent.empty());  // clicks send nothing

    // Moving the overlay by 54 points left (a tenth of the frame) and down.
    const QImage before = view.shownImage();
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(405, 405));
    QTest::mouseMove(&view, QPoint(380, 410));
    QTest::mouseMove(&view, QPoint(351, 432));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(351, 432));
    ASSERT_GE(sent.size(), 3U);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return s.final; }), 1);
    EXPECT_TRUE(sent.back().final);
    EXPECT_FALSE(sent[sent.size() - 2].final);
    EXPECT_NEAR(sent.back().transform.x, 0.65, 1e-9);
    EXPECT_NEAR(sent.back().transform.y, 0.8, 1e-9);
    EXPECT_EQ(sent.back().transform.scale, 0.25);
    ASSERT_TRUE(view.live);
    EXPECT_EQ(view.live->transform, sent.back().transform);
    ASSERT_TRUE(wait_until([&] { return test_support::differ(view.shownImage(), before); }));

    // A corner drag resizes by the distance from the centre: at the centre 0.05, never 0.
    sent.clear();
    const std::size_t selections = selected.size();
    const QRectF outline = *view.selectionRect(Selection::overlay("p"));
    QTest::mousePress(&view, Qt::LeftButton, {}, outline.bottomRight().toPoint());
    EXPECT_TRUE(view.drag() && view.drag()->resize);
    QTest::mouseMove(&view, outline.center().toPoint());
    QTest::mouseRelease(&view, Qt::LeftButton, {}, outline.center().toPoint());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().transform.scale, 0.05);
    EXPECT_EQ(selected.size(), selections);  // a handle press keeps the selection silently

    // Escape cancels a gesture and takes its live preview back.
    sent.clear();
    const QRectF moved = *view.selectionRect(Selection::overlay("p"));
    QTest::mousePress(&view, Qt::LeftButton, {}, moved.center().toPoint() + QPoint(0, 1));
    QTest::mouseMove(&view, moved.center().toPoint() + QPoint(30, 1));
    QTest::keyClick(&view, Qt::Key_Escape);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, moved.center().toPoint() + QPoint(30, 1));
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return s.final; }), 0);
    EXPECT_FALSE(view.live);

    // Arrow keys nudge by an output pixel, ten with Shift: a live step, then the final value.
    sent.clear();
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_FALSE(sent[0].final);
    EXPECT_TRUE(sent[1].final);
    EXPECT_NEAR(sent[1].transform.x, 0.75 - 10.0 / 1080, 1e-12);
    // On the caption block only the final value is sent.
    sent.clear();
    view.selection = Selection::captions();
    QTest::keyClick(&view, Qt::Key_Down);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_TRUE(sent[0].final);
    EXPECT_NEAR(sent[0].transform.y, 0.8 + 1.0 / 1080, 1e-12);
}

TEST_F(PreviewViewTest, ScaleLimitsAndHitOrder) {
    PreviewView view(timers, AudioOutput::Device::never);
    ASSERT_NO_FATAL_FAILURE(install(view));
    struct Case {
        const char* name;
        double fontSize, factor, want;
        Selection selection;
    };
    const Case cases[] = {
        {"a clip at most 16", 40, 100, 16, Selection::clip("s1")},
        {"a clip at least 0.05", 40, 0.001, 0.05, Selection::clip("s1")},
        {"captions: the factor stops at 16", 40, 30, 16, Selection::captions()},
        {"captions up to the long edge", 100, 30, 1080.0 / 100, Selection::captions()},
        {"captions down to 16 points", 40, 0.05, 16.0 / 40, Selection::captions()},
        {"small captions never shrink", 12, 0.5, 1, Selection::captions()},
        {"small captions grow", 12, 16, 16, Selection::captions()},
        {"a factor of exactly 1", 12, 1, 1, Selection::captions()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Snapshot changed = *shown;
        changed.project.captionSettings.fontSize = c.fontSize;
        view.setSnapshot(std::make_shared<const model::Snapshot>(changed));
        EXPECT_NEAR(view.clampScale(c.factor, c.selection), c.want, 1e-12);
    }
    // Text overlays first, later before earlier, each kind last to first.
    model::Snapshot more = *shown;
    model::Overlay second = more.project.overlays[0];
    second.id = "t2";
    more.project.overlays.push_back(second);
    view.setSnapshot(std::make_shared<const model::Snapshot>(more));
    std::vector<std::string> order;
    for (const model::Overlay* overlay : view.overlayHitOrder()) order.push_back(overlay->id);
    EXPECT_EQ(order, (std::vector<std::string>{"t2", "t", "p"}));
}

TEST_F(PreviewViewTest, ReturnInTheInlineEditorSendsTheTrimmedTextOnce) {
    PreviewView view(timers, AudioOutput::Device::never);
    ASSERT_NO_FATAL_FAILURE(install(view));
    view.activateWindow();
    std::vector<std::pair<std::string, std::string>> texts;
    view.onText = [&](const std::string& id, const std::string& text) { texts.emplace_back(id, text); };

    // A double click on the text overlay opens the field over it, filled with its wording; no outline meanwhile.
    ASSERT_TRUE(seekAndWait(view, 0.2));
    view.playhead = 0.2;
    const QRectF rect = *view.selectionRect(Selection::overlay("t"));
    QTest::mouseDClick(&view, Qt::LeftButton, {}, rect.center().toPoint());
    ASSERT_NE(view.textEditor().field(), nullptr);
    EXPECT_EQ(view.textEditor().field()->text(), "Hello");
    EXPECT_EQ(view.textEditor().field()->accessibleName(), "Text overlay wording");
    EXPECT_EQ(view.textEditor().field()->geometry(), rect.adjusted(-8, -4, 8, 4).toRect());
    QLineEdit* field = view.textEditor().field();
    field->setText("  Good  morning \n");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view.textEditor().field(), nullptr);
    QApplication::processEvents();
    EXPECT_EQ(texts, (std::vector<std::pair<std::string, std::string>>{{"t", "Good  morning"}}));

    // Only spaces send nothing; Escape sends nothing either.
    struct Case {
        const char* name;
        QString typed;
        Qt::Key key;
    };
    for (const Case& c : {Case{"only spaces", "   ", Qt::Key_Return}, Case{"escape", "Changed", Qt::Key_Escape}}) {
        SCOPED_TRACE(c.name);
        view.beginTextEditing("t", "Hello", rect);
        view.textEditor().field()->setText(c.typed);
        QTest::keyClick(view.textEditor().field(), c.key);
        QApplication::processEvents();
        EXPECT_EQ(view.textEditor().field(), nullptr);
        EXPECT_EQ(texts.size(), 1U);
    }
    // The font follows the outline's height: 16 points at least, 28 at most.
    for (const auto& [height, font] : {std::pair{20.0, 16}, {40.0, 20}, {100.0, 28}}) {
        view.beginTextEditing("t", "Hello", QRectF(10, 10, 200, height));
        ASSERT_NE(view.textEditor().field(), nullptr);
        EXPECT_EQ(view.textEditor().field()->font().pixelSize(), font) << height;
    }
    view.finishText();
}

TEST_F(PreviewViewTest, TheSoundHandedToTheOutputIsTheMixAtTheGain) {
    const auto prepared = compose(snapshot(*folder / "a.mp4")->plan());
    ASSERT_TRUE(prepared);
    media::CompositionAudioReader reference(prepared->asset(), prepared->audioMix());
    const auto mix = reference.read(40'000, 16'000).value();

    PreviewView view(timers, AudioOutput::Device::never);
    view.setPlayer(prepared->makePlayerItem(6));
    ASSERT_TRUE(seekAndWait(view, 40'000.0 / 48'000));
    view.setPlaying(true);
    // Read as the output reads: whole frames of 32-bit floats, as they come.
    std::vector<float> handed;
    QIODevice& feed = view.audio().feed();
    ASSERT_TRUE(wait_until([&] {
        // Without a device the clock runs by the wall: a test starved of the processor may see the edit end
        // before it has read enough. Play on from the first frame not yet read, as a user pressing play would.
        if (!view.isPlaying()) {
            if (!seekAndWait(view, double(40'000 + handed.size() / 2) / 48'000)) return false;
            view.setPlaying(true);
        }
        const QByteArray bytes = feed.read(8 * 1024);
        const auto* floats = reinterpret_cast<const float*>(bytes.constData());
        handed.insert(handed.end(), floats, floats + bytes.size() / 4);
        return handed.size() >= mix.size();
    }));
    view.setPlaying(false);
    const float factor = std::pow(10.0F, 6.0F / 20.0F);
    double largest = 0;
    for (std::size_t i = 0; i < mix.size(); ++i) {
        ASSERT_NEAR(handed[i], mix[i] * factor, 1e-5) << i;
        largest = std::max(largest, double(std::abs(mix[i])));
    }
    EXPECT_GT(largest, 0.05);
    // The clock ran while the sound played and stands still once it stopped.
    const std::int64_t stopped = view.audio().clock();
    EXPECT_GT(stopped, 0);
    QTest::qWait(30);
    EXPECT_EQ(view.audio().clock(), stopped);
}

TEST_F(PreviewViewTest, ARealOutputDevicePlaysAndItsClockMoves) {
    if (QMediaDevices::defaultAudioOutput().isNull()) GTEST_SKIP() << "no audio output device on this machine";
    PreviewView view(timers, AudioOutput::Device::whenPresent);
    ASSERT_NO_FATAL_FAILURE(install(view));
    ASSERT_TRUE(view.audio().hasDevice());
    const std::int64_t before = view.audio().clock();
    view.setPlaying(true);
    ASSERT_TRUE(wait_until([&] { return view.audio().clock() - before > 200'000'000; }, std::chrono::seconds(10)));
    view.setPlaying(false);
    EXPECT_GT(view.player().currentTime().seconds(), 0.1);
}

TEST_F(PreviewViewTest, ScreenshotsOfTheOutlineAndHandles) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QPalette original = QApplication::palette();
        if (dark) QApplication::setPalette(dark_desktop_palette());
        {
            PreviewView view(timers, AudioOutput::Device::never);
            ASSERT_NO_FATAL_FAILURE(install(view, {720, 480}));
            ASSERT_TRUE(seekAndWait(view, 0.4));
            view.playhead = 0.4;
            view.selection = Selection::overlay("p");
            view.updateOutline();
            const QImage image = test_support::keep_screenshot(view, dark ? "tessary-preview-dark" : "tessary-preview");
            // Letterboxed video with its frame, and the accent outline with its handles along its top edge.
            EXPECT_GT(test_support::distinct_colours(image), 8);
            const QRectF outline = *view.selectionRect(Selection::overlay("p"));
            const QColor accent = ui::EditorColors::accent().resolve(&view);
            int accented = 0;
            for (int x = int(outline.left()); x <= int(outline.right()); ++x) {
                const QColor pixel = image.pixelColor(x, int(std::lround(outline.top())));
                if (std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) +
                        std::abs(pixel.blue() - accent.blue()) <
                    60)
                    ++accented;
            }
            EXPECT_GT(accented, outline.width() / 2);
        }
        QApplication::setPalette(original);
    }
}

}  // namespace
}  // namespace tessary::app
