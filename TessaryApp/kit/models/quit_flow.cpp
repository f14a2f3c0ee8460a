#include "TessaryApp/kit/models/quit_flow.hpp"

#include <utility>

namespace tessary::app {

QuitFlow::QuitFlow(QuitHooks hooks, editor::Timers& timers, std::chrono::milliseconds flushLimit,
                   std::chrono::milliseconds progressDelay)
    : m_hooks(std::move(hooks)), m_timers(timers), m_flushLimit(flushLimit), m_progressDelay(progressDelay) {}

QuitFlow::Reply QuitFlow::applicationShouldTerminate() {
    if (m_isTerminating) return Reply::terminateLater;  // the running shutdown's reply ends the process
    if (m_isAskingToQuit) return Reply::cancel;
    const bool system = m_hooks.currentQuitIsSystem();
    if (!m_hooks.finishTextEditing(system) && !system) return Reply::cancel;
    if (!system && m_hooks.isWritingExport()) {
        m_isAskingToQuit = true;
        const bool stop = m_hooks.confirmStopExport(m_hooks.projectTitle());
        m_isAskingToQuit = false;
        if (!stop && m_hooks.isWritingExport()) return Reply::cancel;
    }
    m_isTerminating = true;
    m_isSystemQuit = system;
    m_hooks.stopServices();

    m_progressTimer = m_timers.start(m_progressDelay, [this] { m_hooks.showProgress(kProgressMessage); });
    waitForEdits(m_hooks.editTask());
    return Reply::terminateLater;
}

// Waits for the edit task, then for any newer one that replaced it, until none is left or the same one stays.
void QuitFlow::waitForEdits(std::shared_ptr<editor::Completion> task) {
    if (!task) {
        editsDrained();
        return;
    }
    task->whenDone([this, task] {
        std::shared_ptr<editor::Completion> next = m_hooks.editTask();
        if (!next || next == task) {
            editsDrained();
            return;
        }
        waitForEdits(std::move(next));
    });
}

void QuitFlow::editsDrained() {
    // The limit of a system quit counts from here: waiting for queued edits is never cut short.
    if (m_isSystemQuit) m_limitTimer = m_timers.start(m_flushLimit, [this] { waiterResumed(false); });
    runSteps(m_hooks.appExitSteps, 0, [this] { flushFinished(); });
}

void QuitFlow::runSteps(const std::vector<QuitHooks::Step>& steps, std::size_t index, QuitHooks::Done done) {
    if (index >= steps.size()) {
        done();
        return;
    }
    steps[index](
        [this, &steps, index, done = std::move(done)]() mutable { runSteps(steps, index + 1, std::move(done)); });
}

void QuitFlow::flushFinished() { waiterResumed(true); }

void QuitFlow::waiterResumed(bool finished) {
    if (m_resumed) return;  // the later of flush and limit is ignored
    m_resumed = true;
    if (!finished) m_hooks.logError(kLimitMessage);
    if (m_limitTimer) m_limitTimer->cancel();
    if (m_progressTimer) m_progressTimer->cancel();
    runSteps(m_hooks.appExitServices, 0, [this] { m_hooks.replyToTermination(true); });
}

}  // namespace tessary::app
