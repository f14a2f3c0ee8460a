#pragma once

#include <functional>

namespace tessary::app {

// Turns SIGTERM and SIGINT into a call on the main thread: the handler only writes a byte to a pipe that the
// event loop watches. Installed once, before the event loop runs.
void install_termination_signals(std::function<void()> on_signal);

}  // namespace tessary::app
