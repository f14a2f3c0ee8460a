/*
 * Runs the sheet that installs the skill and the command line link and copies connection commands.
 * Installs and state reads go through run(), which queues them on the serial executor with copies
 * of the installers and folder, rereads the states, and posts the result to the GUI thread, where
 * apply() fills the rows. m_states keeps the last reading, and installSkill() consults it to
 * decide whether to ask before replacing. Copying a command bypasses the queue. buildView() has to
 * come before the first refresh, because apply() writes into the widgets it makes.
 */
#include "TessaryApp/agent-setup/agent_setup_controller.hpp"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/hover_pop_up_button.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryProject/agent/client/mcp_stdio_server.hpp"
#include "TessaryProject/agent/mcp_server.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::app {
namespace fs = std::filesystem;
namespace setup_text = agent::AgentSetupText;
using agent::AgentSetupStates;
using agent::AgentSkillInstaller;
using agent::CommandLineToolInstaller;

namespace {

constexpr int kSheetWidth = 520;
// The sheet width less the 24 px margins on both sides: 520 - 48 = 472. Change the three together.
constexpr int kContentWidth = 472;

// A one-line label that cuts its text in the middle when it does not fit (paths keep both ends).
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // QLabel would ask for room for its whole text; a minimum width of 0 lets the layout make the
    // label narrower, which is when the cut in paintEvent() takes effect.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        // The cut is made afresh at each paint for the width at hand, so text() keeps the full
        // string.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
        painter.drawText(contentsRect(), static_cast<int>(alignment()), shown);
    }
};

void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

QLabel* makeSetupLabel(const QString& content, qreal size, QFont::Weight weight, bool secondary, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(ui::NativeStyle::font(size, weight));
    if (secondary) setTextColour(*label, ui::TextColors::secondary(parent));
    return label;
}

QLabel* makeWrappingLabel(const QString& content, QWidget* parent) {
    QLabel* label = makeSetupLabel(content, 11, QFont::Normal, true, parent);
    label->setWordWrap(true);
    // A fixed width settles where the lines break, and from that the height the layout reserves.
    label->setFixedWidth(kContentWidth);
    return label;
}

// Every button of the sheet: a factory button made a hover button, 12 px, never squeezed or stretched.
ui::HoverButton* makeSetupButton(const QString& title, std::function<void()> action, QWidget* parent) {
    const auto native = ui::NativeStyle::button(title, std::nullopt, std::nullopt, std::move(action));
    auto* button = new ui::HoverButton(*native, parent);
    button->setFont(ui::NativeStyle::font(12, QFont::Normal));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Row holds plain pointers to widgets owned by their Qt parents, so copies of a Row refer to the
// same widgets. The action starts hidden, because whether it has anything to offer is settled
// later, by Row::show() or buildView().
AgentSetupController::Row makeRow(const QString& name, ui::HoverButton* action, QWidget* parent) {
    AgentSetupController::Row row;
    row.name = makeSetupLabel(name, 12, QFont::Medium, false, parent);
    row.path = new MiddleElidedLabel(parent);
    row.path->setFont(ui::NativeStyle::font(11, QFont::Normal));
    setTextColour(*row.path, ui::TextColors::secondary(parent));
    row.path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // gives way first
    row.status = new MiddleElidedLabel(parent);
    row.status->setFont(ui::NativeStyle::font(11, QFont::Normal));
    setTextColour(*row.status, ui::TextColors::secondary(parent));
    row.status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row.status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row.action = action;
    row.action->hide();
    return row;
}

QWidget* nameOverPath(const AgentSetupController::Row& row, QWidget* parent) {
    auto* cell = new QWidget(parent);
    auto* stack = new QVBoxLayout(cell);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    // Adding the labels to the layout makes cell their parent; the one they were created with
    // holds them until then.
    stack->addWidget(row.name);
    stack->addWidget(row.path);
    return cell;
}

QWidget* sideBySide(std::initializer_list<QWidget*> widgets, QWidget* parent) {
    auto* cell = new QWidget(parent);
    auto* stack = new QHBoxLayout(cell);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    // The leading stretch pushes the widgets to the right edge, and hidden ones take no room.
    stack->addStretch(1);
    for (QWidget* widget : widgets) stack->addWidget(widget);
    return cell;
}

// Yields nothing when no bundled skill is found; installSkill() then does nothing and home() falls
// back to the link installer. The last argument names the app, such as "Tessary 1.4" for
// application version 1.4, or plain "Tessary" when no version is set.
std::optional<AgentSkillInstaller> skillInstallerFromEnvironment(const agent::Environment& environment) {
    const auto source = AgentSkillInstaller::bundledSource(environment);
    if (!source) return std::nullopt;
    const QString version = QCoreApplication::applicationVersion();
    return AgentSkillInstaller(*source, AgentSkillInstaller::home(environment),
                               version.isEmpty() ? "Tessary" : "Tessary " + version.toStdString());
}

CommandLineToolInstaller linkInstallerFromEnvironment(const agent::Environment& environment) {
    return CommandLineToolInstaller(CommandLineToolInstaller::bundledHelper(environment),
                                    AgentSkillInstaller::home(environment),
                                    CommandLineToolInstaller::defaultSearchPath(environment));
}

}  // namespace

void AgentSetupController::Row::show(const std::string& statusText, const std::optional<std::string>& title) {
    status->setText(qt(statusText));
    if (title) {
        action->setText(qt(*title));
        // Several buttons read "Install", so the spoken name adds the row: "Install for Command
        // line".
        action->setAccessibleName(qt(*title) + " for " + name->text());
        action->show();
    } else {
        action->setText({});
        action->setAccessibleName({});
        action->hide();
    }
}

AgentSetupController::AgentSetupController(agent::MCPServer* mcp, std::shared_ptr<platform::SerialExecutor> queue,
                                           QWidget* parent)
    : AgentSetupController(skillInstallerFromEnvironment(agent::processEnvironment()),
                           linkInstallerFromEnvironment(agent::processEnvironment()), mcp, std::move(queue), parent) {}

// Takes the installers ready made. The two presenters are members, so others can be put in their
// place. The queue must not be null, since the first refresh is submitted from here; mcp may be
// null, but otherwise has to outlive the sheet, which asks it again at each HTTP copy.
AgentSetupController::AgentSetupController(std::optional<AgentSkillInstaller> skills, CommandLineToolInstaller cli,
                                           agent::MCPServer* mcp, std::shared_ptr<platform::SerialExecutor> queue,
                                           QWidget* parent)
    : QDialog(parent),
      chooseProject(&AgentSetupController::presentProjectPanel),
      confirmReplace(&AgentSetupController::presentReplaceAlert),
      m_skills(std::move(skills)),
      m_cli(std::move(cli)),
      m_mcp(mcp),
      m_queue(std::move(queue)) {
    setWindowTitle("Use with Coding Agents");
    // Titled, without a close button: the sheet ends by Done, Return or Escape only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::WindowModal);
    buildView();
    // The result comes back through the event loop, so settled is not emitted before the caller
    // has had a chance to connect to it.
    scheduleRefresh();
}

AgentSetupController::~AgentSetupController() = default;

fs::path AgentSetupController::home() const { return m_skills ? m_skills->home() : m_cli.home(); }

void AgentSetupController::buildView() {
    setFixedWidth(kSheetWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 16);
    stack->setSpacing(0);
    // Keeps the dialog at its layout's size hint, so the sheet grows when the message line appears
    // and shrinks when it goes.
    stack->setSizeConstraint(QLayout::SetFixedSize);
    // The space after each view belongs to the view, so a hidden view (the message line) takes none.
    const auto add = [&](QWidget* view, int spacingAfter) {
        view->setContentsMargins(0, 0, 0, spacingAfter);
        stack->addWidget(view, 0, Qt::AlignLeft);
    };

    add(makeSetupLabel("Use with Coding Agents", 13, QFont::DemiBold, false, this), 4);
    add(makeWrappingLabel("Claude Code and Codex can edit your projects with the tessary command. Install the "
                          "Tessary skill to show them how. Tessary copies the skill, so app updates never change it "
                          "on their own.",
                          this),
        16);

    auto* installGrid = new QWidget(this);
    installGrid->setFixedWidth(kContentWidth);
    auto* grid = new QGridLayout(installGrid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    grid->setColumnMinimumWidth(0, 180);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    int index = 0;
    for (Kind kind : AgentSkillInstaller::allKinds) addSkillRow(kind, *grid, index++);
    // After the loop, index is the number of skill rows: if there are three, they take grid rows 0
    // to 2 and this one takes row 3.
    m_cliRow = makeRow("Command line",
                       makeSetupButton(
                           "Install", [this] { installCLI(); }, this),
                       this);
    QWidget* cliName = nameOverPath(m_cliRow, installGrid);
    cliName->setFixedWidth(180);
    grid->addWidget(cliName, index, 0, Qt::AlignVCenter);
    grid->addWidget(m_cliRow.status, index, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(sideBySide({m_cliRow.action}, installGrid), index, 2, Qt::AlignRight | Qt::AlignVCenter);
    add(installGrid, 16);

    add(makeWrappingLabel("Install for the command line links ~/.local/bin/tessary to the copy inside Tessary, with "
                          "no password. If your shell can’t find tessary, add ~/.local/bin to your PATH. Replacing a "
                          "changed skill first moves it to tessary-skill-backups, which Git ignores.",
                          this),
        24);
    add(makeSetupLabel("Connect over MCP", 12, QFont::DemiBold, false, this), 8);

    // The connect grid's texts are set once: later changes of the server or the tool show at the next opening.
    auto* connectGrid = new QWidget(this);
    connectGrid->setFixedWidth(kContentWidth);
    auto* connect = new QGridLayout(connectGrid);
    connect->setContentsMargins(0, 0, 0, 0);
    connect->setHorizontalSpacing(12);
    connect->setVerticalSpacing(12);
    connect->setColumnStretch(0, 1);
    m_claudeConnect = makeRow("Claude Code",
                              makeSetupButton(
                                  "Copy", [this] { copyClaudeCommand(); }, this),
                              this);
    m_codexConnect = makeRow("Codex",
                             makeSetupButton(
                                 "Copy", [this] { copyCodexCommand(); }, this),
                             this);
    m_claudeConnect.action->setAccessibleName("Copy the Claude Code command");
    m_codexConnect.action->setAccessibleName("Copy the Codex command");
    const auto helper = setup_text::helperPath(m_cli);
    const auto claudeStdio = setup_text::stdioCommand(m_cli, &agent::MCPStdioServer::claudeCommand);
    const auto codexStdio = setup_text::stdioCommand(m_cli, &agent::MCPStdioServer::codexCommand);
    for (const auto& [row, command] :
         {std::pair{&m_claudeConnect, claudeStdio}, std::pair{&m_codexConnect, codexStdio}}) {
        // helper is read just where a command exists, so stdioCommand() must give nothing whenever
        // helperPath() does. The row shows the path, the tool tip the whole command.
        row->path->setText(command ? qt(setup_text::displayPath(*helper, home()) + " mcp") : "Not available");
        row->path->setToolTip(command ? qt(*command) : QString());
        row->action->setVisible(command.has_value());
    }
    // The HTTP row's own button is never placed: its control is the pull-down.
    m_httpConnect = makeRow("Over HTTP", makeSetupButton({}, {}, this), this);
    const std::optional<std::string> url = m_mcp ? m_mcp->url() : std::nullopt;
    m_httpConnect.path->setText(qt(setup_text::httpPathLine(url)));
    // This text is for show: the copy methods ask the server for the command again and do not read
    // it back from the tool tip.
    if (const auto masked = setup_text::maskedCommand(m_mcp ? m_mcp->claudeCommand() : std::nullopt,
                                                      m_mcp ? m_mcp->token() : std::string()))
        m_httpConnect.path->setToolTip(qt(*masked));
    m_httpMenu = new ui::HoverPopUpButton(true, this);
    m_httpMenu->set_title("Copy");
    m_httpMenu->addItem("Copy for Claude Code");
    m_httpMenu->addItem("Copy for Codex");
    m_httpMenu->setAccessibleName("Copy an HTTP command");
    m_httpMenu->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_httpMenu->setVisible(url.has_value());
    // activated also fires when the item already selected is picked again, so the same command can
    // be copied twice in a row. Item numbers follow the addItem() order: 0 for Claude Code, 1 for
    // Codex.
    QObject::connect(m_httpMenu, &QComboBox::activated, this,
                     [this](int item) { item == 0 ? copyClaudeHTTPCommand() : copyCodexHTTPCommand(); });
    int connectIndex = 0;
    for (auto [row, control] : {std::pair<Row*, QWidget*>{&m_claudeConnect, m_claudeConnect.action},
                                std::pair<Row*, QWidget*>{&m_codexConnect, m_codexConnect.action},
                                std::pair<Row*, QWidget*>{&m_httpConnect, m_httpMenu}}) {
        connect->addWidget(nameOverPath(*row, connectGrid), connectIndex, 0, Qt::AlignVCenter);
        connect->addWidget(sideBySide({row->status, control}, connectGrid), connectIndex, 1,
                           Qt::AlignRight | Qt::AlignVCenter);
        ++connectIndex;
    }
    add(connectGrid, 12);

    m_connectNote = makeWrappingLabel(qt(setup_text::connectNote(claudeStdio.has_value(), m_mcp != nullptr)), this);
    add(m_connectNote, 12);
    m_message = makeWrappingLabel({}, this);
    m_message->hide();
    add(m_message, 12);

    auto* bar = new QWidget(this);
    bar->setFixedWidth(kContentWidth);
    auto* barStack = new QHBoxLayout(bar);
    barStack->setContentsMargins(0, 0, 0, 0);
    barStack->addStretch(1);
    m_doneButton = makeSetupButton(
        "Done", [this] { closeSheet(); }, bar);
    m_doneButton->set_bordered(true);
    barStack->addWidget(m_doneButton);
    stack->addWidget(bar);
}

void AgentSetupController::addSkillRow(Kind kind, QGridLayout& grid, int index) {
    QWidget* container = grid.parentWidget();
    Row row = makeRow(qt(setup_text::skillRowName(kind)),
                      makeSetupButton(
                          "Install", [this, kind] { installSkill(kind); }, this),
                      this);
    QWidget* name = nameOverPath(row, container);
    name->setFixedWidth(180);
    grid.addWidget(name, index, 0, Qt::AlignVCenter);
    grid.addWidget(row.status, index, 1, Qt::AlignRight | Qt::AlignVCenter);
    // This row works on a folder the user picks, hence its second button. apply() writes to that
    // button each time, so allKinds has to contain this kind.
    if (kind == Kind::claudeProject) {
        m_chooseButton = makeSetupButton(
            "Choose Folder…", [this] { chooseProjectFolder(); }, this);
        grid.addWidget(sideBySide({m_chooseButton, row.action}, container), index, 2,
                       Qt::AlignRight | Qt::AlignVCenter);
    } else {
        grid.addWidget(sideBySide({row.action}, container), index, 2, Qt::AlignRight | Qt::AlignVCenter);
    }
    m_rows.emplace(kind, row);
}

// Empty work means a plain reading of the states; the message line is left as it is.
void AgentSetupController::scheduleRefresh() { run({}); }

// Queues work and a reading of the states as one task. work runs on the executor and not in this
// call, so it should hold copies and touch no widget. It sets failed and returns an error text, or
// returns a success text or nothing; nothing on success hides the message line.
void AgentSetupController::run(std::function<std::optional<std::string>(bool& failed)> work) {
    // Counted up here and down in finishOne(), both on the GUI thread, so no lock is needed.
    ++m_queued;
    const QPointer<AgentSetupController> self(this);
    // The work sees the installers and the folder of the moment it was queued; the window sees its outcome only
    // while the sheet exists.
    (void)m_queue->submit(
        [self, work = std::move(work), skills = m_skills, cli = m_cli, project = m_project](std::stop_token) {
            bool failed = false;
            std::optional<std::string> outcome;
            if (work) outcome = work(failed);
            // Read even after a failure, so that the rows show what is there now and not what the
            // work set out to do.
            AgentSetupStates states = AgentSetupStates::read(skills, cli, project);
            // The call is addressed to qApp and not to the sheet, which may be destroyed while the
            // task runs; self is tested on the GUI thread, where the sheet is also deleted.
            QMetaObject::invokeMethod(
                qApp,
                [self, hasWork = static_cast<bool>(work), failed, outcome = std::move(outcome),
                 states = std::move(states)] {
                    if (!self) return;
                    if (hasWork && failed) self->showMessage(qt(outcome.value_or("")), true);
                    if (hasWork && !failed) {
                        // showMessage() makes the line visible, so hiding it for an empty outcome
                        // has to come after.
                        self->showMessage(outcome ? qt(*outcome) : QString(), false);
                        self->m_message->setVisible(outcome.has_value());
                    }
                    // The rows are filled before finishOne(), so a listener to settled finds them
                    // up to date.
                    self->apply(states);
                    self->finishOne();
                },
                Qt::QueuedConnection);
        });
}

void AgentSetupController::finishOne() {
    // With the opening refresh and one install in the queue the count goes 2, 1, 0, and settled is
    // emitted once, after the second.
    if (--m_queued == 0) emit settled();
}

void AgentSetupController::apply(const AgentSetupStates& states) {
    // Kept for installSkill(), which judges by this reading and not by a fresh one.
    m_states = states;
    m_chooseButton->setText(m_project ? "Change…" : "Choose Folder…");
    for (auto& [kind, row] : m_rows) {
        const agent::AgentSetupRow shown = setup_text::skillRow(m_skills, kind, m_project, m_states, home());
        row.path->setText(qt(shown.path));
        row.show(shown.status, shown.button);
    }
    const agent::AgentSetupRow link = setup_text::cliRow(m_cli, m_states, home());
    m_cliRow.path->setText(qt(link.path));
    m_cliRow.show(link.status, link.button);
}

void AgentSetupController::showMessage(const QString& content, bool error) {
    m_message->setText(content);
    setTextColour(*m_message, error ? ui::EditorColors::errorColor().resolve(this) : ui::TextColors::secondary(this));
    m_message->setVisible(true);
}

// Works from the last reading of the states. If it has no entry for kind, or the entry raises no
// question, the install is queued with confirmed false; otherwise the alert decides, and a refusal
// leaves everything as it was.
void AgentSetupController::installSkill(Kind kind) {
    if (!m_skills) return;
    const auto location = m_skills->location(kind, m_project);
    if (!location) return;
    const auto found = m_states.skills.find(kind);
    const auto question =
        found == m_states.skills.end() ? std::nullopt : setup_text::replaceQuestion(found->second, *location, home());
    if (!question) {
        install(*location, false);
        return;
    }
    // The answer may come after the sheet is gone, hence the QPointer. The location is copied
    // below, so a folder chosen in the meantime does not redirect the install the user agreed to.
    const QPointer<AgentSetupController> self(this);
    confirmReplace(this, question->title, question->message, [self, location = *location](bool confirmed) {
        if (confirmed && self && self->m_skills) self->install(location, true);
    });
}

// Callers check m_skills first, as it is dereferenced here. The lambda carries copies, including
// home, because it runs later on the executor and must not reach into the sheet.
void AgentSetupController::install(const AgentSkillInstaller::Location& location, bool confirmed) {
    run([skills = *m_skills, location, confirmed, home = home()](bool& failed) -> std::optional<std::string> {
        const auto result = skills.install(location, confirmed, std::chrono::system_clock::now());
        if (!result) {
            failed = true;
            return result.error().description();
        }
        return setup_text::installedMessage(result->backup, home);
    });
}

void AgentSetupController::installCLI() {
    run([cli = m_cli](bool& failed) -> std::optional<std::string> {
        const auto installed = cli.install();
        // No text on success: the refreshed row reports the link, and run() hides the message
        // line.
        if (installed) return std::nullopt;
        failed = true;
        return installed.error().description();
    });
}

void AgentSetupController::copyClaudeCommand() {
    copy(setup_text::stdioCommand(m_cli, &agent::MCPStdioServer::claudeCommand), m_claudeConnect,
         "the Claude Code command", false, "");
}

void AgentSetupController::copyCodexCommand() {
    copy(setup_text::stdioCommand(m_cli, &agent::MCPStdioServer::codexCommand), m_codexConnect, "the Codex command",
         false, "");
}

void AgentSetupController::copyClaudeHTTPCommand() {
    copy(m_mcp ? m_mcp->claudeCommand() : std::nullopt, m_httpConnect, "the HTTP command for Claude Code", true, "");
}

void AgentSetupController::copyCodexHTTPCommand() {
    copy(m_mcp ? m_mcp->codexCommand() : std::nullopt, m_httpConnect, "the HTTP command for Codex", true,
         " Run it in the terminal window where you start Codex.");
}

// Puts command on the clipboard and marks row as copied. concealed is set for the HTTP commands;
// hint is passed on to the message text. Without a command, the clipboard and the rows stay
// unchanged and an error shows.
void AgentSetupController::copy(const std::optional<std::string>& command, Row& row, const std::string& label,
                                bool concealed, const std::string& hint) {
    if (!command) {
        showMessage(qt(setup_text::notAcceptingMessage()), true);
        return;
    }
    auto* data = new QMimeData;
    data->setText(qt(*command));
    // Clipboard managers that honour the hint keep no copy of a command that carries the server's token.
    if (concealed) data->setData("x-kde-passwordManagerHint", "secret");
    // The clipboard takes ownership of data.
    QGuiApplication::clipboard()->setMimeData(data);
    // The new command replaces the earlier one on the clipboard, so the other rows lose their
    // "Copied".
    for (Row* connectRow : {&m_claudeConnect, &m_codexConnect, &m_httpConnect}) connectRow->status->setText({});
    row.status->setText("Copied");
    showMessage(qt(setup_text::copiedMessage(label, hint)), false);
    // Read aloud by screen readers: the message line's new text.
    QAccessibleEvent announcement(m_message, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&announcement);
}

void AgentSetupController::chooseProjectFolder() {
    const QPointer<AgentSetupController> self(this);
    chooseProject(this, [self](std::optional<fs::path> folder) {
        if (self) self->useProject(folder);
    });
}

void AgentSetupController::useProject(const std::optional<fs::path>& folder) {
    // No folder means the panel was cancelled; the earlier choice stays.
    if (!folder) return;
    // Set before the refresh, because run() copies m_project at the moment of queuing.
    m_project = folder;
    m_message->setText({});
    setTextColour(*m_message, ui::TextColors::secondary(this));
    m_message->hide();
    scheduleRefresh();
}

void AgentSetupController::closeSheet() {
    QDialog::done(QDialog::Accepted);
    // Comes last, so nothing here uses the sheet after the callback, whatever it does.
    if (onDone) onDone();
}

// QDialog calls this for Escape, so that ends the sheet as Done does, with the result Accepted.
void AgentSetupController::reject() { closeSheet(); }

void AgentSetupController::keyPressEvent(QKeyEvent* event) {
    // QDialog would answer Return by clicking a default push button if there is one; here it ends
    // the sheet.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        closeSheet();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Returns at once; completion is called when the panel finishes, with the folder, or with nothing
// on cancel.
void AgentSetupController::presentProjectPanel(QWidget* window, FolderCompletion completion) {
    auto* panel = new QFileDialog(window, "Choose the folder where you run Claude Code.");
    panel->setFileMode(QFileDialog::Directory);
    panel->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
    panel->setLabelText(QFileDialog::Accept, "Choose");
    panel->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // finished is emitted while the panel still exists, so its selection can be read;
    // WA_DeleteOnClose deletes it later through the event loop.
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, completion = std::move(completion)](int result) {
        const QStringList chosen = panel->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            completion(fs::path(chosen.first().toStdString()));
        else
            completion(std::nullopt);
    });
    panel->open();
}

void AgentSetupController::presentReplaceAlert(QWidget* window, const std::string& title, const std::string& message,
                                               ConfirmCompletion completion) {
    auto* alert = new QMessageBox(window);
    alert->setText(qt(title));
    alert->setInformativeText(qt(message));
    QPushButton* replace = alert->addButton("Back Up and Replace", QMessageBox::AcceptRole);
    alert->addButton("Cancel", QMessageBox::RejectRole);
    alert->setDefaultButton(replace);
    alert->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // The number that finished carries is opaque for custom buttons, so the clicked button is
    // compared instead; leaving by Escape counts as Cancel and gives false.
    QObject::connect(alert, &QMessageBox::finished, alert, [alert, replace, completion = std::move(completion)](int) {
        completion(alert->clickedButton() == replace);
    });
    alert->open();
}

}  // namespace tessary::app
