/*
 * Turns a helper's raw output into stage callbacks. The caller feeds blocks to observe(), which
 * records readiness and the latest fraction under the mutex and wakes a private thread; that
 * thread alone calls back, always with the mutex released, so a slow callback does not hold up
 * observe(). finish() ends and joins the thread.
 */
#include "TessaryProject/speech/ready_watcher.hpp"

#include "platform/json/json_value.hpp"

namespace tessary::speech {
namespace {

constexpr std::string_view kReadyMarker = R"("type":"ready")";
constexpr std::string_view kFractionMarker = R"("fraction":)";
constexpr std::size_t kBufferLimit = 65'536;
// A marker may be split between blocks. It is 14 characters long, so the last 64 hold any
// unfinished start of it.
constexpr std::size_t kKeptTail = 64;

}  // namespace

ReadyWatcher::ReadyWatcher(StageCallback onStage, std::chrono::milliseconds preparingAfter)
    : m_onStage(std::move(onStage)) {
    // Without a callback no thread runs, yet observe() and ready() still work.
    if (m_onStage) m_thread = std::jthread([this, preparingAfter](std::stop_token stop) { run(stop, preparingAfter); });
}

ReadyWatcher::~ReadyWatcher() { finish(); }

void ReadyWatcher::run(std::stop_token stop, std::chrono::milliseconds preparingAfter) {
    std::unique_lock lock(m_mutex);
    const auto due = std::chrono::steady_clock::now() + preparingAfter;
    // A ready helper within the first second reports nothing.
    if (!m_wake.wait_until(lock, stop, due, [&] { return m_ready || m_finished; })) {
        if (stop.stop_requested()) return;
        m_announced = true;
        lock.unlock();
        m_onStage(SpeechStage{SpeechStage::Kind::preparingModel, {}, {}, false});
        lock.lock();
        // A ready line seen before the job finished is reported even when finishing woke us first.
        if (!m_wake.wait(lock, stop, [&] { return m_ready || m_finished; }) || !m_ready) return;
        lock.unlock();
        m_onStage(SpeechStage{SpeechStage::Kind::recognizing, {}, {}, false});
        lock.lock();
    }
    // Then how far recognition has come, the latest share each time this thread gets to it.
    std::optional<double> reported;
    for (;;) {
        // Fractions that arrive during a callback collapse into the newest: after 0.1, a quick 0.2
        // and 0.3 report only 0.3.
        if (!m_wake.wait(lock, stop, [&] { return m_finished || m_fraction != reported; })) return;
        if (m_finished) return;
        reported = m_fraction;
        lock.unlock();
        m_onStage(SpeechStage{SpeechStage::Kind::progressed, {}, reported, false});
        lock.lock();
    }
}

void ReadyWatcher::observe(std::string_view block) {
    if (block.find(kFractionMarker) != std::string_view::npos) {
        // A recogniser's progress line: {"fraction":0.42,"id":…,"stage":"recognizing","type":"progress"}.
        const auto line = platform::parse_json(block);
        const platform::JsonValue* fraction = line && line->is_object() ? line->find("fraction") : nullptr;
        if (fraction && fraction->is_number() && fraction->as_number() >= 0 && fraction->as_number() <= 1) {
            {
                const std::scoped_lock lock(m_mutex);
                // Progress only rises: after 0.42, a 0.40 or a second 0.42 is dropped without
                // waking the thread.
                if (m_fraction && *m_fraction >= fraction->as_number()) return;
                m_fraction = fraction->as_number();
            }
            m_wake.notify_all();
            return;
        }
    }
    {
        const std::scoped_lock lock(m_mutex);
        if (m_ready) return;
        m_buffer.append(block);
        if (m_buffer.find(kReadyMarker) == std::string::npos) {
            // Past the limit only the tail stays: 70,000 bytes without a marker shrink to 64.
            if (m_buffer.size() > kBufferLimit) m_buffer.erase(0, m_buffer.size() - kKeptTail);
            return;
        }
        m_ready = true;
        m_buffer.clear();
    }
    m_wake.notify_all();
}

// Calling this again is harmless, as the destructor does after an explicit call: once joined, the
// thread is no longer joinable.
void ReadyWatcher::finish() {
    {
        const std::scoped_lock lock(m_mutex);
        m_finished = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

bool ReadyWatcher::ready() const {
    const std::scoped_lock lock(m_mutex);
    return m_ready;
}

}  // namespace tessary::speech
