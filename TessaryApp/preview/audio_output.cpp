#include "TessaryApp/preview/audio_output.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

namespace tessary::app {

namespace {

constexpr std::int64_t kChunkFrames = 2048;
constexpr std::int64_t kAheadFrames = AudioOutput::kSampleRate / 4;  // a quarter second read ahead
constexpr std::int64_t kBytesPerFrame = AudioOutput::kChannels * sizeof(float);
constexpr std::int64_t kSamplePeriod = 10'000'000;  // nanoseconds between samples of the device's progress
// How long a stream may play nothing while sound waits for it before it counts as stalled. A fresh stream
// may wait up to about two seconds for an output that was idle to wake; one that played and stopped may be
// held by the sound server for a while (a suspended output), during which the clock holds with the sound.
constexpr std::int64_t kStartStall = 3'000'000'000;
constexpr std::int64_t kRunningStall = 2'000'000'000;

std::int64_t steady_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t frames_to_nanoseconds(std::int64_t frames) {
    return static_cast<std::int64_t>(static_cast<__int128>(frames) * 1'000'000'000 / AudioOutput::kSampleRate);
}

std::int64_t nanoseconds_to_frames(std::int64_t nanoseconds) {
    return static_cast<std::int64_t>(static_cast<__int128>(nanoseconds) * AudioOutput::kSampleRate / 1'000'000'000);
}

}  // namespace

// `base` nanoseconds banked at the last stop, plus the progress of the running sound, which the main thread
// publishes with the steady time it was taken at; readers add the steady time since (with a device at most one
// sampling period), so that the clock moves smoothly between samples. Until the device plays the first sound of
// a play (`waiting`), the clock runs on the steady time since Play: an output may hold a new stream's first sound
// back for a while (a sound server that has rendered its sink ahead plays it only when it gets there, up to two
// seconds later), and the picture does not wait for it. From the first sound on, the clock moves as the sound
// does, ahead of it by that wait.
struct AudioOutput::Clock {
    std::atomic<std::int64_t> base{0};
    std::atomic<std::int64_t> progress{0};
    std::atomic<std::int64_t> progressAt{0};
    std::atomic<bool> advancing{false};
    std::atomic<bool> device{false};
    std::atomic<bool> waiting{false};
    std::atomic<std::int64_t> last{0};  // the latest time read

    // The progress of the play under way, as the clock counts it now.
    std::int64_t running() const {
        if (!advancing) return progress;
        const std::int64_t since = steady_nanoseconds() - progressAt;
        return progress + (device && !waiting ? std::min(since, kSamplePeriod) : since);
    }

    std::int64_t read() {
        std::int64_t now = base + running();
        // Never backwards, though a fresh sample may lag what the clock ran on to.
        std::int64_t seen = last.load();
        while (now > seen && !last.compare_exchange_weak(seen, now)) {}
        return std::max(now, seen);
    }
};

// The ring buffer between the reading thread and the output: whole frames of interleaved floats.
class AudioOutput::Feed final : public QIODevice {
public:
    explicit Feed(Source source) : m_source(std::move(source)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);  // what is handed out is counted as played
        m_reader = std::jthread([this](std::stop_token stop) { read(stop); });
    }
    ~Feed() override {
        m_reader.request_stop();
        m_wake.notify_all();
    }

    void start(std::int64_t first) {
        {
            std::scoped_lock lock(m_mutex);
            ++m_generation;
            m_samples.clear();
            m_next = std::max<std::int64_t>(first, 0);
            m_running = true;
            m_handed = 0;
        }
        m_wake.notify_all();
    }
    void stop() {
        {
            std::scoped_lock lock(m_mutex);
            ++m_generation;
            m_samples.clear();
            m_running = false;
        }
        m_wake.notify_all();
    }
    // Frames handed to the output since the last start.
    std::int64_t handed() const {
        std::scoped_lock lock(m_mutex);
        return m_handed;
    }

    // Frames read ahead and not yet handed out.
    std::int64_t waiting() const {
        std::scoped_lock lock(m_mutex);
        return static_cast<std::int64_t>(m_samples.size()) / kChannels;
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        std::scoped_lock lock(m_mutex);
        return static_cast<qint64>(m_samples.size() * sizeof(float)) + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        std::int64_t frames = 0;
        {
            std::scoped_lock lock(m_mutex);
            frames = std::min<std::int64_t>(maxSize / kBytesPerFrame,
                                            static_cast<std::int64_t>(m_samples.size()) / kChannels);
            auto* out = reinterpret_cast<float*>(data);
            const auto count = static_cast<std::size_t>(frames * kChannels);
            std::copy_n(m_samples.begin(), count, out);
            m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(count));
            m_handed += frames;
        }
        m_wake.notify_all();
        return frames * kBytesPerFrame;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    void read(std::stop_token stop) {
        for (;;) {
            std::unique_lock lock(m_mutex);
            const bool due = m_wake.wait(lock, stop, [&] {
                return m_running &&
                       static_cast<std::int64_t>(m_samples.size()) / kChannels + kChunkFrames <= kAheadFrames;
            });
            if (!due) return;
            const std::uint64_t generation = m_generation;
            const std::int64_t first = m_next;
            lock.unlock();
            auto chunk = m_source(first, kChunkFrames);
            lock.lock();
            if (generation != m_generation) continue;  // started again or stopped meanwhile
            if (!chunk) {
                // A source that cannot be read ends the sound; the picture goes on by the clock.
                m_running = false;
                continue;
            }
            m_samples.insert(m_samples.end(), chunk->begin(), chunk->end());
            m_next = first + kChunkFrames;
            lock.unlock();
            emit readyRead();
        }
    }

    Source m_source;
    mutable std::mutex m_mutex;  // guards every member below
    std::condition_variable_any m_wake;
    std::deque<float> m_samples;
    std::int64_t m_next = 0;
    std::int64_t m_handed = 0;
    std::uint64_t m_generation = 0;
    bool m_running = false;
    std::jthread m_reader;  // last: stopped and joined first
};

AudioOutput::AudioOutput(Source source, Device device)
    : m_feed(std::make_unique<Feed>(std::move(source))), m_clock(std::make_shared<Clock>()) {
    const QAudioDevice output = device == Device::never ? QAudioDevice() : QMediaDevices::defaultAudioOutput();
    if (!output.isNull()) {
        m_format.setSampleRate(kSampleRate);
        m_format.setChannelCount(kChannels);
        m_format.setSampleFormat(QAudioFormat::Float);
        if (output.isFormatSupported(m_format)) {
            m_device = output;
            m_hasDevice = true;
        }
    }
    m_deviceTimer.setInterval(static_cast<int>(kSamplePeriod / 1'000'000));
    connect(&m_deviceTimer, &QTimer::timeout, this, [this] {
        writeSink();
        sampleDevice();
    });
    // Sound read ahead goes to the stream as soon as it is there, not only at the next sample.
    connect(
        m_feed.get(), &QIODevice::readyRead, this, [this] { writeSink(); }, Qt::QueuedConnection);
}

AudioOutput::~AudioOutput() {
    if (m_sink) m_sink->stop();
}

QIODevice& AudioOutput::feed() { return *m_feed; }

// A stream stopped and started again may never take sound again (the sound server keeps it waiting), so
// every play gets a stream of its own.
//
// The stream is written to, not left to pull: Qt pulls whole periods only, and a stream whose buffer is not a
// whole number of periods (70 ms against 20 ms periods on PulseAudio) is then never filled, while the server
// waits for a full buffer before it plays it; the first sound came a second or more late, whenever a later
// timing event let the server start. Written, the buffer fills at once and the sound starts with Play.
void AudioOutput::openSink() {
    if (m_sink) m_sink->stop();
    m_stream = nullptr;
    m_unwritten.clear();
    m_sink = std::make_unique<QAudioSink>(m_device, m_format);
    m_sink->setBufferSize(static_cast<qsizetype>(kBytesPerFrame * kSampleRate / 10));
    m_played = 0;
    m_playedAt = steady_nanoseconds();
    m_stream = m_sink->start();
    writeSink();
}

void AudioOutput::writeSink() {
    if (!m_sink || !m_stream || !m_running) return;
    qint64 room = m_sink->bytesFree();
    room -= room % kBytesPerFrame;
    if (room <= 0) return;
    // What the stream did not take last time goes first, then what was read ahead since.
    if (static_cast<qint64>(m_unwritten.size()) < room) {
        const std::size_t had = m_unwritten.size();
        m_unwritten.resize(static_cast<std::size_t>(room));
        const qint64 read = m_feed->QIODevice::read(m_unwritten.data() + had, room - static_cast<qint64>(had));
        m_unwritten.resize(had + static_cast<std::size_t>(std::max<qint64>(read, 0)));
    }
    if (m_unwritten.empty()) return;
    const qint64 written =
        m_stream->write(m_unwritten.data(), std::min<qint64>(room, static_cast<qint64>(m_unwritten.size())));
    if (written > 0) m_unwritten.erase(m_unwritten.begin(), m_unwritten.begin() + static_cast<std::ptrdiff_t>(written));
}

void AudioOutput::start(std::int64_t first) {
    if (m_running) stop();
    m_running = true;
    m_fallenBack = false;
    m_reopened = false;
    m_startFrame = std::max<std::int64_t>(first, 0);
    m_feed->start(first);
    m_clock->progress = 0;
    m_clock->progressAt = steady_nanoseconds();
    m_clock->device = m_hasDevice;
    m_clock->waiting = m_hasDevice;
    m_clock->advancing = true;
    m_lead = 0;
    if (m_hasDevice) {
        openSink();
        m_deviceTimer.start();
    }
}

void AudioOutput::stop() {
    if (!m_running) return;
    sampleDevice();
    m_running = false;
    std::int64_t played = 0;
    if (m_sink) {
        m_deviceTimer.stop();
        m_sink->stop();
        m_sink.reset();
        m_stream = nullptr;
    }
    played = m_clock->running();
    // Readers in between see less than before, never more; the clock holds the latest it gave.
    m_clock->advancing = false;
    m_clock->progress = 0;
    m_clock->base += played;
    m_feed->stop();
}

void AudioOutput::sampleDevice() {
    if (!m_sink || !m_running) return;
    // Played = read for the output minus what did not reach it yet and what its buffer still holds.
    const std::int64_t buffered = std::max<qsizetype>(0, m_sink->bufferSize() - m_sink->bytesFree()) / kBytesPerFrame;
    const std::int64_t unwritten = static_cast<std::int64_t>(m_unwritten.size()) / kBytesPerFrame;
    const std::int64_t played = std::max<std::int64_t>(0, m_feed->handed() - unwritten - buffered);
    const std::int64_t now = steady_nanoseconds();
    if (m_clock->waiting) {
        if (played == 0) return stallCheck(played, buffered, now);
        // The first sound: from here on the clock follows it, keeping the lead it ran up while the output held
        // the sound back.
        const std::int64_t waited = now - m_clock->progressAt;
        m_clock->progress = std::max<std::int64_t>(waited, frames_to_nanoseconds(played));
        m_clock->progressAt = now;
        m_lead = m_clock->progress - frames_to_nanoseconds(played);
        m_clock->waiting = false;
    }
    m_clock->progress = std::max(m_clock->progress.load(), m_lead + frames_to_nanoseconds(played));
    m_clock->progressAt = now;
    stallCheck(played, buffered, now);
}

void AudioOutput::stallCheck(std::int64_t played, std::int64_t buffered, std::int64_t now) {
    // A device counts as stalled only while sound waits for it: an item that ran out of sound is no stall.
    if (played != m_played || (buffered == 0 && m_feed->waiting() == 0)) {
        m_played = played;
        m_playedAt = now;
        return;
    }
    if (now - m_playedAt >= (played == 0 ? kStartStall : kRunningStall)) recoverFromStall();
}

// The stream played nothing for too long: open a new one once, from the sound reached so far; after that the
// play goes on by the steady clock, silent, until the next start tries the device again.
void AudioOutput::recoverFromStall() {
    const std::int64_t played = m_clock->running();
    m_sink->stop();
    m_sink.reset();
    m_stream = nullptr;
    m_clock->advancing = false;
    m_clock->progress = 0;
    m_clock->base += played;
    if (!m_reopened) {
        m_reopened = true;
        m_startFrame += nanoseconds_to_frames(played);
        m_feed->start(m_startFrame);
        m_clock->progressAt = steady_nanoseconds();
        m_clock->waiting = true;
        m_lead = 0;
        m_clock->advancing = true;
        openSink();
        return;
    }
    m_deviceTimer.stop();
    m_fallenBack = true;
    m_feed->stop();
    m_clock->device = false;
    m_clock->waiting = false;
    m_clock->progressAt = steady_nanoseconds();
    m_clock->advancing = true;
}

std::optional<std::int64_t> AudioOutput::soundLead() const {
    if (!m_running || !m_sink || m_clock->waiting) return std::nullopt;
    return m_lead;
}

std::int64_t AudioOutput::clock() const { return m_clock->read(); }

std::function<std::int64_t()> AudioOutput::clockSource() const {
    return [clock = m_clock] { return clock->read(); };
}

}  // namespace tessary::app
