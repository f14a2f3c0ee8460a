/*
 * Answers at once with the best gain known for a composition key and measures an unknown key in
 * the background. A request goes to the cache first, then joins a running measurement of the same
 * key, and otherwise replaces the running one with a new task. The result comes back through
 * `finish`, which caches it and announces it if its key is still the latest.
 */
#include "TessaryApp/preview/models/preview_loudness.hpp"

namespace tessary::app {

struct PlaybackLoudness::Task {
    std::uint64_t id = 0;
    std::unique_ptr<editor::Timers::Token> wait;
    std::stop_source stop;
};

double PlaybackLoudness::gain(const std::optional<std::string>& key, Measurement measurement) {
    m_latest = key;
    if (!key) {
        cancelMeasurement();
        return 0;
    }
    if (const auto cached = m_cache.find(*key); cached != m_cache.end()) {
        cancelMeasurement();
        m_gain = cached->second;
        return m_gain;
    }
    // Asking again for the key being measured neither restarts the settle delay nor starts a
    // second measurement; the last gain stands in meanwhile.
    if (m_task && m_measuring == key) return m_gain;
    cancelMeasurement();
    auto task = std::make_shared<Task>();
    task->id = ++m_taskCount;
    m_measuring = key;
    m_task = task;
    // The measurement starts only once the key has stayed the latest for the settle delay: a burst of edits
    // measures its last composition alone.
    task->wait = m_timers.start(settleDelay, [this, alive = m_alive, id = task->id, stop = task->stop.get_token(),
                                              key = *key, measurement = std::move(measurement)] {
        // The alive flag is tested before `this` is used, since the callback may run after the
        // object is gone.
        if (!*alive || stop.stop_requested()) return;
        measurement(stop, [this, alive, id, stop, key](std::optional<double> gain) {
            if (!*alive || stop.stop_requested()) return;
            finish(id, key, gain);
        });
    });
    return m_gain;
}

void PlaybackLoudness::finish(std::uint64_t task, const std::string& key, std::optional<double> gain) {
    // For requests A, B, A the key alone would match a late result of the first A; the task id
    // tells the two apart.
    if (!m_task || m_task->id != task || m_measuring != key) return;
    m_task.reset();
    m_measuring.reset();
    // A failed key is not cached: the next request measures it again.
    if (!gain) return;
    store(key, *gain);
    if (m_latest == key) {
        m_gain = *gain;
        if (onGain) onGain(key, *gain);
    }
}

void PlaybackLoudness::store(const std::string& key, double gain) {
    // Only a new key joins the queue, so eviction goes by first storing, not by last use.
    if (m_cache.insert_or_assign(key, gain).second) m_order.push_back(key);
    while (m_order.size() > kMaximumKeys) {
        m_cache.erase(m_order.front());
        m_order.pop_front();
    }
}

void PlaybackLoudness::reset() {
    cancelMeasurement();
    m_latest.reset();
    m_gain = 0;
    m_cache.clear();
    m_order.clear();
}

void PlaybackLoudness::cancelMeasurement() {
    if (m_task) {
        m_task->stop.request_stop();
        if (m_task->wait) m_task->wait->cancel();
    }
    m_task.reset();
    m_measuring.reset();
}

}  // namespace tessary::app
