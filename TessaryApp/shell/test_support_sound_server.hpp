#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::app::test_support {

// A private PulseAudio sound server for tests that play through the desktop's real audio output: the daemon
// runs as a child process with everything it keeps in `folder` (its socket, cookie, state and configuration),
// loads only the local socket protocol and one null sink of 32-bit float stereo at 48 kHz, never exits while
// idle and reads no system-wide script or configuration. Dropping it stops and reaps the daemon.
class PrivateSoundServer {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;
    // The null sink's latency while no stream asks for less: it renders this far ahead.
    static constexpr int kSinkLatencyMilliseconds = 2000;

    // Starts the daemon and waits until its socket answers; the daemon's own log when it cannot start.
    [[nodiscard]] static std::expected<std::unique_ptr<PrivateSoundServer>, std::string> start(
        const std::filesystem::path& folder);
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;
    ~PrivateSoundServer();

    // "NAME=value" settings that make a client of this process (libpulse, and so Qt Multimedia) use this
    // server only and never start one of its own; to be set before anything opens a sound connection.
    [[nodiscard]] std::vector<std::string> clientEnvironment() const;
    // Sets `clientEnvironment()` in this process's environment.
    void useForThisProcess() const;
    // The null sink's name and the source that hears what it plays.
    [[nodiscard]] static std::string sinkName() { return "tessary_test_sink"; }
    [[nodiscard]] static std::string monitorName() { return sinkName() + ".monitor"; }
    // Runs one of the server's command-line clients (pactl, parec …) found on PATH, connected to this server.
    [[nodiscard]] std::expected<platform::SpawnedChild, std::string> runClient(
        const std::string& program, std::vector<std::string> arguments) const;
    // The daemon's log so far (its own file in the folder).
    [[nodiscard]] std::string log() const;

private:
    PrivateSoundServer(std::filesystem::path folder, std::shared_ptr<platform::ChildProcess> daemon)
        : m_folder(std::move(folder)), m_daemon(std::move(daemon)) {}

    std::filesystem::path m_folder;
    std::shared_ptr<platform::ChildProcess> m_daemon;
};

// Records what the server's null sink plays (its monitor) as interleaved 32-bit float stereo at 48 kHz, through
// a parec child read on a thread of its own, from construction until dropped.
class SinkRecording {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<SinkRecording>, std::string> start(
        const PrivateSoundServer& server);
    SinkRecording(const SinkRecording&) = delete;
    SinkRecording& operator=(const SinkRecording&) = delete;
    ~SinkRecording();

    // Frames recorded so far.
    [[nodiscard]] std::size_t frames() const;
    // A copy of the samples recorded so far.
    [[nodiscard]] std::vector<float> samples() const;

private:
    explicit SinkRecording(platform::SpawnedChild child);
    void read(std::stop_token stop);

    platform::SpawnedChild m_child;
    mutable std::mutex m_mutex;  // guards m_bytes
    std::vector<char> m_bytes;
    std::jthread m_reader;  // last: stopped and joined first
};

}  // namespace tessary::app::test_support
