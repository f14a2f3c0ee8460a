#include "TessaryApp/kit/launched_programs.hpp"

#include <QSocketNotifier>

#include "platform/child_process.hpp"

namespace tessary::app {

namespace fs = std::filesystem;

LaunchedPrograms::LaunchedPrograms(QObject* parent) : QObject(parent) {}

LaunchedPrograms::~LaunchedPrograms() {
    for (auto& [notifier, child] : m_children) delete notifier;
    // The children's owners stop what still runs and reap it.
}

project::Result<void> LaunchedPrograms::launch(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.front().empty())
        return std::unexpected(
            project::StoreError{"launch_failed", "The application could not be started.", "no program to start"});
    platform::SpawnRequest request;
    const fs::path named(arguments.front());
    if (named.has_parent_path()) {
        request.program = named;
    } else if (auto found = platform::find_on_path(arguments.front())) {
        request.program = *found;
    } else {
        return std::unexpected(project::StoreError{"launch_failed", "The application could not be started.",
                                                   arguments.front() + ": not found along PATH"});
    }
    request.arguments.assign(arguments.begin() + 1, arguments.end());
    // Its own session: no signal for our group reaches it, and it has no terminal of ours.
    request.group = platform::ProcessGroup::session;
    auto spawned = platform::ChildProcess::spawn(request);
    if (!spawned)
        return std::unexpected(project::StoreError{"launch_failed", "The application could not be started.",
                                                   request.program.string() + ": " + spawned.error().message()});
    // Its pipes go at once: an application keeps its output to itself.
    std::shared_ptr<platform::ChildProcess> child = std::move(spawned->process);
    auto* notifier = new QSocketNotifier(child->exit_descriptor(), QSocketNotifier::Read, this);
    m_children.emplace(notifier, std::move(child));
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
        const auto found = m_children.find(notifier);
        if (found == m_children.end()) return;
        (void)found->second->wait();  // ended: reaped at once
        m_children.erase(found);
        notifier->deleteLater();
    });
    return {};
}

}  // namespace tessary::app
