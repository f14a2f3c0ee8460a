/*
 * Starts a speech helper process in its sandbox, feeds it jobs and collects what it prints.
 * launch() spawns the process and starts one thread in watch(), which splits the output into lines
 * for m_lines; waitUntilReady() and run() sleep on m_condition until that thread adds lines or
 * sets a flag. Deadlines are members guarded by m_mutex: a thread that changes one calls
 * wake_watcher(), so that poll() is entered again with the right timeout. stop() makes the helper
 * end, its output then closes, and m_ended releases whoever still waits.
 */
#include "TessaryProject/speech/warm_speech_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "TessaryProject/speech/speech_error.hpp"
#include "TessaryProject/speech/speech_log.hpp"
#include "platform/descriptor_passing.hpp"
#include "platform/open_file.hpp"

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;
using platform::SpawnedChild;
using platform::SpawnRequest;

// Matched as exact text, so a ready line with a space after the colon would not be recognised.
constexpr std::string_view kHelperReadyMarker = R"("type":"ready")";
constexpr std::size_t kHelperBlockBytes = 65'536;
// 64 MiB, the most watch() keeps of a line whose newline has not arrived.
constexpr std::size_t kLineLimit = 67'108'864;
constexpr const char* kLoadTooLong = "The speech model took too long to load.";
constexpr const char* kStoppedWhileLoading = "The speech helper stopped while loading.";

// Gives nothing both for text that is not JSON and for JSON that is not an object, such as [1], so
// callers can simply skip the line.
std::optional<JsonValue> parse_object(std::string_view line) {
    auto parsed = platform::parse_json(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// The soonest the sandbox could use up `left` of processor time, every processor of the machine busy with it:
// checked then and again as the rest shrinks, a job ends within a second of its budget; never checked more often
// than once a second.
std::chrono::milliseconds earliest_exhaustion(std::chrono::milliseconds left) {
    // hardware_concurrency() may return 0 when the count is unknown; the floor of 1 keeps the
    // division below valid.
    const auto processors =
        static_cast<std::chrono::milliseconds::rep>(std::max(1u, std::thread::hardware_concurrency()));
    // With 8 processors, 80,000 ms left gives a check in 10,000 ms, while 4,000 ms left gives 500
    // ms, which is raised to one second.
    return std::max<std::chrono::milliseconds>(left / processors, std::chrono::seconds(1));
}

// Moves every process of the sandbox's group back to normal CPU and I/O priority. Lowering a nice value needs
// a privilege most sessions lack; the helper then keeps working in the background band, which is logged.
void restore_normal_priority(pid_t group) {
    constexpr int kWhoGroup = 2;                      // IOPRIO_WHO_PGRP
    // The class sits above the 13 bits of level data: 2 * 8192 + 4 = 16388.
    constexpr int kBestEffortNormal = (2 << 13) | 4;  // IOPRIO_CLASS_BE, level 4
    if (::setpriority(PRIO_PGRP, static_cast<id_t>(group), 0) != 0)
        speech_log("A prewarmed speech helper keeps background CPU priority: " + std::string(std::strerror(errno)));
    if (::syscall(SYS_ioprio_set, kWhoGroup, group, kBestEffortNormal) != 0)
        speech_log("A prewarmed speech helper keeps idle I/O priority: " + std::string(std::strerror(errno)));
}

}  // namespace

// The watcher starts last, once the object is complete and its load deadline is set, so its first
// pass already sees that deadline. It holds a raw pointer: a shared one would keep the helper
// alive from its own thread, and the destructor, which joins that thread, would not run while it
// lasted.
project::Result<std::shared_ptr<WarmSpeechHelper>> WarmSpeechHelper::launch(
    std::shared_ptr<platform::LastingSpawner> spawner, const SpeechEngine& engine, Prewarm prewarm,
    std::chrono::milliseconds loadTimeout, const SandboxOptions& sandbox, const HelperTimings& timings) {
    const bool background = prewarm == Prewarm::yes;
    auto launched = sandboxed_helper_request(engine, sandbox, background);
    if (!launched) return std::unexpected(std::move(launched).error());
    // The sandbox ends with the thread that starts it (--die-with-parent): start it from one that lasts.
    auto child = spawner->spawn(launched->request);
    if (!child) {
        // Without its sandbox a helper never runs; the person learns why and what to do.
        if (auto reason = sandbox_unavailable_reason())
            return std::unexpected(project::StoreError{"speech_failed", std::move(*reason), child.error().message()});
        return std::unexpected(spawn_failure(child.error()));
    }
    std::shared_ptr<WarmSpeechHelper> helper(new WarmSpeechHelper(
        std::move(spawner), SpeechHelperKey{engine.helper, engine.model}, std::move(*child),
        std::move(launched->channel), helper_limits(engine, sandbox).jobProcessorTime, timings, background));
    {
        const std::scoped_lock lock(helper->m_mutex);
        helper->m_loadDeadline = Clock::now() + loadTimeout;
    }
    helper->m_watcher = std::jthread([raw = helper.get()](std::stop_token stop) { raw->watch(stop); });
    return helper;
}

// Starts no thread and arms no deadline; launch() does both afterwards. The eventfd is
// non-blocking, so neither waking the watcher nor draining the counter can hang.
WarmSpeechHelper::WarmSpeechHelper(std::shared_ptr<platform::LastingSpawner> spawner, SpeechHelperKey key,
                                   SpawnedChild child, platform::UniqueFd channel,
                                   std::chrono::milliseconds jobProcessorTime, const HelperTimings& timings,
                                   bool background)
    : m_spawner(std::move(spawner)),
      m_key(std::move(key)),
      m_process(std::move(child.process)),
      m_timings(timings),
      m_output(std::move(child.output)),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_jobProcessorTime(jobProcessorTime),
      m_input(std::move(child.input)),
      m_channel(std::move(channel)),
      m_background(background) {}

WarmSpeechHelper::~WarmSpeechHelper() {
    // watch() ignores its stop token and leaves its loop when the output ends, so the process has
    // to be stopped before the join; requesting a stop of the thread alone would not end it.
    stop(Graceful::no);
    if (m_watcher.joinable()) m_watcher.join();
}

void WarmSpeechHelper::wake_watcher() {
    const std::uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one);  // a full counter already wakes the watcher
}

// The caller holds m_mutex. Unset deadlines are skipped, and with none set the result is empty,
// which watch() turns into a wait without a timeout.
std::optional<WarmSpeechHelper::Clock::time_point> WarmSpeechHelper::next_due_locked() const {
    std::optional<Clock::time_point> due;
    for (const auto& candidate : {m_loadDeadline, m_jobDeadline, m_processorCheck, m_termAt, m_killAt}) {
        if (candidate && (!due || *candidate < *due)) due = candidate;
    }
    return due;
}

// Each pass sleeps until output, a wake-up or the nearest deadline, then handles expired deadlines
// before reading. This is the one place that reads the output and reaps the process, and it runs
// until the output ends, fails or exceeds the line limit.
void WarmSpeechHelper::watch(std::stop_token) {
    std::string pending;
    std::vector<char> block(kHelperBlockBytes);
    for (;;) {
        std::optional<Clock::time_point> due;
        {
            const std::scoped_lock lock(m_mutex);
            due = next_due_locked();
        }
        int timeout = -1;
        if (due) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
            // The cast drops fractions, so one is added: with 9.6 ms left, poll() gets 10 rather
            // than 9 and does not return just before the deadline.
            timeout = left <= 0 ? 0 : static_cast<int>(left + 1);
        }
        std::array<pollfd, 2> entries{pollfd{m_output.get(), POLLIN, 0}, pollfd{m_wake.get(), POLLIN, 0}};
        if (::poll(entries.data(), entries.size(), timeout) < 0 && errno != EINTR) break;
        // Draining resets the counter; left as it is, it would make every later poll() return at
        // once.
        if (entries[1].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(m_wake.get(), &count, sizeof count);
        }

        // Decisions are noted under the lock and carried out after it, because stop() and
        // check_processor_time() lock m_mutex themselves and it is not recursive. Each fired
        // deadline is reset, or next_due_locked() would keep returning it and the loop would spin.
        bool stop_now = false;
        bool terminate = false;
        bool kill = false;
        std::optional<std::pair<std::string, std::chrono::milliseconds>> check_processor;
        {
            const std::scoped_lock lock(m_mutex);
            const Clock::time_point now = Clock::now();
            if (m_loadDeadline && now >= *m_loadDeadline) {
                m_loadDeadline.reset();
                // A load deadline that fires after the ready line or the end of the output has no
                // effect.
                if (!m_ready && !m_ended) {
                    m_loadTimedOut = true;
                    stop_now = true;
                    m_condition.notify_all();
                }
            }
            if (m_jobDeadline && now >= *m_jobDeadline) {
                m_jobDeadline.reset();
                if (m_currentJob) {
                    m_jobTimedOut = true;
                    stop_now = true;
                }
            }
            if (m_processorCheck && now >= *m_processorCheck) {
                m_processorCheck.reset();
                if (m_currentJob && m_jobStartProcessor) check_processor.emplace(*m_currentJob, *m_jobStartProcessor);
            }
            if (m_termAt && now >= *m_termAt) {
                m_termAt.reset();
                terminate = true;
            }
            if (m_killAt && now >= *m_killAt) {
                m_killAt.reset();
                kill = true;
            }
        }
        if (check_processor) check_processor_time(check_processor->first, check_processor->second);
        if (stop_now) stop(Graceful::no);
        if (terminate) m_process->signal(SIGTERM);
        if (kill) m_process->signal(SIGKILL);

        // Any event counts, not only POLLIN: on a hang-up read() still delivers what is buffered
        // and then returns 0, which ends the loop. After an interrupted poll() the events are
        // still zero.
        if (entries[0].revents == 0) continue;
        const ssize_t got = ::read(m_output.get(), block.data(), block.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        pending.append(block.data(), static_cast<std::size_t>(got));
        std::vector<std::string> lines;
        std::size_t start = 0;
        // One read may hold several lines or part of one: "ab\ncd\nef" yields "ab" and "cd", and
        // "ef" stays in pending until its newline comes.
        for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1)
            lines.emplace_back(pending, start, newline - start);
        pending.erase(0, start);
        if (pending.size() > kLineLimit) {
            pending.clear();
            break;  // an unterminated line past the bound: the helper counts as ended
        }
        if (!lines.empty()) take_lines(std::move(lines));
    }
    // Closing the read end first matters after an overlong line: a helper that is still printing
    // then fails to write instead of blocking on a full buffer.
    m_output.reset();
    {
        const std::scoped_lock lock(m_mutex);
        // A last line without its newline is still delivered, for example a fatal message printed
        // just before exit; it has to be queued before m_ended lets waiters conclude that nothing
        // more comes.
        if (!pending.empty()) m_lines.push_back(std::move(pending));
        m_ended = true;
        m_condition.notify_all();
    }
    // The sandbox has closed its output: it is ending. Make sure it ends, then reap it here, its one watcher.
    if (!m_process->wait_for(m_timings.forcedKillAfter)) m_process->signal(SIGKILL);
    m_process->signal(SIGKILL);
    (void)m_process->wait();
}

// Runs on the watcher thread and measures without the lock. With a budget of 80,000 ms on 8
// processors, a check that finds 30,000 ms used arms the next one 50,000 / 8 = 6,250 ms later. No
// wake-up is needed, as the watcher recomputes its timeout on its next pass.
void WarmSpeechHelper::check_processor_time(const std::string& job, std::chrono::milliseconds startedAt) {
    const std::optional<std::chrono::milliseconds> now_used = platform::processor_time_of_tree(m_process->pid());
    if (!now_used) return;  // the sandbox is gone: its output ends the job
    const std::chrono::milliseconds used = *now_used - startedAt;
    bool exceeded = false;
    {
        const std::scoped_lock lock(m_mutex);
        // The job may have finished, or another begun, while the time was being measured; the
        // reading then says nothing about the current job.
        if (m_currentJob != job) return;
        if (used >= m_jobProcessorTime) {
            m_jobTimedOut = true;
            exceeded = true;
        } else {
            m_processorCheck = Clock::now() + earliest_exhaustion(m_jobProcessorTime - used);
        }
    }
    if (exceeded) {
        speech_log("A speech job used its processor time (" + std::to_string(used.count()) +
                   " ms): stopping its helper");
        stop(Graceful::no);
    }
}

// Adds the whole batch under one lock and wakes waiters once. Only the first line with the marker
// makes the helper ready and is remembered, as a copy, since the line itself moves into the queue
// and is later taken by a job. If that line does not parse, the helper is still ready but m_loadMs
// stays empty.
void WarmSpeechHelper::take_lines(std::vector<std::string> lines) {
    const std::scoped_lock lock(m_mutex);
    for (std::string& line : lines) {
        if (line.empty()) continue;
        if (!m_ready && line.find(kHelperReadyMarker) != std::string::npos) {
            m_ready = true;
            m_readyLine = line;
            m_loadMs.reset();
            if (const auto object = parse_object(line)) {
                const JsonValue* load = object->find("modelLoadMs");
                if (load && load->is_number()) m_loadMs = load->as_number();
            }
        }
        m_lines.push_back(std::move(line));
    }
    m_condition.notify_all();
}

PrewarmOutcome WarmSpeechHelper::waitUntilReady() {
    // The reason is looked up only for the general message, so a fatal message from the helper
    // itself is passed on unchanged. The lookup happens after wait_for_load() has released the
    // lock.
    PrewarmOutcome outcome = wait_for_load();
    // A sandbox that cannot be made ends at once without a word: the person learns why and what to do.
    if (outcome.kind == PrewarmOutcome::Kind::failed && outcome.message == kStoppedWhileLoading)
        if (auto reason = sandbox_unavailable_reason()) outcome.message = std::move(*reason);
    return outcome;
}

// The order of the tests decides the answer when several flags are set. A helper that became ready
// and then ended still counts as ready; cancelling and timing out both stop the helper, so they
// are tested before m_ended, which would otherwise hide the cause.
PrewarmOutcome WarmSpeechHelper::wait_for_load() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_ready) return {PrewarmOutcome::Kind::ready, m_loadMs, {}};
        if (m_prewarmCancelled) return {PrewarmOutcome::Kind::cancelled, std::nullopt, {}};
        if (m_loadTimedOut) return {PrewarmOutcome::Kind::failed, std::nullopt, kLoadTooLong};
        if (m_ended) {
            // The lines are only looked at, not taken, so a later run() still finds them. The
            // first fatal line settles the search, even if it has no message.
            for (const std::string& line : m_lines) {
                const auto object = parse_object(line);
                if (!object) continue;
                const std::string* type = string_member(*object, "type");
                if (!type || *type != "fatal") continue;
                if (const std::string* message = string_member(*object, "message"))
                    return {PrewarmOutcome::Kind::failed, std::nullopt, *message};
                break;
            }
            return {PrewarmOutcome::Kind::failed, std::nullopt, kStoppedWhileLoading};
        }
        m_condition.wait(lock);
    }
}

// The load deadline restarts in full: a helper adopted 50 s into a 60 s load gets another 60 s.
// One whose deadline has already fired is not rearmed, since it is being stopped.
void WarmSpeechHelper::adopt(std::chrono::milliseconds loadTimeout) {
    bool restore = false;
    bool rearmed = false;
    {
        const std::scoped_lock lock(m_mutex);
        m_adopted = true;
        // The exchange clears the flag, so priorities are restored at most once, however often the
        // helper is adopted.
        restore = std::exchange(m_background, false) && !m_ended;
        if (!m_ready && !m_ended && !m_loadTimedOut) {
            m_loadDeadline = Clock::now() + loadTimeout;
            rearmed = true;
        }
    }
    if (rearmed) wake_watcher();  // only a changed deadline concerns the watcher
    // The sandbox leads its own group while its leader is unreaped; once it has ended there is nothing to move.
    if (restore && !m_process->has_exited()) restore_normal_priority(m_process->pid());
}

void WarmSpeechHelper::releaseAdoption() {
    const std::scoped_lock lock(m_mutex);
    m_adopted = false;
}

// adopt() sets m_adopted under the same lock, so an adoption that came first makes this return
// false and leaves the job its helper. The flag is set before stop(), so a waiter sees the
// cancellation and not merely the end that follows.
bool WarmSpeechHelper::cancelPrewarm() {
    {
        const std::scoped_lock lock(m_mutex);
        if (m_adopted || m_ready) return false;
        m_prewarmCancelled = true;
        m_condition.notify_all();
    }
    stop(Graceful::no);
    return true;
}

// The first call settles the manner of stopping and later ones return at once. With the default
// timings a gentle stop sends SIGTERM after 5 s and SIGKILL after 8 s; a forced one sends SIGTERM
// now and SIGKILL after 3 s. The watcher sends the delayed signals, hence the wake-up at the end.
void WarmSpeechHelper::stop(Graceful graceful) {
    {
        const std::scoped_lock lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
        m_loadDeadline.reset();
        const Clock::time_point now = Clock::now();
        if (graceful == Graceful::yes) {
            m_termAt = now + m_timings.gentleTermAfter;
            m_killAt = now + m_timings.gentleKillAfter;
        } else {
            m_killAt = now + m_timings.forcedKillAfter;
        }
    }
    // Sent before the input lock is taken: run() may hold that lock in a blocked write, which can
    // return once the helper is gone.
    if (graceful == Graceful::no) m_process->signal(SIGTERM);
    {
        const std::scoped_lock lock(m_input_mutex);
        m_input.reset();  // the helper ends when its input ends
    }
    wake_watcher();
}

// Serves one job at a time: m_currentJob, the deadlines and m_lines belong to the helper rather
// than to a job, so two overlapping calls would take each other's lines.
HelperJobOutput WarmSpeechHelper::run(std::string_view request, const fs::path& source, const std::string& jobID,
                                      const std::function<void(std::string_view)>& watcher,
                                      std::chrono::milliseconds timeLimit) {
    // Processor time is counted for the whole life of the process tree, so a reused helper needs
    // this starting value. Without one, no processor check is armed and only the time limit
    // applies.
    const std::optional<std::chrono::milliseconds> startedAt = platform::processor_time_of_tree(m_process->pid());
    std::optional<std::string> stored_ready;
    {
        const std::scoped_lock lock(m_mutex);
        // If the ready line is still queued, the loop below delivers it to the watcher; replaying
        // it here as well would show it twice.
        if (m_readyLine && std::find(m_lines.begin(), m_lines.end(), *m_readyLine) == m_lines.end())
            stored_ready = m_readyLine;
        m_currentJob = jobID;
        m_jobTimedOut = false;
        const Clock::time_point now = Clock::now();
        // The deadlines are armed before the request is written, as that write may block on a
        // helper that does not read.
        m_jobDeadline = now + timeLimit;
        m_jobStartProcessor = startedAt;
        m_processorCheck.reset();
        if (startedAt) m_processorCheck = now + earliest_exhaustion(m_jobProcessorTime);
    }
    wake_watcher();
    if (stored_ready && watcher) watcher(*stored_ready);
    // Without blocking: a FIFO in the source's place must not hold the job; the helper checks what it got.
    auto file = platform::open_file(source, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    {
        // The source's descriptor, marked with the job's id, goes out before the request line.
        // Holding the lock throughout keeps stop() from closing the input between two writes.
        const std::scoped_lock lock(m_input_mutex);
        if (file && m_channel.is_open()) {
            if (auto sent = platform::send_descriptor(m_channel.get(), file->get(), jobID); !sent)
                speech_log("A speech job's source could not be handed to its helper: " + sent.error().message());
        }
        std::string line(request);
        line.push_back('\n');
        std::size_t written = 0;
        // A write may accept only part of the line, so the loop continues from written. When
        // stop() has already closed the input, nothing is written and the loop below ends with the
        // output.
        while (m_input.is_open() && written < line.size()) {
            const ssize_t n = ::write(m_input.get(), line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the helper's end shows on its output
            written += static_cast<std::size_t>(n);
        }
    }

    HelperJobOutput output;
    bool finished = false;
    while (!finished) {
        // All queued lines are taken in one swap, so the watcher callback and the parsing run
        // without the lock and the helper's output can be read meanwhile.
        std::deque<std::string> taken;
        {
            std::unique_lock lock(m_mutex);
            m_condition.wait(lock, [&] { return !m_lines.empty() || m_ended; });
            taken.swap(m_lines);
            output.timedOut = m_jobTimedOut;
        }
        // The wait returns with no lines only when m_ended is set, so no final line can come any
        // more.
        if (taken.empty()) break;
        for (const std::string& line : taken) {
            if (watcher) watcher(line);
            const bool wasAcknowledged = output.acknowledged;
            finished = take_helper_line(output, line, jobID);
            if (output.unreadable) {
                stop(Graceful::no);
                break;
            }
            // A helper that acknowledges a job is taken to have loaded its model even if no ready
            // line was seen; this frees threads in waitUntilReady() and keeps the load deadline
            // from stopping it.
            if (output.acknowledged && !wasAcknowledged) {
                const std::scoped_lock lock(m_mutex);
                m_ready = true;
                m_condition.notify_all();
            }
            if (finished) break;
        }
    }
    {
        const std::scoped_lock lock(m_mutex);
        m_jobDeadline.reset();
        m_processorCheck.reset();
        m_jobStartProcessor.reset();
        if (m_currentJob == jobID) m_currentJob.reset();
        // Read once more, because the limit may have fired after the last batch was taken.
        output.timedOut = output.timedOut || m_jobTimedOut;
    }
    return output;
}

int WarmSpeechHelper::jobs() const {
    const std::scoped_lock lock(m_mutex);
    return m_jobs;
}

// Counts the job and frees the helper in one locked step, whereas releaseAdoption() frees it
// without counting.
void WarmSpeechHelper::finishedJob() {
    const std::scoped_lock lock(m_mutex);
    ++m_jobs;
    m_adopted = false;
}

bool WarmSpeechHelper::ended() const {
    const std::scoped_lock lock(m_mutex);
    return m_ended;
}

// The answer holds only for the moment of asking: the process can exit straight afterwards, and a
// run() begun then ends through m_ended. A helper being stopped is refused even while its process
// still runs.
bool WarmSpeechHelper::alive() const {
    {
        const std::scoped_lock lock(m_mutex);
        if (m_ended || m_stopping) return false;
    }
    return !m_process->has_exited();
}

bool WarmSpeechHelper::ready() const {
    const std::scoped_lock lock(m_mutex);
    return m_ready;
}

bool WarmSpeechHelper::adopted() const {
    const std::scoped_lock lock(m_mutex);
    return m_adopted;
}

bool WarmSpeechHelper::loadTimedOut() const {
    const std::scoped_lock lock(m_mutex);
    return m_loadTimedOut;
}

}  // namespace tessary::speech
