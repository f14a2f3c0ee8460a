#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "TessaryProject/store_error.hpp"

class QSocketNotifier;

namespace tessary::platform {
class ChildProcess;
}

namespace tessary::app {

// Desktop applications the window opens for the user (a camera maker's studio with a recording): each runs as a
// child in a session of its own, with no descriptor of ours, and is reaped as soon as it ends, on the main thread.
// One still running when this goes is stopped and reaped then: no child outlives the window unwatched.
// Main thread only.
class LaunchedPrograms final : public QObject {
    Q_OBJECT
public:
    explicit LaunchedPrograms(QObject* parent = nullptr);
    ~LaunchedPrograms() override;

    // Starts `arguments` (the program first: a path, or a name looked up along PATH, never by a shell);
    // "launch_failed" with the reason when it cannot be found or started.
    [[nodiscard]] project::Result<void> launch(const std::vector<std::string>& arguments);
    // How many of them still run (not reaped yet).
    [[nodiscard]] std::size_t running() const { return m_children.size(); }

private:
    std::map<QSocketNotifier*, std::shared_ptr<platform::ChildProcess>> m_children;
};

}  // namespace tessary::app
