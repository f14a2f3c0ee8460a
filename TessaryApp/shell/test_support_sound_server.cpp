/*
 * Runs a PulseAudio daemon as a child process, points clients at it through environment variables
 * and records what its null sink plays. The server has to be started first: it writes the
 * configuration into the folder, spawns the daemon and returns once the socket accepts a
 * connection. After that the test process itself can be made a client, or a command-line client
 * can be run against the server. The recorder is such a client: its own thread moves parec's
 * output into a byte buffer, and the test's thread reads that buffer under the same mutex.
 */
#include "TessaryApp/shell/test_support_sound_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tessary::app::test_support {

namespace fs = std::filesystem;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(15);

// The first executable `name` along PATH.
std::expected<fs::path, std::string> find_program(const std::string& name) {
    if (auto found = platform::find_on_path(name)) return *found;
    return std::unexpected(name + " is not installed (scripts/install-deps installs it)");
}

// Whether something accepts connections on the socket at `path`.
bool socket_answers(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path needs room for its closing zero as well: with the 108 bytes Linux gives sun_path,
    // 107 characters fit.
    if (text.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    // Each probe opens a socket of its own and closes it on return, so a successful probe leaves
    // no connection behind in the daemon.
    const platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open()) return false;
    return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// A file that cannot be opened gives an empty string, so a log can be asked for before the daemon
// has written one.
std::string read_file(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

std::expected<std::unique_ptr<PrivateSoundServer>, std::string> PrivateSoundServer::start(const fs::path& folder) {
    const auto program = find_program("pulseaudio");
    if (!program) return std::unexpected(program.error());
    std::error_code error;
    for (const char* part : {"state", "config"}) fs::create_directories(folder / part, error);
    if (error) return std::unexpected("cannot make the sound server's folder: " + error.message());
    // The daemon insists on a runtime folder only its owner can enter; the socket in it is private that way.
    ::chmod(folder.c_str(), 0700);
    // The names "native", "cookie", "client.conf" and "daemon.log" are repeated in
    // clientEnvironment() and log(); a change here has to be made there too.
    const fs::path socket = folder / "native";
    // Checked up front because socket_answers merely says no to such a path, and the start would
    // wait out its whole limit without naming the cause.
    if (socket.string().size() >= sizeof(sockaddr_un::sun_path))
        return std::unexpected("the sound server's socket path is too long: " + socket.string());
    // An empty daemon configuration of its own: nothing from the system's.
    std::ofstream(folder / "config" / "daemon.conf").flush();
    std::ofstream(folder / "client.conf") << "autospawn = no\n";

    const fs::path log = folder / "daemon.log";
    const std::string cookie = (folder / "cookie").string();
    platform::SpawnRequest request;
    request.program = *program;
    // Staying in the foreground keeps the daemon our direct child, so has_exited and wait below
    // speak of the daemon itself. A negative idle time turns off its exit when no client is
    // connected.
    request.arguments = {
        "-n",  // no startup script: only the modules below
        "--daemonize=no",
        "--use-pid-file=no",
        "--exit-idle-time=-1",
        "--disallow-exit=yes",
        "--realtime=no",
        "--high-priority=no",
        "--no-cpu-limit=yes",  // a loaded build machine must not make the daemon end itself
        "--log-target=file:" + log.string(),
        "--log-level=notice",
        "--load=module-native-protocol-unix socket=" + socket.string() + " auth-cookie=" + cookie,
        "--load=module-null-sink sink_name=" + sinkName() + " format=float32le rate=" + std::to_string(kSampleRate) +
            " channels=" + std::to_string(kChannels),
    };
    // Everything the daemon keeps goes below the folder; PATH only so that it finds its helpers.
    const std::string root = folder.string();
    request.environment = std::vector<std::string>{
        "HOME=" + root,
        "XDG_RUNTIME_DIR=" + root,
        "XDG_CONFIG_HOME=" + root + "/config",
        "PULSE_RUNTIME_PATH=" + root,
        "PULSE_STATE_PATH=" + root + "/state",
        "PULSE_CONFIG_PATH=" + root + "/config",
        "PULSE_CONFIG=" + root + "/config/daemon.conf",
        "PATH=/usr/bin:/bin",
    };
    // In a group of its own the daemon does not get the signals a terminal sends to the test's
    // group, such as Ctrl-C, and is left to its owner to end.
    request.group = platform::ProcessGroup::own;
    auto spawned = platform::ChildProcess::spawn(request);
    if (!spawned) return std::unexpected("cannot start the sound server: " + spawned.error().message());
    // Wrapped at once, so that each failed return below drops the server and with it the daemon;
    // those returns also read the log through it.
    std::unique_ptr<PrivateSoundServer> server(new PrivateSoundServer(folder, std::move(spawned->process)));

    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    // A real connection is tried, since a socket file can exist before anything listens on it.
    while (!socket_answers(socket)) {
        // Looked at before the clock, so a daemon that gives up early is reported with its status
        // and log right away instead of after 15 seconds.
        if (server->m_daemon->has_exited()) {
            const int status = server->m_daemon->wait();
            return std::unexpected("the sound server ended with status " + std::to_string(status) + ": " +
                                   server->log());
        }
        if (std::chrono::steady_clock::now() > end)
            return std::unexpected("the sound server did not answer on its socket: " + server->log());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server;
}

PrivateSoundServer::~PrivateSoundServer() = default;  // the child's owner stops (SIGTERM, then SIGKILL) and reaps it

std::vector<std::string> PrivateSoundServer::clientEnvironment() const {
    const std::string root = m_folder.string();
    return {
        "PULSE_SERVER=unix:" + root + "/native",       "PULSE_RUNTIME_PATH=" + root, "PULSE_COOKIE=" + root + "/cookie",
        "PULSE_CLIENTCONFIG=" + root + "/client.conf", "PULSE_SINK=" + sinkName(),
    };
}

void PrivateSoundServer::useForThisProcess() const {
    for (const std::string& entry : clientEnvironment()) {
        // Splits at the first equals sign, so a folder name may contain one:
        // "PULSE_COOKIE=/tmp/a=b/cookie" gives the name PULSE_COOKIE and the value
        // /tmp/a=b/cookie.
        const std::size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

std::expected<platform::SpawnedChild, std::string> PrivateSoundServer::runClient(
    const std::string& program, std::vector<std::string> arguments) const {
    // The full path is found here with the test's own PATH, as the environment listed below has
    // none.
    const auto path = find_program(program);
    if (!path) return std::unexpected(path.error());
    platform::SpawnRequest request;
    request.program = *path;
    request.arguments = std::move(arguments);
    request.environment = clientEnvironment();
    request.environment->push_back("HOME=" + m_folder.string());
    auto spawned = platform::ChildProcess::spawn(request);
    if (!spawned) return std::unexpected("cannot start " + program + ": " + spawned.error().message());
    return std::move(*spawned);
}

std::string PrivateSoundServer::log() const { return read_file(m_folder / "daemon.log"); }

// Success means that parec was spawned, not that it is recording yet; frames() shows when data has
// begun to arrive.
std::expected<std::unique_ptr<SinkRecording>, std::string> SinkRecording::start(const PrivateSoundServer& server) {
    auto child =
        server.runClient("parec", {"--device=" + PrivateSoundServer::monitorName(), "--raw", "--format=float32le",
                                   "--rate=" + std::to_string(PrivateSoundServer::kSampleRate),
                                   "--channels=" + std::to_string(PrivateSoundServer::kChannels),
                                   // As late as the sink's own latency when nothing asks it for less, so that the
                                   // recorder changes nothing of how the sink plays.
                                   "--latency-msec=" + std::to_string(PrivateSoundServer::kSinkLatencyMilliseconds)});
    if (!child) return std::unexpected(child.error());
    return std::unique_ptr<SinkRecording>(new SinkRecording(std::move(*child)));
}

SinkRecording::SinkRecording(platform::SpawnedChild child) : m_child(std::move(child)) {
    // Started in the body, when the mutex, the buffer and the child are ready for it. The thread
    // holds `this`, which stays put because the object cannot be copied or moved.
    m_reader = std::jthread([this](std::stop_token stop) { read(stop); });
}

SinkRecording::~SinkRecording() {
    m_reader.request_stop();
    if (m_reader.joinable()) m_reader.join();
    // Then the child's owner stops parec and reaps it.
}

void SinkRecording::read(std::stop_token stop) {
    char buffer[16384];
    while (!stop.stop_requested()) {
        pollfd ready{m_child.output.get(), POLLIN, 0};
        // Waiting at most 20 ms at a time lets the thread notice a stop request soon even when
        // parec sends nothing; a blocking read could hold up the destructor's join.
        const int polled = ::poll(&ready, 1, 20);
        // Covers both a timeout (0) and a failed poll (-1), for example one interrupted by a
        // signal; either way the stop request is looked at again.
        if (polled <= 0) continue;
        const ssize_t count = ::read(m_child.output.get(), buffer, sizeof(buffer));
        if (count <= 0) return;  // parec ended
        // Taken after the read, so a caller of frames() or samples() waits for the copy at most,
        // not for the pipe.
        const std::scoped_lock lock(m_mutex);
        m_bytes.insert(m_bytes.end(), buffer, buffer + count);
    }
}

std::size_t SinkRecording::frames() const {
    const std::scoped_lock lock(m_mutex);
    // A read can end in the middle of a frame, and the division leaves that part out. A frame is 8
    // bytes: 16384 bytes are 2048 frames, and 20 bytes count as 2.
    return m_bytes.size() / (sizeof(float) * PrivateSoundServer::kChannels);
}

std::vector<float> SinkRecording::samples() const {
    const std::scoped_lock lock(m_mutex);
    // Dividing and then multiplying rounds down to whole frames: 20 bytes give 2 frames, so 4
    // samples, and the last 4 bytes wait for the rest of their frame. Left and right therefore
    // stay paired.
    std::vector<float> samples(m_bytes.size() / (sizeof(float) * PrivateSoundServer::kChannels) *
                               PrivateSoundServer::kChannels);
    // Copied bytewise because the buffer holds chars, which may not be read in place as floats.
    std::memcpy(samples.data(), m_bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace tessary::app::test_support
