#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tessary::editor {

// One-shot timers on the main event loop. Destroying or cancelling a token stops its timer.
class Timers {
public:
    class Token {
    public:
        virtual ~Token() = default;
        virtual void cancel() = 0;
    };
    virtual ~Timers() = default;
    [[nodiscard]] virtual std::unique_ptr<Token> start(std::chrono::milliseconds delay,
                                                       std::function<void()> action) = 0;
};

}  // namespace tessary::editor
