#include "TessaryApp/chat/chat_sidebar.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStandardPaths>

#include "QuorvelModels/language_models.hpp"
#include "QuorvelModels/llama_server_configuration.hpp"
#include "TessaryApp/chat/chat_panel_view.hpp"
#include "TessaryApp/core/chat/llama_server_transport.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"

namespace tessary::app {

namespace {

constexpr const char* kShownKey = "ChatSidebarShown";
constexpr const char* kWidthKey = "ChatSidebarWidth";
constexpr const char* kModelFileKey = "ChatModelFile";  // the user's own GGUF model file
constexpr const char* kModelFileVariable = "TESSARY_CHAT_MODEL";
constexpr int kEditorMinimum = 680;
constexpr int kSidebarMinimum = 260;
constexpr int kSidebarMaximum = 480;
constexpr int kSidebarDefault = 320;
constexpr double kDragAlive = 0.5;  // seconds between divider events that keep one drag going
constexpr int kSlideMilliseconds = 200;

// The split reports its own resizes (window, layout) after it has laid its items out.
class SidebarSplit final : public QSplitter {
public:
    SidebarSplit() : QSplitter(Qt::Horizontal) {}
    std::function<void()> onResized;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QSplitter::resizeEvent(event);
        if (onResized) onResized();
    }
};

// The sidebar item: the panel fills it, except while sliding, when the panel keeps its final width at the left
// edge and the item clips it, so the text does not rewrap on every frame.
class SidebarHost final : public QWidget {
public:
    explicit SidebarHost(QWidget* panel) : m_panel(panel) {
        panel->setParent(this);
        setMinimumWidth(kSidebarMinimum);
        setMaximumWidth(kSidebarMaximum);
    }
    // 0: the panel fills the item again.
    void setSlideWidth(int width) {
        m_slideWidth = width;
        setMinimumWidth(width > 0 ? 0 : kSidebarMinimum);
        place();
    }
    QSize sizeHint() const override { return m_panel->sizeHint(); }
    QSize minimumSizeHint() const override { return {minimumWidth(), m_panel->minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    void place() { m_panel->setGeometry(0, 0, std::max(width(), m_slideWidth), height()); }

    QWidget* m_panel;
    int m_slideWidth = 0;
};

std::uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) : 0;
}

// The chat model for this computer's memory: the first that fits, else the last (smallest).
const model_store::LanguageModel& chatModel(std::uint64_t memory) {
    const auto& all = model_store::LanguageModels::all();
    for (const auto& model : all)
        if (model.recommendedMemoryBytes <= memory) return model;
    return all.back();
}

// The note under the setup buttons: why this model, and its licence.
std::string modelNote(const model_store::LanguageModel& model, const model_store::LanguageModel& best,
                      std::uint64_t memory) {
    std::string note;
    if (model.id != best.id)
        note = "This computer has " + std::to_string(memory >> 30) + " GB of memory, so chat uses the smaller " +
               model.displayName + ". " + best.displayName + " needs " +
               std::to_string(best.recommendedMemoryBytes >> 30) + " GB. ";
    return note + "Gemma 4 by Google, under the Apache License 2.0 (see About Tessary). " +
           "Tessary is not affiliated with Google.";
}

// The note under the offer of a file of the user's own, while the built-in model cannot be downloaded.
constexpr const char* kOwnModelNote =
    "Tessary can\u2019t download its built-in chat model yet, so chat runs a GGUF model file you have, served by "
    "llama-server on this computer; nothing leaves it. Instruction-tuned models that know tool calls follow "
    "requests best.";

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Where the server program is for this launch: TESSARY_LLAMA_SERVER, else the installed copy's, else PATH's.
model_store::LlamaServerLookup findLlamaServer() {
    return model_store::LlamaServerConfiguration::findExecutable(
        QCoreApplication::applicationDirPath().toStdString(), environment_value("PATH").value_or(""),
        environment_value(model_store::kLlamaServerVariable.data()));
}

}  // namespace

int ChatSidebar::preferredWidth(double stored, double splitWidth) {
    const double preferred =
        stored > 0 ? std::clamp(stored, double(kSidebarMinimum), double(kSidebarMaximum)) : kSidebarDefault;
    const double room = splitWidth - kEditorMinimum;
    if (room > 0) return static_cast<int>(std::max(std::min(std::floor(room), preferred), double(kSidebarMinimum)));
    return static_cast<int>(preferred);
}

ChatSidebar::ChatSidebar(QWidget* editor, editor::MainQueue& main, editor::Timers& timers, chat::ChatEditor chatEditor,
                         DefaultsStore* defaults)
    : m_main(main),
      m_timers(timers),
      m_chatEditor(std::move(chatEditor)),
      m_defaults(defaults),
      m_split(new SidebarSplit) {
    m_split->addWidget(editor);
    editor->setMinimumWidth(kEditorMinimum);
    m_split->setStretchFactor(0, 1);
    m_split->setCollapsible(0, false);
    // Only a drag of the divider moves it: the split reports nothing else through this signal.
    connect(m_split, &QSplitter::splitterMoved, this, [this] { dividerDidMove(); });
    static_cast<SidebarSplit*>(m_split.data())->onResized = [this] { splitDidResize(); };
}

ChatSidebar::~ChatSidebar() {
    if (m_controller) m_controller->setView(m_panel);  // none when the panel went first
    if (m_controller) m_controller->shutdown();
    if (m_panel) m_panel->setController(nullptr);
    m_controller.reset();
    if (m_supervisor) m_supervisor->terminateForAppExit();
    if (m_closeStop.joinable()) m_closeStop.join();
    if (m_exitStop.joinable()) m_exitStop.join();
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
    return error == std::errc() && end == text->data() + text->size() ? width : 0;
}

int ChatSidebar::preferredWidthNow() const { return preferredWidth(storedWidth(), m_split->width()); }

std::optional<std::filesystem::path> ChatSidebar::ownModelFile() const {
    // A launch may name one for itself; otherwise the one the user chose last.
    if (auto named = environment_value(kModelFileVariable))
        return model_store::absolute_standard_path(std::filesystem::path(*named));
    if (auto chosen = defaults().data(kModelFileKey); chosen && !chosen->empty()) return std::filesystem::path(*chosen);
    return std::nullopt;
}

chat::ChatModelSource ChatSidebar::defaultModelSource() const {
    return chat::ChatModelSource{.store = speech::SpeechModelStore::current(),
                                 .model = chatModel(physicalMemory()),
                                 .installerConfiguration = std::nullopt,
                                 .appIdentifier = std::string(speech::SpeechModelStore::appIdentifier),
                                 .usedManifests = speech::SpeechModelStore::usedManifests(),
                                 .verifiedEntryPaths = nullptr,
                                 .ownModel = ownModelFile(),
                                 .findServer = findLlamaServer};
}

void ChatSidebar::chooseModelFile() {
    if (!m_shown) show(true);  // what comes of the choice shows in the sidebar
    if (!m_controller) return;
    std::optional<std::filesystem::path> file;
    if (askForModelFile) {
        file = askForModelFile();
    } else {
        // It opens where the last model was, else in Downloads, where a model file usually arrives.
        const chat::ChatModelSource* source = m_controller->modelInstall().modelSource();
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (source && source->ownModel) folder = qt(source->ownModel->parent_path().string());
        const QString chosen = QFileDialog::getOpenFileName(m_panel, "Choose a Chat Model File", folder,
                                                            "GGUF chat models (*.gguf);;All files (*)");
        if (!chosen.isEmpty()) file = std::filesystem::path(chosen.toStdString());
    }
    if (!file) return;
    if (auto refused = m_controller->modelInstall().chooseModelFile(*file)) {
        // Not ready, the setup says why; ready, the chat goes on with its model, and a message says why.
        if (m_controller->modelState().isReady()) {
            if (tellRefusal)
                tellRefusal(*refused);
            else
                QMessageBox::warning(m_panel, "Choose a Chat Model File", qt(*refused));
        }
        return;
    }
    defaults().setData(kModelFileKey, file->string());
}

void ChatSidebar::makeController() {
    m_panel = new ChatPanelView;
    m_panel->setMinimumWidth(kSidebarMinimum);
    m_panel->setMaximumWidth(kSidebarMaximum);
    m_panel->hasProject = [this] { return m_chatEditor.snapshot && m_chatEditor.snapshot() != nullptr; };
    chat::ChatController::TransportFactory transport = makeTransport;
    if (!transport) {
        transport = [this](const std::filesystem::path& weights)
            -> tessary::chat::ChatResult<std::unique_ptr<tessary::chat::ChatTransport>> {
            using tessary::chat::ChatError;
            const chat::ChatModelSource* source = m_controller ? m_controller->modelInstall().modelSource() : nullptr;
            if (!source || !source->store) return std::unexpected(ChatError::of(ChatError::Case::noModelStore));
            const model_store::ModelStore* store = &*source->store;
            const model_store::LlamaServerLookup server = findLlamaServer();
            if (!server.executable) return std::unexpected(ChatError::serverMissing(server.missingSentence));
            if (!m_supervisor)
                m_supervisor =
                    std::make_shared<model_store::LlamaServerSupervisor>(model_store::LlamaServerConfiguration(
                        *server.executable,
                        model_store::LlamaServerConfiguration::stateDirectoryForStore(store->root())));
            return std::make_unique<tessary::chat::LlamaServerTransport>(m_supervisor, weights);
        };
    }
    m_controller = std::make_unique<chat::ChatController>(m_main, m_timers, m_chatEditor, std::move(transport));
    m_controller->log = [](const std::string& line) { qInfo("chat: %s", line.c_str()); };
    m_controller->modelInstall().setModelSource(modelSource ? modelSource() : defaultModelSource());
    m_panel->setController(m_controller.get());
    m_controller->setView(m_panel);
    // The window may take the panel down first: the controller then shows nothing.
    connect(m_panel, &QObject::destroyed, this, [this] {
        if (m_controller) m_controller->setView(nullptr);
    });
    m_panel->onDownload = [this] { m_controller->modelInstall().startDownload(); };
    m_panel->onPause = [this] { m_controller->modelInstall().pauseDownload(); };
    m_panel->onCancelDownload = [this] { m_controller->modelInstall().cancelDownload(); };
    static_cast<ChatModelSetupView*>(m_panel->setupSection())->onChooseModelFile = [this] { chooseModelFile(); };
    const model_store::LanguageModel& model = m_controller->modelInstall().modelSource()->model;
    if (model.isDownloadable())
        m_panel->setModelTexts(model.displayName,
                               modelNote(model, model_store::LanguageModels::all().front(), physicalMemory()));
    else
        m_panel->setModelTexts("Your own chat model", kOwnModelNote);
    auto* host = new SidebarHost(m_panel);
    m_host = host;
    host->hide();
    m_split->addWidget(host);
    m_split->setStretchFactor(1, 0);
    m_split->setCollapsible(1, true);  // a drag may close it; the window's resizes squeeze the editor first
    m_split->handle(1)->installEventFilter(this);
    m_animation = new QVariantAnimation(m_split);
    m_animation->setDuration(kSlideMilliseconds);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_split->setSizes({m_split->width(), value.toInt()});
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] { finishAnimation(); });
}

void ChatSidebar::show(bool shown, bool animated, std::function<void()> done) {
    if (shown == m_shown) {
        if (done) done();
        return;
    }
    if (shown && !m_controller) makeController();
    if (!shown) {
        m_shown = false;
        hideChat();
    } else if (modelState) {
        m_controller->modelInstall().setModelState(modelState());
    } else {
        m_controller->refreshModelState();
    }
    setChatShown(shown, animated, std::move(done));
    if (!shown) return;
    m_panel->refresh(true);
    if (m_panel->input()->isVisible() && m_panel->input()->isEnabled())
        m_panel->input()->setFocus();
    else
        m_panel->setFocus();
}

void ChatSidebar::hideChat() {
    m_controller->sidebarDidHide();
    if (m_supervisor) m_supervisor->release();
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || !m_host || !m_host->isAncestorOf(focus)) return;
    if (focusEditor)
        focusEditor();
    else
        m_split->widget(0)->setFocus(Qt::OtherFocusReason);
}

void ChatSidebar::setChatShown(bool shown, bool animated, std::function<void()> done) {
    if (m_animationEnd) {
        // A new request while sliding: the slide ends at once, then this one starts from there.
        m_animation->stop();
        finishAnimation();
    }
    m_shown = shown;
    if (m_collapsed != shown) {
        if (done) done();
        return;
    }
    defaults().setBool(kShownKey, shown);
    const int width = preferredWidthNow();
    auto* host = static_cast<SidebarHost*>(m_host.data());
    m_collapsed = !shown;
    if (animated && m_split->window()->isVisible()) {
        m_animating = true;
        const int from = shown ? 1 : host->width();
        host->setSlideWidth(shown ? width : host->width());
        if (shown) {
            host->show();
            m_split->setSizes({m_split->width(), from});
        }
        m_animationEnd = [this, host, shown, width, done = std::move(done)] {
            host->setSlideWidth(0);
            if (!shown) host->hide();
            if (shown && !m_collapsed) setChatWidth(width);
            m_animating = false;
            if (done) done();
        };
        m_animation->setStartValue(from);
        m_animation->setEndValue(shown ? width : 1);
        m_animation->start();
        return;
    }
    host->setVisible(shown);
    if (shown) setChatWidth(width);
    if (done) done();
}

void ChatSidebar::finishAnimation() {
    if (auto end = std::exchange(m_animationEnd, nullptr)) end();
}

void ChatSidebar::setChatWidth(int width) {
    if (!m_host || m_split->count() < 2) return;
    // The editor stretches and the sidebar does not, so the sidebar gets exactly this width where it fits.
    m_split->setSizes({std::max(m_split->width() - width, kEditorMinimum), width});
}

bool ChatSidebar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        m_dividerEventTime = static_cast<QMouseEvent*>(event)->timestamp() / 1000.0;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        m_dividerEventTime = static_cast<QMouseEvent*>(event)->timestamp() / 1000.0;
        if (m_drag) {
            m_drag->lastTime = *m_dividerEventTime;
            m_drag->ended = true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ChatSidebar::dividerDidMove() {
    if (!m_host || m_animating || m_restoringWidth) return;
    const bool collapsed = m_split->sizes().value(1) == 0;
    if (collapsed && m_shown) {
        // Dragged closed: the sidebar goes as if hidden, without being asked to collapse again.
        m_collapsed = true;
        chatVisibilityDidChange(false, m_dividerEventTime);
        m_host->hide();
        return;
    }
    if (collapsed) return;
    const double time = m_dividerEventTime.value_or(0);
    const double stored = storedWidth();
    double start = stored > 0 ? std::clamp(stored, double(kSidebarMinimum), double(kSidebarMaximum)) : kSidebarDefault;
    if (m_drag && !m_drag->ended && time - m_drag->lastTime < kDragAlive) start = m_drag->startWidth;
    m_drag = Drag{.startWidth = start, .lastTime = time, .ended = false};
    const double width = std::round(m_host->width());
    if (width >= kSidebarMinimum && width <= kSidebarMaximum && std::abs(width - stored) >= 1)
        defaults().setData(kWidthKey, std::to_string(static_cast<int>(width)));
}

void ChatSidebar::splitDidResize() {
    if (!m_host || m_animating || m_restoringWidth || m_collapsed) return;
    // The window squeezed the sidebar once it had squeezed the editor to its minimum; as it grows again, the
    // sidebar gets its width back first.
    const int width = preferredWidthNow();
    if (m_host->width() >= width - 0.5) return;
    m_restoringWidth = true;
    setChatWidth(width);
    m_restoringWidth = false;
}

void ChatSidebar::chatVisibilityDidChange(bool shown, std::optional<double> eventTime) {
    m_shown = shown;
    // Closing by a drag leaves the width from before the drag, not the narrowing it went through.
    if (!shown && m_drag && !m_drag->ended && eventTime && *eventTime - m_drag->lastTime < kDragAlive)
        defaults().setData(kWidthKey, std::to_string(static_cast<int>(m_drag->startWidth)));
    m_drag.reset();
    defaults().setBool(kShownKey, shown);
    if (!shown) hideChat();
    if (onShownChange) onShownChange(shown);
}

void ChatSidebar::snapshotDidChange() {
    if (m_controller) m_controller->snapshotDidChange();
    if (m_panel) m_panel->refresh(false);
    // A request waiting in the field goes out on the edited project: what planning needs of it is made now, as
    // while typing, so Return right after an edit does not wait for it.
    if (m_controller && m_panel && m_panel->isVisible() && !m_panel->input()->toPlainText().trimmed().isEmpty())
        m_controller->requestWillBeSent();
}

void ChatSidebar::projectDidOpen() {
    if (m_controller) m_controller->projectDidOpen();
}

void ChatSidebar::shutdown(std::function<void()> done) {
    if (m_controller) m_controller->shutdown();
    if (!m_supervisor) return done();
    // The server stops off the main thread; the quit waits for it.
    if (m_exitStop.joinable()) return done();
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
