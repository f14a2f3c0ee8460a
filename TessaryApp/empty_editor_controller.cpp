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
constexpr std::array<std::string_view, 41> kEditorActions{"newProject",
                                                          "openProject",
                                                          "importMedia",
                                                          "add360VideoToLibrary",
                                                          "collectAssets",
                                                          "locateMedia",
                                                          "showProjectFolder",
                                                          "exportProject",
                                                          "undoEdit",
                                                          "redoEdit",
                                                          "addText",
                                                          "splitClip",
                                                          "tightenPauses:",
                                                          "toggleTightenSilence:",
                                                          "makeRoughReel:",
                                                          "editCaption:",
                                                          "revertCaption:",
                                                          "showTranscriptPane",
                                                          "showLibraryPane",
                                                          "zoomTimelineIn",
                                                          "zoomTimelineOut",
                                                          "zoomTimelineToFit",
                                                          "toggleCaptions",
                                                          "toggleChat:",
                                                          "clearChat:",
                                                          "clearAgentMarks:",
                                                          "togglePlayback",
                                                          "goToBeginning",
                                                          "goToEnd",
                                                          "chooseOutputFormat:",
                                                          "retryExport",
                                                          "retryPreview",
                                                          "retryTranscription",
                                                          "revealMissingSource",
                                                          "dismissStatus",
                                                          "changePane",
                                                          "zoomPreviewIn",
                                                          "zoomPreviewOut",
                                                          "restoreDeletedWords:",
                                                          "selectSentence:",
                                                          "toggleHideInCaptions:"};

}  // namespace

EmptyEditorController::EmptyEditorController() : m_root(new EditorRootView) {
    m_root->onPaneChange = [this] {
        if (onRestorableStateChange) onRestorableStateChange();
    };
}

EmptyEditorController::~EmptyEditorController() {
    if (m_root && !m_root->parent()) delete m_root.data();
}

QWidget* EmptyEditorController::view() { return m_root; }

TitleHeader* EmptyEditorController::header() { return m_root->header(); }

void EmptyEditorController::setSpeechModelBadge(StatusBadgeView* badge) { m_root->setSpeechModelBadge(badge); }

EditorRestorationState EmptyEditorController::restorationState() const {
    return EditorRestorationState{1, std::nullopt, 0, m_root->pane()};
}

void EmptyEditorController::reopenProject(const std::string& folder, const std::optional<EditorRestorationState>&) {
    const std::string title = recentProjectTitle(folder, AppDefaults::current());
    std::error_code error;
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

void EmptyEditorController::close(std::function<void()> done) {
    m_isClosing = true;
    done();
}

bool EmptyEditorController::respondsTo(std::string_view action) const {
    return std::ranges::find(kEditorActions, action) != kEditorActions.end();
}

bool EmptyEditorController::validate(const Command& command, CommandState& state) {
    const std::string_view action = command.action;
    if (action == "togglePlayback") state.title = "Play";
    if (action == "toggleChat:") state.title = "Show Chat";
    if (action == "undoEdit") state.title = "Undo";
    if (action == "redoEdit") state.title = "Redo";
    if (action == "tightenPauses:") state.title = "Tighten Pauses";
    if (action == "toggleTightenSilence:") {
        state.checked = AppDefaults::current().boolValue("TightenPausesIncludesSilence");
        state.toolTip =
            "Tighten Pauses also removes silence measured from the sound, keeping a little quiet next to speech";
    }
    if (action == "showTranscriptPane") state.checked = m_root->pane() == Pane::transcript;
    if (action == "showLibraryPane") state.checked = m_root->pane() == Pane::library;
    if (action == "chooseOutputFormat:") state.checked = false;  // no project, so no preset is the current one
    if (m_isClosing) return false;
    return action == "showTranscriptPane" || action == "showLibraryPane" || action == "changePane" ||
           action == "dismissStatus";
}

void EmptyEditorController::perform(const Command& command) {
    if (command.action == "showTranscriptPane")
        showPane(Pane::transcript);
    else if (command.action == "showLibraryPane")
        showPane(Pane::library);
    else if (command.action == "dismissStatus") {
        header()->showStatus(QString());
        header()->setAction(std::nullopt, nullptr);
    }
}

void EmptyEditorController::showPane(Pane pane) {
    if (m_root->pane() == pane) return;
    m_root->setPane(pane);
    if (onRestorableStateChange) onRestorableStateChange();
}

}  // namespace tessary::app
