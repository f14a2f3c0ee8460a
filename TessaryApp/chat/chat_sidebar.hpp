#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <QObject>
#include <QPointer>
#include <QSplitter>
#include <QVariantAnimation>

#include "QuorvelModels/llama_server_supervisor.hpp"
#include "TessaryApp/chat/chat_panel_view.hpp"
#include "TessaryApp/chat/models/chat_controller.hpp"

class QWidget;

namespace tessary::app {

class DefaultsStore;

// The editor window's content: the editor on the left and the collapsible chat sidebar on the right, with the
// chat controller and its panel made the first time the sidebar shows. Remembers the sidebar's visibility and
// width. Main thread only.
class ChatSidebar final : public QObject {
    Q_OBJECT
public:
    // `editor` is the editor's view, reparented into the split; `defaults` (none: the application's) keeps
    // "ChatSidebarShown" and "ChatSidebarWidth". The split goes with the sidebar unless a window holds it.
    ChatSidebar(QWidget* editor, editor::MainQueue& main, editor::Timers& timers, chat::ChatEditor chatEditor,
                DefaultsStore* defaults = nullptr);
    ~ChatSidebar() override;

    // The split that holds the editor and the sidebar.
    [[nodiscard]] QWidget* widget() const;
    [[nodiscard]] bool isShown() const { return m_shown; }
    // Shows or hides the sidebar, sliding it when `animated` and the window is visible; hiding stops the running
    // turn and gives the keyboard back to the editor. `done` runs once the sidebar has its new state.
    void show(bool shown, bool animated = false, std::function<void()> done = {});
    // True while the sidebar slides in or out.
    [[nodiscard]] bool isAnimating() const { return m_animating; }
    [[nodiscard]] chat::ChatController* controller() const { return m_controller.get(); }
    [[nodiscard]] ChatPanelView* panel() const { return m_panel; }

    void snapshotDidChange();
    void projectDidOpen();
    [[nodiscard]] bool canClear() const { return m_controller && m_controller->canClear(); }
    void clear() {
        if (m_controller) m_controller->clear();
    }
    // Ends the chat's work and stops the model server it started off the main thread; `done` runs on the main
    // thread afterwards.
    void shutdown(std::function<void()> done);
    // The window closes: ends the chat's work, waits for the quit's stop of the server when one runs, then shuts
    // the model server down, off the main thread; `done` runs on the main thread afterwards.
    void close(std::function<void()> done);

    // The sidebar's width for a split of `splitWidth` points: the stored width (320 when none is stored) within
    // 260 to 480, and no wider than what the editor's 680 points leave (but at least 260).
    [[nodiscard]] static int preferredWidth(double stored, double splitWidth);

    // Where the chat model comes from; set before the sidebar first shows (tests choose a stand-in model, a
    // store and a model of their own, or a fixed model state).
    chat::ChatController::TransportFactory makeTransport;
    std::function<chat::ChatModelSource()> modelSource;
    std::function<chat::ModelState()> modelState;
    // Asks which GGUF file to use as the chat model (none: cancelled); by default the file dialog. Tests answer
    // without a dialog.
    std::function<std::optional<std::filesystem::path>()> askForModelFile;
    // "Choose a Model File…" and View > Choose Chat Model File…: shows the sidebar, asks for a file and, when
    // the chat takes it, remembers it in the defaults ("ChatModelFile"). A refused file is not remembered: the
    // setup says why, or `tellRefusal` does while the chat is ready with its model.
    void chooseModelFile();
    // Tells the reason a file was refused while the chat is ready; by default a message box. Tests read it.
    std::function<void(const std::string&)> tellRefusal;
    // Gives the keyboard to the editor's current pane when the sidebar hides with the focus inside it.
    std::function<void()> focusEditor;
    // The user closed the sidebar by dragging its divider (the chat has already stopped).
    std::function<void(bool shown)> onShownChange;

protected:
    // Reads the time of each mouse event on the divider: the drag rule keys on it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The divider drag in progress: the width it started from, when its last event came (seconds, event
    // time) and whether that event let the mouse go.
    struct Drag {
        double startWidth = 0;
        double lastTime = 0;
        bool ended = false;
    };

    void makeController();
    void hideChat();
    void setChatShown(bool shown, bool animated, std::function<void()> done);
    void finishAnimation();
    void setChatWidth(int width);
    void dividerDidMove();
    void splitDidResize();
    void chatVisibilityDidChange(bool shown, std::optional<double> eventTime);
    [[nodiscard]] int preferredWidthNow() const;
    [[nodiscard]] double storedWidth() const;
    [[nodiscard]] DefaultsStore& defaults() const;
    // TESSARY_CHAT_MODEL of the launch, else the remembered choice; none when neither names a file.
    [[nodiscard]] std::optional<std::filesystem::path> ownModelFile() const;
    [[nodiscard]] chat::ChatModelSource defaultModelSource() const;

    editor::MainQueue& m_main;
    editor::Timers& m_timers;
    chat::ChatEditor m_chatEditor;
    DefaultsStore* m_defaults;
    QPointer<QSplitter> m_split;  // the window that holds it may take it down first
    QPointer<ChatPanelView> m_panel;
    QPointer<QWidget> m_host;  // holds the panel in the split: collapsed when hidden, clips it while sliding
    QPointer<QVariantAnimation> m_animation;
    std::function<void()> m_animationEnd;  // the running slide's completion
    std::unique_ptr<chat::ChatController> m_controller;
    std::shared_ptr<model_store::LlamaServerSupervisor> m_supervisor;
    bool m_shown = false;
    bool m_collapsed = true;
    bool m_animating = false;
    bool m_restoringWidth = false;
    std::optional<Drag> m_drag;
    std::optional<double> m_dividerEventTime;  // of the last mouse event on the divider, seconds
    std::jthread m_exitStop;                   // stops the model server at shutdown, away from the main thread
    std::jthread m_closeStop;  // the window's close: waits for the stop above, then shuts the server down
};

}  // namespace tessary::app
