// The coding-agent setup sheet in the real window offscreen: its rows over real folders, its actions with the
// real installers, the real MCP server and the real command-line tool, and the commands it copies run by a shell.
#include "TessaryApp/agent-setup/agent_setup_controller.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/hover_pop_up_button.hpp"
#include "TessaryApp/agent-setup/agent_setup_host.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryProject/agent/client/mcp_stdio_server.hpp"
#include "TessaryProject/agent/mcp_server.hpp"
#include "platform/child_process.hpp"
#include "platform/serial_executor.hpp"
#include "test-support/files.hpp"
#include "test-support/qt/screenshots.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;
using agent::AgentSkillInstaller;
using agent::CommandLineToolInstaller;
using Kind = AgentSkillInstaller::Kind;
using test_support::read_file;
using test_support::TemporaryFolder;
using test_support::write_file;

// With version 1 and the body "Use tessary.\n" this gives front matter whose version line reads
// version: "1", then the body. The tests keep the version at 1 and change just the body, so a
// difference they make lies in the content and not in the number.
std::string skillText(int version, std::string_view body) {
    return "---\nname: tessary\nmetadata:\n  version: \"" + std::to_string(version) + "\"\n---\n" + std::string(body);
}

// Sets the mode to read, write and execute for the owner and nothing for others, replacing what
// the new file had. The execute bit is what lets a shell start the script by name. The path comes
// back so that a call can both create the program and name it.
fs::path writeProgram(const fs::path& path, std::string_view text) {
    write_file(path, text);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::string shown(const QLabel* label) { return label->text().toStdString(); }
// Asks isHidden() and not isVisible(), because most tests never show the sheet: a child of an
// unshown window counts as not visible even when its button is on offer, while isHidden() tells
// whether the button itself is hidden.
std::string title(const ui::HoverButton* button) {
    return button->isHidden() ? "<hidden>" : button->text().toStdString();
}

// An agent home, a source skill and a command-line tool of the test's own; the sheet over them on its own queue.
class AgentSetupSheet : public ::testing::Test {
protected:
    // Creates the source skill and the tool but nothing under home(), so each test starts with no
    // installation and the agent folders first appear when a test installs or writes there.
    AgentSetupSheet() {
        write_file(m_folder.path() / "source/SKILL.md", skillText(1, "Use tessary.\n"));
        writeProgram(tool(), "#!/bin/sh\nexit 0\n");
    }
    fs::path home() const { return m_folder.path() / "home"; }
    fs::path tool() const { return m_folder.path() / "prefix/libexec/tessary/tessary"; }
    fs::path source() const { return m_folder.path() / "source"; }

    // Returns a sheet whose first reading of the states has already arrived, so a test can check
    // its rows at once. Without a helper argument the sheet gets tool(), which exists; a test
    // passes another path to try an odd or absent one. The wait is checked with EXPECT because
    // gtest's ASSERT macros return without a value and can't be used in a function that returns
    // one.
    std::unique_ptr<AgentSetupController> makeSheet(agent::MCPServer* mcp = nullptr,
                                                    std::optional<fs::path> helper = std::nullopt) {
        auto sheet = std::make_unique<AgentSetupController>(
            AgentSkillInstaller(source(), home(), "Tessary"),
            CommandLineToolInstaller(helper.value_or(tool()), home(), {m_folder.path() / "no-such-folder"}), mcp,
            m_queue);
        EXPECT_TRUE(settle(*sheet));
        return sheet;
    }
    // Waits until no queued operation is left, for at most 60 seconds, and returns false on a
    // timeout. Any step that queues work needs this before its outcome is checked: until then the
    // labels still show the previous reading.
    static bool settle(const AgentSetupController& sheet) {
        return wait_until([&] { return sheet.isIdle(); }, std::chrono::seconds(60));
    }
    static void click(ui::HoverButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Declared before the queue and so destroyed after it, since work on that queue uses paths
    // inside this folder.
    TemporaryFolder m_folder{"tessary-agent-setup"};
    std::shared_ptr<platform::SerialExecutor> m_queue = std::make_shared<platform::SerialExecutor>();
};

TEST_F(AgentSetupSheet, RowsFollowTheInstallations) {
    auto sheet = makeSheet();
    // A reference into the sheet's own map. The tests go on reading it after later refreshes,
    // which change the texts of the same labels and button.
    const auto& user = sheet->row(Kind::claudeUser);
    EXPECT_EQ(shown(user.path), "~/.claude/skills/tessary");
    EXPECT_EQ(shown(user.status), "Not installed");
    EXPECT_EQ(title(user.action), "Install");
    EXPECT_EQ(user.action->accessibleName(), "Install for Claude Code");
    // With no project folder chosen there is no path to inspect, so this row has an empty status
    // and no install button, unlike the rows under the home folder.
    const auto& project = sheet->row(Kind::claudeProject);
    EXPECT_EQ(shown(project.path), "Choose a project folder");
    EXPECT_EQ(shown(project.status), "");
    EXPECT_EQ(title(project.action), "<hidden>");
    EXPECT_EQ(sheet->chooseButton()->text(), "Choose Folder…");
    EXPECT_EQ(shown(sheet->cliRow().path), "~/.local/bin/tessary");
    EXPECT_EQ(shown(sheet->cliRow().status), "Not installed");

    // Two quick clicks: two installations one after the other, each followed by a refresh.
    click(user.action);
    // The first result has not been waited for, so the button is still there to be clicked. The
    // second installation then finds the copy of the first in place and must end quietly: the row
    // says "Installed" and the message line stays hidden.
    click(user.action);
    ASSERT_TRUE(settle(*sheet));
    EXPECT_EQ(shown(user.status), "Installed");
    EXPECT_EQ(title(user.action), "<hidden>");
    EXPECT_TRUE(sheet->message()->isHidden());
    EXPECT_EQ(read_file(home() / ".claude/skills/tessary/SKILL.md"), skillText(1, "Use tessary.\n"));

    // The source moves on: "Update" installs without asking.
    write_file(source() / "SKILL.md", skillText(1, "Use tessary well.\n"));
    // The version stays 1 and just the body differs, which must be enough for "Update available".
    // The installed copy still is what was installed, so nothing of the user's could be lost and a
    // question here fails the test.
    sheet->confirmReplace = [](QWidget*, const std::string&, const std::string&, auto) { FAIL() << "asked"; };
    // The edit on disk does not reach the sheet by itself; the row keeps its old status until a
    // new reading is queued and shown.
    sheet->scheduleRefresh();
    ASSERT_TRUE(settle(*sheet));
    EXPECT_EQ(shown(user.status), "Update available");
    click(user.action);
    ASSERT_TRUE(settle(*sheet));
    EXPECT_EQ(shown(user.status), "Installed");

    // The link.
    click(sheet->cliRow().action);
    ASSERT_TRUE(settle(*sheet));
    EXPECT_EQ(shown(sheet->cliRow().status), "Installed");
    // read_symlink gives the target stored in the link itself, so this shows that the command is a
    // link to the tool's full path and not a copy of it.
    EXPECT_EQ(fs::read_symlink(home() / ".local/bin/tessary"), tool());
}

TEST_F(AgentSetupSheet, ReplacingAChangedCopyAsksFirst) {
    auto sheet = makeSheet();
    const auto& codex = sheet->row(Kind::codex);
    click(codex.action);
    ASSERT_TRUE(settle(*sheet));
    // This edits the installed copy, not the source. That is the difference between "Changed since
    // install", which asks before replacing, and "Update available", which does not.
    write_file(home() / ".agents/skills/tessary/SKILL.md", "my notes\n");
    sheet->scheduleRefresh();
    ASSERT_TRUE(settle(*sheet));
    EXPECT_EQ(shown(codex.status), "Changed since install");
    EXPECT_EQ(title(codex.action), "Replace…");

    std::vector<std::pair<std::string, std::string>> asked;
    bool answer = false;
    // Answers at once, before the click returns. The answer is captured by reference, so setting
    // it to true further down makes the same presenter confirm the next question.
    sheet->confirmReplace = [&](QWidget* window, const std::string& t, const std::string& m, auto completion) {
        EXPECT_EQ(window, sheet.get());
        asked.emplace_back(t, m);
        completion(answer);
    };
    click(codex.action);
    ASSERT_TRUE(settle(*sheet));
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].first, "Replace the changed Tessary skill?");
    EXPECT_EQ(asked[0].second,
              "The files in ~/.agents/skills/tessary differ from the copy Tessary installed. Tessary "
              "moves them to ~/.agents/tessary-skill-backups, then installs its own.");
    EXPECT_EQ(shown(codex.status), "Changed since install") << "cancelled: nothing happens";
    EXPECT_TRUE(sheet->message()->isHidden());

    answer = true;
    click(codex.action);
    ASSERT_TRUE(settle(*sheet));
    EXPECT_EQ(shown(codex.status), "Installed");
    const std::string message = shown(sheet->message());
    // Pins the start of the backup folder's name and the closing full stop, and leaves the part
    // between them open. The text also shows the home folder shortened to a tilde.
    EXPECT_TRUE(message.starts_with("Your previous copy is in ~/.agents/tessary-skill-backups/tessary-")) << message;
    EXPECT_TRUE(message.ends_with(".")) << message;
    EXPECT_FALSE(sheet->message()->isHidden());

    // Changed again after the last reading: the installer refuses, in red, and the rows are read again.
    write_file(home() / ".claude/skills/tessary/SKILL.md", "appeared meanwhile\n");
    // The row still holds "Not installed" from the last reading, so this click asks nothing and
    // installs unconfirmed. The presenter above would have answered yes and led to a backup
    // message; the refusal text shows that the installer looked at the disk again by itself.
    click(sheet->row(Kind::claudeUser).action);
    ASSERT_TRUE(settle(*sheet));
    EXPECT_EQ(shown(sheet->message()), "The installed skill was changed. Confirm before replacing it.");
    EXPECT_EQ(sheet->message()->palette().color(QPalette::WindowText),
              ui::EditorColors::errorColor().resolve(sheet.get()));
    // A failed operation is followed by a reading as well, so the row now shows what stopped it
    // and offers the replacement that asks first.
    EXPECT_EQ(shown(sheet->row(Kind::claudeUser).status), "Changed since install");
}

// Leaves chooseProject and confirmReplace as the constructor set them, so the clicks open Qt
// dialogs. They are found as children of the sheet, and the click has to return while the dialog
// is still open for the test to operate it.
TEST_F(AgentSetupSheet, TheRealQuestionAndFolderChooser) {
    auto sheet = makeSheet();
    sheet->show();
    // The project folder, through the real chooser; a second, cancelled chooser keeps it.
    const fs::path project = m_folder.path() / "work";
    // The folder must exist before it is chosen: in directory mode QFileDialog does not accept a
    // path that isn't there.
    fs::create_directories(project);
    click(sheet->chooseButton());
    auto* panel = sheet->findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), "Choose the folder where you run Claude Code.");
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), "Choose");
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    panel->setDirectory(QString::fromStdString(m_folder.path().string()));
    panel->selectFile(QString::fromStdString(project.string()));
    // QFileDialog makes its accept() protected while QDialog's is public. Calling through the base
    // class compiles, and as the method is virtual the file dialog's override still runs.
    static_cast<QDialog*>(panel)->accept();  // the chooser's own check of the choice runs
    ASSERT_TRUE(settle(*sheet));
    EXPECT_EQ(sheet->project(), project);
    EXPECT_EQ(shown(sheet->row(Kind::claudeProject).path), project.string() + "/.claude/skills/tessary");
    EXPECT_EQ(shown(sheet->row(Kind::claudeProject).status), "Not installed");
    EXPECT_EQ(sheet->chooseButton()->text(), "Change…");
    // Lets pending events run between two choosers. findChild returns the first match, so a
    // chooser that has ended but is still a child could be taken for the new one.
    QApplication::processEvents();
    click(sheet->chooseButton());
    panel = sheet->findChild<QFileDialog*>();
    ASSERT_NE(panel, nullptr);
    panel->reject();
    ASSERT_TRUE(settle(*sheet));
    EXPECT_EQ(sheet->project(), project);

    // The question before a changed copy is replaced: Cancel, then "Back Up and Replace".
    click(sheet->row(Kind::claudeProject).action);
    ASSERT_TRUE(settle(*sheet));
    // An added file counts as a change just as an edited SKILL.md does: the comparison covers the
    // whole skill folder.
    write_file(project / ".claude/skills/tessary/extra.md", "mine\n");
    sheet->scheduleRefresh();
    ASSERT_TRUE(settle(*sheet));
    QApplication::processEvents();
    // The order matters. Cancel leaves the changed copy in place, so the second pass gets the same
    // question again; after a replacement there would be nothing left to ask about.
    for (const char* button : {"Cancel", "Back Up and Replace"}) {
        SCOPED_TRACE(button);
        click(sheet->row(Kind::claudeProject).action);
        auto* alert = sheet->findChild<QMessageBox*>();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), "Replace the changed Tessary skill?");
        ASSERT_EQ(alert->buttons().size(), 2);
        for (QAbstractButton* choice : alert->buttons())
            if (choice->text() == button) choice->click();
        ASSERT_TRUE(settle(*sheet));
        QApplication::processEvents();
    }
    EXPECT_EQ(shown(sheet->row(Kind::claudeProject).status), "Installed");
    // The backup of a project's skill lies inside the project, under its .claude folder, and not
    // in the home folder, so a .gitignore has to be there with it.
    EXPECT_EQ(fs::exists(project / ".claude/tessary-skill-backups/.gitignore"), true);
}

TEST_F(AgentSetupSheet, CopiesTheCommands) {
    agent::MCPServer server("test", [](std::string_view, std::stop_token) { return std::string("{}"); });
    // The address and the HTTP commands are optionals that the test dereferences, so the server
    // has to be running before any of them is read.
    ASSERT_TRUE(server.start());
    auto sheet = makeSheet(&server);
    const std::string token = server.token();
    // An empty token would be found at position 0 of any text, and the check below that the tip
    // does not contain it would say nothing about the token.
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(shown(sheet->httpConnect().path), *server.url() + ", this launch only");
    const std::string tip = sheet->httpConnect().path->toolTip().toStdString();
    EXPECT_EQ(tip.find(token), std::string::npos) << "the token is never shown";
    EXPECT_NE(tip.find("Authorization: Bearer ••••••••"), std::string::npos) << tip;
    EXPECT_EQ(shown(sheet->claudeConnect().path), tool().string() + " mcp");
    EXPECT_EQ(sheet->claudeConnect().path->toolTip().toStdString(), agent::MCPStdioServer::claudeCommand(tool()));
    EXPECT_TRUE(shown(sheet->connectNote()).starts_with("Paste a command in a terminal once."));

    QClipboard& clipboard = *QGuiApplication::clipboard();
    click(sheet->claudeConnect().action);
    EXPECT_EQ(clipboard.text().toStdString(), agent::MCPStdioServer::claudeCommand(tool()));
    // The command that goes through the tool holds no token, so it is copied as ordinary text. The
    // HTTP commands further down do hold it, and carry this hint with the value "secret" so that
    // clipboard managers that honour it keep them out of their history.
    EXPECT_FALSE(clipboard.mimeData()->hasFormat("x-kde-passwordManagerHint"));
    EXPECT_EQ(shown(sheet->claudeConnect().status), "Copied");
    EXPECT_EQ(shown(sheet->message()), "Copied the Claude Code command. Paste it in a terminal.");

    click(sheet->codexConnect().action);
    EXPECT_EQ(clipboard.text().toStdString(), agent::MCPStdioServer::codexCommand(tool()));
    // "Copied" moves to the row copied last: Codex takes it from Claude Code here, and the HTTP
    // row takes it from Codex below.
    EXPECT_EQ(shown(sheet->claudeConnect().status), "");
    EXPECT_EQ(shown(sheet->codexConnect().status), "Copied");

    struct Case {
        int item;
        std::string command;
        std::string message;
    };
    for (const Case& c :
         {Case{0, *server.claudeCommand(), "Copied the HTTP command for Claude Code. Paste it in a terminal."},
          Case{1, *server.codexCommand(),
               "Copied the HTTP command for Codex. Paste it in a terminal. Run it in the terminal "
               "window where you start Codex."}}) {
        SCOPED_TRACE(c.item);
        // Emits the menu's signal directly instead of opening the popup: item 0 is Claude Code and
        // item 1 is Codex. Copying is not queued, so the results are checked without a wait.
        emit sheet->httpMenu()->activated(c.item);
        EXPECT_EQ(clipboard.text().toStdString(), c.command);
        EXPECT_EQ(clipboard.mimeData()->data("x-kde-passwordManagerHint"), "secret");
        EXPECT_EQ(shown(sheet->httpConnect().status), "Copied");
        EXPECT_EQ(shown(sheet->codexConnect().status), "");
        EXPECT_EQ(shown(sheet->message()), c.message);
    }

    // A server that stopped listening gives no command: the clipboard and the rows stay.
    const std::string codexHTTP = clipboard.text().toStdString();
    server.stopAndWait();
    emit sheet->httpMenu()->activated(0);
    EXPECT_EQ(shown(sheet->message()), "Tessary isn’t accepting connections right now.");
    EXPECT_EQ(clipboard.text().toStdString(), codexHTTP) << "the clipboard is left alone";
    EXPECT_EQ(shown(sheet->httpConnect().status), "Copied");
}

// Runs a copied command as a person pasting it into a terminal: by sh, with stand-in agent programs first on
// PATH that write down the arguments (one per line) and the token variable they were given.
std::vector<std::string> runPasted(const std::string& command, const fs::path& standIns, const char* agentName) {
    const fs::path record = standIns / (std::string(agentName) + ".args");
    // Removes the record of an earlier run, so a command that fails to reach the agent can't pass
    // on old lines.
    fs::remove(record);
    platform::SpawnRequest request;
    request.program = "/bin/sh";
    request.arguments = {"-c", command};
    std::vector<std::string> environment{"PATH=" + standIns.string() + ":/usr/bin:/bin"};
    request.environment = environment;
    std::string output;
    const auto exit = platform::run_to_end(request, &output);
    EXPECT_TRUE(exit && *exit == 0) << output;
    std::vector<std::string> lines;
    std::istringstream recorded(read_file(record));
    for (std::string line; std::getline(recorded, line);) lines.push_back(line);
    return lines;
}

TEST_F(AgentSetupSheet, CopiedCommandsWork) {
    // A real server answering pings; a tool whose path holds a space and a single quote.
    agent::MCPServer server("test", [](std::string_view, std::stop_token) { return std::string("{}"); });
    ASSERT_TRUE(server.start());
    // The space would split an unquoted path into several arguments and the single quote would end
    // a simply quoted one, so just a properly escaped path reaches the agent as one argument.
    const fs::path oddTool = writeProgram(m_folder.path() / "it's a folder/tessary", "#!/bin/sh\nexit 0\n");
    auto sheet = makeSheet(&server, oddTool);
    const fs::path standIns = m_folder.path() / "stand-ins";
    // Each script starts its record afresh with one argument per line, then appends the token
    // line. An unset variable gives "token=" with nothing after it, which is what the commands
    // that go through the tool are expected to leave.
    for (const char* name : {"claude", "codex"})
        writeProgram(standIns / name,
                     std::string("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
                                 "printf 'token=%s\\n' \"$TESSARY_MCP_TOKEN\" >> \"$0.args\"\n"));
    QClipboard& clipboard = *QGuiApplication::clipboard();

    click(sheet->claudeConnect().action);
    EXPECT_EQ(runPasted(clipboard.text().toStdString(), standIns, "claude"),
              (std::vector<std::string>{"mcp", "add", "tessary", "--", oddTool.string(), "mcp", "token="}));
    click(sheet->codexConnect().action);
    EXPECT_EQ(runPasted(clipboard.text().toStdString(), standIns, "codex"),
              (std::vector<std::string>{"mcp", "add", "tessary", "--", oddTool.string(), "mcp", "token="}));

    emit sheet->httpMenu()->activated(1);
    const auto codex = runPasted(clipboard.text().toStdString(), standIns, "codex");
    // Seven arguments and the token line: the address is at 4, the variable's name at 6 and the
    // token line at 7. The size is asserted first because the indexing below is unchecked.
    ASSERT_EQ(codex.size(), 8U);
    EXPECT_EQ(codex[3], "--url");
    EXPECT_EQ(codex[5], "--bearer-token-env-var");
    EXPECT_EQ(codex[7], "token=" + server.token()) << "the token reaches the agent through its variable";

    emit sheet->httpMenu()->activated(0);
    const auto claude = runPasted(clipboard.text().toStdString(), standIns, "claude");
    // Eight arguments and the token line. The address is at 5 and the complete header at 7: here
    // the token travels as an argument, and not through a variable as for Codex.
    ASSERT_EQ(claude.size(), 9U);
    EXPECT_EQ((std::vector<std::string>(claude.begin(), claude.begin() + 5)),
              (std::vector<std::string>{"mcp", "add", "--transport", "http", "tessary"}));
    const std::string url = claude[5];
    EXPECT_EQ(url, codex[4]);
    EXPECT_EQ(claude[6], "--header");
    // What the agent was given answers a JSON-RPC ping.
    platform::SpawnRequest curl;
    curl.program = "/usr/bin/curl";
    curl.arguments = {"-s",   "-X",
                      "POST", url,
                      "-H",   claude[7],
                      "-H",   "Content-Type: application/json",
                      "-d",   R"({"jsonrpc":"2.0","id":7,"method":"ping"})"};
    std::string answer;
    const auto exit = platform::run_to_end(curl, &answer);
    ASSERT_TRUE(exit && *exit == 0) << answer;
    EXPECT_NE(answer.find(R"("id":7)"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"("result":{})"), std::string::npos) << answer;
}

TEST_F(AgentSetupSheet, WithoutAHelperOrAServer) {
    // Nothing is written at this path, so the tool is absent as well as the server. Each
    // connection row then has no command to offer, and its button or menu is hidden.
    auto sheet = makeSheet(nullptr, m_folder.path() / "no-tool/tessary");
    for (const auto* row : {&sheet->claudeConnect(), &sheet->codexConnect(), &sheet->httpConnect()}) {
        EXPECT_EQ(shown(row->path), "Not available");
        EXPECT_TRUE(row->path->toolTip().isEmpty());
    }
    EXPECT_TRUE(sheet->claudeConnect().action->isHidden());
    EXPECT_TRUE(sheet->codexConnect().action->isHidden());
    EXPECT_TRUE(sheet->httpMenu()->isHidden());
    EXPECT_EQ(shown(sheet->connectNote()), "This copy of Tessary has no helper to connect with. ");
    EXPECT_EQ(shown(sheet->cliRow().status), "Not in this build");
    EXPECT_TRUE(sheet->cliRow().action->isHidden());
    // The button is hidden, so the action is called directly: with no command to copy it must
    // still explain itself in the message line.
    sheet->copyClaudeCommand();
    EXPECT_EQ(shown(sheet->message()), "Tessary isn’t accepting connections right now.");
}

TEST_F(AgentSetupSheet, EscapeAndReturnCloseLikeDone) {
    // 0 stands for a click on Done. The key values are converted to int so that the braced list
    // has a single element type.
    for (const int key : {int(Qt::Key_Escape), int(Qt::Key_Return), 0}) {
        SCOPED_TRACE(key);
        auto sheet = makeSheet();
        int done = 0;
        sheet->onDone = [&] { ++done; };
        sheet->open();
        QApplication::processEvents();
        if (key == 0)
            click(sheet->doneButton());
        else
            QTest::keyClick(sheet.get(), Qt::Key(key));
        // Exactly one call: a key that closed the sheet along two paths would count 2.
        EXPECT_EQ(done, 1);
        EXPECT_FALSE(sheet->isVisible());
    }
}

// The agent home, the skill and the tool through the environment, as the application finds them.
class AgentSetupFromTheHelpMenu : public AgentSetupSheet {
protected:
    // Runs after the fixture's constructor, so the folders exist, and before the test body creates
    // the delegate that is to find these variables. setenv copies the text, so the temporary paths
    // may go away afterwards.
    void SetUp() override {
        ::setenv("TESSARY_AGENT_HOME", home().c_str(), 1);
        ::setenv("TESSARY_SKILL_SOURCE", source().c_str(), 1);
        ::setenv("TESSARY_CLI", tool().c_str(), 1);
    }
    // gtest calls this even after a failed ASSERT, so later tests in the same process do not
    // inherit paths into a deleted folder.
    void TearDown() override {
        for (const char* name : {"TESSARY_AGENT_HOME", "TESSARY_SKILL_SOURCE", "TESSARY_CLI"}) ::unsetenv(name);
    }
    PrivateRuntimeFolder m_runtime;
};

TEST_F(AgentSetupFromTheHelpMenu, OpensOnceAndStartsTheServerOnce) {
    TessaryDelegate delegate;
    delegate.willFinishLaunching();
    delegate.didFinishLaunching();
    QWidget& window = *delegate.window();
    CommandState state;
    EXPECT_TRUE(delegate.validate(Command{Action::showAgentSetup}, state));

    delegate.perform(Command{Action::showAgentSetup});
    auto* sheet = window.findChild<AgentSetupController*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(settle(*sheet));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowTitle(), "Use with Coding Agents");
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->skills()->home(), home());
    EXPECT_EQ(shown(sheet->row(Kind::claudeUser).path), "~/.claude/skills/tessary");
    EXPECT_EQ(shown(sheet->row(Kind::claudeUser).status), "Not installed");
    agent::MCPServer* server = delegate.agentSetup().mcpServer();
    ASSERT_NE(server, nullptr);
    // The address and token are kept as strings, so they can be compared after this sheet is gone
    // and another has been opened.
    const std::string url = *server->url();
    const std::string token = server->token();
    EXPECT_EQ(shown(sheet->httpConnect().path), url + ", this launch only");
    (void)test_support::keep_screenshot(*sheet, "agent-setup-sheet");

    // While a sheet is shown, the Help item does nothing.
    delegate.perform(Command{Action::showAgentSetup});
    EXPECT_EQ(window.findChildren<AgentSetupController*>().size(), 1);
    QTest::keyClick(sheet, Qt::Key_Escape);
    QApplication::processEvents();
    QTest::qWait(0);
    // A deleteLater() request is carried out when control returns to the event loop, which
    // processEvents() in a test body does not stand in for. Sending the posted deletions
    // explicitly makes the count below reliable.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChildren<AgentSetupController*>().size(), 0) << "the ended sheet is released";

    // Another sheet on the window: nothing opens either.
    QMessageBox other(&window);
    other.setWindowModality(Qt::WindowModal);
    other.open();
    QApplication::processEvents();
    delegate.perform(Command{Action::showAgentSetup});
    EXPECT_EQ(window.findChildren<AgentSetupController*>().size(), 0);
    other.close();
    QApplication::processEvents();

    // Opened again: the same server, address and token.
    delegate.perform(Command{Action::showAgentSetup});
    sheet = window.findChild<AgentSetupController*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(settle(*sheet));
    // The delegate keeps the server from one sheet to the next. A new address or token would break
    // the HTTP commands already pasted during this launch.
    EXPECT_EQ(delegate.agentSetup().mcpServer(), server);
    EXPECT_EQ(*server->url(), url);
    EXPECT_EQ(server->token(), token);
    EXPECT_EQ(shown(sheet->httpConnect().path), url + ", this launch only");
    sheet->closeSheet();
}

TEST_F(AgentSetupSheet, ScreenshotsOfItsStates) {
    agent::MCPServer server("test", [](std::string_view, std::stop_token) { return std::string("{}"); });
    ASSERT_TRUE(server.start());
    auto sheet = makeSheet(&server);
    sheet->show();
    ASSERT_TRUE(settle(*sheet));
    const QImage fresh = test_support::keep_screenshot(*sheet, "agent-setup-not-installed");
    EXPECT_EQ(fresh.width(), 520);
    // Counts the pixels painted where the button lies, so a button that is present in the layout
    // but draws nothing fails.
    EXPECT_GT(test_support::drawn_pixels(*sheet, *sheet->row(Kind::claudeUser).action), 0);
    click(sheet->row(Kind::claudeUser).action);
    click(sheet->cliRow().action);
    ASSERT_TRUE(settle(*sheet));
    // No refresh is requested for this edit. Choosing the project folder below queues a reading of
    // every state, and that one picks up the change.
    write_file(home() / ".claude/skills/tessary/SKILL.md", "changed\n");
    // Hands over a folder that this test has not created: the scripted presenter skips the check
    // that the Qt chooser makes.
    sheet->chooseProject = [&](QWidget*, const AgentSetupController::FolderCompletion& completion) {
        completion(m_folder.path() / "work");
    };
    click(sheet->chooseButton());
    ASSERT_TRUE(settle(*sheet));
    click(sheet->codexConnect().action);
    // A new text lays out from the row up to the sheet, one posted layout request per level.
    for (int level = 0; level < 4; ++level) QApplication::processEvents();
    const QImage changed = test_support::keep_screenshot(*sheet, "agent-setup-changed-and-copied");
    EXPECT_TRUE(test_support::differ(fresh, changed));
    auto bare = makeSheet(nullptr, m_folder.path() / "no-tool/tessary");
    bare->show();
    (void)test_support::keep_screenshot(*bare, "agent-setup-without-helper");
}

}  // namespace
}  // namespace tessary::app
