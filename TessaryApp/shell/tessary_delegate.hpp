#pragma once

#include <memory>
#include <optional>

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include "TessaryApp/agent-setup/agent_setup_host.hpp"
#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/kit/models/app_defaults.hpp"
#include "TessaryApp/kit/models/command_router.hpp"
#include "TessaryApp/kit/models/editor_restoration.hpp"
#include "TessaryApp/kit/models/quit_flow.hpp"
#include "TessaryApp/kit/qt_timers.hpp"
#include "TessaryApp/window/editor_window_interface.hpp"
#include "TessaryProject/agent/app_agent_endpoint.hpp"

class QMenu;

namespace tessary::app {

class EditorToolbar;
class SpeechModelBadge;
class TessaryDelegate;

// The one editor window's frame (toolbar and content). Closing it quits the application through the quit flow.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(TessaryDelegate& delegate);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TessaryDelegate& m_delegate;
};

// The application delegate: owns the editor window, the editor controller and the long-lived controllers, runs
// the launch steps, takes files handed in from outside, routes the menus and leads the ordered quit.
class TessaryDelegate : public QObject, public CommandResponder {
    Q_OBJECT
public:
    // `editor` null: the editor controller of the window.
    explicit TessaryDelegate(std::unique_ptr<EditorWindowInterface> editor = nullptr);
    ~TessaryDelegate() override;

    // Creates the editor window (1240 × 810, at least 980 × 650), its toolbar and frame.
    void willFinishLaunching();
    // The launch steps: menu, window, chat sidebar, hand-ins, the project to open, the smoke test.
    void didFinishLaunching();
    // Files and folders handed in from outside: kept until launch completes, then given to the editor.
    void openFiles(const std::vector<std::string>& paths);
    // A quit request; `system` for log-out, shut-down and SIGTERM (never cancelled, limited to 10 s after
    // queued edits drained). Returns false when the quit was cancelled.
    bool requestQuit(bool system);
    // Brings the one editor window back to the front (a later launch, the launcher clicked again).
    void reopen();

    [[nodiscard]] MainWindow* window() const { return m_window; }
    [[nodiscard]] EditorWindowInterface& editor() const { return *m_editor; }
    [[nodiscard]] const CommandRouter& router() const { return m_router; }
    [[nodiscard]] EditorToolbar* toolbar() const { return m_toolbar; }
    [[nodiscard]] QMenu* recentMenu() const { return m_recentMenu.get(); }
    [[nodiscard]] bool isTerminating() const { return m_quit && m_quit->isTerminating(); }
    [[nodiscard]] const std::optional<editor::IncomingMedia>& pending() const { return m_pending; }
    [[nodiscard]] const std::optional<EditorRestorationState>& restoredState() const { return m_restoredState; }
    [[nodiscard]] SpeechModelBadge& speechModel() const { return *m_speechModel; }

    // The quit flow's wiring, replaceable by tests: the stop-export question and the final reply.
    std::function<bool(const std::string&)> confirmStopExport;
    std::function<void(bool)> replyToTermination;
    // Stops every warm speech helper for good at the end of a quit; by default the shared pool's shutdown.
    std::function<void()> shutdownSpeechHelpers;

    // The application's agent socket while it answers (none under a defaults suite, a smoke test, or when it
    // could not start).
    [[nodiscard]] const agent::AppAgentEndpoint* appEndpoint() const { return m_appEndpoint.get(); }
    // The coding-agent setup sheet's opener and the MCP server it starts.
    [[nodiscard]] AgentSetupHost& agentSetup();

    [[nodiscard]] bool respondsTo(Action action) const override;
    [[nodiscard]] bool validate(const Command& command, CommandState& state) override;
    void perform(const Command& command) override;

private:
    void buildMainMenu();
    void rebuildRecentMenu();
    void persistWindowState();
    [[nodiscard]] QWidget* closeTarget() const;
    [[nodiscard]] QuitFlow& quitFlow();
    // Starts the application's agent socket, forwarding to the open project; a failure is one line on standard
    // error and the application goes on without it.
    void startAgentEndpoint(const Arguments& arguments);
    // Where agent requests go: the open project's agent server, published once by the editor.
    [[nodiscard]] const std::shared_ptr<agent::ServerSlot>& agentSlot();

    std::unique_ptr<EditorWindowInterface> m_editor;
    std::unique_ptr<SpeechModelBadge> m_speechModel;
    QPointer<MainWindow> m_window;
    EditorToolbar* m_toolbar = nullptr;
    std::unique_ptr<CommandResponder> m_focusedField;  // the focused text field, as the router last found it
    std::unique_ptr<QMenu> m_recentMenu;
    std::optional<editor::IncomingMedia> m_pending;
    std::optional<EditorRestorationState> m_restoredState;
    bool m_didLaunch = false;
    bool m_quitIsSystem = false;
    CommandRouter m_router;
    QtTimers m_timers;
    std::unique_ptr<QuitFlow> m_quit;
    std::shared_ptr<agent::ServerSlot> m_agentSlot;          // the open project's agent server
    std::unique_ptr<agent::AppAgentEndpoint> m_appEndpoint;  // stopped at quit, before the editor closes
    std::unique_ptr<AgentSetupHost> m_agentSetup;            // its MCP server stopped at quit, before the endpoint
};

}  // namespace tessary::app
