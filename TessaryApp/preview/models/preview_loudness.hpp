#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "TessaryApp/kit/models/quit_flow.hpp"

namespace tessary::app {

// The gain in dB at which the preview plays each composition, so that it sounds as loud as its export. A
// composition's mix is measured once, after its audio identity has stayed the latest for a settle delay, and
// kept under that identity (the 64 most recently stored); a late result reaches `onGain` so that the item
// already playing can be corrected. Main thread only.
class PlaybackLoudness {
public:
    // Delivers a measured gain, or nothing when the measurement failed; must be called on the main thread.
    using Reply = std::function<void(std::optional<double> gain)>;
    // Measures one composition off the main thread; it stops early (and may then reply nothing or not at all)
    // once the token asks it to.
    using Measurement = std::function<void(std::stop_token stop, Reply reply)>;

    static constexpr std::size_t kMaximumKeys = 64;

    explicit PlaybackLoudness(editor::Timers& timers) : m_timers(timers) {}
    ~PlaybackLoudness() { cancelMeasurement(); }
    PlaybackLoudness(const PlaybackLoudness&) = delete;
    PlaybackLoudness& operator=(const PlaybackLoudness&) = delete;

    // The gain to play the composition of `key` with now: its cached gain, else the gain last applied while
    // its measurement waits and runs (0 and nothing measured without a key).
    [[nodiscard]] double gain(const std::optional<std::string>& key, Measurement measurement);
    // Cancels any measurement and forgets every gain.
    void reset();
    // Stops the waiting or running measurement; it changes nothing when it ends.
    void cancelMeasurement();

    // A measured gain for the key asked for last.
    std::function<void(const std::string& key, double gain)> onGain;
    std::chrono::milliseconds settleDelay{600};

    [[nodiscard]] double currentGain() const { return m_gain; }
    [[nodiscard]] const std::optional<std::string>& measuring() const { return m_measuring; }
    [[nodiscard]] bool isCached(const std::string& key) const { return m_cache.contains(key); }

private:
    struct Task;
    void store(const std::string& key, double gain);
    void finish(std::uint64_t task, const std::string& key, std::optional<double> gain);

    editor::Timers& m_timers;
    double m_gain = 0;
    std::map<std::string, double> m_cache;
    std::deque<std::string> m_order;  // the keys of m_cache, oldest first
    std::shared_ptr<Task> m_task;     // set exactly while m_measuring is
    std::optional<std::string> m_measuring;
    std::optional<std::string> m_latest;
    std::uint64_t m_taskCount = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // replies after destruction see false
};

}  // namespace tessary::app
