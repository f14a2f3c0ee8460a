#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QPointer>

#include "TessaryProject/agent/installers/agent_setup_states.hpp"
#include "TessaryProject/agent/installers/agent_skill_installer.hpp"
#include "TessaryProject/agent/installers/command_line_tool_installer.hpp"

class QGridLayout;
class QKeyEvent;
class QLabel;

namespace tessary::platform {
class SerialExecutor;
}
namespace tessary::agent {
class MCPServer;
}
namespace tessary::ui {
class HoverButton;
class HoverPopUpButton;
}  // namespace tessary::ui

namespace tessary::app {

// The "Use with Coding Agents" sheet: one row per place the agent skill can be installed and one for the
// command-line link, each with its state and the button that installs, updates or replaces it; the commands
// that register Tessary's MCP server with Claude Code or Codex (over stdio through the command-line tool, or
// over HTTP to this launch's server), copied on a click. Reading states and installing run one at a time, in
// the order asked, on the queue given, never on the main thread; their results come back to the sheet only
// while it exists.
class AgentSetupController : public QDialog {
    Q_OBJECT
public:
    using Kind = agent::AgentSkillInstaller::Kind;
    using FolderCompletion = std::function<void(std::optional<std::filesystem::path>)>;
    using ConfirmCompletion = std::function<void(bool)>;

    // One row: its name over its path line, its status and its button.
    struct Row {
        QLabel* name = nullptr;
        QLabel* path = nullptr;
        QLabel* status = nullptr;
        ui::HoverButton* action = nullptr;
        // Sets the status, and the button's title and accessible name ("<title> for <row name>"), or hides it.
        void show(const std::string& status, const std::optional<std::string>& action);
    };

    // The installers as the process environment and the program's place give them; no skill installer when
    // this build has no skill.
    AgentSetupController(agent::MCPServer* mcp, std::shared_ptr<platform::SerialExecutor> queue,
                         QWidget* parent = nullptr);
    AgentSetupController(std::optional<agent::AgentSkillInstaller> skills, agent::CommandLineToolInstaller cli,
                         agent::MCPServer* mcp, std::shared_ptr<platform::SerialExecutor> queue,
                         QWidget* parent = nullptr);
    ~AgentSetupController() override;

    // The presenters of the folder chooser and the replace question (tests script them).
    std::function<void(QWidget* window, FolderCompletion)> chooseProject;
    std::function<void(QWidget* window, const std::string& title, const std::string& message, ConfirmCompletion)>
        confirmReplace;
    // Called after the sheet has ended.
    std::function<void()> onDone;

    [[nodiscard]] const std::optional<agent::AgentSkillInstaller>& skills() const { return m_skills; }
    [[nodiscard]] const agent::CommandLineToolInstaller& cli() const { return m_cli; }
    [[nodiscard]] const std::optional<std::filesystem::path>& project() const { return m_project; }
    [[nodiscard]] const agent::AgentSetupStates& states() const { return m_states; }
    [[nodiscard]] const Row& row(Kind kind) const { return m_rows.at(kind); }
    [[nodiscard]] const Row& cliRow() const { return m_cliRow; }
    [[nodiscard]] const Row& claudeConnect() const { return m_claudeConnect; }
    [[nodiscard]] const Row& codexConnect() const { return m_codexConnect; }
    [[nodiscard]] const Row& httpConnect() const { return m_httpConnect; }
    [[nodiscard]] ui::HoverPopUpButton* httpMenu() const { return m_httpMenu; }
    [[nodiscard]] ui::HoverButton* chooseButton() const { return m_chooseButton; }
    [[nodiscard]] ui::HoverButton* doneButton() const { return m_doneButton; }
    [[nodiscard]] QLabel* message() const { return m_message; }
    [[nodiscard]] QLabel* connectNote() const { return m_connectNote; }
    // Whether every queued operation has finished and shown its result.
    [[nodiscard]] bool isIdle() const { return m_queued == 0; }

    // The button actions.
    void installSkill(Kind kind);
    void installCLI();
    void copyClaudeCommand();
    void copyCodexCommand();
    void copyClaudeHTTPCommand();
    void copyCodexHTTPCommand();
    void chooseProjectFolder();
    // Done, Return and Escape: ends the sheet, then calls onDone. Queued work still runs to its end.
    void closeSheet();

    // Queues a reading of every state, shown when it arrives.
    void scheduleRefresh();

    // The default presenters: a folders-only chooser and a two-button question, window-modal on `window`.
    static void presentProjectPanel(QWidget* window, FolderCompletion completion);
    static void presentReplaceAlert(QWidget* window, const std::string& title, const std::string& message,
                                    ConfirmCompletion completion);

signals:
    // Every queued operation has finished and shown its result.
    void settled();

protected:
    void reject() override;  // Escape
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildView();
    void addSkillRow(Kind kind, QGridLayout& grid, int index);
    void install(const agent::AgentSkillInstaller::Location& location, bool confirmed);
    // Queues `work` (off the main thread; a message or none, or an error's sentence), shows its outcome in the
    // message line, then reads and shows every state.
    void run(std::function<std::optional<std::string>(bool& failed)> work);
    void apply(const agent::AgentSetupStates& states);
    void showMessage(const QString& text, bool error);
    void copy(const std::optional<std::string>& command, Row& row, const std::string& label, bool concealed,
              const std::string& hint);
    void useProject(const std::optional<std::filesystem::path>& folder);
    void finishOne();
    [[nodiscard]] std::filesystem::path home() const;

    std::optional<agent::AgentSkillInstaller> m_skills;
    agent::CommandLineToolInstaller m_cli;
    agent::MCPServer* m_mcp;  // the delegate's, which outlives every sheet
    std::shared_ptr<platform::SerialExecutor> m_queue;
    std::optional<std::filesystem::path> m_project;
    agent::AgentSetupStates m_states;
    int m_queued = 0;  // operations queued and not yet shown

    std::map<Kind, Row> m_rows;
    Row m_cliRow;
    Row m_claudeConnect;
    Row m_codexConnect;
    Row m_httpConnect;
    ui::HoverPopUpButton* m_httpMenu = nullptr;
    ui::HoverButton* m_chooseButton = nullptr;
    ui::HoverButton* m_doneButton = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_connectNote = nullptr;
};

}  // namespace tessary::app
