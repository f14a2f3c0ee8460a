#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/kit/models/command_router.hpp"
#include "TessaryApp/kit/models/defaults_store.hpp"
#include "TessaryApp/kit/models/editor_restoration.hpp"
#include "TessaryApp/kit/models/quit_flow.hpp"

class QWidget;

namespace tessary::agent {
class ServerSlot;
}

namespace tessary::app {

class TitleHeader;
class StatusBadgeView;

// What the application shell asks of the editor window: the composition root that owns the project open in
// the one editor window. The window is also the command responder behind the editor's menu items, toolbar
// items and failure-notice recoveries (actions such as `Action::undoEdit`, `Action::exportProject`,
// `Action::chooseOutputFormat`, `Action::dismissStatus`); it validates them the way menu validation does, updating
// titles and check marks.
class EditorWindowInterface : public CommandResponder {
public:
    // The root view: the window's content below the toolbar.
    [[nodiscard]] virtual QWidget* view() = 0;
    // The window's title header (project title and status line), shown as the toolbar's first item.
    [[nodiscard]] virtual TitleHeader* header() = 0;
    // Places a status badge of another controller (the speech model's) in the root view, or removes it (null).
    virtual void setSpeechModelBadge(StatusBadgeView* badge) = 0;
    // The accurate speech model became ready: the open project's transcripts made by the basic engine are
    // replaced where nobody edited them.
    virtual void upgradeFallbackTranscripts() = 0;

    // Version 1, the open project's folder (absent with none), the playhead in seconds and the shown left pane.
    [[nodiscard]] virtual EditorRestorationState restorationState() const = 0;
    // Opens the project unless it is already open, then applies `state` when it names the same folder. Reports a
    // missing or already-open project in the title header itself; never fails to the caller.
    virtual void reopenProject(const std::string& folder, const std::optional<EditorRestorationState>& state) = 0;
    // Opens the projects and imports the media handed in from outside.
    virtual void receive(const editor::IncomingMedia& incoming) = 0;

    // Busy states the menus and the quit flow read.
    [[nodiscard]] virtual bool isStarting() const = 0;
    [[nodiscard]] virtual bool isClosing() const = 0;
    [[nodiscard]] virtual bool isChoosingMedia() const = 0;
    [[nodiscard]] virtual bool isWritingExport() const = 0;
    [[nodiscard]] virtual bool hasExportTask() const = 0;
    // The task applying queued edits, replaced as new batches run; none when idle.
    [[nodiscard]] virtual std::shared_ptr<editor::Completion> editTask() const = 0;
    // The open project's title; none when no project is shown.
    [[nodiscard]] virtual std::optional<std::string> projectTitle() const = 0;

    // Ends text editing before a quit; when something cannot be committed it is discarded if `force`, else false.
    [[nodiscard]] virtual bool finishTextEditing(bool force) = 0;
    // Shows or hides the chat sidebar (nothing when the state already matches or the editor is closing).
    virtual void showChat(bool shown, bool animated) = 0;
    // Shuts the chat controller down and calls `done` once its language-model server is released (at once without
    // chat).
    virtual void shutdownChat(std::function<void()> done) = 0;
    // Shows the transcript pane and forwards a find action (its tag) to the transcript.
    virtual void performTextFinderAction(int tag) = 0;
    // Imports the clipboard's video or photo at the playhead, or tells why it cannot.
    virtual void paste() = 0;
    // Cancels the editor's work, waits for queued edits and releases the project; calls `done` when finished.
    virtual void close(std::function<void()> done) = 0;

    // The store for recent projects when the editor has its own; none means the application's settings.
    [[nodiscard]] virtual DefaultsStore* recentProjectsDefaults() const = 0;
    // Keeps `slot` holding the agent server of the open project, for the application's own agent socket; an
    // editor without projects of its own leaves it empty.
    virtual void publishAgentServers(std::shared_ptr<agent::ServerSlot> slot) { (void)slot; }

    // Set by the application: called when the playhead, the left pane or the open project changes.
    std::function<void()> onRestorableStateChange;
    // Set by the application: called after an export finishes, fails or is cancelled.
    std::function<void()> onExportEnded;
    // Set by the application: called when the chat sidebar shows or hides (by command or by a drag).
    std::function<void()> onChatShownChange;
};

}  // namespace tessary::app
