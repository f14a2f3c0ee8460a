#pragma once

#include <deque>
#include <functional>

#include "TessaryApp/editor/editor_store.hpp"

namespace tessary::editor {

// The main thread of a headless test: posted work runs when the test drains the queue.
class ManualMainQueue final : public MainQueue {
public:
    void post(std::function<void()> job) override { m_jobs.push_back(std::move(job)); }
    void drain() {
        while (!m_jobs.empty()) {
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            job();
        }
    }

private:
    std::deque<std::function<void()>> m_jobs;
};

}  // namespace tessary::editor
