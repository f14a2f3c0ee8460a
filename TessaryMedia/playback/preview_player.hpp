#pragma once

#include <QImage>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "TessaryMedia/composition/media_composition.hpp"
#include "TessaryMedia/composition/native_time.hpp"

namespace tessary::media {

// Where an item stands: unknown until its first frame is composed, then ready; failed once composing failed.
enum class PlayerStatus { unknown, ready, failed };

// How far a seek may land from its target: exactly there, or on any frame already composed within 1/30 s.
enum class SeekTolerance { zero, frame };

// One composed frame of the item: its index and the item time it is shown from.
struct PlayerFrame {
    QImage image;
    std::int64_t index = 0;
    NativeTime time;
};

// The error of an item that failed without an error of its own.
[[nodiscard]] MediaRenderError preview_playback_error();

// The preview's player engine for one PlayerItem at a time (MediaComposition::makePlayerItem). Worker threads
// compose the frames from the playhead onward ahead of time, each through its own reader; the playhead moves at
// rate 1 by an injectable clock (the audio output's, or a steady wall clock) and stops at the item's forward
// end. Seeks complete once the target's frame is composed. Every function may be called from any thread;
// callbacks (seek completions, status) run on a worker or the calling thread, never under the player's lock, and
// may call back into the player.
class PreviewPlayer {
public:
    struct Settings {
        int workers = 2;                      // threads composing frames, each with its own decoders
        int framesAhead = 8;                  // frames composed past the playhead
        std::function<std::int64_t()> clock;  // nanoseconds, never decreasing; empty: the steady clock
    };
    using StatusHandler = std::function<void(PlayerStatus, const std::optional<MediaRenderError>&)>;

    PreviewPlayer();
    explicit PreviewPlayer(Settings settings);
    ~PreviewPlayer();  // pending seeks complete unfinished; workers stop and join
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // Installs an item (none: nothing plays), paused at 0 with status unknown; pending seeks complete
    // unfinished. An item without media fails with preview_playback_error(); one without frames is ready at once.
    void replaceCurrentItem(std::optional<PlayerItem> item);
    [[nodiscard]] bool hasCurrentItem() const;
    // Changes the current item in place (a new gain, a refreshed video composition): when `change` answers true,
    // composed frames are dropped and composed again; position, rate and status stay. False without an item.
    bool updateCurrentItem(const std::function<bool(PlayerItem&)>& change);

    // Called whenever the current item's status leaves unknown or fails (once per failure).
    void setStatusHandler(StatusHandler handler);
    [[nodiscard]] PlayerStatus status() const;
    [[nodiscard]] std::optional<MediaRenderError> error() const;

    // Moves the playhead to `to` (clamped to the item), keeping the rate; `done(true)` once the frame there is
    // composed, `done(false)` when a later seek, cancelPendingSeeks, a new item or a failure overtakes it.
    void seek(NativeTime to, SeekTolerance tolerance, std::function<void(bool finished)> done = {});
    void cancelPendingSeeks();

    // 0 pauses; any other rate plays forward at 1 until the item's forward end, where the rate drops to 0.
    void setRate(double rate);
    [[nodiscard]] double rate() const;
    // The playhead in item time.
    [[nodiscard]] NativeTime currentTime() const;
    [[nodiscard]] NativeTime forwardPlaybackEndTime() const;

    // The composed frame shown at an item time, when it is composed; nothing otherwise (the view keeps showing
    // what it has).
    [[nodiscard]] std::optional<PlayerFrame> frame(NativeTime itemTime) const;
    [[nodiscard]] std::optional<PlayerFrame> currentFrame() const { return frame(currentTime()); }

    // `count` frames of the item's mix (its gain applied) as interleaved 48 kHz stereo floats from sample `first`;
    // silence outside the item. The source's error when decoding fails.
    [[nodiscard]] MediaResult<std::vector<float>> audio(std::int64_t first, std::int64_t count);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace tessary::media
