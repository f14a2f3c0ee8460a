#pragma once

#include "TessaryApp/kit/models/quit_flow.hpp"

namespace tessary::app {

// One-shot timers on the Qt main event loop.
class QtTimers final : public editor::Timers {
public:
    [[nodiscard]] std::unique_ptr<Token> start(std::chrono::milliseconds delay, std::function<void()> action) override;
};

}  // namespace tessary::app
