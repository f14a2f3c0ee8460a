/*
 * Carries the application from launch to exit around one window and one editor object. Launch has
 * two stages: willFinishLaunching builds the window and loads saved state, then didFinishLaunching
 * shows it and either passes on queued files or picks a project to reopen. Menu commands travel
 * through a shared router, where this object answers for the application and the editor for
 * itself, while a focused view or text field can supply a responder of its own. Closing the main
 * window, the Quit command and the smoke test all meet in requestQuit, which captures the editor's
 * state before the quit flow starts and saves it once the quit is accepted.
 */
#include "TessaryApp/shell/tessary_delegate.hpp"

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFileIconProvider>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/tool_tip_appearance.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/models/main_menu.hpp"
#include "TessaryApp/kit/models/recent_projects.hpp"
#include "TessaryApp/kit/output_format_item.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/kit/window_placement.hpp"
#include "TessaryApp/shell/editor_toolbar.hpp"
#include "TessaryApp/shell/main_menu_builder.hpp"
#include "TessaryApp/shell/speech_model_badge.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryProject/speech/speech_helper_pool.hpp"
#include "TessaryProject/speech/speech_model_controller.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"

Q_LOGGING_CATEGORY(tessaryQuit, "com.tessary.app.quit")

namespace tessary::app {

namespace {

// Holds saveGeometry output as base64 text. requestQuit writes it and willFinishLaunching reads it
// back, so both ends must keep the same encoding.
constexpr const char* kWindowFrameKey = "WindowFrame Editor";
constexpr const char* kChatSidebarShownKey = "ChatSidebarShown";

// The focused text field as a responder: the standard edit actions reach it before the editor.
class TextFieldResponder final : public CommandResponder {
public:
    explicit TextFieldResponder(QWidget* field) : m_field(field) {}
    // The slot table decides what the field claims, so an action added to slot() is claimed and
    // performed without a change here.
    bool respondsTo(Action action) const override { return slot(action) != nullptr; }
    bool validate(const Command&, CommandState&) override { return m_field != nullptr; }
    void perform(const Command& command) override {
        // Called by name because QLineEdit and QTextEdit both have these slots but share no base
        // class that declares them.
        if (const char* name = slot(command.action)) QMetaObject::invokeMethod(m_field, name);
    }

private:
    // The field's slot that carries out the action; none for actions a field does not take.
    static const char* slot(Action action) {
        switch (action) {
        case Action::cut: return "cut";
        case Action::copy: return "copy";
        case Action::paste: return "paste";
        case Action::selectAll: return "selectAll";
        default: return nullptr;
        }
    }

    // The responder stays in m_focusedField until another field replaces it, so it can outlive the
    // widget; the pointer then turns null and validate reports false.
    QPointer<QWidget> m_field;
};

}  // namespace

// The reference stays valid for the window's whole life because the delegate's destructor deletes
// the window.
MainWindow::MainWindow(TessaryDelegate& delegate) : m_delegate(delegate) {}

// The Close Window command arrives here too: perform calls close() on its target, and when that is
// the main window the close becomes an ordinary quit request.
void MainWindow::closeEvent(QCloseEvent* event) {
    // The quit flow decides; the process ends through its reply, not through this close.
    event->ignore();
    m_delegate.requestQuit(false);
}

// Wires the router and the default quit hooks but creates no window. The lambdas read m_window and
// m_editor when they run, so they work although the window comes later.
TessaryDelegate::TessaryDelegate(std::unique_ptr<EditorWindowInterface> editor)
    : m_editor(editor ? std::move(editor) : std::make_unique<EditorWindow>()),
      m_speechModel(std::make_unique<SpeechModelBadge>()),
      m_recentMenu(std::make_unique<QMenu>("Open Recent")) {
    confirmStopExport = [this](const std::string& title) {
        QMessageBox box(m_window);
        box.setIcon(QMessageBox::Warning);
        box.setText("Stop exporting and quit?");
        box.setInformativeText(
            qt("“" + title +
               "” is still being exported. Quitting stops the export and removes the unfinished movie file."));
        QPushButton* keep = box.addButton("Keep Exporting", QMessageBox::RejectRole);
        QPushButton* stop = box.addButton("Stop and Quit", QMessageBox::DestructiveRole);
        // Pressing Return must not throw away an export, so the harmless answer is the default.
        box.setDefaultButton(keep);
        box.exec();
        // Escape counts as keeping the export: the single reject-role button is the box's escape
        // button, so this comparison yields false.
        return box.clickedButton() == static_cast<QAbstractButton*>(stop);
    };
    // A refusal needs no action because the event loop simply keeps running; only a yes makes it
    // return with code 0.
    replyToTermination = [](bool yes) {
        if (yes) QCoreApplication::exit(0);
    };
    shutdownSpeechHelpers = [] { speech::SpeechHelperPool::shared()->shutdown(); };
    ui::follow_calm_tip_appearance();
    // The router receives raw pointers. It is declared after m_editor and is therefore destroyed
    // before it.
    m_router.setResponder(CommandTarget::editor, m_editor.get());
    m_router.setResponder(CommandTarget::application, this);
    // Focus is looked up on each call rather than remembered. An empty result means that nothing
    // in focus takes commands itself.
    m_router.setFocusedChain([this]() -> std::vector<CommandResponder*> {
        QWidget* focus = QApplication::focusWidget();
        // A view that answers menu commands itself (the transcript) is first in the chain.
        if (auto* responder = dynamic_cast<CommandResponder*>(focus)) return {responder};
        if (!qobject_cast<QLineEdit*>(focus) && !qobject_cast<QTextEdit*>(focus)) return {};
        // The chain carries raw pointers, so the responder has to live in a member. The next
        // lookup that finds a field destroys this one, so a returned pointer must not be kept
        // beyond that.
        m_focusedField = std::make_unique<TextFieldResponder>(focus);
        return {m_focusedField.get()};
    });
    // Rebuilding just before the menu opens picks up projects added or cleared since the last
    // time, without tracking those changes.
    connect(m_recentMenu.get(), &QMenu::aboutToShow, this, &TessaryDelegate::rebuildRecentMenu);
}

TessaryDelegate::~TessaryDelegate() {
    // The window has no Qt parent, so it is deleted by hand. This must happen in the destructor
    // body, while the router and editor that the toolbar was given still exist; members are
    // destroyed only afterwards.
    if (m_window) delete m_window.data();
}

// A second call does nothing once the window exists, so a caller may run this stage itself or
// leave it to didFinishLaunching.
void TessaryDelegate::willFinishLaunching() {
    if (m_window) return;
    m_window = new MainWindow(*this);
    m_window->setWindowTitle("Tessary");
    // The main window takes ownership of the view here, although the editor object that supplied
    // it stays with the delegate.
    m_window->setCentralWidget(m_editor->view());
    m_toolbar = new EditorToolbar(m_editor->header(), m_router, m_editor.get(), m_window);
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);

    // A suite run is centred and never saves its frame; otherwise the frame saved under "Editor" comes back.
    bool placed = false;
    // Three cases leave placed false and lead to the default size: a suite run, no stored frame,
    // and stored bytes that restoreGeometry rejects.
    if (!AppDefaults::isSuiteActive()) {
        if (const auto frame = AppDefaults::standard().data(kWindowFrameKey))
            placed = m_window->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*frame)));
    }
    if (!placed) {
        // As large as it likes where that fits the screen it opens on, decorations included; smaller where not.
        const QSize preferred(1240, 810);
        const QSize minimum(980, 650);
        // The window's own screen is preferred, then the primary one. With no screen at all there
        // is nothing to fit to, so the plain sizes apply.
        if (QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen()) {
            const WindowPlacement placement = first_window_placement(preferred, minimum, screen->availableGeometry(),
                                                                     expected_window_frame(*m_window));
            m_window->setMinimumSize(placement.minimum);
            m_window->setGeometry(placement.content);
        } else {
            m_window->setMinimumSize(minimum);
            m_window->resize(preferred);
        }
    } else {
        // A restored window may be smaller than the usual minimum, and enforcing that would
        // enlarge it. Width and height are limited separately: a restored 900 × 700 window gets a
        // minimum of 900 × 650, while 1240 × 810 keeps 980 × 650.
        m_window->setMinimumSize(QSize(980, 650).boundedTo(m_window->size()));
    }

    // m_restoredState is filled here and used in didFinishLaunching to choose the project to
    // reopen. It stays empty when restoration is off or nothing is stored.
    if (launch_settings().restorationEnabled) {
        if (const auto data = AppDefaults::standard().data(kEditorStateKey))
            m_restoredState = EditorRestorationState::read(*data);
        // Changes come as often as the playhead moves; like a stale restorable state, they are written
        // together a moment later rather than once per change.
        auto* stale = new QTimer(m_window);
        stale->setSingleShot(true);
        stale->setInterval(1000);
        connect(stale, &QTimer::timeout, this, &TessaryDelegate::persistWindowState);
        m_editor->onRestorableStateChange = [stale] {
            // A running timer is not restarted, otherwise steady playback would postpone the write
            // for ever. Changes at 0, 0.3 and 0.9 s lead to one write at about 1 s, and a change
            // at 1.2 s starts the next wait.
            if (!stale->isActive()) stale->start();
        };
    }

    // The toolbar and the format item follow the editor's state, as the desktop validates toolbars.
    auto* validation = new QTimer(m_window);
    validation->setInterval(300);
    connect(validation, &QTimer::timeout, m_toolbar, &EditorToolbar::validate);
    validation->start();
    // Updates the toolbar at once instead of up to 300 ms later. The editor outlives the toolbar,
    // so the callback checks that the toolbar still exists.
    m_editor->onChatShownChange = [toolbar = QPointer<EditorToolbar>(m_toolbar)] {
        if (toolbar) toolbar->validate();
    };
}

// Runs from the one-second timer while the application is in use. When the state yields no record,
// the previously stored one stays in place. Quitting does its own save from a state captured
// earlier.
void TessaryDelegate::persistWindowState() {
    if (!launch_settings().restorationEnabled) return;
    if (const auto record = m_editor->restorationState().write())
        AppDefaults::standard().setData(kEditorStateKey, *record);
    AppDefaults::standard().settings().sync();
}

void TessaryDelegate::didFinishLaunching() {
    if (!m_window) willFinishLaunching();
    // From here on openFiles passes files straight to the editor; whatever was queued before is
    // dealt with further down.
    m_didLaunch = true;
    buildMainMenu();
    m_window->show();
    // Once the window manager has put its decorations on, all of the window still shows (a taller title bar than
    // expected, a frame restored from a larger screen).
    QTimer::singleShot(250, m_window, [window = QPointer<QWidget>(m_window)] {
        if (window) keep_window_on_screen(*window);
    });
    m_window->raise();
    m_window->activateWindow();
    m_editor->view()->setFocus(Qt::OtherFocusReason);
    m_editor->setSpeechModelBadge(m_speechModel->badge());
    // The launch's model store is settled before a restored sidebar looks for its model: a launch without a store
    // of its own (a defaults suite, a smoke test) must never read or download into the user's store.
    const speech::SpeechModelLaunch launch = SpeechModelBadge::currentLaunch();
    speech::SpeechModelStore::configure(speech::choose_speech_model_store(launch));
    if (AppDefaults::current().boolValue(kChatSidebarShownKey)) m_editor->showChat(true, false);
    // Set before start so that a model which is ready immediately is not missed. The zero timer
    // moves the upgrade out of the badge's callback and into the event loop.
    m_speechModel->onReady = [this] {
        QTimer::singleShot(0, this, [this] { m_editor->upgradeFallbackTranscripts(); });
    };
    m_speechModel->start(launch);

    const Arguments& arguments = launch_settings().arguments;
    startAgentEndpoint(arguments);
    bool received = false;
    if (m_pending) {
        editor::IncomingMedia incoming = std::move(*m_pending);
        m_pending.reset();
        // An explicit project argument outranks files handed in before launch. The queue has
        // already been emptied, so those files are dropped, and received stays false so that the
        // launch choice below is made.
        if (!has_argument(arguments, "--project")) {
            m_editor->receive(incoming);
            received = true;
        }
    }
    if (!received) {
        // An editor with its own recent-projects store is asked first; otherwise the current
        // defaults supply the list.
        const DefaultsStore& recent_store =
            m_editor->recentProjectsDefaults() ? *m_editor->recentProjectsDefaults() : AppDefaults::current();
        const LaunchChoice choice =
            LaunchRestoration::choice(arguments, m_restoredState, recent_project_paths(recent_store));
        if (choice.kind != LaunchChoice::Kind::nothing) {
            // Deferred so that the launch steps finish before a project starts loading. The choice
            // is copied because this scope is gone by then.
            QTimer::singleShot(0, this, [this, choice] { m_editor->reopenProject(choice.path, choice.state); });
        }
    }

    if (has_argument(arguments, "--smoke-test")) {
        std::fputs("Tessary native editor ready\n", stdout);
        // Output to a pipe is buffered, so without the flush a waiting script would not see the
        // line until exit.
        std::fflush(stdout);
        QTimer::singleShot(1000, this, [this] {
            // What the run would have told its user, for the script that started it.
            if (const QString status = m_editor->header()->statusLabel()->text(); !status.isEmpty())
                std::fputs(("Tessary: " + status.toStdString() + "\n").c_str(), stderr);
            requestQuit(false);
        });
    }
}

void TessaryDelegate::startAgentEndpoint(const Arguments& arguments) {
    // A suite run or a smoke test leaves the user's running application and its socket alone.
    if (m_appEndpoint || AppDefaults::isSuiteActive() || has_argument(arguments, "--smoke-test")) return;
    // The handler holds a shared reference to the slot rather than to the delegate, so requests
    // find their destination without going through this object.
    auto endpoint = std::make_unique<agent::AppAgentEndpoint>(
        std::nullopt, [slot = agentSlot()](std::string_view request, std::stop_token stop) {
            return slot->forward(request, std::move(stop));
        });
    if (auto started = endpoint->start(); !started) {
        std::fprintf(stderr, "Tessary: the coding agent endpoint did not start (%s).\n",
                     started.error().message.c_str());
        return;
    }
    // Stored only after a successful start. A failed endpoint is discarded and the member stays
    // null, so a later call would try again, whereas after a success the check at the top returns
    // early.
    m_appEndpoint = std::move(endpoint);
}

// Created on first use, by either the application's endpoint or the setup host, and published to
// the editor at that moment. Both callers thus forward to the same slot whichever comes first.
const std::shared_ptr<agent::ServerSlot>& TessaryDelegate::agentSlot() {
    if (!m_agentSlot) {
        m_agentSlot = std::make_shared<agent::ServerSlot>();
        m_editor->publishAgentServers(m_agentSlot);
    }
    return m_agentSlot;
}

// Built the first time it is needed, which is why the quit hooks test the member for null instead
// of calling this and creating a host only to stop it.
AgentSetupHost& TessaryDelegate::agentSetup() {
    if (!m_agentSetup)
        m_agentSetup =
            std::make_unique<AgentSetupHost>([slot = agentSlot()](std::string_view request, std::stop_token stop) {
                return slot->forward(request, std::move(stop));
            });
    return *m_agentSetup;
}

void TessaryDelegate::openFiles(const std::vector<std::string>& paths) {
    editor::IncomingMedia incoming = editor::classify_incoming(paths);
    // Paths that yield nothing usable end here, so they cannot replace an earlier hand-in that is
    // still waiting.
    if (incoming.empty()) return;
    if (!m_didLaunch) {
        m_pending = std::move(incoming);  // the latest hand-in replaces earlier ones
        return;
    }
    m_editor->receive(incoming);
}

void TessaryDelegate::buildMainMenu() {
    QMenuBar* bar = m_window->menuBar();
    // The builder asks for ready-made submenus by role. The recent menu remains owned by
    // m_recentMenu, and roles without such a submenu get null.
    build_main_menu(*bar, main_menu(), m_router, [this](MenuItemSpec::Role role) -> QMenu* {
        if (role == MenuItemSpec::Role::openRecent) return m_recentMenu.get();
        if (role == MenuItemSpec::Role::format) return OutputFormatToolbarItem::formatMenu(m_router, m_window);
        return nullptr;
    });
}

void TessaryDelegate::rebuildRecentMenu() {
    m_recentMenu->clear();
    const DefaultsStore& store = AppDefaults::current();
    const std::vector<std::string> folders = recent_project_paths(store);
    const auto groups = recentProjectsByTitle(folders, store);
    QFileIconProvider icons;
    for (const std::string& folder : folders) {
        const std::string title = recentProjectTitle(folder, store);
        // at() throws for an unknown title, so the grouping and recentProjectTitle must derive
        // titles alike from the same store. A folder alone in its group shows the bare title; if
        // two share one, both get a subtitle.
        const std::vector<std::string>& group = groups.at(title);
        QString text = qt(title);
        // The subtitle sits where shortcuts go, so equal titles read apart.
        if (group.size() >= 2) text += "\t" + qt(recentProjectSubtitle(folder, group));
        QAction* action = m_recentMenu->addAction(icons.icon(QFileInfo(qt(folder))), text);
        action->setToolTip(qt(folder));
        action->setData(qt(folder));
        CommandState state;
        // Entries are validated directly while the menu is built, so their enabled state is the
        // one at opening time. Choosing an entry goes through the router instead and comes back to
        // perform.
        action->setEnabled(validate(Command{Action::openRecent, folder}, state));
        connect(action, &QAction::triggered, this, [this, folder] {
            m_router.perform(CommandTarget::application, Command{Action::openRecent, folder});
        });
    }
    // With no recent projects the menu holds only a disabled Clear Menu entry and no stray
    // separator.
    if (!m_recentMenu->isEmpty()) m_recentMenu->addSeparator();
    QAction* clear = m_recentMenu->addAction("Clear Menu");
    CommandState state;
    clear->setEnabled(validate(Command{Action::clearRecent}, state));
    connect(clear, &QAction::triggered, this,
            [this] { m_router.perform(CommandTarget::application, Command{Action::clearRecent}); });
}

// An active window is either the target or blocks the command; the main window is the fallback
// only when none is active. An active modal dialog is itself closable, but if the main window is
// active while a dialog is modal, the result is null.
QWidget* TessaryDelegate::closeTarget() const {
    QWidget* key = QApplication::activeWindow();
    auto closable = [](QWidget* window) {
        // A window behind a modal dialog (a sheet) is never closed from the menu.
        return window && window->isVisible() &&
               !(QApplication::activeModalWidget() && QApplication::activeModalWidget() != window);
    };
    if (key) return closable(key) ? key : nullptr;
    if (closable(m_window)) return m_window;
    return nullptr;
}

// Paste is listed although the editor does the work, so a paste addressed to the application still
// reaches it. Actions not listed are left to other responders.
bool TessaryDelegate::respondsTo(Action action) const {
    switch (action) {
    case Action::closeWindow:
    case Action::performTextFinderAction:
    case Action::paste:
    case Action::openRecent:
    case Action::clearRecent:
    case Action::showAgentSetup:
    case Action::showAbout:
    case Action::hide:
    case Action::quit:
    case Action::minimize:
    case Action::zoomWindow:
    case Action::toggleFullScreen: return true;
    default: return false;
    }
}

bool TessaryDelegate::validate(const Command& command, CommandState& state) {
    switch (command.action) {
    case Action::closeWindow: return !isTerminating() && closeTarget() != nullptr;
    case Action::performTextFinderAction: {
        QWidget* key = QApplication::activeWindow();
        // Find belongs to the main window: it is off while another window is active, but allowed
        // when none is.
        return (key == m_window || !key) && m_editor->validate(command, state);
    }
    case Action::openRecent:
        // Opening a project would replace the current one, so it waits until the editor is not
        // starting, closing, choosing media or exporting.
        return !m_editor->isStarting() && !m_editor->isClosing() && !m_editor->isChoosingMedia() &&
               !m_editor->hasExportTask();
    case Action::clearRecent: return !recent_project_paths(AppDefaults::current()).empty();
    case Action::paste: return m_editor->validate(command, state);
    case Action::showAgentSetup: return m_window != nullptr;
    case Action::toggleFullScreen:
        // The title is returned through state so that the menu item names what the next click will
        // do.
        state.title = m_window && m_window->isFullScreen() ? "Exit Full Screen" : "Enter Full Screen";
        return m_window != nullptr;
    default: return m_window != nullptr;
    }
}

void TessaryDelegate::perform(const Command& command) {
    switch (command.action) {
    case Action::closeWindow:
        // The target is looked up again because the active window may have changed since
        // validation.
        if (QWidget* target = closeTarget()) target->close();
        break;
    case Action::performTextFinderAction: m_editor->performTextFinderAction(command.tag); break;
    case Action::paste: m_editor->paste(); break;
    case Action::openRecent:
        // The folder goes alone into the second of the three lists and takes the same route as
        // files from outside. A command without a folder does nothing.
        if (command.representedObject) m_editor->receive(editor::IncomingMedia{{}, {*command.representedObject}, {}});
        break;
    case Action::clearRecent: clear_recent_projects(AppDefaults::current()); break;
    case Action::showAgentSetup: agentSetup().showAgentSetup(m_window); break;
    case Action::showAbout:
        QMessageBox::about(
            m_window, "About Tessary",
            "<b>Tessary</b><p>A video editor for spoken video: edit the video by editing its transcript.</p>");
        break;
    // Hiding shares the minimize branch, so the window stays reachable from the desktop.
    case Action::hide:
    case Action::minimize: m_window->showMinimized(); break;
    case Action::zoomWindow: m_window->isMaximized() ? m_window->showNormal() : m_window->showMaximized(); break;
    case Action::toggleFullScreen:
        m_window->isFullScreen() ? m_window->showNormal() : m_window->showFullScreen();
        break;
    case Action::quit: requestQuit(false); break;
    default: break;
    }
}

// Built at the first quit request and reused afterwards; until then isTerminating is false. The
// hooks read members when called, so services created after this point are still stopped.
QuitFlow& TessaryDelegate::quitFlow() {
    if (m_quit) return *m_quit;
    QuitHooks hooks;
    hooks.currentQuitIsSystem = [this] { return m_quitIsSystem; };
    hooks.finishTextEditing = [this](bool force) { return m_editor->finishTextEditing(force); };
    hooks.isWritingExport = [this] { return m_editor->isWritingExport(); };
    hooks.projectTitle = [this] { return m_editor->projectTitle().value_or("Untitled"); };
    // Forwards at call time instead of copying the function, so a replacement set after the flow
    // was built still takes effect. The final reply below works the same way.
    hooks.confirmStopExport = [this](const std::string& title) { return confirmStopExport(title); };
    hooks.stopServices = [this] {
        m_speechModel->stop();
        // Either service may never have been created. The setup server stops before the
        // application's endpoint.
        if (m_agentSetup) m_agentSetup->stopServer();
        if (m_appEndpoint) m_appEndpoint->stop();
    };
    hooks.editTask = [this] { return m_editor->editTask(); };
    // The chat's model server is stopped for the exit first (a short stop, then a kill): closing the editor
    // afterwards waits for that stop instead of running the window's own, longer one.
    hooks.appExitSteps = {[this](QuitHooks::Done done) { m_editor->shutdownChat(std::move(done)); },
                          [this](QuitHooks::Done done) { m_editor->close(std::move(done)); }};
    // done reports that the step has finished, so it is called even when shutdownSpeechHelpers has
    // been emptied.
    hooks.appExitServices = {[this](QuitHooks::Done done) {
        if (shutdownSpeechHelpers) shutdownSpeechHelpers();
        done();
    }};
    hooks.showProgress = [this](const std::string& message) { m_editor->header()->showStatus(qt(message)); };
    // The fixed format keeps a percent sign in the message from being read as a placeholder.
    hooks.logError = [](const std::string& message) { qCCritical(tessaryQuit, "%s", message.c_str()); };
    hooks.replyToTermination = [this](bool yes) { replyToTermination(yes); };
    m_quit = std::make_unique<QuitFlow>(std::move(hooks), m_timers);
    return *m_quit;
}

void TessaryDelegate::reopen() {
    if (!m_window || isTerminating()) return;
    // Limited to a minimized window because showNormal would also undo a maximized or full-screen
    // state.
    if (m_window->isMinimized()) m_window->showNormal();
    m_window->show();
    // Once the window manager has put its decorations on, all of the window still shows (a taller title bar than
    // expected, a frame restored from a larger screen).
    QTimer::singleShot(250, m_window, [window = QPointer<QWidget>(m_window)] {
        if (window) keep_window_on_screen(*window);
    });
    m_window->raise();
    m_window->activateWindow();
}

bool TessaryDelegate::requestQuit(bool system) {
    // Read before the flow runs, since afterwards it could already be true for this very request.
    // A repeated request then skips saving, so a project that is already closing cannot overwrite
    // the good record.
    const bool already = isTerminating();
    // The state must be taken before the editor closes its project.
    const EditorRestorationState state = m_editor->restorationState();
    // Must be set before the next call, because the flow reads it through the currentQuitIsSystem
    // hook.
    m_quitIsSystem = system;
    const QuitFlow::Reply reply = quitFlow().applicationShouldTerminate();
    // A cancelled quit returns before anything is stored, so the saved state and frame stay as
    // they were.
    if (reply == QuitFlow::Reply::cancel) return false;
    if (!already) {
        if (launch_settings().restorationEnabled)
            if (const auto record = state.write()) AppDefaults::standard().setData(kEditorStateKey, *record);
        if (!AppDefaults::isSuiteActive() && m_window)
            AppDefaults::standard().setData(kWindowFrameKey, m_window->saveGeometry().toBase64().toStdString());
        // Written out now because the flow may end the process before a delayed write happens.
        AppDefaults::standard().settings().sync();
    }
    // True means that the quit was not cancelled, not that it is complete; the process ends
    // through replyToTermination.
    return true;
}

}  // namespace tessary::app
