/*
 * Puts the editor and a chat panel in one splitter and runs the chat behind the panel: its
 * controller, its model source and the local model server. Panel and controller are made together
 * on the first show, and the server's supervisor only when a transport is first asked for.
 * Visibility and width live in the defaults store, so each show starts from the last stored width.
 * Stopping the server can block, so shutdown and close move the supervisor into a worker thread
 * and post the caller's callback back to the main queue; the destructor joins those threads.
 */
#include "TessaryApp/chat_sidebar.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QSplitter>

#include "QuorvelModels/language_models.hpp"
#include "QuorvelModels/llama_server_configuration.hpp"
#include "TessaryApp/app_settings.hpp"
#include "TessaryApp/chat_panel_view.hpp"
#include "TessaryApp/core/chat/llama_server_transport.hpp"
#include "TessaryApp/qt_text.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"

namespace tessary::app {

namespace {

constexpr const char* kShownKey = "ChatSidebarShown";
constexpr const char* kWidthKey = "ChatSidebarWidth";
constexpr int kEditorMinimum = 680;
constexpr int kSidebarMinimum = 260;
constexpr int kSidebarMaximum = 480;
constexpr int kSidebarDefault = 320;

// sysconf returns -1 for a value it can't give, so 0 here means the size is unknown. Both factors
// are widened before multiplying: 4194304 pages of 4096 bytes give 17179869184, which is 16 GB.
std::uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
}

// The chat model for this computer's memory: the first that fits, else the last (smallest).
const model_store::LanguageModel& chatModel(std::uint64_t memory) {
    const auto& all = model_store::LanguageModels::all();
    // The order of the list decides: larger needs must come before smaller ones, or a small model
    // would win on a large computer. The list must not be empty, since the fallback takes its last
    // entry.
    for (const auto& model : all)
        if (model.recommendedMemoryBytes <= memory) return model;
    return all.back();
}

// The note under the setup buttons: why this model, and its licence.
std::string modelNote(const model_store::LanguageModel& model, const model_store::LanguageModel& best,
                      std::uint64_t memory) {
    std::string note;
    // The explanation appears only when the chosen model isn't the preferred one. Shifting by 30
    // divides by 1073741824 and rounds down, so 15.6 GB of reported memory reads as 15.
    if (model.id != best.id)
        note = "This computer has " + std::to_string(memory >> 30) + " GB of memory, so chat uses the smaller " +
               model.displayName + ". " + best.displayName + " needs " +
               std::to_string(best.recommendedMemoryBytes >> 30) + " GB. ";
    return note + "Gemma 4 by Google, under the Apache License 2.0 (see About Tessary). " +
           "Tessary is not affiliated with Google.";
}

}  // namespace

// Works out the panel's width from the stored one, where 0 or less stands for none, and the
// splitter's whole width. The editor's minimum is served first, but the panel never goes below its
// own. With nothing stored, 1100 leaves room for 420 and gives 320; 980 leaves 300 and gives 300;
// 900 leaves 220 and gives 260. A stored 600 counts as 480.
int ChatSidebar::preferredWidth(double stored, double splitWidth) {
    const double preferred =
        stored > 0 ? std::clamp(stored, double(kSidebarMinimum), double(kSidebarMaximum)) : kSidebarDefault;
    const double room = splitWidth - kEditorMinimum;
    // Without positive room, as with a splitter that has no width yet, the room says nothing
    // useful and the preferred width is returned as it is.
    if (room > 0) return static_cast<int>(std::max(std::min(std::floor(room), preferred), double(kSidebarMinimum)));
    return static_cast<int>(preferred);
}

ChatSidebar::ChatSidebar(QWidget* editor, editor::MainQueue& main, editor::Timers& timers, chat::ChatEditor chatEditor,
                         DefaultsStore* defaults)
    : m_main(main),
      m_timers(timers),
      m_chatEditor(std::move(chatEditor)),
      m_defaults(defaults),
      m_split(new QSplitter(Qt::Horizontal)) {
    m_split->setChildrenCollapsible(false);
    m_split->addWidget(editor);
    editor->setMinimumWidth(kEditorMinimum);
    // The editor takes the space gained when the window grows; the panel, added later with a
    // stretch of 0, keeps its width.
    m_split->setStretchFactor(0, 1);
    connect(m_split, &QSplitter::splitterMoved, this, [this] { storeWidth(); });
}

// Order matters here. The controller shuts down while its view is still attached, then the panel
// drops its pointer before the controller is freed. The close thread may have taken over the exit
// thread, so either member can be empty when it is joined.
ChatSidebar::~ChatSidebar() {
    if (m_controller) m_controller->setView(m_panel);  // none when the panel went first
    if (m_controller) m_controller->shutdown();
    if (m_panel) m_panel->setController(nullptr);
    m_controller.reset();
    if (m_supervisor) m_supervisor->terminateForAppExit();
    if (m_closeStop.joinable()) m_closeStop.join();
    if (m_exitStop.joinable()) m_exitStop.join();
    // A splitter placed in a window belongs to its Qt parent; only one without a parent is deleted
    // here. The controller is already gone by then, so the panel's destroyed handler finds nothing
    // to update.
    if (m_split && !m_split->parent()) delete m_split.data();
}

QWidget* ChatSidebar::widget() const { return m_split; }

DefaultsStore& ChatSidebar::defaults() const {
    return m_defaults ? *m_defaults : static_cast<DefaultsStore&>(AppDefaults::current());
}

double ChatSidebar::storedWidth() const {
    const auto text = defaults().data(kWidthKey);
    if (!text) return 0;
    double width = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), width);
    // The whole text must parse as a number: "320" gives 320, while "320px" gives 0, which
    // preferredWidth takes as no stored width.
    return error == std::errc() && end == text->data() + text->size() ? width : 0;
}

void ChatSidebar::storeWidth() {
    if (!m_shown || !m_panel) return;
    const int width = m_panel->width();
    // A width outside the panel's limits is a passing layout state, not one to restore at the next
    // show.
    if (width < kSidebarMinimum || width > kSidebarMaximum) return;
    if (std::abs(width - storedWidth()) < 1) return;
    defaults().setData(kWidthKey, std::to_string(width));
}

chat::ChatModelSource ChatSidebar::defaultModelSource() const {
    return chat::ChatModelSource{.store = speech::SpeechModelStore::current(),
                                 .model = chatModel(physicalMemory()),
                                 .installerConfiguration = std::nullopt,
                                 .appIdentifier = std::string(speech::SpeechModelStore::appIdentifier),
                                 .usedManifests = speech::SpeechModelStore::usedManifests(),
                                 .verifiedEntryPaths = nullptr};
}

void ChatSidebar::makeController() {
    m_panel = new ChatPanelView;
    m_panel->setMinimumWidth(kSidebarMinimum);
    m_panel->setMaximumWidth(kSidebarMaximum);
    m_panel->hasProject = [this] { return m_chatEditor.snapshot && m_chatEditor.snapshot() != nullptr; };
    chat::ChatController::TransportFactory transport = makeTransport;
    if (!transport) {
        // Runs when the controller asks for a transport, so it reads the model source at that
        // moment. The supervisor from the first call is shared by later transports; once shutdown
        // or close has taken it away, another call makes a new one.
        transport = [this](const std::filesystem::path& weights)
            -> tessary::chat::ChatResult<std::unique_ptr<tessary::chat::ChatTransport>> {
            using tessary::chat::ChatError;
            const chat::ChatModelSource* source = m_controller ? m_controller->modelSource() : nullptr;
            if (!source || !source->store) return std::unexpected(ChatError::of(ChatError::Case::noModelStore));
            const model_store::ModelStore* store = &*source->store;
            const auto executable = model_store::LlamaServerConfiguration::bundledExecutable(
                QCoreApplication::applicationDirPath().toStdString(), std::getenv("PATH") ? std::getenv("PATH") : "");
            if (!executable) return std::unexpected(ChatError::of(ChatError::Case::serverMissing));
            if (!m_supervisor)
                m_supervisor =
                    std::make_shared<model_store::LlamaServerSupervisor>(model_store::LlamaServerConfiguration(
                        *executable, model_store::LlamaServerConfiguration::stateDirectoryForStore(store->root())));
            return std::make_unique<tessary::chat::LlamaServerTransport>(m_supervisor, weights);
        };
    }
    m_controller = std::make_unique<chat::ChatController>(m_main, m_timers, m_chatEditor, std::move(transport));
    m_controller->log = [](const std::string& line) { qInfo("chat: %s", line.c_str()); };
    // The source has to be set before the model's name and note are read from it below.
    m_controller->setModelSource(modelSource ? modelSource() : defaultModelSource());
    m_panel->setController(m_controller.get());
    m_controller->setView(m_panel);
    // The window may take the panel down first: the controller then shows nothing.
    connect(m_panel, &QObject::destroyed, this, [this] {
        if (m_controller) m_controller->setView(nullptr);
    });
    m_panel->onDownload = [this] { m_controller->startDownload(); };
    m_panel->onPause = [this] { m_controller->pauseDownload(); };
    m_panel->onCancelDownload = [this] { m_controller->cancelDownload(); };
    const model_store::LanguageModel& model = m_controller->modelSource()->model;
    m_panel->setModelTexts(model.displayName,
                           modelNote(model, model_store::LanguageModels::all().front(), physicalMemory()));
    m_split->addWidget(m_panel);
    m_split->setStretchFactor(1, 0);
    m_panel->hide();
}

void ChatSidebar::show(bool shown) {
    if (shown == m_shown) return;
    if (shown && !m_controller) makeController();
    m_shown = shown;
    // Stored on hiding as well as showing, so the defaults hold the last state asked for.
    defaults().setBool(kShownKey, shown);
    if (!shown) {
        m_controller->sidebarDidHide();
        if (m_supervisor) m_supervisor->release();
        const QWidget* focus = QApplication::focusWidget();
        // Read before hiding, because Qt moves the focus away from a widget that gets hidden. The
        // editor gets the focus only if the panel had it, so a hide doesn't take it from some
        // other widget.
        const bool focusInside = focus && (focus == m_panel || m_panel->isAncestorOf(focus));
        m_panel->hide();
        if (!focusInside) return;
        if (focusEditor)
            focusEditor();
        else
            m_split->widget(0)->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A modelState hook replaces the controller's own look at the model store.
    if (modelState)
        m_controller->setModelState(modelState());
    else
        m_controller->refreshModelState();
    m_panel->show();
    m_panel->refresh(true);
    const int total = m_split->width();
    const int width = preferredWidth(storedWidth(), total);
    // Sizes are set after the panel is shown, since a splitter gives a hidden widget no space. For
    // a width of 1200 and a panel of 320 the editor gets 880.
    m_split->setSizes({std::max(total - width, kEditorMinimum), width});
    if (m_panel->input()->isVisible() && m_panel->input()->isEnabled())
        m_panel->input()->setFocus();
    else
        m_panel->setFocus();
}

void ChatSidebar::snapshotDidChange() {
    if (m_controller) m_controller->snapshotDidChange();
    if (m_panel) m_panel->refresh(false);
}

void ChatSidebar::projectDidOpen() {
    if (m_controller) m_controller->projectDidOpen();
}

void ChatSidebar::shutdown(std::function<void()> done) {
    if (m_controller) m_controller->shutdown();
    // With no server ever started there is nothing to wait for, and done runs at once on the
    // calling thread.
    if (!m_supervisor) return done();
    // The server stops off the main thread; the quit waits for it.
    if (m_exitStop.joinable()) return done();
    // The thread becomes the holder of the supervisor, so the sidebar can't hand it to a new
    // transport while it stops.
    auto supervisor = std::exchange(m_supervisor, nullptr);
    editor::MainQueue& main = m_main;
    m_exitStop = std::jthread([supervisor, &main, done = std::move(done)]() mutable {
        supervisor->terminateForAppExit();
        main.post(std::move(done));
    });
}

void ChatSidebar::close(std::function<void()> done) {
    if (m_controller) m_controller->shutdown();
    if (m_closeStop.joinable()) return done();
    // After a shutdown the supervisor is already gone but its thread may still be running, which
    // is why both are checked before done is called directly.
    auto supervisor = std::exchange(m_supervisor, nullptr);
    if (!supervisor && !m_exitStop.joinable()) return done();
    editor::MainQueue& main = m_main;
    // The quit's stop (when one runs) is waited for here, off the main thread: this thread takes it over.
    m_closeStop = std::jthread([supervisor, exitStop = std::move(m_exitStop), &main, done = std::move(done)]() mutable {
        if (exitStop.joinable()) exitStop.join();
        if (supervisor) supervisor->shutdown();
        main.post(std::move(done));
    });
}

}  // namespace tessary::app
