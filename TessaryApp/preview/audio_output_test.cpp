// The preview's sound through the desktop's real audio output: a private sound server (a null sink) started by
// this program's main before anything opens a sound connection, the preview view playing a clip with a tone
// through Qt's real audio sink, and what the sink plays recorded from its monitor.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>

#include "TessaryApp/editor/manual_timers.hpp"
#include "TessaryApp/preview/audio_output.hpp"
#include "TessaryApp/preview/preview_view.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/shell/test_support_sound_server.hpp"
#include "TessaryMedia/composition/composition_reader.hpp"
#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/playback/preview_player.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using test_support::PrivateSoundServer;
using test_support::SinkRecording;
using namespace std::chrono_literals;

// Started by main, before the application object exists; its failure fails every test with the daemon's words.
std::unique_ptr<PrivateSoundServer> g_server;
std::string g_serverFailure;

constexpr double kRate = PrivateSoundServer::kSampleRate;
constexpr double kSecond = 1e9;
constexpr float kSilence = 1e-4F;  // below this a sample of the recording is silence

model::MediaTime time(std::int64_t value, std::int64_t timescale = 1) {
    return model::MediaTime::create(value, timescale).value();
}

// Seconds of sound the output has played in the play under way since the clock read `before`: the clock's
// advance less what it ran ahead of the first sound; none before that sound played.
std::optional<double> sound_since(const AudioOutput& audio, std::int64_t before) {
    const std::optional<std::int64_t> lead = audio.soundLead();
    if (!lead) return std::nullopt;
    return double(audio.clock() - before - *lead) / kSecond;
}

double rms(const std::vector<float>& samples, std::size_t first, std::size_t end) {
    double sum = 0;
    for (std::size_t i = first; i < end; ++i) sum += double(samples[i]) * samples[i];
    return end > first ? std::sqrt(sum / double(end - first)) : 0;
}

// The level of a steady tone in [first, end): the median of the root mean squares of its 50 ms blocks. A gap the
// output leaves when a loaded machine starves it for a moment lowers a few blocks, not the median.
double steady_level(const std::vector<float>& samples, std::size_t first, std::size_t end) {
    const std::size_t kBlock = std::size_t(0.05 * kRate) * 2;  // 50 ms of interleaved stereo: many periods of the tone
    std::vector<double> levels;
    for (std::size_t at = first; at + kBlock <= end; at += kBlock) levels.push_back(rms(samples, at, at + kBlock));
    if (levels.empty()) return rms(samples, first, end);
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

// The interleaved sample range [first, last] where the recording is not silent; empty when silent throughout.
std::optional<std::pair<std::size_t, std::size_t>> heard(const std::vector<float>& samples) {
    std::optional<std::pair<std::size_t, std::size_t>> range;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) <= kSilence) continue;
        if (!range) range.emplace(i, i);
        range->second = i;
    }
    return range;
}

// Seconds of sound in the recording: the frames that are not silent. Unlike the span `heard` gives, a gap the
// output leaves when a loaded machine starves it for a moment does not count as sound.
double audible_seconds(const std::vector<float>& samples) {
    std::size_t frames = 0;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
        if (std::abs(samples[i]) > kSilence || std::abs(samples[i + 1]) > kSilence) ++frames;
    return double(frames) / kRate;
}

class SoundServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new media::testing::TestFolder();
        // Three seconds of a 440 Hz tone at a quarter of full scale under a grey picture.
        ASSERT_TRUE(media::testing::run_tool({"ffmpeg",
                                              "-v",
                                              "error",
                                              "-y",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "color=c=gray:s=64x48:r=30:d=3",
                                              "-f",
                                              "lavfi",
                                              "-i",
                                              "aevalsrc=0.25*sin(2*PI*440*t)|0.25*sin(2*PI*440*t):s=48000:d=3",
                                              "-c:v",
                                              "libx264",
                                              "-preset",
                                              "ultrafast",
                                              "-pix_fmt",
                                              "yuv420p",
                                              "-c:a",
                                              "aac",
                                              "-b:a",
                                              "192k",
                                              (*folder / "tone.mp4").string()}));
        // Eight seconds of a tone, for many plays in a row.
        ASSERT_TRUE(
            make_test_clip(*folder / "long-tone.mp4", {.size = "64x48", .rate = 30, .seconds = 8, .tone = true}));
    }
    static void TearDownTestSuite() { delete folder; }

    void SetUp() override { ASSERT_TRUE(g_server) << g_serverFailure; }

    // One clip of the whole of a tone movie `seconds` long.
    static editor::SnapshotPtr snapshot(const std::string& name = "tone.mp4", std::int64_t seconds = 3) {
        const fs::path movie = *folder / name;
        model::Asset asset = media::MediaProbe().probe(movie.string(), "a", false, std::nullopt).value().asset;
        asset.locator = model::Locator{"external", movie.string()};
        const model::Transform fit{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
        model::Snapshot snapshot;
        model::Project& project = snapshot.project;
        project.id = "project";
        project.revision = 1;
        project.assets = {asset};
        project.output = model::Output{1080, 1080, 30, 48000};
        model::MainSegment segment;
        segment.id = "s1";
        segment.assetId = "a";
        segment.showVideo = segment.playAudio = true;
        segment.volume = 1;
        segment.transform = fit;
        project.main = {segment};
        model::RenderPlan& plan = snapshot.editPlan();
        plan.revision = 1;
        plan.output = project.output;
        plan.assets = {asset};
        plan.clips = {model::RenderClip{
            "s1", "s1", "a", {time(0), time(seconds)}, {time(0), time(seconds)}, {time(0), time(seconds)}, {}}};
        plan.spans = {model::RenderSpan{
            "s1", "s1", "s1", "a", {time(0), time(seconds)}, {time(0), time(seconds)}, true, true, 1, fit}};
        plan.duration = time(seconds);
        return std::make_shared<const model::Snapshot>(std::move(snapshot));
    }

    // Shows the clip with the item's gain in decibels, its first frame painted.
    void install(PreviewView& view, double gain, editor::SnapshotPtr what = snapshot()) {
        view.resize(320, 240);
        view.show();
        shown = std::move(what);
        auto prepared = media::MediaComposer().prepare(shown->plan(), std::nullopt);
        ASSERT_TRUE(prepared) << prepared.error().message;
        media = *prepared;
        view.setSnapshot(shown);
        view.setComposition(media);
        view.setPlayer(media->makePlayerItem(gain));
        ASSERT_TRUE(wait_until([&] { return !view.isPreparing(); }));
        ASSERT_TRUE(view.audio().hasDevice()) << "the sound server offers no output Qt can use";
    }

    // Starts recording the null sink and waits until the recorder hears it.
    std::unique_ptr<SinkRecording> record() {
        auto recording = SinkRecording::start(*g_server);
        EXPECT_TRUE(recording) << recording.error();
        if (!recording) return nullptr;
        EXPECT_TRUE(wait_until([&] { return (*recording)->frames() > 2400; }, 10s)) << g_server->log();
        return std::move(*recording);
    }

    // Runs pactl against the server to its end; whether it succeeded.
    static bool pactl(std::vector<std::string> arguments) {
        auto child = g_server->runClient("pactl", std::move(arguments));
        return child && child->process->wait() == 0;
    }

    static inline media::testing::TestFolder* folder = nullptr;
    editor::ManualTimers timers;
    editor::SnapshotPtr shown;
    std::shared_ptr<const media::MediaComposition> media;
};

TEST_F(SoundServerTest, ThePreviewPlaysTheMixAtItsGainAndPauseStopsTheSound) {
    struct Case {
        const char* name;
        double gain;  // decibels
    };
    for (const Case& c : {Case{"6 dB down", -6}, Case{"unchanged", 0}, Case{"4 dB up", 4}}) {
        SCOPED_TRACE(c.name);
        PreviewView view(timers, AudioOutput::Device::whenPresent);
        ASSERT_NO_FATAL_FAILURE(install(view, c.gain));
        const auto recording = record();
        ASSERT_TRUE(recording);
        const std::size_t silentBefore = recording->frames();

        const std::int64_t before = view.audio().clock();
        view.setPlaying(true);
        ASSERT_TRUE(wait_until([&] { return sound_since(view.audio(), before).value_or(0) > 0.8; }, 10s));
        const double played = sound_since(view.audio(), before).value_or(0);
        view.setPlaying(false);
        EXPECT_GT(view.player().currentTime().seconds(), 0.7);
        // Keep listening a while after the pause.
        const std::size_t atPause = recording->frames();
        ASSERT_TRUE(wait_until([&] { return recording->frames() > atPause + std::size_t(0.4 * kRate); }, 10s));

        const std::vector<float> samples = recording->samples();
        const auto sound = heard(samples);
        ASSERT_TRUE(sound) << "nothing reached the sink";
        EXPECT_GE(sound->first / 2, silentBefore - 480);  // nothing before playing began (10 ms of slack)
        // As much sound reached the sink as the clock counted (within the output's buffering).
        EXPECT_NEAR(audible_seconds(samples), played, 0.15);
        // Pause stops the sound: the last 0.3 s of the recording are silent.
        EXPECT_LT(sound->second, samples.size() - std::size_t(0.3 * kRate) * 2);

        // The level is the mix's times 10^(gain/20): the middle of what was heard against the same length of the
        // composition's own mix (a steady tone, so any stretch of it will do).
        media::CompositionAudioReader reference(media->asset(), media->audioMix());
        const std::vector<float> mix = reference.read(9600, 24000).value();
        const std::size_t margin = std::size_t(0.1 * kRate) * 2;
        ASSERT_GT(sound->second - sound->first, 2 * margin + mix.size() / 2);
        const double expected = steady_level(mix, 0, mix.size()) * std::pow(10.0, c.gain / 20);
        const double measured = steady_level(samples, sound->first + margin, sound->second - margin);
        EXPECT_NEAR(measured / expected, 1.0, 0.03) << measured << " against " << expected;
    }
}

TEST_F(SoundServerTest, TheClockCountsTheSoundPlayedNotTheTimePassed) {
    PreviewView view(timers, AudioOutput::Device::whenPresent);
    ASSERT_NO_FATAL_FAILURE(install(view, 0));
    const std::int64_t start = view.audio().clock();
    view.setPlaying(true);
    ASSERT_TRUE(wait_until([&] { return sound_since(view.audio(), start).value_or(0) > 0.3; }, 10s));

    // A suspended sink plays nothing: the clock holds (but for what the server had already taken in) while
    // the wall clock runs on, and moves again once the sink plays.
    ASSERT_TRUE(pactl({"suspend-sink", PrivateSoundServer::sinkName(), "1"}));
    QTest::qWait(300);  // the output's buffers fill
    const std::int64_t held = view.audio().clock();
    const double heldAt = view.player().currentTime().seconds();
    const auto wall = std::chrono::steady_clock::now();
    QTest::qWait(700);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    const double during = double(view.audio().clock() - held) / kSecond;
    EXPECT_LT(during, 0.1) << "over " << waited << " s of wall time";
    EXPECT_GE(waited, 0.7);
    const double position = view.player().currentTime().seconds();
    EXPECT_LT(position - heldAt, 0.1);  // nor did the picture

    ASSERT_TRUE(pactl({"suspend-sink", PrivateSoundServer::sinkName(), "0"}));
    const std::int64_t resumed = view.audio().clock();
    EXPECT_TRUE(wait_until([&] { return view.audio().clock() - resumed > 0.3 * kSecond; }, 10s));
    view.setPlaying(false);
    // The picture followed the sound's clock: it stood while the sound stood and moved on with it.
    EXPECT_GT(view.player().currentTime().seconds(), position + 0.25);
}

TEST_F(SoundServerTest, EveryPlayOfManyInOneProcessMovesTheClockAndReachesTheSink) {
    // Play and Pause pressed ten times in one process, with pauses of different lengths between: every Play
    // moves the clock (and so the picture) and puts sound into the sink, not only the first few.
    PreviewView view(timers, AudioOutput::Device::whenPresent);
    ASSERT_NO_FATAL_FAILURE(install(view, 0, snapshot("long-tone.mp4", 8)));
    const auto recording = record();
    ASSERT_TRUE(recording);
    const int pauses[] = {500, 1200, 300, 2000, 700, 1500, 400, 900, 600, 1100};  // milliseconds
    for (int play = 0; play < 10; ++play) {
        SCOPED_TRACE("play " + std::to_string(play + 1));
        // Each Play from the start: the picture runs ahead of a sound the sink holds back, and ten of them
        // would reach the end of the clip.
        bool sought = false;
        view.seek(0, true, [&](bool) { sought = true; });
        ASSERT_TRUE(wait_until([&] { return sought; }));
        const std::int64_t before = view.audio().clock();
        const double at = view.player().currentTime().seconds();
        const std::size_t heardFrom = recording->frames();
        view.setPlaying(true);
        EXPECT_TRUE(wait_until([&] { return sound_since(view.audio(), before).value_or(0) > 0.5; }, 5s))
            << "the clock stood at " << double(view.audio().clock() - before) / kSecond << " s";
        view.setPlaying(false);
        EXPECT_GT(view.player().currentTime().seconds(), at + 0.4);
        const std::size_t atPause = recording->frames();
        ASSERT_TRUE(wait_until([&] { return recording->frames() > atPause + std::size_t(0.3 * kRate); }, 10s));
        // The sink took in the tone during this Play: at least 0.4 s of it reached the sink's monitor.
        const std::vector<float> samples = recording->samples();
        const std::vector<float> during(samples.begin() + std::ptrdiff_t(heardFrom * 2), samples.end());
        const auto sound = heard(during);
        ASSERT_TRUE(sound) << "nothing reached the sink";
        EXPECT_GT(double(sound->second - sound->first) / 2 / kRate, 0.4);
        QTest::qWait(pauses[play]);
    }
}

// With no recorder on the sink, as a desktop runs its sound server, the sink renders far ahead of time while no
// stream asks it for less, and holds a new stream's first sound back until it gets there (up to two seconds):
// the picture does not wait for it. Six Play and Pause of a second each play about six seconds, each of them
// most of its second.
TEST_F(SoundServerTest, EveryPlayMovesAtOnceThoughTheSinkHoldsItsFirstSoundBack) {
    PreviewView view(timers, AudioOutput::Device::whenPresent);
    ASSERT_NO_FATAL_FAILURE(install(view, 0, snapshot("long-tone.mp4", 8)));
    double total = 0;
    for (int play = 0; play < 6; ++play) {
        SCOPED_TRACE("play " + std::to_string(play + 1));
        const std::int64_t before = view.audio().clock();
        const auto pressed = std::chrono::steady_clock::now();
        view.setPlaying(true);
        QTest::qWait(1000);
        view.setPlaying(false);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
        const double played = double(view.audio().clock() - before) / kSecond;
        EXPECT_GT(played, 0.75 * wall) << "of " << wall << " s";
        EXPECT_LT(played, wall + 0.05);
        total += played;
        QTest::qWait(300);
    }
    EXPECT_NEAR(total, 6.0, 0.6);
}

TEST_F(SoundServerTest, AnOutputThatPlaysNothingGivesWayToTheSteadyClockUntilTheNextPlay) {
    PreviewView view(timers, AudioOutput::Device::whenPresent);
    // Long enough to play on while the output is given its two tries.
    ASSERT_NO_FATAL_FAILURE(install(view, 0, snapshot("long-tone.mp4", 8)));
    // A suspended sink takes a stream's first buffer and plays none of it.
    ASSERT_TRUE(pactl({"suspend-sink", PrivateSoundServer::sinkName(), "1"}));
    const std::int64_t before = view.audio().clock();
    const double at = view.player().currentTime().seconds();
    view.setPlaying(true);
    // The picture does not stand still behind it: it moves from Play, and after a few seconds (the stream is
    // given time to start, then opened again) the play gives the output up and goes on without sound.
    EXPECT_TRUE(wait_until([&] { return view.audio().isOnSteadyClock(); }, 20s));
    EXPECT_GT(view.audio().clock() - before, 0.5 * kSecond);
    view.setPlaying(false);
    EXPECT_GT(view.player().currentTime().seconds(), at + 0.4);
    ASSERT_TRUE(pactl({"suspend-sink", PrivateSoundServer::sinkName(), "0"}));

    // The next Play tries the output again, and its sound reaches the sink.
    bool sought = false;
    view.seek(0, true, [&](bool) { sought = true; });
    ASSERT_TRUE(wait_until([&] { return sought; }));
    const auto recording = record();
    ASSERT_TRUE(recording);
    const std::size_t heardFrom = recording->frames();
    const std::int64_t again = view.audio().clock();
    view.setPlaying(true);
    EXPECT_FALSE(view.audio().isOnSteadyClock());
    EXPECT_TRUE(wait_until([&] { return sound_since(view.audio(), again).value_or(0) > 0.4; }, 5s));
    EXPECT_FALSE(view.audio().isOnSteadyClock());
    view.setPlaying(false);
    const std::size_t atPause = recording->frames();
    ASSERT_TRUE(wait_until([&] { return recording->frames() > atPause + std::size_t(0.3 * kRate); }, 10s));
    const std::vector<float> samples = recording->samples();
    const auto sound = heard(std::vector<float>(samples.begin() + std::ptrdiff_t(heardFrom * 2), samples.end()));
    ASSERT_TRUE(sound) << "nothing reached the sink";
    EXPECT_GT(double(sound->second - sound->first) / 2 / kRate, 0.3);
}

}  // namespace
}  // namespace tessary::app

// The sound server comes first: Qt's sound support reads where the server is when it first connects.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto folder = std::make_unique<tessary::test_support::TemporaryFolder>("tessary-sound");
    auto server = tessary::app::test_support::PrivateSoundServer::start(folder->path() / "pulse");
    if (server) {
        tessary::app::g_server = std::move(*server);
        tessary::app::g_server->useForThisProcess();
    } else {
        tessary::app::g_serverFailure = server.error();
        std::fprintf(stderr, "%s\n", server.error().c_str());
    }
    const int status = RUN_ALL_TESTS();
    tessary::app::g_server.reset();
    folder.reset();
    return status;
}
