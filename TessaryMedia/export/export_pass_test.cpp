#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <thread>

#include "TessaryMedia/export/blocking_call.hpp"
#include "TessaryMedia/export/export_pass.hpp"
#include "TessaryMedia/export/testing/capture.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using namespace std::chrono_literals;

// Numbered pictures in cadence: frame n is a colour ramp shifted by n, shown at n / 30 s; `stallAt` blocks the
// frame of that index until stopped, `offsetAt` shifts that frame's time by one tick.
class Pictures final : public FrameSource {
public:
    Pictures(std::int64_t count, std::int64_t stallAt = -1, std::int64_t offsetAt = -1)
        : m_count(count), m_stallAt(stallAt), m_offsetAt(offsetAt) {}
    MediaResult<std::optional<TimedFrame>> next() override {
        if (m_next == m_stallAt)
            while (!m_stopped) std::this_thread::sleep_for(1ms);
        if (m_stopped) return std::unexpected(cancelled_error());
        if (m_next >= m_count) return std::optional<TimedFrame>{};
        QImage image(64, 48, QImage::Format_RGB32);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                image.setPixel(x, y, qRgb((x * 4 + static_cast<int>(m_next) * 8) % 256, y * 5, 128));
        const auto time = m_next * 1600 + (m_next == m_offsetAt ? 1 : 0);
        ++m_next;
        return std::optional<TimedFrame>{TimedFrame{std::move(image), time}};
    }
    void stop() override { m_stopped = true; }

private:
    std::int64_t m_count, m_stallAt, m_offsetAt;
    std::int64_t m_next = 0;
    std::atomic<bool> m_stopped = false;
};

// A 440 Hz tone at half scale in chunks of 1000 frames; the mix ends after `frames`.
class Tone final : public MixSource {
public:
    explicit Tone(std::int64_t frames) : m_frames(frames) {}
    MediaResult<std::optional<AudioChunk>> next() override {
        if (m_at >= m_frames) return std::optional<AudioChunk>{};
        const auto n = std::min<std::int64_t>(1000, m_frames - m_at);
        AudioChunk chunk{m_at, std::vector<float>(static_cast<std::size_t>(2 * n))};
        for (std::int64_t i = 0; i < n; ++i)
            chunk.samples[static_cast<std::size_t>(2 * i)] = chunk.samples[static_cast<std::size_t>(2 * i + 1)] =
                0.5F * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(m_at + i) / 48000));
        m_at += n;
        return std::optional<AudioChunk>{std::move(chunk)};
    }
    void stop() override {}

private:
    std::int64_t m_frames;
    std::int64_t m_at = 0;
};

// The sound of a pass encoded first, as an export encodes it: the tone at unity gain, or silence without one.
std::shared_ptr<const EncodedAudio> encoded(bool tone, std::int64_t total, const fs::path& folder) {
    MixSourceFactory open;
    if (tone) open = [total] { return std::make_unique<Tone>(total); };
    auto mix = encode_mix(open, total, nullptr, folder, 30s);
    EXPECT_TRUE(mix) << mix.error().message;
    return mix ? mix->audio : nullptr;
}

ExportFileRequest request(const fs::path& path, std::int64_t frames, std::shared_ptr<FrameSource> video, bool tone) {
    ExportFileRequest r;
    r.temporary = path;
    r.settings = {.width = 64, .height = 48};
    r.timing = {frames, 30, [](std::int64_t) -> MediaResult<std::int64_t> { return 1600; }};
    r.audioTotal = frames * 1600;
    r.video = std::move(video);
    r.sound = [track = encoded(tone, r.audioTotal, path.parent_path())](std::stop_token) {
        return MediaResult<std::shared_ptr<const EncodedAudio>>(track);
    };
    // Generous: a loaded machine can pause a pass for longer than a real stall lasts; stall cases set their own.
    r.stallLimit = 30s;
    return r;
}

std::string probe(const fs::path& file, const std::string& entries, const std::string& stream) {
    return capture("ffprobe -v error -select_streams " + stream + " -show_entries " + entries +
                   " -of default=noprint_wrappers=1 '" + file.string() + "'");
}

TEST(ExportPassTest, WritesAnH264AndAacFileThatProbesAsExportedAndRepeatsExactly) {
    testing::TestFolder folder;
    const auto first = folder / ".tessary-export-1.mp4";
    std::vector<double> reported;
    auto r = request(first, 130, std::make_shared<Pictures>(130), true);
    r.progress = [&](double value) { reported.push_back(value); };
    auto counts = write_export_file(r);
    ASSERT_TRUE(counts.has_value()) << counts.error().message;
    EXPECT_EQ(*counts, (StreamCount{130, 130 * 1600}));
    ASSERT_EQ(reported.size(), 8U);
    EXPECT_DOUBLE_EQ(reported.front(), 15.0 / 130 * 0.98);
    EXPECT_LE(reported.back(), 0.98);

    EXPECT_EQ(probe(first,
                    "stream=codec_name,profile,pix_fmt,width,height,r_frame_rate,has_b_frames,color_range,"
                    "color_space,color_transfer,color_primaries",
                    "v"),
              "codec_name=h264\nprofile=High\nwidth=64\nheight=48\nhas_b_frames=0\npix_fmt=yuv420p\n"
              "color_range=tv\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=bt709\n"
              "r_frame_rate=30/1\n");
    EXPECT_EQ(probe(first, "stream=codec_name,profile,sample_rate,channels", "a"),
              "codec_name=aac\nprofile=LC\nsample_rate=48000\nchannels=2\n");
    // Key frames at most 60 frames apart.
    const auto flags =
        capture("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + first.string() + "'");
    std::vector<int> keys;
    int index = 0;
    for (std::size_t at = 0; at < flags.size(); at = flags.find('\n', at) + 1, ++index)
        if (flags[at] == 'K') keys.push_back(index);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), 0);
    keys.push_back(index);
    for (std::size_t k = 1; k < keys.size(); ++k) EXPECT_LE(keys[k] - keys[k - 1], 60);
    // The colour description is in the file's own colour box too.
    EXPECT_NE(capture("grep -c colr '" + first.string() + "'"), "0\n");
    // The AAC track decodes to the sample count within one AAC frame.
    const auto decoded = capture("ffmpeg -v error -i '" + first.string() + "' -map 0:a -f s16le -");
    EXPECT_NEAR(static_cast<long long>(decoded.size()) / 4, 130 * 1600, 1024);

    const auto second = folder / ".tessary-export-2.mp4";
    const auto again = write_export_file(request(second, 130, std::make_shared<Pictures>(130), true));
    ASSERT_TRUE(again) << again.error().message;
    auto checksums = [](const fs::path& file) {
        return capture("ffmpeg -v error -i '" + file.string() + "' -map 0 -c copy -f framemd5 -");
    };
    const auto first_checksums = checksums(first);
    EXPECT_EQ(first_checksums, checksums(second));
    EXPECT_NE(first_checksums, "");
}

TEST(ExportPassTest, TheHiddenFileIsOnlyEverCreatedNew) {
    testing::TestFolder folder;
    const auto existing = folder.write(".tessary-export-A.mp4", "someone's file");
    const auto target = folder.write("target.mp4", "link target");
    const auto planted = folder / ".tessary-export-B.mp4";
    fs::create_symlink(target, planted);
    for (const auto& path : {existing, planted}) {
        SCOPED_TRACE(path.string());
        auto counts = write_export_file(request(path, 3, std::make_shared<Pictures>(3), false));
        ASSERT_FALSE(counts);
        EXPECT_EQ(counts.error().code, "file_error");
    }
    EXPECT_EQ(capture("cat '" + existing.string() + "'"), "someone's file");
    EXPECT_EQ(capture("cat '" + target.string() + "'"), "link target");
}

TEST(ExportPassTest, FailuresStallsAndStopsEndThePassWithTheirOwnErrors) {
    testing::TestFolder folder;
    struct Case {
        const char* name;
        std::shared_ptr<FrameSource> video;
        int queueDepth;
        std::string code, message;
    };
    const Case cases[] = {
        {"a reader that stops delivering", std::make_shared<Pictures>(20, 5), 8, "export_stalled",
         "Source decoding did not make progress for 0 seconds."},
        {"a writer that stops taking data", std::make_shared<Pictures>(20), 0, "export_stalled",
         "The media writer did not make progress for 0 seconds."},
        {"a frame off by one tick", std::make_shared<Pictures>(20, -1, 4), 8, "export_frame_cadence",
         "The compositor returned an unexpected video presentation timestamp."},
        {"fewer frames than the timing", std::make_shared<Pictures>(12), 8, "export_sample_count",
         "The native encoder did not receive the expected media duration."},
    };
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request(folder / (std::to_string(++made) + ".mp4"), 20, c.video, true);
        r.settings.queueDepth = c.queueDepth;
        r.stallLimit = 300ms;
        const auto began = std::chrono::steady_clock::now();
        auto counts = write_export_file(r);
        ASSERT_FALSE(counts);
        EXPECT_EQ(counts.error().code, c.code);
        EXPECT_EQ(counts.error().message, c.message);
        EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    }

    // The sound is made beside the pictures: its failure ends the pass with its own reason, not the pictures'
    // cancellation it caused.
    {
        auto r = request(folder / "soundless.mp4", 20, std::make_shared<Pictures>(20, 10), true);
        const MediaRenderError stalled = stalled_error("Loudness measurement", 30s);
        r.sound = [stalled](std::stop_token) -> MediaResult<std::shared_ptr<const EncodedAudio>> {
            return std::unexpected(stalled);
        };
        auto counts = write_export_file(r);
        ASSERT_FALSE(counts);
        EXPECT_EQ(counts.error(), stalled);
    }

    // A stop during the pass ends it promptly with "cancelled".
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    auto r = request(folder / "stopped.mp4", 20, std::make_shared<Pictures>(20, 3), false);
    r.stallLimit = 10s;
    const auto began = std::chrono::steady_clock::now();
    auto counts = write_export_file(r, stop.get_token());
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(), cancelled_error());
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

// A track that waits for room when the other track's failure has just cancelled the writer ends cancelled, so the
// pass reports the failure that came first rather than the writer's stop it caused.
TEST(ExportPassTest, AWriterCancelledWhileATrackWaitsEndsThatTrackCancelled) {
    testing::TestFolder folder;
    auto created = MediaWriter::create(folder / "cancelled.mp4", MediaWriterSettings{.width = 64, .height = 48});
    ASSERT_TRUE(created) << created.error().message;
    ExportCancellation cancellation(std::move(*created), 30s);
    cancellation.cancel();
    const auto ready = cancellation.waitUntilReady(MediaWriter::Input::video, {});
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), cancelled_error());
    // A stall recorded before still names the stall.
    auto stalled = MediaWriter::create(folder / "stalled.mp4", MediaWriterSettings{.width = 64, .height = 48});
    ASSERT_TRUE(stalled) << stalled.error().message;
    ExportCancellation watched(std::move(*stalled), 30s);
    const auto stall = watched.recordStall("Source decoding");
    watched.cancel();
    const auto after = watched.waitUntilReady(MediaWriter::Input::video, {});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), stall);
}

// A disk that fills while the file is written: the refusal says so and what to do, with the system's number for
// whoever tells a full disk apart.
TEST(ExportPassTest, AFullDiskIsToldAsSuch) {
    testing::TestFolder folder;
    auto r = request(folder / "full.mp4", 130, std::make_shared<Pictures>(130), true);
    const platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.is_open());
    r.temporaryDescriptor = full.get();
    auto counts = write_export_file(r);
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().code, "file_error");
    EXPECT_EQ(counts.error().message,
              "The video can\u2019t be saved in this folder because its disk is full. Free some space, or choose "
              "another folder, then export again.");
    EXPECT_NE(counts.error().detail.find("(errno 28)"), std::string::npos) << counts.error().detail;
}

TEST(ExportPassTest, AMixWithoutAudioIsExactlyTheSilenceOfItsLength) {
    testing::TestFolder folder;
    const auto file = folder / "silent.mp4";
    auto counts = write_export_file(request(file, 10, std::make_shared<Pictures>(10), false));
    ASSERT_TRUE(counts) << counts.error().message;
    EXPECT_EQ(counts->audio, 16000);
    const auto volume = capture("ffmpeg -v info -i '" + file.string() + "' -map 0:a -af volumedetect -f null - 2>&1");
    EXPECT_NE(volume.find("max_volume: -91"), std::string::npos) << volume;
}

// A mix that ends before its first frame: no packet, so no peak to read.
TEST(ExportPassTest, AnEmptyMixEncodesAnEmptyTrack) {
    testing::TestFolder folder;
    auto mix = encode_mix([] { return std::make_unique<Tone>(0); }, 0, nullptr, folder.path(), 30s);
    ASSERT_TRUE(mix) << mix.error().message;
    EXPECT_EQ(mix->audio->frames(), 0);
    EXPECT_FALSE(mix->decoded.truePeak);
}

}  // namespace
}  // namespace tessary::media
