#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QIODevice>
#include <QObject>
#include <QTimer>

#include "TessaryMedia/media_render_error.hpp"

class QAudioSink;

namespace tessary::app {

// The preview's sound: the mix of the playing item, read ahead into a ring buffer by a thread of its own and
// written from there to the desktop's audio output as it has room. Its clock counts the sound actually played (handed
// to the output minus what the output still holds), so pictures follow the sound; without an output device (a machine
// without sound, the offscreen tests) it runs on the steady clock instead. The picture never waits for an output that
// holds a play's first sound back: the clock runs from Play on the steady clock until that sound plays, then at the
// sound's pace. Every start opens a fresh output stream. A stream that stops playing while sound waits for it is opened
// again once; when the new one plays nothing either, the rest of that play runs on the steady clock without sound, so
// the picture never stands still behind a device that does not play. Start, stop and the device live on the main
// thread; the clock may be read from any thread.
class AudioOutput final : public QObject {
    Q_OBJECT
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    // `count` frames from frame `first` of the item, interleaved stereo floats; an error ends the sound.
    using Source = std::function<media::MediaResult<std::vector<float>>(std::int64_t first, std::int64_t count)>;
    enum class Device { whenPresent, never };

    explicit AudioOutput(Source source, Device device = Device::whenPresent);
    ~AudioOutput() override;

    // Plays from frame `first` of the item (any sound still buffered is dropped).
    void start(std::int64_t first);
    // Stops the sound and keeps the clock where it is.
    void stop();
    [[nodiscard]] bool isRunning() const { return m_running; }
    // Whether the sound goes to an output device (else the clock is the steady clock).
    [[nodiscard]] bool hasDevice() const { return m_hasDevice; }
    // Whether the play under way has given up on a device that took no sound and runs on the steady clock.
    [[nodiscard]] bool isOnSteadyClock() const { return m_running && m_fallenBack; }
    // How far the clock runs ahead of the sound in the play under way (what the output held its first sound back
    // by); none until that first sound played, and without a device to play it.
    [[nodiscard]] std::optional<std::int64_t> soundLead() const;
    // Nanoseconds of sound played since construction; never decreases. Any thread.
    [[nodiscard]] std::int64_t clock() const;
    // The same clock as a function that stays valid after this object is gone (it then stands still).
    [[nodiscard]] std::function<std::int64_t()> clockSource() const;
    // What the output device is written from: 32-bit float stereo frames at 48 kHz.
    [[nodiscard]] QIODevice& feed();

private:
    class Feed;
    void openSink();
    // Hands the stream as much of the sound read ahead as it has room for.
    void writeSink();
    void sampleDevice();
    // Reopens a stream that plays nothing while sound waits for it (see recoverFromStall).
    void stallCheck(std::int64_t played, std::int64_t buffered, std::int64_t now);
    void recoverFromStall();

    std::unique_ptr<Feed> m_feed;
    QAudioDevice m_device;
    QAudioFormat m_format;
    std::unique_ptr<QAudioSink> m_sink;  // open while a play goes to the device
    QIODevice* m_stream = nullptr;       // what the sink is written through; the sink's own
    std::vector<char> m_unwritten;       // read from the feed, not yet taken by the stream
    bool m_hasDevice = false;
    bool m_running = false;
    bool m_fallenBack = false;
    std::int64_t m_startFrame = 0;  // the item's frame the play under way started from
    // The stream's progress: the frames it had played at the last sample, when that count last grew, and
    // whether the stream was opened again during this play.
    std::int64_t m_played = 0;
    std::int64_t m_playedAt = 0;
    bool m_reopened = false;
    // How far the clock ran ahead of the play's first sound while the output held it back.
    std::int64_t m_lead = 0;
    QTimer m_deviceTimer;  // samples the device's progress for the clock

    // The clock's state, shared with the readers of `clockSource()`: they may outlive this object.
    struct Clock;
    std::shared_ptr<Clock> m_clock;
};

}  // namespace tessary::app
