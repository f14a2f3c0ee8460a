/*
 * Runs one child from a single poll loop that feeds its input, collects its output and watches for
 * exit, cancellation and the deadline. Each pass of the loop handles what is ready and then
 * decides how long the next may sleep. Errors simply return, because the destructor of the run
 * stops and reaps the child on every path.
 */
#include "TessaryProject/speech/normalizer_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/try.hpp"

namespace tessary::speech {
namespace {

using Clock = std::chrono::steady_clock;
using platform::ChildProcess;
using platform::SpawnedChild;
using platform::SpawnRequest;
using platform::UniqueFd;

constexpr std::size_t kBlockBytes = 65'536;

project::StoreError timeout_error() {
    return {"speech_timeout",
            "Local transcription exceeded its time limit. The recording was preserved; retry transcription."};
}

project::StoreError no_result_error(std::string detail = {}) {
    return {"speech_failed", "The local speech helper stopped without a result.", std::move(detail)};
}

// The cast drops fractions, so one is added to keep poll from waking early: 2.7 ms left gives 3.
// Less than a whole millisecond gives 0, and the loop polls again without sleeping until the time
// is reached.
int milliseconds_until(Clock::time_point due) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left + 1);
}

// One run of the child: its state between polls and the way every exit path stops and reaps it.
class Run {
public:
    // Keeps references to the job and the limits and a view of the input, so all three must
    // outlive the run. The deadline counts from here, just after the launch.
    Run(SpawnedChild child, SpeechProcess& job, const NormalizerLimits& limits, std::string_view input)
        : m_child(std::move(child)),
          m_job(job),
          m_limits(limits),
          m_input(input),
          m_deadline(Clock::now() + limits.time_limit) {}

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Closes the pipes first, so a child blocked on either is released, then allows the grace
    // before the kill. The job lets go of the process last but still within this body, since
    // m_child is destroyed right after it.
    ~Run() {
        m_child.input.reset();
        m_child.output.reset();
        ChildProcess& process = *m_child.process;
        if (!process.has_exited()) {
            process.signal(SIGTERM);
            if (!process.wait_for(m_limits.kill_grace)) process.signal(SIGKILL);
        }
        process.signal(SIGKILL);  // whatever the program left in its group; a no-op once reaped
        (void)process.wait();
        m_job.clear_process(process);
    }

    SpeechResult<NormalizerOutput> run() {
        // With a blocking descriptor, a large input could fill the pipe while the child is itself
        // stuck writing output, and neither side would move again.
        if (::fcntl(m_child.input.get(), F_SETFL, O_NONBLOCK) != 0)
            return std::unexpected(project::StoreError{"speech_failed",
                                                       "Could not prepare local transcription. Try again.",
                                                       std::string("fcntl: ") + std::strerror(errno)});
        if (m_input.empty()) m_child.input.reset();
        // Both conditions are needed because either can come first: output may still be in the
        // pipe after the exit, and a program may close its output and keep running.
        while (m_child.output.is_open() || !m_exited) {
            TRY_VOID(step());
        }
        // Cancellation is checked first, so a job that was cancelled and also ran out of time
        // reports the cancellation. Any output counts as an answer even with a nonzero exit
        // status, which is passed on.
        if (m_job.cancelled()) return std::unexpected(Cancelled{});
        if (m_job.timed_out()) return std::unexpected(timeout_error());
        if (m_output.empty()) return std::unexpected(no_result_error());
        return NormalizerOutput{std::move(m_output), m_child.process->wait()};
    }

private:
    SpeechResult<void> step() {
        std::array<pollfd, 4> entries{};
        std::size_t count = 0;
        const auto add = [&](int fd, short events) {
            entries[count] = pollfd{fd, events, 0};
            return count++;
        };
        const std::size_t wake = add(m_job.wake_descriptor(), POLLIN);
        // An absent descriptor gets the index 4, which is never below count, so fired() is false
        // for it. With the program gone and the input closed, wake is 0, output is 1 and count is
        // 2.
        const std::size_t exit = m_exited ? entries.size() : add(m_child.process->exit_descriptor(), POLLIN);
        const std::size_t output = m_child.output.is_open() ? add(m_child.output.get(), POLLIN) : entries.size();
        const std::size_t input = m_child.input.is_open() ? add(m_child.input.get(), POLLOUT) : entries.size();

        // Once handled, the deadline no longer counts here; a time in the past would make every
        // poll return at once. With no kill pending either, poll waits for an event alone.
        Clock::time_point due = m_deadline_passed ? Clock::time_point::max() : m_deadline;
        if (m_kill_at && *m_kill_at < due) due = *m_kill_at;
        const int timeout = due == Clock::time_point::max() ? -1 : milliseconds_until(due);
        // An interrupted poll goes on with all revents still zero, so only the time checks below
        // can act.
        if (::poll(entries.data(), count, timeout) < 0 && errno != EINTR)
            return std::unexpected(no_result_error(std::string("poll: ") + std::strerror(errno)));

        const auto fired = [&](std::size_t index) { return index < count && entries[index].revents != 0; };
        const Clock::time_point now = Clock::now();
        if (fired(wake) && !m_cancel_seen && m_job.cancelled()) {
            m_cancel_seen = true;  // cancel() sent SIGTERM; the kill follows after the grace
            request_termination(now);
        }
        if (!m_deadline_passed && now >= m_deadline) {
            m_deadline_passed = true;
            m_job.mark_timed_out(*m_child.process);
            request_termination(now);
        }
        if (m_kill_at && now >= *m_kill_at) {
            m_child.process->signal(SIGKILL);
            m_kill_at.reset();
        }
        // Bytes already in the pipe survive this kill, and later steps read them up to the end of
        // the output.
        if (fired(exit)) {
            m_exited = true;
            // The program has answered and gone; a descendant still holding the output must not hold the job.
            m_child.process->signal(SIGKILL);
        }
        if (fired(input)) write_input();
        if (fired(output)) TRY_VOID(read_output());
        return {};
    }

    void request_termination(Clock::time_point now) {
        m_child.process->signal(SIGTERM);
        // The first request fixes the kill time. With a grace of 3 s, a cancel at 10 s kills at 13
        // s, and a deadline passing at 12 s does not move that to 15 s.
        if (!m_kill_at) m_kill_at = now + m_limits.kill_grace;
    }

    // A write error (the program stopped reading or went away) ends the input; its output and exit decide.
    void write_input() {
        while (m_written < m_input.size()) {
            const ssize_t written =
                ::write(m_child.input.get(), m_input.data() + m_written, m_input.size() - m_written);
            if (written < 0) {
                if (errno == EINTR) continue;
                // The pipe is full; m_written keeps the place until poll reports room again.
                if (errno == EAGAIN) return;
                break;
            }
            m_written += static_cast<std::size_t>(written);
        }
        m_child.input.reset();
    }

    SpeechResult<void> read_output() {
        // Reads one block per step, so cancellation and the deadline are looked at between blocks
        // however fast the child writes.
        const ssize_t got = ::read(m_child.output.get(), m_block.data(), m_block.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) return {};
            return std::unexpected(no_result_error(std::string("read: ") + std::strerror(errno)));
        }
        if (got == 0) {
            m_child.output.reset();
            return {};
        }
        // Checked before appending, so the kept output never passes the limit. Reaching it exactly
        // is allowed: with a limit of 100 and 90 bytes held, 10 more fit and 11 fail.
        if (m_output.size() + static_cast<std::size_t>(got) > m_limits.output_limit)
            return std::unexpected(project::StoreError{"speech_result_too_large",
                                                       "The local speech result exceeded its bounded response size."});
        m_output.append(m_block.data(), static_cast<std::size_t>(got));
        return {};
    }

    SpawnedChild m_child;
    SpeechProcess& m_job;
    const NormalizerLimits& m_limits;
    std::string_view m_input;
    std::size_t m_written = 0;
    Clock::time_point m_deadline;
    bool m_deadline_passed = false;
    bool m_cancel_seen = false;
    bool m_exited = false;
    // Empty while no kill is pending, and again once SIGKILL has been sent.
    std::optional<Clock::time_point> m_kill_at;
    std::string m_output;
    std::array<char, kBlockBytes> m_block{};
};

}  // namespace

SpeechResult<NormalizerOutput> runNormalizer(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments, std::string_view input,
                                             SpeechProcess& job, const NormalizerLimits& limits) {
    SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    // A failed launch returns here, before a Run exists that would have a child to stop.
    SpawnedChild child = TRY(job.launch(request));
    Run run(std::move(child), job, limits, input);
    // The result is built before the destructor of run reaps the child, so the caller gets it only
    // after the process is gone.
    return run.run();
}

}  // namespace tessary::speech
