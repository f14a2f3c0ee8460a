#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

namespace tessary::app {

// Every action a menu item, toolbar item, shortcut or failure-notice recovery can ask for. Responders switch on
// these; the one name table in command_action.cpp gives each its name for logs and test output.
enum class Action {
    // The application.
    showAbout,
    checkForUpdates,
    hide,
    quit,
    closeWindow,
    openRecent,
    clearRecent,
    showAgentSetup,
    // The window.
    minimize,
    zoomWindow,
    toggleFullScreen,
    // Text fields and the transcript.
    cut,
    copy,
    paste,
    selectAll,
    performTextFinderAction,
    // The editor.
    newProject,
    openProject,
    importMedia,
    add360VideoToLibrary,
    collectAssets,
    locateMedia,
    showProjectFolder,
    exportProject,
    undoEdit,
    redoEdit,
    addText,
    splitClip,
    tightenPauses,
    toggleTightenSilence,
    makeRoughReel,
    editCaption,
    revertCaption,
    restoreDeletedWords,
    toggleHideInCaptions,
    selectSentence,
    showTranscriptPane,
    showLibraryPane,
    changePane,
    zoomTimelineIn,
    zoomTimelineOut,
    zoomTimelineToFit,
    zoomPreviewIn,
    zoomPreviewOut,
    toggleCaptions,
    toggleChat,
    clearChat,
    chooseChatModel,
    clearAgentMarks,
    togglePlayback,
    goToBeginning,
    goToEnd,
    chooseOutputFormat,
    retryExport,
    retryPreview,
    retryTranscription,
    revealMissingSource,
    dismissStatus,
};

// The action's name, spelled as its enumerator ("undoEdit").
[[nodiscard]] std::string_view action_name(Action action) noexcept;
// The action with that name, compared exactly; nothing for any other text.
[[nodiscard]] std::optional<Action> action_named(std::string_view name) noexcept;
// Writes the action's name (readable test failures and log lines).
std::ostream& operator<<(std::ostream& out, Action action);

}  // namespace tessary::app
