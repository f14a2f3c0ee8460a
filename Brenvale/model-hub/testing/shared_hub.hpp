#pragma once

#include "Brenvale/model-hub/hub_session.hpp"
#include "Brenvale/model-hub/testing/test_hub.hpp"

#include <mutex>
#include <vector>

namespace tessary::brenvale::testing {

// One hub for the whole test program, started on first use.
inline TestHub& shared_hub() {
    static TestHub hub;
    return hub;
}

// Records the retry loop's waits instead of spending them, while it lives.
class RecordedWaits {
public:
    RecordedWaits() {
        ModelHub::setSleeper([this](double seconds, std::stop_token stop) {
            std::scoped_lock lock(m_mutex);
            m_waits.push_back(seconds);
            return !stop.stop_requested();
        });
    }
    RecordedWaits(const RecordedWaits&) = delete;
    RecordedWaits& operator=(const RecordedWaits&) = delete;
    ~RecordedWaits() { ModelHub::setSleeper({}); }
    [[nodiscard]] std::vector<double> waits() const {
        std::scoped_lock lock(m_mutex);
        return m_waits;
    }

private:
    mutable std::mutex m_mutex;  // guards m_waits
    std::vector<double> m_waits;
};

}  // namespace tessary::brenvale::testing
