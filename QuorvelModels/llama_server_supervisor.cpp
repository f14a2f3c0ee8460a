/*
 * Provides a ready llama-server for a model, either by reusing one that another application
 * recorded or by launching its own, and stops its own when idle. ensureRunning() admits one start
 * at a time, which passes through start() and startLocked() to sharedServer() or launch(). Beside
 * the callers, an exit thread tidies up after a server that ended by itself and a monitor thread
 * runs checkIdle(). m_mutex guards the request count, activity time, shared endpoint and start
 * flag; m_ownedMutex guards the slot of the own server and comes second when both are held.
 * Whoever empties that slot through takeOwned() becomes responsible for the server.
 */
#include "QuorvelModels/llama_server_supervisor.hpp"

#include "QuorvelModels/file_helpers.hpp"
#include "platform/log.hpp"
#include "platform/random_uuid.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tessary::model_store {
namespace {

using Clock = std::chrono::steady_clock;

const platform::LogCategory& server_log() {
    static const platform::LogCategory log(LlamaServerSupervisor::kLogCategory);
    return log;
}

// The format must use %ld and at most two of them; an unused second argument is ignored. Output is
// cut at 159 characters.
std::string printed(const char* format, long first, long second = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, first, second);
    return text;
}

// The characters pass as unsigned char because tolower() is undefined for negative values.
bool mentions_bind(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("bind") != std::string::npos;
}

// Clears a flag under its mutex and wakes the waiters on every way out of a scope.
template <class Function> class OnExit {
public:
    explicit OnExit(Function function) : m_function(std::move(function)) {}
    // A copy would run the function a second time.
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;
    ~OnExit() { m_function(); }

private:
    Function m_function;
};

}  // namespace

// The client id begins with the process id, which lets other applications tell from a file name
// whether its maker still lives; the UUID separates several supervisors in one process. Members
// are initialised in declaration order, so whatever the exit thread uses must be declared before
// m_exitThread.
LlamaServerSupervisor::LlamaServerSupervisor(LlamaServerConfiguration configuration)
    : m_configuration(std::move(configuration)),
      m_clientId(std::to_string(::getpid()) + "." + platform::random_uuid()),
      m_state(m_configuration, m_clientId),
      m_lastActivity(Clock::now()),
      m_exitThread([this](std::stop_token stop) {
          for (;;) {
              std::unique_lock lock(m_exitMutex);
              // False comes back only when a stop is requested and the queue is empty, so exits
              // already queued are still handled.
              if (!m_exitWake.wait(lock, stop, [&] { return !m_exits.empty(); })) return;
              const auto [pid, status] = m_exits.front();
              m_exits.pop_front();
              // Unlocked first because serverExited() may wait about a second for the start lock,
              // and postExit() needs this mutex meanwhile.
              lock.unlock();
              serverExited(pid, status);
          }
      }) {}

// The monitor is joined first so that checkIdle() cannot run on a half-destroyed object. Dropping
// the server kills its process at once; the stop with a grace period is in shutdown().
LlamaServerSupervisor::~LlamaServerSupervisor() {
    stopIdleMonitor();
    std::shared_ptr<OwnedServer> owned = takeOwned();
    // The installed handler captures this object, so it must be gone before the object is.
    if (owned) (void)owned->setExitHandler({});
}

int LlamaServerSupervisor::requestsInFlight() const {
    std::scoped_lock lock(m_mutex);
    return m_inFlight;
}

Clock::time_point LlamaServerSupervisor::lastActivity() const {
    std::scoped_lock lock(m_mutex);
    return m_lastActivity;
}

// A server still starting sits in the slot but is not reported, because launch() marks it ready
// only after its record is written.
std::optional<LlamaServerEndpoint> LlamaServerSupervisor::servingEndpoint(const std::filesystem::path& model) const {
    std::scoped_lock lock(m_ownedMutex);
    if (!m_owned || m_owned->endpoint().model != model || m_owned->exitStatus() || !m_owned->isReady())
        return std::nullopt;
    return m_owned->endpoint();
}

std::optional<LlamaServerEndpoint> LlamaServerSupervisor::ownedEndpoint() const {
    std::scoped_lock lock(m_ownedMutex);
    if (!m_owned || m_owned->exitStatus() || !m_owned->isReady()) return std::nullopt;
    return m_owned->endpoint();
}

// With 0 it takes whatever is in the slot. With a process id it takes only that server, so a late
// exit notice for an old process cannot remove its successor. Of several competing callers, one
// gets the server and the others get null.
std::shared_ptr<OwnedServer> LlamaServerSupervisor::takeOwned(pid_t onlyPid) {
    std::scoped_lock lock(m_ownedMutex);
    if (onlyPid != 0 && (!m_owned || m_owned->pid() != onlyPid)) return nullptr;
    return std::exchange(m_owned, nullptr);
}

ServerResult<LlamaServerEndpoint> LlamaServerSupervisor::ensureRunning(const std::filesystem::path& modelPath,
                                                                       std::stop_token stop) {
    // Endpoints and records are matched by comparing paths, so differing spellings of one path
    // must be made alike first.
    const std::filesystem::path model = absolute_standard_path(modelPath);
    struct stat status {};
    if (::stat(model.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(LlamaServerError::missingModel(model.string()));
    {
        std::unique_lock lock(m_mutex);
        // Wakes when the running start has ended or on a stop request; the stop is tested next
        // because the flag may still be set then.
        m_startEnded.wait(lock, stop, [&] { return !m_starting; });
        if (stop.stop_requested()) {
            m_lastActivity = Clock::now();
            return std::unexpected(LlamaServerFailure::cancelled());
        }
        // A caller that waited for another start of the same model finds its server here and
        // launches nothing.
        if (auto endpoint = servingEndpoint(model)) {
            m_lastActivity = Clock::now();
            return *endpoint;
        }
        // Set under the same lock as the checks above, so two callers cannot both begin a start.
        m_starting = true;
    }
    // Runs without m_mutex: a start may take the whole startup timeout, and the steps inside lock
    // m_mutex themselves.
    ServerResult<LlamaServerEndpoint> result = start(model, stop);
    {
        std::scoped_lock lock(m_mutex);
        m_starting = false;
        m_lastActivity = Clock::now();
    }
    m_startEnded.notify_all();
    return result;
}

ServerResult<LlamaServerEndpoint> LlamaServerSupervisor::start(const std::filesystem::path& model,
                                                               std::stop_token stop) {
    // Copied out so that the probe, which may take seconds, does not hold up requests that need
    // m_mutex.
    std::optional<LlamaServerEndpoint> shared;
    {
        std::scoped_lock lock(m_mutex);
        shared = m_shared;
    }
    if (shared && shared->model == model && probeServer(shared->baseURL, shared->apiKey, shared->pid)) {
        (void)m_state.recordClient();  // a stale record only ages; the server is in use either way
        return *shared;
    }
    {
        std::scoped_lock lock(m_mutex);
        m_shared.reset();
    }
    // This application no longer uses the shared server; a record left here would keep that
    // server's owner from stopping it when idle.
    m_state.deleteClientRecord();
    // Must come before the lock, whose file lies in the folder prepared here.
    if (auto prepared = m_state.prepare(); !prepared) return std::unexpected(prepared.error());
    auto lock = m_state.acquireStartLock(stop);
    if (!lock) return std::unexpected(lock.error());
    return startLocked(model, stop);  // the start lock is released when `lock` goes
}

// The caller must hold the start lock, and ensureRunning() must have set m_starting.
ServerResult<LlamaServerEndpoint> LlamaServerSupervisor::startLocked(const std::filesystem::path& model,
                                                                     std::stop_token stop) {
    if (auto endpoint = servingEndpoint(model)) return *endpoint;
    bool holdsOther = false;
    {
        std::scoped_lock lock(m_ownedMutex);
        holdsOther = m_owned != nullptr;
    }
    // An occupied slot holds a server for another model or one that has ended. It is stopped
    // before the next launch, and true says that the start lock is already held.
    if (holdsOther) stopOwned(true);
    if (m_configuration.shareServers) {
        if (std::optional<LlamaServerEndpoint> shared = sharedServer(model)) {
            {
                std::scoped_lock lock(m_mutex);
                m_shared = shared;
            }
            if (auto recorded = m_state.recordClient(); !recorded) return std::unexpected(recorded.error());
            // Needed for a shared server too: checkIdle() refreshes the client record during long
            // requests and gives the server up when idle.
            startIdleMonitor();
            server_log().info(printed("reusing llama-server pid %ld on port %ld", shared->pid, shared->port()));
            return *shared;
        }
    }
    auto server = launch(model, stop);
    if (!server) return std::unexpected(server.error());
    {
        std::scoped_lock lock(m_mutex);
        m_lastActivity = Clock::now();
    }
    startIdleMonitor();
    return (*server)->endpoint();
}

// The cheap checks come before the probe. The owner must live as well, since the kernel kills a
// server whose owner dies.
std::optional<LlamaServerEndpoint> LlamaServerSupervisor::sharedServer(const std::filesystem::path& model) {
    const std::optional<LlamaServerRecord> record = m_state.readRecord();
    if (!record || record->model != model.string() || !process_exists(static_cast<pid_t>(record->pid)) ||
        !process_exists(static_cast<pid_t>(record->ownerPID)))
        return std::nullopt;
    if (!probeServer(record->baseURL(), record->apiKey, static_cast<pid_t>(record->pid))) return std::nullopt;
    return LlamaServerEndpoint{record->baseURL(), record->apiKey, model, static_cast<pid_t>(record->pid), true};
}

ServerResult<std::shared_ptr<OwnedServer>> LlamaServerSupervisor::launch(const std::filesystem::path& model,
                                                                         std::stop_token stop) {
    if (!is_executable_file(m_configuration.executable))
        return std::unexpected(LlamaServerError::missingExecutable(m_configuration.executable.string()));
    std::error_code error;
    if (std::filesystem::exists(m_configuration.refusedConfigFile, error))
        return std::unexpected(LlamaServerError::unavailable(std::string(kConfigFileReason)));
    const std::filesystem::path keyFile = m_state.keyPath();
    // Makes at most two attempts. The port was free when chosen, but another program can take it
    // before the server binds it; the second attempt uses a new port and a new key.
    for (int attempt = 0;; ++attempt) {
        auto port = freeLoopbackPort();
        if (!port) return std::unexpected(port.error());
        auto key = randomAPIKey();
        if (!key) return std::unexpected(key.error());
        // The key file lives only while a server starts: every way out of this attempt deletes it.
        OnExit deleteKey([&] { (void)::unlink(keyFile.c_str()); });
        if (auto written = writeFileAtomically(*key + "\n", keyFile, 0600); !written)
            return std::unexpected(written.error());
        auto spawned =
            OwnedServer::spawn(m_configuration, model, *port, *key, keyFile, m_state.logPath(), m_state.homePath());
        if (!spawned) return std::unexpected(spawned.error());
        std::shared_ptr<OwnedServer> server = std::move(*spawned);
        // The process may have ended before the handler was installed. The status returned then is
        // queued by hand so that this exit is handled too.
        if (const std::optional<int32_t> ended =
                server->setExitHandler([this](pid_t pid, int32_t status) { postExit(pid, status); }))
            postExit(server->pid(), *ended);
        {
            // Placed in the slot before it is ready, so that terminateForAppExit() can also stop a
            // server that is still starting.
            std::scoped_lock lock(m_ownedMutex);
            m_owned = server;
        }
        ServerResult<void> ready = waitUntilReady(*server, stop);
        if (ready) {
            (void)::unlink(keyFile.c_str());
            // The record is written before the server is marked ready, and a failed write counts
            // as a failed start.
            LlamaServerRecord record{
                1, "127.0.0.1", *port, *key, model.string(), server->pid(), ::getpid(), LlamaServerRecord::now()};
            if (auto written = m_state.writeRecord(record); !written) ready = std::unexpected(written.error());
        }
        if (ready) {
            server->setReady();
            server_log().info(printed("started llama-server pid %ld on port %ld", server->pid(), *port));
            return server;
        }
        (void)::unlink(keyFile.c_str());
        (void)takeOwned(server->pid());
        // The slot is emptied before this, so serverExited() does not report the exit caused here
        // as unexpected.
        server->terminate(m_configuration.stopTimeout);
        const LlamaServerError* failure = ready.error().server();
        // Only a process that ended by itself with "bind" in its last 2000 log bytes is retried.
        // Cancellation and store errors give a null failure, and a timeout has another kind, so
        // these return at once.
        if (attempt == 0 && failure && failure->kind() == LlamaServerError::Case::exited &&
            mentions_bind(server->logTail(2000)))
            continue;
        return std::unexpected(ready.error());
    }
}

ServerResult<void> LlamaServerSupervisor::waitUntilReady(OwnedServer& server, std::stop_token stop) {
    const auto deadline = Clock::now() + m_configuration.startupTimeout;
    for (;;) {
        if (stop.stop_requested()) return std::unexpected(LlamaServerFailure::cancelled());
        // Tested before the probe so that a crashed server is reported at once with its status and
        // log, not after the full timeout.
        if (const std::optional<int32_t> status = server.exitStatus())
            return std::unexpected(LlamaServerError::exited(*status, server.logTail(2000)));
        if (probeServer(server.endpoint().baseURL, server.endpoint().apiKey, server.pid())) return {};
        // Tested after the probe, so a server that becomes ready just at the deadline still
        // counts.
        if (Clock::now() >= deadline) return std::unexpected(LlamaServerError::startupTimedOut(server.logTail(2000)));
        if (!wait_for(m_configuration.pollInterval, stop)) return std::unexpected(LlamaServerFailure::cancelled());
    }
}

void LlamaServerSupervisor::stopOwned(bool holdingStartLock) { stopServer(takeOwned(), holdingStartLock); }

// The record goes before the process, so that other applications stop finding a server that is
// about to end. A null server is accepted, which lets callers pass on an empty slot.
void LlamaServerSupervisor::stopServer(std::shared_ptr<OwnedServer> server, bool holdingStartLock) {
    if (!server) return;
    if (holdingStartLock)
        (void)m_state.removeRecord(server->pid(), true);  // holding the lock, it cannot be refused
    else
        m_state.removeRecordPatiently(server->pid());
    server->terminate(m_configuration.stopTimeout);
    server_log().info(printed("stopped llama-server pid %ld", server->pid()));
}

// Only queues the exit, because the handler runs on the server's watcher thread. Dropping the last
// reference there would make that thread join itself, and waiting for the start lock would block
// it.
void LlamaServerSupervisor::postExit(pid_t pid, int32_t status) {
    {
        std::scoped_lock lock(m_exitMutex);
        m_exits.emplace_back(pid, status);
    }
    m_exitWake.notify_one();
}

void LlamaServerSupervisor::serverExited(pid_t pid, int32_t status) {
    std::shared_ptr<OwnedServer> server = takeOwned(pid);
    if (!server) return;  // stopped by the supervisor itself, which took it out of the slot first
    server_log().error(printed("llama-server pid %ld exited unexpectedly with status %ld", pid, status));
    // The process id protects a record that another server has written since.
    m_state.removeRecordPatiently(pid);
}

void LlamaServerSupervisor::beginRequest() {
    {
        std::scoped_lock lock(m_mutex);
        ++m_inFlight;
    }
    // noteActivity() locks m_mutex itself, so the block above has to end first.
    noteActivity();
}

void LlamaServerSupervisor::endRequest() {
    {
        std::scoped_lock lock(m_mutex);
        // release() and shutdown() reset the count while requests may still run; their later ends
        // must not push it below zero.
        if (m_inFlight > 0) --m_inFlight;
    }
    noteActivity();
}

// Touching the client record tells the shared server's owner, through otherClientsActive(), that
// the server is still in use.
void LlamaServerSupervisor::noteActivity() {
    std::scoped_lock lock(m_mutex);
    m_lastActivity = Clock::now();
    if (m_shared) (void)m_state.recordClient();  // a stale record only ages
}

// Gives up a shared server at once. An own server keeps running until checkIdle() finds it idle,
// counted from now, and the zeroed count lets that happen.
void LlamaServerSupervisor::release() {
    std::scoped_lock lock(m_mutex);
    m_lastActivity = Clock::now();
    m_inFlight = 0;
    m_shared.reset();
    m_state.deleteClientRecord();
}

void LlamaServerSupervisor::startIdleMonitor() {
    std::scoped_lock lock(m_monitorMutex);
    // Each successful start calls this, so a monitor already running is kept.
    if (m_monitor.joinable()) return;
    // A quarter of the idle timeout, at most 15 seconds: 40 s gives 10 s, 10 minutes gives 15 s.
    // This refreshes the client record several times before others would take it for idle.
    const auto interval =
        std::min<std::chrono::milliseconds>(m_configuration.idleTimeout / 4, std::chrono::seconds(15));
    m_monitor = std::jthread([this, interval](std::stop_token stop) {
        std::mutex sleepMutex;
        for (;;) {
            std::unique_lock sleep(sleepMutex);
            // Nothing notifies the variable: only the stop request ends the pause early.
            (void)m_monitorWake.wait_for(sleep, stop, interval, [] { return false; });
            if (stop.stop_requested()) return;
            checkIdle();
        }
    });
}

void LlamaServerSupervisor::checkIdle() {
    std::shared_ptr<OwnedServer> server;
    {
        std::scoped_lock lock(m_mutex);
        if (m_starting) return;
        if (m_inFlight >= 1) {
            // A request longer than the idle timeout would otherwise let the client record age
            // until the owner stops the server under it.
            if (m_shared) (void)m_state.recordClient();
            return;
        }
        if (Clock::now() - m_lastActivity < m_configuration.idleTimeout) return;
        if (m_shared) {
            m_shared.reset();
            m_state.deleteClientRecord();
        }
        {
            // Held only for this check, because takeOwned() below locks m_ownedMutex itself.
            std::scoped_lock owned(m_ownedMutex);
            if (!m_owned || !m_owned->isReady()) return;
        }
        // Other applications keep this server alive through their client records; the next round
        // asks again.
        if (m_state.otherClientsActive()) return;
        // Taken out while the state is held, so no request can begin on it any more.
        server = takeOwned();
        if (!server) return;
        server_log().info("stopping idle llama-server");
    }
    // Done after m_mutex is released: waiting for the start lock and for the process to end would
    // block each new request.
    stopServer(std::move(server), false);
}

void LlamaServerSupervisor::stopIdleMonitor() {
    std::scoped_lock lock(m_monitorMutex);
    // Assigning an empty thread requests the stop and joins the old one, so this must not be
    // called from the monitor thread or with m_mutex held, which checkIdle() needs.
    // startIdleMonitor() can start a new one afterwards.
    m_monitor = std::jthread();
}

void LlamaServerSupervisor::shutdown() {
    stopIdleMonitor();
    {
        std::unique_lock lock(m_mutex);
        // A start under way is waited for, not cancelled; otherwise its server could enter the
        // slot after stopOwned() had looked.
        m_startEnded.wait(lock, [&] { return !m_starting; });
        m_shared.reset();
        m_inFlight = 0;
        m_state.deleteClientRecord();
    }
    stopOwned(false);
}

// Unlike shutdown(), does not wait for a start or take m_mutex, so an exiting application is not
// held up by either.
void LlamaServerSupervisor::terminateForAppExit() {
    std::shared_ptr<OwnedServer> server = takeOwned();
    if (!server) return;
    // Up to 11 tries, about half a second in all, which is half of what removeRecordPatiently()
    // allows; the server is terminated even if the record could not be removed.
    for (int attempt = 0; attempt < 11 && !m_state.removeRecord(server->pid(), false); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server->terminate(m_configuration.exitTimeout);
    m_state.deleteClientRecord();
}

}  // namespace tessary::model_store
