#include "TessaryMedia/playback/preview_player.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

namespace tessary::media {
namespace {

constexpr std::int32_t kSampleRate = 48000;
// While playing, idle workers look again this often: the playhead moves on without telling them.
constexpr auto kPlayingPoll = std::chrono::milliseconds(4);

std::int64_t steady_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// floor(a / b) for two numeric times with b > 0 and a >= 0.
std::int64_t whole_steps(NativeTime a, NativeTime b) {
    const auto numerator = static_cast<__int128>(a.value) * b.timescale;
    const auto denominator = static_cast<__int128>(b.value) * a.timescale;
    if (denominator <= 0 || numerator <= 0) return 0;
    return static_cast<std::int64_t>(numerator / denominator);
}

NativeTime times(NativeTime step, std::int64_t count) { return NativeTime{step.value * count, step.timescale}; }

}  // namespace

MediaRenderError preview_playback_error() { return render_error("TessaryPreview", "The preview could not play."); }

struct PreviewPlayer::State {
    using Done = std::function<void(bool)>;
    struct PendingSeek {
        std::int64_t index = 0;
        Done done;
    };
    // What a call has to run once the lock is released.
    struct Callbacks {
        std::vector<std::pair<Done, bool>> seeks;
        std::optional<std::pair<PlayerStatus, std::optional<MediaRenderError>>> status;
        StatusHandler handler;
        void run() {
            for (auto& [done, finished] : seeks)
                if (done) done(finished);
            if (status && handler) handler(status->first, status->second);
        }
    };

    Settings settings;
    mutable std::mutex mutex;  // guards every member below
    std::condition_variable_any wake;
    std::uint64_t changes = 0;  // counts the changes workers wake up for
    std::shared_ptr<const PlayerItem> item;
    std::uint64_t version = 0;  // changes with every item and every in-place change of it
    std::int64_t frameCount = 0;
    PlayerStatus status = PlayerStatus::unknown;
    std::optional<MediaRenderError> error;
    StatusHandler handler;
    NativeTime anchor{0, kSampleRate};  // the playhead when the rate last changed
    std::int64_t anchorClock = 0;
    double rate = 0;
    std::map<std::int64_t, QImage> frames;
    std::set<std::int64_t> composing;
    std::optional<PendingSeek> seek;

    std::mutex audioMutex;  // guards the audio reader and the version it reads
    std::unique_ptr<CompositionAudioReader> audioReader;
    std::uint64_t audioVersion = ~0ULL;

    // Wakes the workers after a change made under the lock.
    void signal() {
        {
            std::scoped_lock lock(mutex);
            ++changes;
        }
        wake.notify_all();
    }

    std::int64_t now() const { return settings.clock ? settings.clock() : steady_nanoseconds(); }
    NativeTime end() const { return item ? item->forwardPlaybackEndTime : NativeTime{0, kSampleRate}; }
    NativeTime frameTime(std::int64_t index) const { return times(item->videoComposition.frameDuration, index); }

    // The playhead; reaching the forward end pauses there.
    NativeTime position(std::unique_lock<std::mutex>&) {
        if (rate == 0) return anchor;
        const std::int64_t elapsed = std::max<std::int64_t>(0, now() - anchorClock);
        const auto samples = static_cast<std::int64_t>(static_cast<__int128>(elapsed) * kSampleRate / 1'000'000'000);
        NativeTime at = add(anchor, NativeTime{samples, kSampleRate});
        if (at >= end()) {
            at = end();
            anchor = at;
            rate = 0;
        }
        return at;
    }

    // The frame shown at a time: the last one starting at or before it.
    std::int64_t indexAt(NativeTime t) const {
        if (!item || frameCount == 0) return 0;
        return std::clamp<std::int64_t>(whole_steps(t, item->videoComposition.frameDuration), 0, frameCount - 1);
    }

    void finishSeek(bool finished, Callbacks& out) {
        if (!seek) return;
        out.seeks.emplace_back(std::move(seek->done), finished);
        seek.reset();
    }

    void fail(MediaRenderError failure, Callbacks& out) {
        status = PlayerStatus::failed;
        error = failure;
        finishSeek(false, out);
        out.status = {PlayerStatus::failed, std::move(failure)};
        out.handler = handler;
    }

    // The next frame for a worker to compose: the nearest one from the playhead onward that is neither composed
    // nor being composed. Frames behind the playhead, or too far past it, are let go. `near` is the frame the
    // worker's reader composed last, if it still reads the current item.
    std::optional<std::int64_t> pick(std::unique_lock<std::mutex>& lock, std::optional<std::int64_t> near) {
        if (!item || status == PlayerStatus::failed || frameCount == 0) return std::nullopt;
        const std::int64_t base = seek ? seek->index : indexAt(position(lock));
        const std::int64_t last = std::min(frameCount, base + settings.framesAhead);
        std::erase_if(frames, [&](const auto& entry) { return entry.first < base - 1 || entry.first >= last; });
        const auto free = [&](std::int64_t index) { return !frames.contains(index) && !composing.contains(index); };
        // A sought frame is one worker's: another decoding the frames after it from their key frame meanwhile
        // would only take the processors from it.
        if (seek) return free(base) ? std::optional(base) : std::nullopt;
        for (std::int64_t index = base; index < last; ++index) {
            if (!free(index)) continue;
            // Paused, the frames after the playhead are composed ahead only by the worker that reads on to them;
            // any other would decode them from their key frame, work that the next seek would wait for.
            const bool readsOn = near && *near < index && index - *near <= settings.framesAhead;
            if (rate == 0 && index != base && !readsOn) return std::nullopt;
            return index;
        }
        return std::nullopt;
    }

    void work(std::stop_token stop) {
        std::unique_ptr<CompositionVideoReader> reader;
        std::uint64_t readerVersion = ~0ULL;
        std::optional<std::int64_t> lastComposed;  // the frame `reader` composed last
        std::unique_lock lock(mutex);
        for (;;) {
            std::optional<std::int64_t> index;
            while (!(index = pick(lock, readerVersion == version ? lastComposed : std::nullopt))) {
                // Paused, only a change of state brings work; playing, the moving playhead does too.
                const std::uint64_t seen = changes;
                const auto changed = [&] { return changes != seen; };
                if (rate != 0)
                    wake.wait_for(lock, stop, kPlayingPoll, changed);
                else
                    wake.wait(lock, stop, changed);
                if (stop.stop_requested()) return;
            }
            composing.insert(*index);
            const auto current = item;
            const auto working = version;
            const NativeTime at = frameTime(*index);
            lock.unlock();
            if (readerVersion != working) {
                reader = std::make_unique<CompositionVideoReader>(
                    current->asset, current->videoComposition,
                    NativeTimeRange{NativeTime{0, current->forwardPlaybackEndTime.timescale},
                                    current->forwardPlaybackEndTime});
                reader->startReading();
                readerVersion = working;
            }
            auto composed = reader->frameAt(at);
            lastComposed = *index;
            Callbacks out;
            lock.lock();
            if (working != version) continue;  // the item changed meanwhile; its frame is of no use
            composing.erase(*index);
            if (!composed) {
                // Reported once: another worker may fail on the same item too.
                if (composed.error().code != "cancelled" && status != PlayerStatus::failed) fail(composed.error(), out);
            } else {
                frames[*index] = std::move(composed->image);
                if (status == PlayerStatus::unknown) {
                    status = PlayerStatus::ready;
                    out.status = {PlayerStatus::ready, std::nullopt};
                    out.handler = handler;
                }
                if (seek && seek->index == *index) finishSeek(true, out);
            }
            lock.unlock();
            out.run();
            lock.lock();
            ++changes;
            wake.notify_all();
        }
    }

    std::vector<std::jthread> workers;  // last: stopped and joined before the rest goes
};

PreviewPlayer::PreviewPlayer() : PreviewPlayer(Settings{}) {}

PreviewPlayer::PreviewPlayer(Settings settings) : m_state(std::make_shared<State>()) {
    settings.workers = std::max(1, settings.workers);
    settings.framesAhead = std::max(1, settings.framesAhead);
    m_state->settings = std::move(settings);
    for (int i = 0; i < m_state->settings.workers; ++i)
        m_state->workers.emplace_back([state = m_state.get()](std::stop_token stop) { state->work(stop); });
}

PreviewPlayer::~PreviewPlayer() {
    for (auto& worker : m_state->workers) worker.request_stop();
    m_state->workers.clear();
    State::Callbacks out;
    {
        std::scoped_lock lock(m_state->mutex);
        m_state->finishSeek(false, out);
    }
    out.run();
}

void PreviewPlayer::replaceCurrentItem(std::optional<PlayerItem> item) {
    auto& s = *m_state;
    State::Callbacks out;
    {
        std::scoped_lock lock(s.mutex);
        s.finishSeek(false, out);
        s.item = item ? std::make_shared<const PlayerItem>(std::move(*item)) : nullptr;
        ++s.version;
        s.frames.clear();
        s.composing.clear();
        s.rate = 0;
        s.anchor = NativeTime{0, kSampleRate};
        s.status = PlayerStatus::unknown;
        s.error.reset();
        s.frameCount = 0;
        if (s.item) {
            const auto& step = s.item->videoComposition.frameDuration;
            const auto end = s.item->forwardPlaybackEndTime;
            if (!s.item->asset || !step.isNumeric() || step.value <= 0 || !end.isNumeric()) {
                s.fail(preview_playback_error(), out);
            } else {
                s.frameCount = whole_steps(end, step) + (same_time(times(step, whole_steps(end, step)), end) ? 0 : 1);
                if (end.value <= 0) s.frameCount = 0;
                if (s.frameCount == 0) {
                    s.status = PlayerStatus::ready;
                    out.status = {PlayerStatus::ready, std::nullopt};
                    out.handler = s.handler;
                }
            }
        }
    }
    s.signal();
    out.run();
}

bool PreviewPlayer::hasCurrentItem() const {
    std::scoped_lock lock(m_state->mutex);
    return m_state->item != nullptr;
}

bool PreviewPlayer::updateCurrentItem(const std::function<bool(PlayerItem&)>& change) {
    auto& s = *m_state;
    std::shared_ptr<const PlayerItem> current;
    {
        std::scoped_lock lock(s.mutex);
        current = s.item;
    }
    if (!current) return false;
    PlayerItem changed = *current;
    if (!change(changed)) return false;
    {
        std::scoped_lock lock(s.mutex);
        if (s.item != current) return false;  // replaced meanwhile: the change was for another item
        s.item = std::make_shared<const PlayerItem>(std::move(changed));
        ++s.version;
        s.frames.clear();
        s.composing.clear();
    }
    s.signal();
    return true;
}

void PreviewPlayer::setStatusHandler(StatusHandler handler) {
    std::scoped_lock lock(m_state->mutex);
    m_state->handler = std::move(handler);
}

PlayerStatus PreviewPlayer::status() const {
    std::scoped_lock lock(m_state->mutex);
    return m_state->status;
}

std::optional<MediaRenderError> PreviewPlayer::error() const {
    std::scoped_lock lock(m_state->mutex);
    return m_state->error;
}

void PreviewPlayer::seek(NativeTime to, SeekTolerance tolerance, std::function<void(bool)> done) {
    auto& s = *m_state;
    State::Callbacks out;
    {
        std::unique_lock lock(s.mutex);
        s.finishSeek(false, out);
        if (!s.item || s.status == PlayerStatus::failed || !to.isNumeric()) {
            out.seeks.emplace_back(std::move(done), false);
        } else {
            to = minimum(maximum(to, NativeTime{0, to.timescale}), s.end());
            std::int64_t index = s.indexAt(to);
            if (tolerance == SeekTolerance::frame) {
                // Any composed frame within 1/30 s will do; the playhead lands on it.
                const NativeTime slack{1, 30};
                for (const auto& [composed, image] : s.frames) {
                    const NativeTime at = s.frameTime(composed);
                    if (subtract(to, slack) < at && at < add(to, slack)) {
                        index = composed;
                        to = at;
                        break;
                    }
                }
            }
            s.anchor = to;
            s.anchorClock = s.now();
            if (s.frameCount == 0 || s.frames.contains(index))
                out.seeks.emplace_back(std::move(done), true);
            else
                s.seek = State::PendingSeek{index, std::move(done)};
        }
    }
    s.signal();
    out.run();
}

void PreviewPlayer::cancelPendingSeeks() {
    State::Callbacks out;
    {
        std::scoped_lock lock(m_state->mutex);
        m_state->finishSeek(false, out);
    }
    out.run();
}

void PreviewPlayer::setRate(double rate) {
    auto& s = *m_state;
    {
        std::unique_lock lock(s.mutex);
        const NativeTime at = s.position(lock);
        s.anchor = at;
        s.anchorClock = s.now();
        s.rate = (rate != 0 && s.item && at < s.end()) ? 1.0 : 0.0;
    }
    s.signal();
}

double PreviewPlayer::rate() const {
    std::unique_lock lock(m_state->mutex);
    (void)m_state->position(lock);
    return m_state->rate;
}

NativeTime PreviewPlayer::currentTime() const {
    std::unique_lock lock(m_state->mutex);
    return m_state->position(lock);
}

NativeTime PreviewPlayer::forwardPlaybackEndTime() const {
    std::scoped_lock lock(m_state->mutex);
    return m_state->end();
}

std::optional<PlayerFrame> PreviewPlayer::frame(NativeTime itemTime) const {
    std::scoped_lock lock(m_state->mutex);
    auto& s = *m_state;
    if (!s.item || s.frameCount == 0 || !itemTime.isNumeric()) return std::nullopt;
    const std::int64_t index = s.indexAt(itemTime);
    const auto found = s.frames.find(index);
    if (found == s.frames.end()) return std::nullopt;
    return PlayerFrame{found->second, index, s.frameTime(index)};
}

MediaResult<std::vector<float>> PreviewPlayer::audio(std::int64_t first, std::int64_t count) {
    auto& s = *m_state;
    std::shared_ptr<const PlayerItem> item;
    std::uint64_t version = 0;
    {
        std::scoped_lock lock(s.mutex);
        item = s.item;
        version = s.version;
    }
    std::vector<float> silence(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)) * 2, 0.0F);
    if (!item || !item->asset || count <= 0) return silence;
    const auto end = convert_scale(item->forwardPlaybackEndTime, kSampleRate, Rounding::halfAwayFromZero).value;
    const std::int64_t from = std::max<std::int64_t>(first, 0), to = std::min(first + count, end);
    if (from >= to) return silence;
    std::scoped_lock lock(s.audioMutex);
    if (s.audioVersion != version || !s.audioReader) {
        s.audioReader = std::make_unique<CompositionAudioReader>(item->asset, item->audioMix);
        s.audioVersion = version;
    }
    auto samples = s.audioReader->read(from, to - from);
    if (!samples) return std::unexpected(std::move(samples).error());
    std::copy(samples->begin(), samples->end(), silence.begin() + 2 * (from - first));
    return silence;
}

}  // namespace tessary::media
