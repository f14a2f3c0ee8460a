/*
 * Drives a bare editor window: it switches panes, clears the status and shows a message when a
 * folder to be reopened holds no project.json. A command goes through three steps: respondsTo
 * claims it from a fixed table, validate fills in its title, check mark or tool tip and decides
 * whether it is enabled, and perform carries out the few that have an effect here. The pane held
 * by the root view is the one part of the restoration state that varies, so changes of pane are
 * reported through onRestorableStateChange. Once close has been called, validate refuses every
 * command.
 */
#include "TessaryApp/empty_editor_controller.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "TessaryApp/app_settings.hpp"
#include "TessaryApp/core/recent_projects.hpp"
#include "TessaryApp/editor_root_view.hpp"
#include "TessaryApp/title_header.hpp"

namespace tessary::app {

namespace {

using Pane = EditorRestorationState::Pane;

// The editor's actions this controller answers. Everything that needs an open project (or the project store,
// which does not exist yet) is answered as disabled.
constexpr std::array<Action, 41> kEditorActions{Action::newProject,
                                                Action::openProject,
                                                Action::importMedia,
                                                Action::add360VideoToLibrary,
                                                Action::collectAssets,
                                                Action::locateMedia,
                                                Action::showProjectFolder,
                                                Action::exportProject,
                                                Action::undoEdit,
                                                Action::redoEdit,
                                                Action::addText,
                                                Action::splitClip,
                                                Action::tightenPauses,
                                                Action::toggleTightenSilence,
                                                Action::makeRoughReel,
                                                Action::editCaption,
                                                Action::revertCaption,
                                                Action::showTranscriptPane,
                                                Action::showLibraryPane,
                                                Action::zoomTimelineIn,
                                                Action::zoomTimelineOut,
                                                Action::zoomTimelineToFit,
                                                Action::toggleCaptions,
                                                Action::toggleChat,
                                                Action::clearChat,
                                                Action::clearAgentMarks,
                                                Action::togglePlayback,
                                                Action::goToBeginning,
                                                Action::goToEnd,
                                                Action::chooseOutputFormat,
                                                Action::retryExport,
                                                Action::retryPreview,
                                                Action::retryTranscription,
                                                Action::revealMissingSource,
                                                Action::dismissStatus,
                                                Action::changePane,
                                                Action::zoomPreviewIn,
                                                Action::zoomPreviewOut,
                                                Action::restoreDeletedWords,
                                                Action::selectSentence,
                                                Action::toggleHideInCaptions};

}  // namespace

// The root view is created without a parent, to be handed to a window later.
// onRestorableStateChange is looked up when the pane changes, not here, so the owner may set it
// after construction.
EmptyEditorController::EmptyEditorController() : m_root(new EditorRootView) {
    m_root->onPaneChange = [this] {
        if (onRestorableStateChange) onRestorableStateChange();
    };
}

// Deletes the view only if no window took it. With a parent, the parent deletes it, and a second
// delete here would free it twice. If the window has already gone, the QPointer reads null and
// nothing is done.
EmptyEditorController::~EmptyEditorController() {
    if (m_root && !m_root->parent()) delete m_root.data();
}

QWidget* EmptyEditorController::view() { return m_root; }

TitleHeader* EmptyEditorController::header() { return m_root->header(); }

void EmptyEditorController::setSpeechModelBadge(StatusBadgeView* badge) { m_root->setSpeechModelBadge(badge); }

// With no project open, the pane is the only member that varies; the others are constants.
EditorRestorationState EmptyEditorController::restorationState() const {
    return EditorRestorationState{1, std::nullopt, 0, m_root->pane()};
}

// Looks for project.json inside the folder, so a folder that exists without that file is also
// reported as not found. The saved state passed in is not used.
void EmptyEditorController::reopenProject(const std::string& folder, const std::optional<EditorRestorationState>&) {
    const std::string title = recentProjectTitle(folder, AppDefaults::current());
    std::error_code error;
    // The overload taking an error code does not throw. A failure to look, such as a folder that
    // may not be read, comes back as false and is reported like a missing file.
    if (!std::filesystem::exists(std::filesystem::path(folder) / "project.json", error)) {
        header()->showStatus(QString::fromStdString("“" + title + "” couldn’t be found, so it wasn’t reopened"), false,
                             10.0);
        return;
    }
    // FIXME: opening needs the project store; until it exists an existing project stays closed and the editor empty.
}

void EmptyEditorController::receive(const IncomingMedia&) {
    // FIXME: opening projects and importing media need the project store and the import coordinator.
}

// The flag is set before done is called, so whatever done triggers already sees a closing editor.
// done runs before this returns and must hold a function.
void EmptyEditorController::close(std::function<void()> done) {
    m_isClosing = true;
    done();
}

// Claims a command without saying that it is enabled. For exportProject this answers true and
// validate answers false, so the command belongs to the editor but is disabled.
bool EmptyEditorController::respondsTo(Action action) const {
    return std::ranges::find(kEditorActions, action) != kEditorActions.end();
}

// Titles, check marks and the tool tip are filled in before the answer is decided, so a disabled
// command still carries its proper wording, even while the editor is closing.
bool EmptyEditorController::validate(const Command& command, CommandState& state) {
    const Action action = command.action;
    if (action == Action::togglePlayback) state.title = "Play";
    if (action == Action::toggleChat) state.title = "Show Chat";
    if (action == Action::undoEdit) state.title = "Undo";
    if (action == Action::redoEdit) state.title = "Redo";
    if (action == Action::tightenPauses) state.title = "Tighten Pauses";
    if (action == Action::toggleTightenSilence) {
        // Read from the stored defaults on each call, so the check mark follows a setting changed
        // elsewhere.
        state.checked = AppDefaults::current().boolValue("TightenPausesIncludesSilence");
        state.toolTip =
            "Tighten Pauses also removes silence measured from the sound, keeping a little quiet next to speech";
    }
    // The check marks are taken from the view itself; no second copy of the current pane is kept
    // that could fall out of step.
    if (action == Action::showTranscriptPane) state.checked = m_root->pane() == Pane::transcript;
    if (action == Action::showLibraryPane) state.checked = m_root->pane() == Pane::library;
    if (action == Action::chooseOutputFormat) state.checked = false;  // no project, so no preset is the current one
    if (m_isClosing) return false;
    return action == Action::showTranscriptPane || action == Action::showLibraryPane || action == Action::changePane ||
           action == Action::dismissStatus;
}

// Does not ask validate first: a caller that skips validation can still switch panes while the
// editor is closing. A command without a branch here is ignored.
void EmptyEditorController::perform(const Command& command) {
    if (command.action == Action::showTranscriptPane)
        showPane(Pane::transcript);
    else if (command.action == Action::showLibraryPane)
        showPane(Pane::library);
    else if (command.action == Action::dismissStatus) {
        // The text and the action are separate parts of the header, so both are cleared; otherwise
        // an action could stay behind without its message.
        header()->showStatus(QString());
        header()->setAction(std::nullopt, nullptr);
    }
}

// Choosing the pane already shown returns before the notification, so repeating a command does not
// report a change of state.
void EmptyEditorController::showPane(Pane pane) {
    if (m_root->pane() == pane) return;
    m_root->setPane(pane);
    if (onRestorableStateChange) onRestorableStateChange();
}

}  // namespace tessary::app
