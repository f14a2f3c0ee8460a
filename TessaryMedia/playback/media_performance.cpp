/*
 * Times a render plan in the preview player and gathers the results in one report. A single Bench
 * owns the player, and the first frame, the seeks, the paused refresh and the playback run on it
 * one after another, so each step starts from the state the previous one left. Its waits poll the
 * player, check for cancellation and give up after a deadline. Frames are compared by a sampled
 * hash, which shows whether a redraw really changed the picture.
 */
#include "TessaryMedia/playback/media_performance.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/playback/preview_player.hpp"
#include "base/try.hpp"
#include "platform/sha256.hpp"

namespace tessary::media {
namespace {

constexpr std::uint64_t kMultiplier = 0x5851f42d4c957f2dULL;
// A fixed seed makes every run visit the same frames for the same duration, so reports can be
// compared.
constexpr std::uint64_t kSeed = 0x54455353415259ULL;  // "TESSARY"
// In seconds, slightly more than one frame at 30 per second (0.033333), so a frame exactly one
// step away still passes the strict comparison in waitForFrame.
constexpr double kFrameTolerance = 0.033343333333333336;
// Also the grain of the measurements: a frame that arrives during a sleep is noticed only at the
// next poll, about a millisecond later.
constexpr auto kPoll = std::chrono::milliseconds(1);
constexpr auto kSeekWatchdog = std::chrono::seconds(5);
constexpr double kFrameWaitMilliseconds = 5000;
constexpr double kReadyMilliseconds = 10000;

std::uint64_t uptime_nanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000ULL + std::uint64_t(now.tv_nsec);
}
double milliseconds(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }
// Both readings become doubles before the subtraction, so swapped arguments give a negative number
// where unsigned integers would wrap to a huge one.
double between(std::uint64_t earlier, std::uint64_t later) {
    return static_cast<double>(later) / 1e6 - static_cast<double>(earlier) / 1e6;
}

// The shortest text that reads back as the same double, always with a decimal point.
std::string seconds_text(double seconds) {
    return platform::write_json(platform::JsonValue(seconds), platform::JsonStyle::compact).value_or("0.0");
}

std::string first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    // A file that cannot be opened leaves the line empty, which machineModel turns into "unknown".
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
    return line;
}

std::string operatingSystem() {
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        // 12 is the length of "PRETTY_NAME=".
        std::string value = line.substr(12);
        // The size check keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return "Linux";
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// One measurement's player and its waits; torn down on every way out.
class Bench {
public:
    Bench(std::stop_token stop) : m_stop(std::move(stop)) {}
    // Stops playback and pending seeks before the item is detached, all while the player member
    // still exists.
    ~Bench() {
        m_player.setRate(0);
        m_player.cancelPendingSeeks();
        m_player.replaceCurrentItem(std::nullopt);
    }
    PreviewPlayer& player() { return m_player; }

    MediaResult<void> cancelled() const {
        if (m_stop.stop_requested()) return std::unexpected(cancelled_error());
        return {};
    }
    // The player's own error wins; the given code and message are used only when it has none.
    MediaRenderError failure(const char* code, const char* message) const {
        return m_player.error().value_or(render_error(code, message));
    }

    MediaResult<void> waitUntilReady() {
        const auto start = uptime_nanoseconds();
        for (;;) {
            // Ready is tested before cancellation, so a player that is already ready succeeds even
            // if a stop was requested. Failure and timeout share one fallback error.
            const auto status = m_player.status();
            if (status == PlayerStatus::ready) return {};
            TRY_VOID(cancelled());
            if (status == PlayerStatus::failed || between(start, uptime_nanoseconds()) >= kReadyMilliseconds)
                return std::unexpected(failure("performance_player_ready",
                                               "The benchmark player did not become ready within ten seconds."));
            std::this_thread::sleep_for(kPoll);
        }
    }

    // A frame shown at `at`, within a frame's tolerance, that differs from `reference` when one is given.
    MediaResult<QImage> waitForFrame(NativeTime at, std::optional<std::uint64_t> reference) {
        const auto start = uptime_nanoseconds();
        for (;;) {
            // The deadline covers the whole wait and is tested before the player is asked, so a
            // frame that turns up after five seconds is not accepted.
            if (between(start, uptime_nanoseconds()) >= kFrameWaitMilliseconds)
                return std::unexpected(
                    render_error("performance_frame", "No updated frame was available within five seconds at " +
                                                          seconds_text(at.seconds()) + " seconds."));
            TRY_VOID(cancelled());
            if (m_player.status() == PlayerStatus::failed)
                return std::unexpected(failure("performance_frame", "The benchmark player failed."));
            // Time alone cannot tell an old picture from a redrawn one at the same position, hence
            // the optional reference. For a request at 1.0 s a frame at 1.0333 s passes and one at
            // 1.0667 s does not. If the pixels never differ from the reference, the wait ends in
            // the timeout error.
            if (auto frame = m_player.frame(at);
                frame && std::abs(frame->time.seconds() - at.seconds()) < kFrameTolerance &&
                (!reference || MediaPerformance::frameFingerprint(frame->image) != *reference))
                return std::move(frame->image);
            std::this_thread::sleep_for(kPoll);
        }
    }

    // A seek with zero tolerance; with `watchdog` it is cancelled after five seconds. Whether it finished.
    bool seekAndWait(NativeTime at, bool watchdog) {
        // Shared between this call and the completion callback, so the promise lives as long as
        // either needs it. The callback may set it only once, as a second set_value throws.
        auto done = std::make_shared<std::promise<bool>>();
        auto finished = done->get_future();
        m_player.seek(at, SeekTolerance::zero, [done](bool ok) { done->set_value(ok); });
        // Cancelling does not return by itself: get below still blocks until the completion has
        // run. Without the watchdog that wait has no time limit.
        if (watchdog && finished.wait_for(kSeekWatchdog) != std::future_status::ready) m_player.cancelPendingSeeks();
        return finished.get();
    }

    // Both times are in milliseconds from the same start, so available includes completion and is
    // never the smaller one.
    struct Seek {
        QImage frame;
        double completion = 0;
        double available = 0;
    };
    MediaResult<Seek> seek(NativeTime at) {
        const auto s = uptime_nanoseconds();
        const bool finished = seekAndWait(at, true);
        const auto c = uptime_nanoseconds();
        if (!finished)
            return std::unexpected(
                render_error("performance_seek", "A benchmark seek failed or exceeded five seconds."));
        // No reference is passed, since neighbouring targets may show identical pixels; a matching
        // time is enough.
        auto frame = TRY(waitForFrame(at, std::nullopt));
        const auto f = uptime_nanoseconds();
        return Seek{std::move(frame), between(s, c), between(s, f)};
    }

private:
    std::stop_token m_stop;
    PreviewPlayer m_player;
};

// The first visible overlay, else span, lasting at least 0.2 s: its id, timeline and transform.
struct RefreshTarget {
    std::string id;
    model::TimeRange timeline;
    model::Transform transform;
};
std::optional<RefreshTarget> refresh_target(const model::RenderPlan& plan) {
    // With at least 0.2 s to work in, the paused position 0.1 s after the start is no later than
    // the middle of the target.
    const auto lasts = [](const model::TimeRange& range) { return range.end.seconds() - range.start.seconds() >= 0.2; };
    for (const auto& overlay : plan.overlays)
        if (overlay.showVideo && lasts(overlay.timeline))
            return RefreshTarget{overlay.overlayId, overlay.timeline, overlay.transform};
    for (const auto& span : plan.spans)
        if (span.showVideo && lasts(span.timeline)) return RefreshTarget{span.segmentId, span.timeline, span.transform};
    return std::nullopt;
}

// Compares four fingerprints at one paused time: f0 the original, f1 after the transform is set
// and the same time is sought again, f2 after the item is refreshed too, f3 after the override is
// cleared. Only the step from f0 to f2 that refreshes the item is timed.
MediaResult<std::optional<PausedRefreshMeasurement>> measurePausedRefresh(const MediaComposition& composition,
                                                                          Bench& bench) {
    const auto target = refresh_target(composition.plan());
    // Having nothing suitable to move is not an error: the empty value leaves pausedRefresh out of
    // the report.
    if (!target || !bench.player().hasCurrentItem()) return std::optional<PausedRefreshMeasurement>{};
    const double start = target->timeline.start.seconds();
    const double length = target->timeline.end.seconds() - start;
    // A target starting at 2.0 s is examined at 2.1 s.
    const NativeTime at = time_from_seconds(start + std::min(length * 0.5, 0.1), 30);
    const auto f0 = MediaPerformance::frameFingerprint(TRY(bench.seek(at)).frame);

    model::Transform moved = target->transform;
    // Jumps to the far side, so each coordinate moves by at least 0.3: 0.5 becomes 0.8 and 0.7
    // becomes 0.2. Together with the smaller scale this is meant to be visible in the sampled
    // pixels.
    moved.x = moved.x > 0.5 ? 0.2 : 0.8;
    moved.y = moved.y > 0.5 ? 0.2 : 0.8;
    moved.scale *= 0.55;
    moved.sphere.reset();
    moved.reframe.reset();
    TRY_VOID(composition.setPreviewTransform(target->id, moved));
    // This seek accepts any frame at the right time, changed or not, so f1 records whether seeking
    // alone picks up the new transform.
    const auto f1 = MediaPerformance::frameFingerprint(TRY(bench.seek(at)).frame);

    const auto refresh = [&] {
        return bench.player().updateCurrentItem([&](PlayerItem& item) { return composition.refreshPausedFrame(item); });
    };
    const auto r0 = uptime_nanoseconds();
    // A false result means the player did not apply the update to its current item, so any timing
    // taken now would be meaningless.
    if (!refresh())
        return std::unexpected(render_error("performance_player", "The benchmark player revision changed."));
    (void)bench.seekAndWait(at, false);
    // Waiting for a frame unlike f0 keeps a stale picture from ending the timing early. It also
    // means a refresh that changes nothing returns an error, not a measurement with a false flag.
    const auto f2 = MediaPerformance::frameFingerprint(TRY(bench.waitForFrame(at, f0)));
    const auto r1 = uptime_nanoseconds();

    // Clearing changes the composition only; the item must be refreshed and sought again before
    // the original picture can come back. The clock has already stopped, so this part is not
    // timed.
    composition.clearPreviewOverrides();
    (void)refresh();
    (void)bench.seekAndWait(at, false);
    // Must differ from the moved picture f2; whether it equals the original is left to the f3 ==
    // f0 result.
    const auto f3 = MediaPerformance::frameFingerprint(TRY(bench.waitForFrame(at, f2)));
    return std::optional(PausedRefreshMeasurement{target->id, f1 != f0, f2 != f0, between(r0, r1), f3 == f0});
}

MediaResult<PlaybackMeasurement> measurePlayback(const MediaComposition& composition, Bench& bench) {
    (void)TRY(bench.seek(NativeTime{0, 30}));
    auto& player = bench.player();
    // Stops 0.1 s short of the end, or after five seconds: an effective end of 1.0 s gives 0.9 s
    // of play, one of 60 s gives 5 s.
    const double window = std::min(composition.timing().effectiveEnd.seconds() - 0.1, 5.0);
    const auto p0 = uptime_nanoseconds();
    player.setRate(1);
    std::int64_t observed = 0;
    std::optional<std::int64_t> lastShown;
    // Starting from the moment play begins makes the wait for the first frame count as an interval
    // too.
    double lastMoment = milliseconds(p0);
    double largest = 0;
    while (between(p0, uptime_nanoseconds()) / 1000 < window) {
        TRY_VOID(bench.cancelled());
        if (player.status() == PlayerStatus::failed)
            return std::unexpected(bench.failure("performance_playback", "Playback failed."));
        // An empty lastShown differs from every index, so the first frame is counted; polls that
        // see the same index again are not.
        if (const auto frame = player.currentFrame(); frame && lastShown != frame->index) {
            const double now = milliseconds(uptime_nanoseconds());
            largest = std::max(largest, now - lastMoment);
            ++observed;
            lastShown = frame->index;
            lastMoment = now;
        }
        std::this_thread::sleep_for(kPoll);
    }
    player.setRate(0);
    const auto q = uptime_nanoseconds();
    PlaybackMeasurement m;
    m.wallSeconds = between(p0, q) / 1000;
    m.itemSeconds = player.currentTime().seconds();
    m.observedFrames = observed;
    m.framesPerSecond = m.wallSeconds > 0 ? static_cast<double>(observed) / m.wallSeconds : 0;
    // Based on how far the item got, not on wall time: 4.99 s gives floor(149.7), or 149 frames.
    m.expectedFrames = static_cast<std::int64_t>(std::floor(std::max(m.itemSeconds, 0.0) * 30));
    // Clamped at zero because the frame shown at the start is counted as well, so observed can
    // exceed expected, as with 150 against 149.
    m.missingFrames = std::max<std::int64_t>(m.expectedFrames - observed, 0);
    m.maximumFrameIntervalMilliseconds = largest;
    return m;
}

}  // namespace

std::vector<std::int64_t> MediaPerformance::seekTargets(double effectiveEndSeconds) {
    // Leaves out the last two frame positions: an end of 5 s gives 150 - 2 = 148, so targets run
    // from 0 to 147. Very short compositions fall back to the single position 0.
    const auto span = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(effectiveEndSeconds * 30)) - 2, 1);
    std::uint64_t state = kSeed;
    std::vector<std::int64_t> targets;
    for (int i = 0; i < warmUpSeeks + measuredSeeks; ++i) {
        // Unsigned overflow is intended here, since wrapping at 64 bits is the generator's
        // modulus.
        state = state * kMultiplier + 1;
        // Uses the upper 32 bits, because the low bits of such a generator repeat after short
        // periods.
        targets.push_back(static_cast<std::int64_t>((state >> 32) % static_cast<std::uint64_t>(span)));
    }
    return targets;
}

// Accepted 32-bit formats are hashed as stored, premultiplied colours included, and the size is
// not part of the hash. Compare fingerprints only between frames of the same format and size.
std::uint64_t MediaPerformance::frameFingerprint(const QImage& frame) {
    if (frame.isNull()) return 0;
    // B, G, R, A in memory, as the compositor draws.
    const QImage image = frame.format() == QImage::Format_ARGB32 || frame.format() == QImage::Format_RGB32 ||
                                 frame.format() == QImage::Format_ARGB32_Premultiplied
                             ? frame
                             : frame.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width(), height = image.height();
    const auto rowBytes = static_cast<std::size_t>(image.bytesPerLine());
    // Integer division keeps the step at 1 up to 127 rows. At 1080 rows the step is 16, which
    // samples 68 rows.
    const int rowStep = height > 63 ? height / 64 : 1;
    const int columnStep = width > 63 ? width / 64 : 1;
    const std::uint8_t* bytes = image.constBits();
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (int r = 0; r < height; r += rowStep)
        for (int c = 0; c < width; c += columnStep)
            for (int k = 0; k < 3; ++k) {
                // Rows are found through bytesPerLine because scan lines can be padded; k stops
                // before the fourth byte, which is alpha.
                hash ^= bytes[static_cast<std::size_t>(r) * rowBytes + 4 * static_cast<std::size_t>(c) + k];
                hash *= 0x100000001b3ULL;
            }
    return hash;
}

std::string MediaPerformance::machineModel() {
    const std::string name = first_line("/sys/class/dmi/id/product_name");
    return name.empty() ? "unknown" : name;
}

MediaResult<MediaPerformanceReport> MediaPerformance::measure(
    const model::RenderPlan& plan, const std::optional<std::filesystem::path>& projectDirectory,
    std::optional<CaptionFont> captionFont, std::stop_token stop) {
    const double projectSeconds = plan.duration.seconds();
    if (projectSeconds < 1.0)
        return std::unexpected(render_error("performance_workload",
                                            "Use a render plan at least one second long for performance measurement."));
    // Serialised and hashed before the first clock reading, so this work is not part of the cold
    // preparation time.
    auto text = platform::write_json(model::to_json(plan), platform::JsonStyle::compact);
    if (!text) return std::unexpected(render_error("performance_plan", text.error().message));
    MediaPerformanceReport report;
    report.planSHA256 = platform::sha256_hex(*text);

    const auto t0 = uptime_nanoseconds();
    const auto composition = TRY(MediaComposer().prepare(plan, projectDirectory, std::move(captionFont), {}, stop));
    report.coldPreparationMilliseconds = between(t0, uptime_nanoseconds());

    // The first-frame time covers building the item, the player becoming ready and an exact seek
    // to frame 0.
    const auto t2 = uptime_nanoseconds();
    // Declared after the composition, so it is destroyed first and the player lets go of its item
    // while the composition still exists.
    Bench bench(stop);
    bench.player().replaceCurrentItem(composition->makePlayerItem(0));
    TRY_VOID(bench.waitUntilReady());
    (void)TRY(bench.seek(NativeTime{0, 30}));
    report.firstFrameMilliseconds = between(t2, uptime_nanoseconds());

    std::vector<double> completion, available;
    const auto targets = seekTargets(composition->timing().effectiveEnd.seconds());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Warm-up seeks skip this check but can still be cancelled, as the frame wait inside each
        // seek tests the stop token too.
        if (i >= std::size_t(warmUpSeeks)) TRY_VOID(bench.cancelled());
        const auto seek = TRY(bench.seek(NativeTime{targets[i], 30}));
        // Warm-up results are dropped, yet an error in a warm-up seek still ends the whole
        // measurement.
        if (i < std::size_t(warmUpSeeks)) continue;
        completion.push_back(seek.completion);
        available.push_back(seek.available);
    }
    // Runs before playback and clears its override at the end, so playback shows the plan's own
    // transforms.
    report.pausedRefresh = TRY(measurePausedRefresh(*composition, bench));
    report.playback = TRY(measurePlayback(*composition, bench));

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kilobytes. The value is the peak of the whole process so far,
    // including anything that ran before this call.
    report.peakResidentBytes = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
    report.seekCompletion = LatencyDistribution::fromSamples(std::move(completion));
    report.seekToAvailableFrame = LatencyDistribution::fromSamples(std::move(available));
    report.createdAt = utc_now();
    report.operatingSystem = operatingSystem();
    report.machine = machineModel();
    report.physicalMemoryBytes =
        static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    report.activeProcessorCount = ::sysconf(_SC_NPROCESSORS_ONLN);
    report.revision = plan.revision;
    report.projectSeconds = projectSeconds;
    // A set, so an asset used by three spans and an overlay counts as one source.
    std::set<std::string> assets;
    for (const auto& span : plan.spans) assets.insert(span.assetId);
    for (const auto& overlay : plan.overlays) assets.insert(overlay.assetId);
    report.sourceCount = static_cast<std::int64_t>(assets.size());
    report.captionFont = composition->fontProvenance();
    report.warmUpSeeks = warmUpSeeks;
    report.warmSeekTargetMilliseconds = 100;
    // Judged on the 95th percentile: with 200 samples that is the 190th smallest, so ten slower
    // seeks do not miss the target. The 100 repeats the value stored just above; change both
    // together.
    report.meetsWarmSeekTarget = report.seekToAvailableFrame.p95Milliseconds <= 100;
    report.limitations = performance_limitations();
    return report;
}

}  // namespace tessary::media
