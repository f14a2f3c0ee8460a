/*
 * Converts actions to their names and back through a single constexpr table whose row positions
 * equal the enumerator values. Going from action to name is a direct index, while going from name
 * to action scans the rows, and the stream operator relies on the former. A compile-time check
 * guards the row order that the index depends on.
 */
#include "TessaryApp/kit/models/command_action.hpp"

#include <array>
#include <cstddef>
#include <ostream>
#include <utility>

namespace tessary::app {

namespace {

// The one table of action names, in enumerator order.
constexpr std::array<std::pair<Action, std::string_view>, 58> kActionNames{{
    {Action::showAbout, "showAbout"},
    {Action::checkForUpdates, "checkForUpdates"},
    {Action::hide, "hide"},
    {Action::quit, "quit"},
    {Action::closeWindow, "closeWindow"},
    {Action::openRecent, "openRecent"},
    {Action::clearRecent, "clearRecent"},
    {Action::showAgentSetup, "showAgentSetup"},
    {Action::minimize, "minimize"},
    {Action::zoomWindow, "zoomWindow"},
    {Action::toggleFullScreen, "toggleFullScreen"},
    {Action::cut, "cut"},
    {Action::copy, "copy"},
    {Action::paste, "paste"},
    {Action::selectAll, "selectAll"},
    {Action::performTextFinderAction, "performTextFinderAction"},
    {Action::newProject, "newProject"},
    {Action::openProject, "openProject"},
    {Action::importMedia, "importMedia"},
    {Action::add360VideoToLibrary, "add360VideoToLibrary"},
    {Action::collectAssets, "collectAssets"},
    {Action::locateMedia, "locateMedia"},
    {Action::showProjectFolder, "showProjectFolder"},
    {Action::exportProject, "exportProject"},
    {Action::undoEdit, "undoEdit"},
    {Action::redoEdit, "redoEdit"},
    {Action::addText, "addText"},
    {Action::splitClip, "splitClip"},
    {Action::tightenPauses, "tightenPauses"},
    {Action::toggleTightenSilence, "toggleTightenSilence"},
    {Action::makeRoughReel, "makeRoughReel"},
    {Action::editCaption, "editCaption"},
    {Action::revertCaption, "revertCaption"},
    {Action::restoreDeletedWords, "restoreDeletedWords"},
    {Action::toggleHideInCaptions, "toggleHideInCaptions"},
    {Action::selectSentence, "selectSentence"},
    {Action::showTranscriptPane, "showTranscriptPane"},
    {Action::showLibraryPane, "showLibraryPane"},
    {Action::changePane, "changePane"},
    {Action::zoomTimelineIn, "zoomTimelineIn"},
    {Action::zoomTimelineOut, "zoomTimelineOut"},
    {Action::zoomTimelineToFit, "zoomTimelineToFit"},
    {Action::zoomPreviewIn, "zoomPreviewIn"},
    {Action::zoomPreviewOut, "zoomPreviewOut"},
    {Action::toggleCaptions, "toggleCaptions"},
    {Action::toggleChat, "toggleChat"},
    {Action::clearChat, "clearChat"},
    {Action::chooseChatModel, "chooseChatModel"},
    {Action::clearAgentMarks, "clearAgentMarks"},
    {Action::togglePlayback, "togglePlayback"},
    {Action::goToBeginning, "goToBeginning"},
    {Action::goToEnd, "goToEnd"},
    {Action::chooseOutputFormat, "chooseOutputFormat"},
    {Action::retryExport, "retryExport"},
    {Action::retryPreview, "retryPreview"},
    {Action::retryTranscription, "retryTranscription"},
    {Action::revealMissingSource, "revealMissingSource"},
    {Action::dismissStatus, "dismissStatus"},
}};

// Checks that row i holds the enumerator with value i. If the rows of cut (11) and copy (12) were
// swapped, the loop would stop at i = 11 on finding 12. A row left out is caught as well, since
// the rows after it shift and the unfilled last row holds value 0.
constexpr bool in_enumerator_order() {
    for (std::size_t i = 0; i < kActionNames.size(); ++i)
        if (static_cast<std::size_t>(kActionNames[i].first) != i) return false;
    // Compares the table length with the last enumerator: dismissStatus is 57, and 57 + 1 matches
    // the 58 rows. This takes dismissStatus to be the last one, so a new action belongs before it,
    // with its row at the same position and the array size raised.
    return static_cast<std::size_t>(Action::dismissStatus) + 1 == kActionNames.size();
}
static_assert(in_enumerator_order(), "every action has one row, in enumerator order");

}  // namespace

// Indexes without a bounds check, so the value must be a declared enumerator; one cast from an
// arbitrary integer could read past the table.
std::string_view action_name(Action action) noexcept { return kActionNames[static_cast<std::size_t>(action)].second; }

// The scan is linear and case-sensitive, so "Paste" finds nothing. The names are distinct, which
// makes the first match the only one.
std::optional<Action> action_named(std::string_view name) noexcept {
    for (const auto& [action, spelled] : kActionNames)
        if (spelled == name) return action;
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, Action action) { return out << action_name(action); }

}  // namespace tessary::app
