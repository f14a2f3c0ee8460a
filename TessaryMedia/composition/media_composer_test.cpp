// Preparation and composition end to end, on tiny movies made by ffmpeg and sox: every source frame carries its
// number as eight black/white blocks across its top, so each composed frame tells which source frame it shows.
#include "TessaryMedia/composition/media_composer.hpp"

#include "TessaryMedia/composition/composition_reader.hpp"
#include "TessaryMedia/composition/planar_converter.hpp"

#include "TessaryMedia/composition/testing/gui_environment.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryMedia/testing/test_time.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace tessary::media {
namespace {

using testing::TestFolder;

using testing::range;
using testing::time;
// Centred at scale 1 and fitted whole into the frame, with bars where the shapes differ. The last
// two fields, a sphere view and a followed subject, stay unset, so a test that needs either must
// set it itself.
model::Transform fit() { return model::Transform{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt}; }

// The frame number a 64×48 numbered source shows when fitted into a 1920×1080 frame: the source covers x 240 ..
// 1680, y 0 .. 1080, and its top eighth holds bit i in block i.
int wide_frame_number(const QImage& image) {
    // The fit scales 64×48 by 1080 / 48 = 22.5 to 1440×1080, so each block is 180 pixels wide and
    // 135 high. Sampling block middles keeps clear of edges blurred by scaling: bit 0 is read at x
    // = 330, bit 7 at x = 1590. Blocks 1 and 3 white give 2 + 8 = 10. The reading holds only for
    // this source shape in a 1920×1080 frame.
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int x = 240 + int((bit + 0.5) * 1440 / 8);
        if (qGray(image.pixel(x, 60)) > 128) number |= 1 << bit;
    }
    return number;
}

// The 16-bit stereo samples of a WAV file as floats, interleaved.
std::vector<float> wav_samples(const std::filesystem::path& path) {
    const std::string bytes = testing::read_file(path);
    // Skips the 12-byte RIFF/WAVE header, then walks the chunks, each a 4-byte name and a 4-byte
    // size before its content. The walk is needed because other chunks may stand before "data". A
    // file without a "data" chunk gives an empty vector.
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            std::vector<float> out(size / 2);
            for (std::size_t i = 0; i < out.size(); ++i) {
                std::int16_t sample = 0;
                std::memcpy(&sample, bytes.data() + at + 8 + 2 * i, 2);
                // Dividing by a power of two is exact in a float (16384 becomes 0.5), which lets
                // the audio test compare samples for equality instead of within a tolerance.
                out[i] = float(sample) / 32768.0f;
            }
            return out;
        }
        at += 8 + size;
    }
    return {};
}

// The source media are made once for the whole suite and shared through a static folder, so a test
// must not change them: those that replace, grow or damage a source work in a TestFolder of their
// own. The static helpers give plans that prepare without error, and the tests then alter the part
// they are about.
class Composition : public ::testing::Test {
protected:
    // The application object comes first because laying out captions needs it. An ASSERT that
    // fails here only returns from this function, so later files would then be absent from the
    // folder.
    static void SetUpTestSuite() {
        (void)testing::gui_application();
        folder = new TestFolder();
        const auto wav = *folder / "tone.wav";
        ASSERT_TRUE(testing::run_tool({"sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth",
                                       "4", "sine", "440", "sine", "660", "vol", "0.5"}));
        // The tone goes in as uncompressed 16-bit PCM, so the movie's samples equal those of
        // tone.wav and the mix can be checked against that file. A lossy codec would break that
        // comparison.
        ASSERT_TRUE(testing::make_movie(*folder / "a.mov", "64x48", 4, {},
                                        {"-i", wav.string(), "-map", "0:v", "-map", "1:a", "-c:a", "pcm_s16le"}));
        ASSERT_TRUE(testing::make_movie(*folder / "b.mov", "64x48", 2));
        ASSERT_TRUE(testing::make_still(*folder / "still.png", "64x48"));
    }
    static void TearDownTestSuite() { delete folder; }

    // Probing the real file fills in the properties that preparation later compares with the
    // source. The locator carries the path under the folder, so callers can pass no project
    // directory.
    static model::Asset asset(const std::string& id, const std::string& file) {
        auto probed = MediaProbe().probe((*folder / file).string(), id, false, std::nullopt).value();
        model::Asset asset = probed.asset;
        asset.locator = model::Locator{"external", (*folder / file).string()};
        return asset;
    }

    // A plan of the first half second of one made movie, as asset `id`.
    static model::RenderPlan halfSecondOf(const std::filesystem::path& movie, const std::string& id,
                                          model::OutputPreset preset = model::OutputPreset::landscape) {
        model::RenderPlan plan;
        plan.output = model::output(preset);
        auto probed = MediaProbe().probe(movie.string(), id, false, std::nullopt);
        // A movie that cannot be probed gives a plan without assets instead of stopping here.
        // Callers therefore assert that there is one asset before they use the plan.
        if (!probed) return plan;
        plan.assets = {probed->asset};
        plan.assets[0].locator = model::Locator{"external", movie.string()};
        plan.spans = {span("s1", id, range(time(0, 1), time(1, 2)), range(time(0, 1), time(1, 2)))};
        plan.duration = time(1, 2);
        return plan;
    }

    // One id serves for all three id fields, so tests address a span by the same string
    // everywhere. `source` and `timeline` must have the same length, as in the plans built here;
    // only volume has a default.
    static model::RenderSpan span(const std::string& id, const std::string& assetId, model::TimeRange source,
                                  model::TimeRange timeline, double volume = 1) {
        return model::RenderSpan{id, id, id, assetId, source, timeline, true, true, volume, fit()};
    }

    // a: 0-1 s, then 2-2.5 s (a cut), then 3.6-4.4 s (its last 0.4 s past the source's end).
    static model::RenderPlan cutPlan() {
        // The spans lie end to end on the timeline, 0-1, 1-1.5 and 1.5-2.3 s, and the duration
        // equals the last end. Several failure cases work by breaking just one of these relations.
        // At 30 fps the plan has 2.3 × 30 = 69 frames, and at 48 kHz it has 110400 samples.
        model::RenderPlan plan;
        plan.output = model::output(model::OutputPreset::landscape);
        plan.assets = {asset("a", "a.mov")};
        plan.spans = {span("s1", "a", range(time(0, 1), time(1, 1)), range(time(0, 1), time(1, 1)), 0.5),
                      span("s2", "a", range(time(2, 1), time(5, 2)), range(time(1, 1), time(3, 2)), 0.5),
                      span("s3", "a", range(time(18, 5), time(22, 5)), range(time(3, 2), time(23, 10)), 0.5)};
        plan.duration = time(23, 10);
        return plan;
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite, so it is valid only while the
    // suite's tests run.
    static inline TestFolder* folder = nullptr;
};

TEST_F(Composition, EveryFrameShowsTheSourceFrameOfTheMapping) {
    MediaSourceIdentityCache cache;
    auto composition = MediaComposer(cache).prepare(cutPlan(), std::nullopt).value();
    EXPECT_EQ(composition->timing().videoFrameCount, 69);
    // The reader's range is a start and a duration, unlike range(), which takes a start and an
    // end. The two agree here only because the start is zero.
    CompositionVideoReader reader(composition->asset(), composition->videoComposition(), {{0, 1}, {23, 10}});
    ASSERT_TRUE(reader.startReading());
    for (int n = 0; n < 69; ++n) {
        SCOPED_TRACE(n);
        auto frame = reader.copyNextFrame();
        ASSERT_TRUE(frame) << frame.error().message;
        ASSERT_TRUE(*frame);
        // Largest source pts at or before the mapped time, at 25 frames per second.
        int expected = 0;
        // Integer division rounds down to the source frame already showing. Frame 29 shows source
        // 24, frame 30 jumps over the cut to 50, and frame 45 starts at 90. Frame 57 would map to
        // 90 + 10 = 100, but the 4-second source has only frames 0 to 99, so the minimum holds it
        // at 99.
        if (n < 30)
            expected = n * 25 / 30;
        else if (n < 45)
            expected = 50 + (n - 30) * 25 / 30;
        else
            expected = std::min(90 + (n - 45) * 25 / 30, 99);  // the tail holds the last frame
        EXPECT_EQ(wide_frame_number((*frame)->image), expected);
    }
    // The end is a successful result holding no frame, which keeps it apart from a failed read.
    // Callers must test the result first and its content second.
    auto end = reader.copyNextFrame();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

// Composed pictures reuse their memory: a frame whose picture leaves bars must show them black, never what an
// earlier full-frame picture left in that memory.
TEST_F(Composition, BarsStayBlackAfterFullFramePictures) {
    model::RenderPlan plan;
    plan.output = model::output(model::OutputPreset::landscape);
    plan.assets = {asset("a", "a.mov")};
    plan.spans = {span("s1", "a", range(time(0, 1), time(1, 1)), range(time(0, 1), time(1, 1))),
                  span("s2", "a", range(time(1, 1), time(2, 1)), range(time(1, 1), time(2, 1)))};
    // Filling scales the 64×48 source by 1920 / 64 = 30 to 1920×1440 and crops it to the frame's
    // height, so the picture reaches every edge.
    plan.spans[0].transform = model::Transform{0.5, 0.5, 1, "fill", std::nullopt, std::nullopt};
    // Half of the fitted 1440×1080 is 720×540, centred at x 600 to 1320 and y 270 to 810; the rest
    // of the frame is bars.
    plan.spans[1].transform = model::Transform{0.5, 0.5, 0.5, "fit", std::nullopt, std::nullopt};
    plan.duration = time(2, 1);
    MediaSourceIdentityCache cache;
    auto composition = MediaComposer(cache).prepare(plan, std::nullopt).value();
    CompositionVideoReader reader(composition->asset(), composition->videoComposition(), {{0, 1}, {2, 1}});
    ASSERT_TRUE(reader.startReading());
    int filled = 0;
    for (int n = 0; n < 30; ++n) {
        SCOPED_TRACE(n);
        auto frame = reader.copyNextFrame();
        ASSERT_TRUE(frame) << frame.error().message;
        ASSERT_TRUE(*frame);
        const QImage& image = (*frame)->image;
        // Corners, the side bars and the bands above and below the half-size picture.
        for (const QPoint at : {QPoint(0, 0), QPoint(1919, 1079), QPoint(100, 540), QPoint(1800, 540), QPoint(960, 50),
                                QPoint(960, 1030)}) {
            const bool bar = image.pixel(at) == qRgb(0, 0, 0);
            if (n < 30) {
                filled += bar ? 0 : 1;
            } else {
                EXPECT_TRUE(bar) << at.x() << "," << at.y() << " " << std::hex << image.pixel(at);
            }
        }
    }
    EXPECT_GT(filled, 0);  // the full-frame pictures did write there
}

TEST_F(Composition, AudioLandsOnTheSampleGridAndMixesByVolume) {
    MediaSourceIdentityCache cache;
    auto composition = MediaComposer(cache).prepare(cutPlan(), std::nullopt).value();
    const auto& placements = composition->audioPlacements();
    ASSERT_EQ(placements.size(), 3u);
    // The second clip's source, 2 to 2.5 s, is expressed in samples at 48 kHz: 2 × 48000 = 96000
    // and 2.5 × 48000 = 120000.
    EXPECT_EQ(placements[1].source, range(time(96000, 48000), time(120000, 48000)));
    EXPECT_EQ(placements[1].timeline, range(time(1, 1), time(3, 2)));
    // The third clip's audio stops where the source's does: 0.4 s in, not at the clip's end.
    EXPECT_EQ(placements[2].timeline, range(time(3, 2), time(19, 10)));
    // The clip asks for 3.6 to 4.4 s, but the sound ends at 4 s, so both ranges shrink to 0.4 s
    // together. Shortening just one of them would stretch or shift the sound.
    EXPECT_EQ(placements[2].source, range(time(18, 5), time(4, 1)));
    ASSERT_TRUE(composition->audioIdentity());
    // The identity begins with the length of the whole mix in samples, 2.3 × 48000 = 110400, and
    // not with the shorter stretch that has sound.
    EXPECT_EQ(composition->audioIdentity()->substr(0, 8), "110400|a");

    const auto source = wav_samples(*folder / "tone.wav");
    CompositionAudioReader audio(composition->asset(), composition->audioMix());
    auto mixed = audio.read(47000, 2000).value();  // across the cut at 1 s
    for (std::int64_t i = 0; i < 2000; ++i) {
        const std::int64_t at = 47000 + i;
        // Maps a mix position to its place in the tone. Up to 47999 they are the same; position
        // 48000 is the start of the second clip and reads source sample 96000. The match must be
        // exact on both sides, so a fade or an offset of one sample at the cut would fail.
        const std::int64_t from = at < 48000 ? at : at - 48000 + 96000;
        for (int channel = 0; channel < 2; ++channel)
            ASSERT_EQ(mixed[std::size_t(i) * 2 + channel], 0.5f * source[std::size_t(from) * 2 + channel]) << at;
    }
    // Sample 93000 is 1.9375 s: after the sound ends at 1.9 s (sample 91200) but still inside the
    // third clip, which runs to 2.3 s. The read must succeed there and give zeros instead of an
    // error.
    auto tail = audio.read(93000, 200).value();  // past the source's end: silence
    EXPECT_EQ(tail[0], 0.0f);
}

TEST_F(Composition, CaptionsAndStillOverlays) {
    MediaSourceIdentityCache cache;
    auto plan = cutPlan();
    plan.assets.push_back(asset("still", "still.png"));
    // The overlay takes the still's first half second and shows it from 0.5 to 1 s on the
    // timeline, centred at 10% of the width and height.
    plan.overlays = {model::RenderOverlay{"o1", "o1", "s1", "still", range(time(0, 1), time(1, 2)),
                                          range(time(1, 2), time(1, 1)), true, false, 1,
                                          model::Transform{0.1, 0.1, 0.1, "fit", std::nullopt, std::nullopt}}};
    plan.captions = {model::CaptionCue{"c1", {}, "Hello", range(time(0, 1), time(1, 1)), 0.5, 0.85, 60, 0.8}};
    auto composition = MediaComposer(cache).prepare(plan, std::nullopt).value();
    ASSERT_EQ(composition->captionGeometry().size(), 1u);
    const auto box = composition->captionGeometry().front();
    // Looks for full white inside the caption's box. The source's own white blocks end at y = 135,
    // far above a caption placed at 85% of the height, so a hit there comes from the caption's
    // text.
    const auto whiteInBox = [&](const QImage& image) {
        for (int y = int(box.y); y < int(box.y + box.height); ++y)
            for (int x = int(box.x); x < int(box.x + box.width); ++x)
                if (qRed(image.pixel(x, y)) == 255 && qGreen(image.pixel(x, y)) == 255) return true;
        return false;
    };
    auto early = composition->frame(time(1, 10)).value();
    EXPECT_TRUE(whiteInBox(early.image));
    // 1.2 s is after the cue's end at 1 s, so the same box must hold no white any more.
    auto late = composition->frame(time(6, 5)).value();
    EXPECT_FALSE(whiteInBox(late.image));
    // The still shows at its place (centre 10% in from the top left) from 0.5 s on.
    EXPECT_EQ(qGray(composition->frame(time(1, 10)).value().image.pixel(192, 108)), 0);
    // The pixel (192, 108) is 10% of 1920 and 1080. It lies left of x = 240, where the fitted main
    // picture begins, so it is black bar until the overlay covers it and any brightness there must
    // come from the still.
    EXPECT_GT(qGray(composition->frame(time(3, 5)).value().image.pixel(192, 108)), 60);
}

TEST_F(Composition, StillsOnlyComposeOnAClock) {
    MediaSourceIdentityCache cache;
    model::RenderPlan plan;
    plan.output = model::output(model::OutputPreset::portrait);
    plan.assets = {asset("still", "still.png")};
    // A plan with no movie in it has no source frames to set the pace, yet a frame at any time
    // inside the plan must still compose. The still is given a source range of one second like a
    // movie would be.
    plan.spans = {span("s1", "still", range(time(0, 1), time(1, 1)), range(time(0, 1), time(1, 1)))};
    plan.duration = time(1, 1);
    auto composition = MediaComposer(cache).prepare(plan, std::nullopt).value();
    auto frame = composition->frame(time(1, 2));
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_EQ(frame->image.width(), 1080);
    EXPECT_GT(qGray(frame->image.pixel(540, 960)), 60);
}

TEST_F(Composition, PreparationFailures) {
    MediaSourceIdentityCache cache;
    // One composer and one cache serve all the cases, so a failed preparation must leave nothing
    // behind that changes the outcome of the next.
    MediaComposer composer(cache);
    struct Case {
        const char* name;
        model::RenderPlan plan;
        const char* code;
        std::optional<std::string> assetID;
    };
    auto wrongOutput = cutPlan();
    wrongOutput.output.fps = 25;
    auto duplicate = cutPlan();
    duplicate.assets.push_back(duplicate.assets.front());
    auto missingFiles = cutPlan();
    // Both assets are probed while their files exist and only then pointed at names that do not,
    // so their properties are right and the missing file is the only thing wrong with them.
    missingFiles.assets = {asset("a", "a.mov"), asset("b", "b.mov")};
    missingFiles.assets[0].locator.path = (*folder / "gone-a.mov").string();
    missingFiles.assets[1].locator.path = (*folder / "gone-b.mov").string();
    // The clip's source range, 3.6 to 4.4 s, also lies beyond the two seconds of "b". The expected
    // error shows that missing files are reported ahead of that.
    missingFiles.spans.back().assetId = "b";
    auto changed = cutPlan();
    // The probe found a width of 64, so the file itself is intact but no longer matches what the
    // plan says about it.
    changed.assets.front().width = 65;
    auto gap = cutPlan();
    // The second clip now runs from 1.1 to 1.6 s, leaving 0.1 s uncovered after the first clip
    // ends at 1 s. Its length stays at 0.5 s, so only its position is wrong.
    gap.spans[1].timeline = range(time(11, 10), time(8, 5));
    auto unknown = cutPlan();
    unknown.spans[1].assetId = "nobody";
    auto shortPlan = cutPlan();
    // The plan claims 2.5 s while its last clip ends at 2.3 s.
    shortPlan.duration = time(5, 2);
    auto loud = cutPlan();
    loud.spans[0].volume = 1.5;
    const Case cases[] = {
        {"25 fps output", wrongOutput, "unsupported_output", std::nullopt},
        {"duplicate asset", duplicate, "duplicate_asset", std::nullopt},
        {"first missing file in id order", missingFiles, "file_unavailable", "a"},
        {"changed properties", changed, "changed_source", "a"},
        {"gap in the main sequence", gap, "invalid_main_sequence", std::nullopt},
        {"unknown asset", unknown, "missing_asset", std::nullopt},
        {"duration differs", shortPlan, "invalid_duration", std::nullopt},
        {"volume above one", loud, "invalid_volume", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto composition = composer.prepare(c.plan, std::nullopt);
        ASSERT_FALSE(composition);
        EXPECT_EQ(composition.error().code, c.code) << composition.error().message;
        // An empty optional equals only another empty one, so the cases without an id also check
        // that the error names no asset.
        EXPECT_EQ(composition.error().assetID, c.assetID);
    }
}

TEST_F(Composition, SourcesAreHashedOnceAndRecheckedOnEveryFrame) {
    MediaSourceIdentityCache cache;
    // The test overwrites its source later, which must not reach the shared b.mov that other tests
    // use.
    TestFolder own;
    std::filesystem::copy_file(*folder / "b.mov", own / "b.mov");
    model::RenderPlan plan;
    plan.output = model::output(model::OutputPreset::landscape);
    auto b = asset("b", "b.mov");
    // The asset was probed from the shared file but now points to the copy. Preparation accepts it
    // because the content is the same, whatever its path.
    b.locator.path = (own / "b.mov").string();
    plan.assets = {b};
    plan.spans = {span("s1", "b", range(time(0, 1), time(1, 1)), range(time(0, 1), time(1, 1)))};
    plan.duration = time(1, 1);
    auto first = MediaComposer(cache).prepare(plan, std::nullopt).value();
    auto second = MediaComposer(cache).prepare(plan, std::nullopt).value();
    // Two preparations with the same cache, each with its own final check of the sources, cost a
    // single hash between them.
    EXPECT_EQ(cache.hashesComputed(), 1u);
    EXPECT_TRUE(second->readsFrom(own / "b.mov"));
    // A different spelling of the same path must still be recognised, while an identical copy
    // elsewhere must not: the question is which file is read, not what it contains.
    EXPECT_TRUE(second->readsFrom(own / "." / "b.mov"));
    EXPECT_FALSE(second->readsFrom(*folder / "b.mov"));  // a copy

    // The end of the plan is outside it: with a duration of 1 s the last frame is at 29/30. Times
    // before zero are refused as well.
    EXPECT_EQ(second->frame(time(1, 1)).error().message, "The requested frame is outside the project.");
    EXPECT_EQ(second->frame(time(-1, 30)).error().code, "frame_out_of_range");
    // The denominator is 2^31, one more than a signed 32-bit integer can hold, so the time is
    // refused for its precision although it lies inside the plan.
    EXPECT_EQ(second->frame(time(1, 2147483648)).error().code, "native_time_precision");
    EXPECT_TRUE(second->frame(time(29, 30)));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(second->frame(time(1, 2), stop.get_token()).error().code, "cancelled");

    // The file replaced: every frame read now fails until it is relinked.
    std::filesystem::copy_file(*folder / "a.mov", own / "b.mov", std::filesystem::copy_options::overwrite_existing);
    // The composition was prepared while the file was still right, so the error can come only from
    // a check made at the time of the frame read.
    auto replaced = second->frame(time(1, 2));
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().code, "changed_source");
    EXPECT_EQ(replaced.error().assetID, "b");
}

TEST_F(Composition, ASourceChangedBeforeTheFinalCheckFailsPreparation) {
    TestFolder own;
    std::filesystem::copy_file(*folder / "a.mov", own / "a.mov");
    std::filesystem::copy_file(*folder / "b.mov", own / "b.mov");
    // While "b" is hashed, "a" (opened and verified already) grows by a byte.
    bool touched = false;
    // The cache calls this with the path of a file it hashes. The flag limits the change to one
    // byte and later proves that the hook ran at all.
    MediaSourceIdentityCache cache([&](const std::filesystem::path& path) {
        if (touched || path.filename() != "b.mov") return;
        touched = true;
        // The stream is a temporary, closed at the end of this statement, so the extra byte is
        // written before the hashing of "b" goes on.
        std::ofstream(own / "a.mov", std::ios::app | std::ios::binary) << '\0';
    });
    auto plan = cutPlan();
    plan.assets = {asset("a", "a.mov"), asset("b", "b.mov")};
    plan.assets[0].locator.path = (own / "a.mov").string();
    plan.assets[1].locator.path = (own / "b.mov").string();
    plan.spans.back().assetId = "b";
    // "b" lasts only 2 s, so the clip's old range from 3.6 s would be invalid by itself. The new
    // one keeps the length of 0.8 s that its timeline range needs, leaving the grown file as the
    // only reason to fail.
    plan.spans.back().source = range(time(0, 1), time(4, 5));
    auto composition = MediaComposer(cache).prepare(plan, std::nullopt);
    ASSERT_TRUE(touched);
    ASSERT_FALSE(composition);
    EXPECT_EQ(composition.error().code, "changed_source");
    EXPECT_EQ(composition.error().assetID, "a");
}

TEST_F(Composition, AFrameThatCannotBeDecodedFailsAnywhereInItsLayer) {
    MediaSourceIdentityCache cache;
    auto composition = MediaComposer(cache).prepare(cutPlan(), std::nullopt).value();
    // The same composition reading a damaged copy of its source.
    TestFolder own;
    const std::string bytes = testing::read_file(*folder / "a.mov");
    auto damaged = own.write("a.mov", std::string(bytes.size(), '\0'));
    // Works on a copy so that the prepared composition keeps its own source. The reader is used
    // directly because composition->frame() checks the source first and would report a changed
    // file before anything is decoded.
    auto media = std::make_shared<CompositionMedia>(*composition->asset());
    media->sources.at("a").url = damaged;
    // Tries the first frame of the first clip and one in its middle, since a missing picture must
    // be an error in both places and not a black or repeated frame.
    for (auto at : {NativeTime{0, 1}, NativeTime{1, 2}}) {
        SCOPED_TRACE(at.seconds());
        CompositionVideoReader reader(media, composition->videoComposition(), {at, {1, 30}});
        // Starting succeeds even on the damaged file; the failure arrives with the first frame.
        ASSERT_TRUE(reader.startReading());
        auto frame = reader.copyNextFrame();
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error().code, "missing_source_frame");
        EXPECT_NE(frame.error().message.find("\u201c"), std::string::npos);
    }
}

TEST_F(Composition, CancelledReadsNeitherHangNorDeliver) {
    MediaSourceIdentityCache cache;
    auto composition = MediaComposer(cache).prepare(cutPlan(), std::nullopt).value();
    // Stops at every moment of a read: before, while decoding or composing, just after the frame came.
    for (int delay = 0; delay < 12; ++delay) {
        SCOPED_TRACE(delay);
        std::stop_source stop;
        // The thread holds a reference to `stop`, which must therefore be declared before it and
        // outlive it.
        std::jthread canceller([&stop, delay] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay * 3));
            stop.request_stop();
        });
        // The stop comes 0 to 33 ms after the thread starts, in steps of 3 ms, and each round
        // reads a different frame, 0 to 11.
        auto frame = CompositionFrameRead::read(composition->asset(), composition->previewVideoComposition(),
                                                {{delay, 30}, {1, 30}}, stop.get_token());
        canceller.join();
        // Which side wins is a matter of timing, so a delivered frame is accepted too. If the read
        // fails, however, the only permitted reason is the cancellation, and a read that never
        // returned would hang the test here.
        if (!frame) {
            EXPECT_EQ(frame.error().code, "cancelled");
        }
    }
}

TEST_F(Composition, CancelAllFinishesEveryQueuedRequestOnce) {
    SDRCompositor compositor;
    auto instruction = std::make_shared<MediaInstruction>();
    instruction->timeRange = {{0, 1}, {1, 1}};
    // Both workers are held in the finish of the frame each rendered, so the other six are surely still queued when
    // the cancel comes; the first cancelled one lets the workers go.
    constexpr int kWorkers = 2;
    std::mutex mutex;
    std::condition_variable_any changed;
    int held = 0;
    bool released = false;
    std::atomic<int> finished{0}, cancelledCount{0};
    for (int i = 0; i < 8; ++i) {
        CompositionRequest request;
        request.compositionTime = {0, 1};
        request.instruction = instruction;
        request.renderWidth = 1920;
        request.renderHeight = 1080;
        // Called once per request, with a frame or an error. A rendered frame counts as held and
        // blocks its worker in the wait, which gives up the mutex so that the other worker can
        // enter. The first cancelled request sets `released` before it waits, so it passes
        // straight through and wakes both workers.
        request.finish = [&](MediaResult<ComposedFrame> frame) {
            ++finished;
            std::unique_lock lock(mutex);
            if (!frame && frame.error().code == "cancelled") {
                ++cancelledCount;
                released = true;
            } else {
                ++held;
            }
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        };
        compositor.startVideoCompositionRequest(std::move(request));
    }
    {
        std::unique_lock lock(mutex);
        // Cancelling before both workers are held could catch a request that was not yet taken up,
        // and the counts below would vary from run to run.
        changed.wait(lock, [&] { return held == kWorkers; });
    }
    compositor.cancelAllPendingVideoCompositionRequests();
    // Nothing waits between the cancel and this check, so all the finishes must have been called
    // by the time the cancel returns: two with frames and six cancelled.
    EXPECT_EQ(finished.load(), 8);
    EXPECT_EQ(cancelledCount.load(), 8 - kWorkers);
}

TEST_F(Composition, PreviewOverridesMoveCaptionsInThePreviewOnly) {
    MediaSourceIdentityCache cache;
    auto plan = cutPlan();
    plan.captions = {model::CaptionCue{"c1", {}, "Hello", range(time(0, 1), time(1, 1)), 0.5, 0.85, 60, 0.8}};
    auto composition = MediaComposer(cache).prepare(plan, std::nullopt).value();
    const auto box = composition->captionGeometry().front();
    const QPoint inBox(int(box.x + box.width / 2), int(box.y + box.height / 2));
    // Counts bright pixels in a window of 120×40 around a point. Both places tested lie below the
    // source's white blocks, which end at y = 135, so only caption text is counted.
    const auto ink = [&](const QImage& image, QPoint around) {
        int bright = 0;
        for (int y = around.y() - 20; y < around.y() + 20; ++y)
            for (int x = around.x() - 60; x < around.x() + 60; ++x) bright += qGray(image.pixel(x, y)) > 200;
        return bright;
    };
    ASSERT_GT(ink(composition->frame(time(1, 2)).value().image, inBox), 0);
    ASSERT_TRUE(composition->setPreviewCaption(0.5, 0.2, 1));
    // A refused value must leave the earlier override in force, which the next frame shows: the
    // text is still at the new place.
    EXPECT_FALSE(composition->setPreviewCaption(0.5, 0.2, 0));  // refused, the override stays
    const QImage moved = composition->frame(time(1, 2)).value().image;
    EXPECT_EQ(ink(moved, inBox), 0);
    // The override's position is a fraction of the frame: 0.5 × 1920 = 960 and 0.2 × 1080 = 216.
    EXPECT_GT(ink(moved, QPoint(960, 216)), 0);
    // Export's instructions never carry the overrides.
    CompositionVideoReader exportReader(composition->asset(), composition->videoComposition(), {{15, 30}, {1, 30}});
    // Reads the same moment, 0.5 s, through the export composition while the override is still
    // set, so the caption must be found at its planned place.
    ASSERT_TRUE(exportReader.startReading());
    EXPECT_GT(ink((*exportReader.copyNextFrame().value()).image, inBox), 0);
    composition->clearPreviewOverrides();
    EXPECT_GT(ink(composition->frame(time(1, 2)).value().image, inBox), 0);

    // Player items: the mix at a gain, and only for items of this composition.
    auto item = composition->makePlayerItem(-6);
    ASSERT_EQ(item.audioMix.size(), 1u);
    // The gain is in decibels: -6 dB is a factor of 10^(-6/20) = 0.501187, multiplied onto the
    // clips' volume of 0.5. The clips share that volume and give a single mix entry.
    EXPECT_NEAR(item.audioMix[0].volume, 0.5f * 0.501187f, 1e-5);
    // A gain that is not a number leaves the mix at its planned volumes instead of spreading into
    // them.
    EXPECT_EQ(composition->makePlayerItem(std::nan("")).audioMix, composition->audioMix());
    // This item comes from a second composition of the same plan. Equal content is not enough: the
    // gain is refused and the item's volume stays at 0.5.
    auto other = MediaComposer(cache).prepare(plan, std::nullopt).value()->makePlayerItem(0);
    EXPECT_FALSE(composition->applyPlaybackGain(-6, other));
    EXPECT_EQ(other.audioMix[0].volume, 0.5f);
    EXPECT_FALSE(composition->refreshPausedFrame(other));
    EXPECT_TRUE(composition->refreshPausedFrame(item));
}

TEST_F(Composition, HdrClipsComposeToBt709Frames) {
    for (const char* transfer : {"smpte2084", "arib-std-b67"}) {
        SCOPED_TRACE(transfer);
        TestFolder own;
        // Ten-bit HEVC tagged BT.2020, once with the PQ and once with the HLG transfer curve, so
        // both common HDR curves go through the conversion.
        ASSERT_TRUE(testing::make_movie(
            own / "hdr.mov", "64x48", 1,
            {"-c:v", "libx265", "-tag:v", "hvc1", "-x265-params", "log-level=none", "-pix_fmt", "yuv420p10le",
             "-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc"}));
        const auto plan = halfSecondOf(own / "hdr.mov", "hdr");
        ASSERT_EQ(plan.assets.size(), 1u);
        MediaSourceIdentityCache cache;
        auto composition = MediaComposer(cache).prepare(plan, std::nullopt).value();
        auto frame = composition->frame(time(2, 5));
        ASSERT_TRUE(frame) << frame.error().message;
        // 0.4 s at 25 fps is source frame 10. Reading it also shows that black and white stay on
        // their own sides of the threshold after the conversion.
        EXPECT_EQ(wide_frame_number(frame->image), 10);
        // The grey of the picture stays a mid grey, not black or blown out.
        const int grey = qGray(frame->image.pixel(960, 700));
        EXPECT_GT(grey, 40);
        EXPECT_LT(grey, 230);
    }
}

TEST_F(Composition, ASphereViewIsReframedToTheFrame) {
    TestFolder own;
    ASSERT_TRUE(testing::make_movie(own / "pano.mov", "128x64", 1));
    auto plan = halfSecondOf(own / "pano.mov", "pano");
    ASSERT_EQ(plan.assets.size(), 1u);
    plan.spans[0].transform.sphere = model::SphericalView{0, 0, 0, 60};
    MediaSourceIdentityCache cache;
    auto composition = MediaComposer(cache).prepare(plan, std::nullopt).value();
    auto frame = composition->frame(time(1, 10));
    ASSERT_TRUE(frame) << frame.error().message;
    // The view straight ahead fills the frame with the panorama's grey middle.
    EXPECT_NEAR(qGray(frame->image.pixel(960, 540)), 128, 12);
    EXPECT_NEAR(qGray(frame->image.pixel(1900, 1000)), 128, 12);
    // The view is accepted when it is set and refused only when a frame is composed, so callers
    // must expect this error from frame() and not from the setter.
    ASSERT_TRUE(composition->setPreviewTransform(
        "s1", model::Transform{0.5, 0.5, 1, "fit", model::SphericalView{0, 0, 0, 200}, std::nullopt}));
    auto refused = composition->frame(time(1, 10));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalidView");
}

TEST_F(Composition, ATurnedVideoIsDrawnUpright) {
    TestFolder own;
    ASSERT_TRUE(testing::make_movie(own / "turned.mov", "64x48", 1));
    ASSERT_TRUE(testing::turn_quarter(own / "turned.mov", 48));
    const auto plan = halfSecondOf(own / "turned.mov", "turned");
    ASSERT_EQ(plan.assets.size(), 1u);
    ASSERT_EQ(plan.assets[0].width, 48);  // the display size has its sides swapped
    MediaSourceIdentityCache cache;
    auto frame = MediaComposer(cache).prepare(plan, std::nullopt).value()->frame(time(1, 10)).value();
    // Upright, the 48 × 64 picture fits 810 pixels wide in the middle of the frame.
    EXPECT_EQ(qGray(frame.image.pixel(400, 540)), 0);
    // Scaled by 1080 / 64 = 16.875, the upright picture spans x 555 to 1365. Drawn unturned it
    // would span 240 to 1680 and cover the pixel at x = 400, which is why that one has to be
    // black.
    EXPECT_GT(qGray(frame.image.pixel(960, 700)), 60);
}

// A colour movie of one second at 30 fps, of the size and tagged as `tags` say.
bool make_colour_movie(const std::filesystem::path& path, const std::string& size,
                       const std::vector<std::string>& tags) {
    std::vector<std::string> arguments{"ffmpeg", "-v",      "error",   "-y",
                                       "-f",     "lavfi",   "-i",      "testsrc2=s=" + size + ":r=30:d=1",
                                       "-c:v",   "libx264", "-preset", "ultrafast"};
    // ffmpeg applies options to the file named after them, so the tags must come after the input
    // and before the output path.
    arguments.insert(arguments.end(), tags.begin(), tags.end());
    arguments.push_back(path.string());
    return testing::run_tool(arguments);
}

// One decoded picture's planes, 8-bit 4:2:0, as rows of bytes by plane.
struct PlaneView {
    // Borrowed pointers: the buffer or frame behind them must outlive the view. Positions are in
    // the plane's own samples, so the two chroma planes run to half the width and height. Each
    // plane has its own stride because a decoded frame's rows may be longer than its picture.
    const std::uint8_t* data[3];
    int strides[3];
    std::uint8_t at(int plane, int x, int y) const { return data[plane][std::ptrdiff_t(y) * strides[plane] + x]; }
};

// A frame that is one source frame at its own size leaves as that frame's planes (for an encoder's reader): the
// source's bytes where no caption shows, and in a caption's part exactly what drawing on the image and converting
// it gives. Every other picture (bars, another matrix or range, 4:4:4) comes as the image, the same as ever.
TEST_F(Composition, AFullFrameSourcePassesAsItsPlanesWithCaptionsDrawnAsOnTheImage) {
    constexpr int W = 1080, H = 1080;
    TestFolder own;
    const auto movie = own / "colour.mp4";
    ASSERT_TRUE(make_colour_movie(movie, "1080x1080", {"-pix_fmt", "yuv420p"}));
    // Decodes the movie separately into raw planes, which serve as the reference bytes for every
    // frame.
    ASSERT_TRUE(testing::run_tool({"ffmpeg", "-v", "error", "-y", "-i", movie.string(), "-f", "rawvideo", "-pix_fmt",
                                   "yuv420p", (own / "colour.yuv").string()}));
    const std::string decoded = testing::read_file(own / "colour.yuv");
    // A full-size luma plane and two chroma planes of a quarter each: 1080 × 1080 × 3 / 2 =
    // 1749600 bytes.
    const std::size_t frameBytes = W * H * 3 / 2;
    ASSERT_EQ(decoded.size(), 30 * frameBytes);

    model::RenderPlan plan = halfSecondOf(movie, "c");
    ASSERT_EQ(plan.assets.size(), 1u);
    // Size and rate match the source, so each output frame is exactly one source frame with
    // nothing to scale, which is what allows the planes to pass through.
    plan.output = model::Output{W, H, 30, 48000};
    plan.spans = {span("s1", "c", range(time(0, 1), time(1, 1)), range(time(0, 1), time(1, 1)))};
    plan.duration = time(1, 1);
    // Two captions over the first half second, one low and one high: two parts converted apart.
    plan.captions = {model::CaptionCue{"c1", {}, "Hello", range(time(0, 1), time(1, 2)), 0.5, 0.8, 60, 0.8},
                     model::CaptionCue{"c2", {}, "Top", range(time(0, 1), time(1, 2)), 0.3, 0.15, 48, 0.8}};
    MediaSourceIdentityCache cache;
    auto prepared = MediaComposer(cache).prepare(plan, std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error().message;
    const auto& composition = *prepared;
    ASSERT_EQ(composition->captionGeometry().size(), 2u);
    // How far a pixel lies outside every caption box, in columns and rows (0, 0 inside one).
    const auto distance = [&](int x, int y) {
        std::pair<int, int> nearest{W, H};
        for (const auto& box : composition->captionGeometry()) {
            // Each of the two differences is positive on one side of the box only, so the maximum
            // with 0 is the distance outside it. For a box from 100 to 200, x = 90 and x = 210
            // both give 10, and x = 150 gives 0.
            const int dx = std::max({0, int(std::floor(box.x)) - x, x - int(std::ceil(box.x + box.width))});
            const int dy = std::max({0, int(std::floor(box.y)) - y, y - int(std::ceil(box.y + box.height))});
            if (std::max(dx, dy) < std::max(nearest.first, nearest.second)) nearest = {dx, dy};
        }
        return nearest;
    };
    // Where each plane's samples lie against the caption boxes, the same in every frame (worked out once, not per
    // frame): well away from every box, inside one, or near one, where neither check holds for sure (a caption's
    // converted part reaches past its box).
    enum class Place : std::uint8_t { away, inside, margin };
    std::vector<Place> places[3];
    for (int plane = 0; plane < 3; ++plane) {
        const int scale = plane == 0 ? 1 : 2;
        places[plane].reserve(std::size_t(W / scale) * std::size_t(H / scale));
        for (int y = 0; y < H / scale; ++y)
            for (int x = 0; x < W / scale; ++x) {
                // A chroma sample stands for two pixels each way, so its position is doubled
                // before it is measured against boxes given in pixels. A distance of 20 columns
                // and 3 rows is margin, while 0 columns and 9 rows is already away.
                const auto [dx, dy] = distance(x * scale, y * scale);
                places[plane].push_back(dx > 34 || dy > 8    ? Place::away
                                        : dx == 0 && dy == 0 ? Place::inside
                                                             : Place::margin);
            }
    }

    CompositionVideoReader planes(composition->asset(), composition->videoComposition(), {{0, 1}, {1, 1}},
                                  ComposedForm::planesWherePossible);
    CompositionVideoReader images(composition->asset(), composition->videoComposition(), {{0, 1}, {1, 1}});
    ASSERT_TRUE(planes.startReading());
    ASSERT_TRUE(images.startReading());
    PlanarConverter converter(1);
    for (int n = 0; n < 30; ++n) {
        SCOPED_TRACE(n);
        auto fast = planes.copyNextFrame();
        auto slow = images.copyNextFrame();
        ASSERT_TRUE(fast && *fast && slow && *slow);
        // A frame carries either planes or an image, not both, so a consumer that asks for planes
        // must look at which one it received.
        ASSERT_TRUE((*fast)->planes);
        EXPECT_TRUE((*fast)->image.isNull());
        const AVFrame& got = *(*fast)->planes;
        ASSERT_EQ(got.width, W);
        ASSERT_EQ(got.height, H);
        const auto* source = reinterpret_cast<const std::uint8_t*>(decoded.data()) + n * frameBytes;
        // The planes follow each other without padding: the second starts after W × H bytes, the
        // third a quarter of that later, at W × H × 5 / 4.
        const PlaneView original{{source, source + W * H, source + W * H * 5 / 4}, {W, W / 2, W / 2}};
        std::vector<std::uint8_t> drawn(frameBytes);
        std::uint8_t* const drawnPlanes[3] = {drawn.data(), drawn.data() + W * H, drawn.data() + W * H * 5 / 4};
        const int drawnStrides[3] = {W, W / 2, W / 2};
        // Converts the fully drawn image into the same packed layout as the reference, so all
        // three versions can be compared sample by sample.
        converter.convert((*slow)->image.constBits(), (*slow)->image.bytesPerLine(), W, H, drawnPlanes, drawnStrides);
        const PlaneView image{{drawnPlanes[0], drawnPlanes[1], drawnPlanes[2]}, {W, W / 2, W / 2}};
        const PlaneView passed{{got.data[0], got.data[1], got.data[2]},
                               {got.linesize[0], got.linesize[1], got.linesize[2]}};
        int changed = 0, unlike = 0, moved = 0;
        for (int plane = 0; plane < 3; ++plane) {
            const int scale = plane == 0 ? 1 : 2;
            // The places were stored row by row, so this pointer steps along with the loops below.
            // Changing the order of either loop would pair samples with the wrong place.
            const Place* place = places[plane].data();
            for (int y = 0; y < H / scale; ++y)
                for (int x = 0; x < W / scale; ++x, ++place) {
                    // The captions end at 0.5 s, which is frame 15 and already outside their
                    // range. From there on the whole picture, including the boxes, must be the
                    // source's bytes. Before that, margin samples are not checked.
                    if (n >= 15 || *place == Place::away) {
                        moved += passed.at(plane, x, y) != original.at(plane, x, y);
                    } else if (*place == Place::inside) {
                        unlike += passed.at(plane, x, y) != image.at(plane, x, y);
                        changed += passed.at(plane, x, y) != original.at(plane, x, y);
                    }
                }
        }
        EXPECT_EQ(moved, 0) << "source bytes changed away from the captions";
        EXPECT_EQ(unlike, 0) << "caption parts unlike the drawn image";
        if (n < 15) {
            // Without this the test could pass with captions missing from both readers, as the two
            // would still agree.
            EXPECT_GT(changed, 100) << "no caption drawn";
        }
    }

    struct Case {
        const char* name;
        std::string size;
        std::vector<std::string> tags;
    };
    // Each case departs from the passing movie in one respect. The first is 960 wide in a frame of
    // 1080, which leaves bars of 60 pixels on each side.
    const Case cases[] = {{"bars around it", "960x1080", {"-pix_fmt", "yuv420p"}},
                          {"another matrix", "1080x1080", {"-pix_fmt", "yuv420p", "-colorspace", "bt470bg"}},
                          {"full range", "1080x1080", {"-pix_fmt", "yuvj420p"}},
                          {"4:4:4", "1080x1080", {"-pix_fmt", "yuv444p"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto other = own / (std::string(c.name) + ".mp4");
        ASSERT_TRUE(make_colour_movie(other, c.size, c.tags));
        model::RenderPlan elsewhere = halfSecondOf(other, "o");
        ASSERT_EQ(elsewhere.assets.size(), 1u);
        elsewhere.output = model::Output{W, H, 30, 48000};
        auto prepared = MediaComposer(cache).prepare(elsewhere, std::nullopt);
        ASSERT_TRUE(prepared) << prepared.error().message;
        CompositionVideoReader asked((*prepared)->asset(), (*prepared)->videoComposition(), {{1, 10}, {1, 30}},
                                     ComposedForm::planesWherePossible);
        ASSERT_TRUE(asked.startReading());
        auto frame = asked.copyNextFrame();
        ASSERT_TRUE(frame && *frame);
        // Asking for planes is a wish and not a guarantee: the read still succeeds, and its image
        // must equal the one that frame() gives for the same time.
        EXPECT_FALSE((*frame)->planes);
        const auto plain = (*prepared)->frame(time(1, 10));
        ASSERT_TRUE(plain);
        EXPECT_EQ((*frame)->image, plain->image);
    }
}

TEST_F(Composition, APictureFollowsItsSubject) {
    MediaSourceIdentityCache cache;
    model::RenderPlan plan;
    plan.output = model::output(model::OutputPreset::portrait);
    plan.assets = {asset("b", "b.mov")};
    model::Transform follow{0.5, 0.5, 1, "fill", std::nullopt, "subject"};
    plan.spans = {span("s1", "b", range(time(0, 1), time(1, 1)), range(time(0, 1), time(1, 1)))};
    plan.spans[0].transform = follow;
    plan.duration = time(1, 1);
    // Sixty points 1/30 s apart cover the two seconds of b.mov. The subject stays at 90% of the
    // width and half the height.
    SubjectTrack track{1.0 / 30, std::vector<std::optional<SubjectPoint>>(60, SubjectPoint{0.9, 0.5}), {}};
    // Tracks are keyed by asset id, "b", while the queries below use the span's id, "s1".
    auto composition = MediaComposer(cache).prepare(plan, std::nullopt, std::nullopt, {{"b", track}}).value();
    EXPECT_EQ(composition->followingSubject(), std::set<std::string>{"s1"});
    auto shift = composition->subjectShift("s1", 0.5, follow);
    ASSERT_TRUE(shift);
    EXPECT_LT(shift->first, 0);  // the picture moves left to bring the subject on the right in
    // The subject is already at half the height, so there is nothing to correct vertically.
    EXPECT_EQ(shift->second, 0);
    EXPECT_FALSE(composition->subjectShift("s1", 1.0, follow));  // the range's end is outside it
    EXPECT_FALSE(composition->subjectShift("other", 0.5, follow));
    auto sphere = follow;
    sphere.sphere = model::SphericalView{0, 0, 0, 90};
    // A sphere view is aimed by its own angles, so no shift is given even though the transform
    // still names a subject.
    EXPECT_FALSE(composition->subjectShift("s1", 0.5, sphere));
    EXPECT_TRUE(composition->frame(time(1, 2)));
}

}  // namespace
}  // namespace tessary::media
