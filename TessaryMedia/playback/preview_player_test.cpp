// The player engine on real prepared compositions of clips that number their frames (made by ffmpeg at 30 fps,
// so frame n of a clip shows the number n): exact seeks, forward play under a clock the test moves, item
// status and the mix at the item's gain.
#include "TessaryMedia/playback/preview_player.hpp"
#include "TessaryMedia/playback/playback_loudness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/composition/testing/gui_environment.hpp"
#include "TessaryMedia/export/loudness_meter.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/flash_beep_plan.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryMedia/testing/test_time.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;

using testing::time;

// The number a 64 x 48 numbered clip shows, fitted into a 1080 x 1080 frame (the smallest output): it covers y
// 135 .. 945, and its top eighth holds bit i in block i.
int square_frame_number(const QImage& image) {
    int number = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (qGray(image.pixel(int((bit + 0.5) * 1080 / 8), 185)) > 128) number |= 1 << bit;
    return number;
}

// Waits for a condition the player's workers bring about; false after ten seconds.
template <class Condition> bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Seeks and waits for the completion; what it reported, or nothing when it never came.
std::optional<bool> seek_and_wait(PreviewPlayer& player, NativeTime to, SeekTolerance tolerance = SeekTolerance::zero) {
    auto done = std::make_shared<std::promise<bool>>();
    auto finished = done->get_future();
    player.seek(to, tolerance, [done](bool ok) { done->set_value(ok); });
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    return finished.get();
}

class Player : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)testing::gui_application();
        folder = new testing::TestFolder();
        const auto wav = *folder / "tone.wav";
        ASSERT_TRUE(testing::run_tool({"sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth",
                                       "2", "sine", "440", "vol", "0.1"}));
        // Key frames one second apart, so that a seek decodes from a key frame before its target.
        ASSERT_TRUE(testing::run_tool({"ffmpeg",
                                       "-v",
                                       "error",
                                       "-y",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       testing::numbered_frames("64x48", 30, 2),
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

    // Two clips of a.mp4: its frames 0-29 at 0-1 s, then its frames 45-59 at 1-1.5 s.
    static std::shared_ptr<const MediaComposition> composition(const fs::path& movie) {
        auto probed = MediaProbe().probe(movie.string(), "a", false, std::nullopt).value();
        model::Asset asset = probed.asset;
        asset.locator = model::Locator{"external", movie.string()};
        model::RenderPlan plan;
        plan.output = model::Output{1080, 1080, 30, 48000};
        plan.assets = {asset};
        const model::Transform fit{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
        plan.spans = {
            model::RenderSpan{
                "s1", "s1", "s1", "a", {time(0, 1), time(1, 1)}, {time(0, 1), time(1, 1)}, true, true, 1, fit},
            model::RenderSpan{
                "s2", "s2", "s2", "a", {time(3, 2), time(2, 1)}, {time(1, 1), time(3, 2)}, true, true, 1, fit}};
        plan.duration = time(3, 2);
        auto prepared = MediaComposer().prepare(plan, std::nullopt);
        EXPECT_TRUE(prepared) << prepared.error().message;
        return prepared ? *prepared : nullptr;
    }

    // The clip frame that output frame n shows.
    static int shown(std::int64_t n) { return n < 30 ? int(n) : int(n + 15); }

    static inline testing::TestFolder* folder = nullptr;
};

TEST_F(Player, AfterAnExactSeekTheFrameIsExactlyTheTarget) {
    const auto prepared = composition(*folder / "a.mp4");
    ASSERT_TRUE(prepared);
    PreviewPlayer player;
    player.replaceCurrentItem(prepared->makePlayerItem(0));
    struct Case {
        const char* name;
        NativeTime to;
        std::int64_t frame;
    };
    const Case cases[] = {
        {"the first frame", {0, 30}, 0},
        {"inside a key frame interval", {17, 30}, 17},
        {"back, to the clip's last frame", {29, 30}, 29},
        {"the first frame after the cut", {30, 30}, 30},
        {"between two frame starts", {1453, 1000}, 43},
        {"the forward end shows the last frame", {3, 2}, 44},
        {"before the start", {-5, 30}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(seek_and_wait(player, c.to), true);
        const auto frame = player.currentFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->index, c.frame);
        EXPECT_TRUE(same_time(frame->time, NativeTime{c.frame, 30}));
        EXPECT_EQ(square_frame_number(frame->image), shown(c.frame));
    }
    EXPECT_EQ(player.status(), PlayerStatus::ready);
    EXPECT_EQ(player.rate(), 0);
}

TEST_F(Player, PlayingAdvancesFramesInOrderToTheForwardEnd) {
    const auto prepared = composition(*folder / "a.mp4");
    ASSERT_TRUE(prepared);
    auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
    PreviewPlayer player({.workers = 2, .framesAhead = 6, .clock = [clock] { return clock->load(); }});
    player.replaceCurrentItem(prepared->makePlayerItem(0));
    ASSERT_EQ(seek_and_wait(player, {0, 30}), true);
    player.setRate(1);
    EXPECT_EQ(player.rate(), 1);
    std::vector<int> seen;
    for (std::int64_t n = 0; n < 45; ++n) {
        // The clock stands at frame n's start: the frame must come, composed ahead or just now.
        clock->store(n * 1'000'000'000 / 30 + 1);
        std::optional<PlayerFrame> frame;
        ASSERT_TRUE(eventually([&] { return (frame = player.currentFrame()).has_value(); })) << n;
        EXPECT_EQ(frame->index, n);
        seen.push_back(square_frame_number(frame->image));
    }
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], shown(std::int64_t(i))) << i;
    clock->store(2'000'000'000);
    EXPECT_TRUE(same_time(player.currentTime(), NativeTime{3, 2}));
    EXPECT_EQ(player.rate(), 0);
    player.setRate(1);  // at the end there is nothing left to play
    EXPECT_EQ(player.rate(), 0);
}

TEST_F(Player, ItemStatusIsReportedOncePerOutcome) {
    testing::TestFolder gone;
    const auto movie = gone / "b.mp4";
    fs::copy_file(*folder / "a.mp4", movie);
    const auto good = composition(*folder / "a.mp4");
    const auto broken = composition(movie);
    ASSERT_TRUE(good && broken);
    fs::remove(movie);  // prepared, then its source went away
    struct Case {
        const char* name;
        std::optional<PlayerItem> item;
        PlayerStatus status;
        std::string error;
    };
    const Case cases[] = {
        {"plays", good->makePlayerItem(0), PlayerStatus::ready, ""},
        {"its source went away", broken->makePlayerItem(0), PlayerStatus::failed, "missing_source_frame"},
        {"no media at all", PlayerItem{}, PlayerStatus::failed, "TessaryPreview"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewPlayer player;
        std::mutex mutex;
        std::vector<PlayerStatus> reports;
        player.setStatusHandler([&](PlayerStatus status, const std::optional<MediaRenderError>&) {
            std::scoped_lock lock(mutex);
            reports.push_back(status);
        });
        player.replaceCurrentItem(c.item);
        ASSERT_TRUE(eventually([&] { return player.status() != PlayerStatus::unknown; }));
        EXPECT_EQ(player.status(), c.status);
        EXPECT_EQ(player.error().value_or(MediaRenderError{}).code, c.error);
        // A seek on a failed item never finishes.
        EXPECT_EQ(seek_and_wait(player, {10, 30}), c.status == PlayerStatus::ready);
        // The handler runs on the player's worker after the status is set, so it may still be on its way.
        EXPECT_TRUE(eventually([&] {
            std::scoped_lock lock(mutex);
            return !reports.empty();
        }));
        std::scoped_lock lock(mutex);
        EXPECT_EQ(reports, std::vector<PlayerStatus>{c.status});
    }
}

TEST_F(Player, LaterSeeksOvertakeEarlierOnes) {
    const auto prepared = composition(*folder / "a.mp4");
    ASSERT_TRUE(prepared);
    PreviewPlayer player({.workers = 1, .framesAhead = 2, .clock = {}});
    player.replaceCurrentItem(prepared->makePlayerItem(0));
    std::promise<bool> first;
    player.seek({40, 30}, SeekTolerance::zero, [&](bool ok) { first.set_value(ok); });
    EXPECT_EQ(seek_and_wait(player, {5, 30}), true);
    auto overtaken = first.get_future();
    ASSERT_EQ(overtaken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The first either finished before the second began or was overtaken; the playhead is the second's.
    (void)overtaken.get();
    EXPECT_EQ(player.currentFrame().value().index, 5);
    // Within 1/30 s of a composed frame, a tolerant seek lands on it at once.
    EXPECT_EQ(seek_and_wait(player, {5 * 48000 / 30 + 100, 48000}, SeekTolerance::frame), true);
    EXPECT_TRUE(same_time(player.currentTime(), NativeTime{5, 30}));
}

TEST_F(Player, TheMixPlaysAtTheItemsGain) {
    const auto prepared = composition(*folder / "a.mp4");
    ASSERT_TRUE(prepared);
    CompositionAudioReader reference(prepared->asset(), prepared->audioMix());
    const auto mix = reference.read(40'000, 16'000).value();
    PreviewPlayer player;
    player.replaceCurrentItem(prepared->makePlayerItem(6));
    auto louder = player.audio(40'000, 16'000);
    ASSERT_TRUE(louder) << louder.error().message;
    ASSERT_EQ(louder->size(), mix.size());
    const float factor = std::pow(10.0F, 6.0F / 20.0F);
    double largest = 0;
    for (std::size_t i = 0; i < mix.size(); ++i) {
        ASSERT_NEAR((*louder)[i], mix[i] * factor, 1e-5) << i;
        largest = std::max(largest, double(std::abs(mix[i])));
    }
    EXPECT_GT(largest, 0.05);  // the tone is there to be scaled
    // A late gain replaces the mix of the playing item; past the forward end there is silence.
    ASSERT_TRUE(player.updateCurrentItem([&](PlayerItem& item) { return prepared->applyPlaybackGain(0, item); }));
    EXPECT_EQ(player.audio(40'000, 16'000).value(), mix);
    const auto tail = player.audio(71'000, 2'000).value();
    ASSERT_EQ(tail.size(), 4'000U);
    for (std::size_t i = 2 * 1'000; i < tail.size(); ++i) ASSERT_EQ(tail[i], 0.0F) << i;
}

TEST_F(Player, ThePreviewPlaysAsLoudAsTheExport) {
    const auto prepared = composition(*folder / "a.mp4");
    ASSERT_TRUE(prepared);
    auto gain = playback_loudness_gain(*prepared);
    ASSERT_TRUE(gain) << gain.error().message;
    EXPECT_GT(*gain, 1.0);  // a tone 20 dB down is raised
    PreviewPlayer player;
    player.replaceCurrentItem(prepared->makePlayerItem(*gain));
    const auto played = player.audio(0, prepared->timing().audioSampleCount);
    ASSERT_TRUE(played) << played.error().message;
    LoudnessMeter meter(2);
    meter.process(played->data(), std::int64_t(played->size() / 2));
    ASSERT_TRUE(meter.measurement().integrated);
    EXPECT_NEAR(*meter.measurement().integrated, -14.0, 0.1);
}

TEST_F(Player, EveryBeepOfAnAacClipPlaysOnItsSampleWithItsFlash) {
    // A phone's clip (AAC sound) cut at 20 places: the preview plays each beep as the source's own samples from
    // exactly the sample the plan gives, and seeking to the beep's frame shows its flash.
    const fs::path movie = *folder / "flash-beep.mp4";
    ASSERT_TRUE(testing::make_flash_beep_movie(movie, 21, {"-c:a", "aac"}));
    const auto reference = testing::decoded_sound(movie);
    const auto made = testing::flash_beep_plan(movie, true);
    auto prepared = MediaComposer().prepare(made.plan, std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error().message;
    PreviewPlayer player;
    player.replaceCurrentItem((*prepared)->makePlayerItem(0));
    for (const auto& beep : made.beeps) {
        SCOPED_TRACE("the beep of second " + std::to_string(beep.sourceSecond));
        const std::int64_t before = std::min<std::int64_t>(beep.sample, 4800);
        const auto played = player.audio(beep.sample - before, before + 4800);
        ASSERT_TRUE(played) << played.error().message;
        for (std::int64_t i = 0; i < (before + 4800) * 2; ++i)
            ASSERT_NEAR((*played)[std::size_t(i)], reference[std::size_t((beep.sourceSecond * 48000 - before) * 2 + i)],
                        1e-6)
                << "sample " << i / 2 - before << " from the beep";
        EXPECT_EQ(testing::first_sample_over(*played, 0.2f), before);
        ASSERT_EQ(seek_and_wait(player, {beep.frame, 30}), true);
        const auto shown = player.currentFrame();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->index, beep.frame);
        EXPECT_GT(qGray(shown->image.pixel(540, 540)), 200);
    }
}

}  // namespace
}  // namespace tessary::media
