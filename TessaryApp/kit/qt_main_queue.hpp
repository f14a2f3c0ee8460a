#pragma once

#include <functional>

#include "TessaryApp/editor/editor_store.hpp"

namespace tessary::app {

// Runs `job` on the Qt main thread, after the events queued there before it; callable from any thread.
void post_to_main_thread(std::function<void()> job);

// The session's main queue in the application: its answers run on the Qt main thread.
class QtMainQueue final : public editor::MainQueue {
public:
    void post(std::function<void()> job) override;
};

}  // namespace tessary::app
