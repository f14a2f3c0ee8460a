#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TessaryApp/editor/completion.hpp"
#include "TessaryApp/editor/timers.hpp"

namespace tessary::app {

// What the quit flow needs of the rest of the application. The delegate fills these in; tests give stand-ins.
struct QuitHooks {
    using Done = std::function<void()>;
    using Step = std::function<void(Done)>;

    std::function<bool()> currentQuitIsSystem;          // log-out, restart, shut-down or SIGTERM
    std::function<bool(bool force)> finishTextEditing;  // false when text cannot be committed (and not forced)
    std::function<bool()> isWritingExport;
    std::function<std::string()> projectTitle;  // the shown project's title, "Untitled" without one
    std::function<bool(const std::string& title)> confirmStopExport;  // true: stop the export and quit
    std::function<void()> stopServices;  // MCP server, agent endpoint, speech model, chat: synchronous
    std::function<std::shared_ptr<editor::Completion>()> editTask;  // the task applying queued edits, or none
    std::vector<Step> appExitSteps;                                 // closing the editor
    std::vector<Step> appExitServices;                     // speech helper pool, chat's release of the model server
    std::function<void(const std::string&)> showProgress;  // the title header's status line
    std::function<void(const std::string&)> logError;
    std::function<void(bool)> replyToTermination;  // true ends the process
};

// The ordered shutdown that runs for every quit: the user's, closing the window, the smoke test and the
// system's. Pending edits are always flushed first. A user quit may be cancelled and waits as long as the flush
// needs; a system quit is never cancelled and ends at most `flushLimit` after the queued edits have drained.
class QuitFlow {
public:
    enum class Reply { terminateLater, cancel };

    QuitFlow(QuitHooks hooks, editor::Timers& timers, std::chrono::milliseconds flushLimit = std::chrono::seconds(10),
             std::chrono::milliseconds progressDelay = std::chrono::seconds(1));

    // The answer to a quit request; never "now": a started shutdown ends through `replyToTermination(true)`.
    [[nodiscard]] Reply applicationShouldTerminate();

    [[nodiscard]] bool isTerminating() const { return m_isTerminating; }
    [[nodiscard]] bool isAskingToQuit() const { return m_isAskingToQuit; }

    static constexpr const char* kProgressMessage = "Saving your changes before quitting…";
    static constexpr const char* kLimitMessage = "Quit flush exceeded its limit after edits drained; ending anyway";

private:
    void waitForEdits(std::shared_ptr<editor::Completion> task);
    void editsDrained();
    void runSteps(const std::vector<QuitHooks::Step>& steps, std::size_t index, QuitHooks::Done done);
    void flushFinished();
    void waiterResumed(bool finished);

    QuitHooks m_hooks;
    editor::Timers& m_timers;
    std::chrono::milliseconds m_flushLimit;
    std::chrono::milliseconds m_progressDelay;
    bool m_isTerminating = false;
    bool m_isAskingToQuit = false;
    bool m_isSystemQuit = false;
    bool m_resumed = false;  // the waiter resumes once: the flush finishing or the limit passing, whichever is first
    std::unique_ptr<editor::Timers::Token> m_progressTimer;
    std::unique_ptr<editor::Timers::Token> m_limitTimer;
};

}  // namespace tessary::app
