// The window's menu commands and the header's action button.
#include "TessaryApp/window/menus_controller.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/file_panels.hpp"
#include "TessaryApp/kit/models/agent_change_marks.hpp"
#include "TessaryApp/kit/models/asset_collection_rule.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/status_line_controller.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"
#include "TessaryApp/window/editor_root_view.hpp"
#include "TessaryApp/window/edits_controller.hpp"
#include "TessaryApp/window/export_controller.hpp"
#include "TessaryApp/window/library_controller.hpp"
#include "TessaryApp/window/sources_controller.hpp"
#include "project-model/edit_command.hpp"

namespace tessary::app {

namespace {

// The title of the header's button for a failure's way out.
const char* recovery_title(FailureNotice::Recovery recovery) {
    // The cases cover recoveries by name without a default, so a compiler with switch warnings on
    // can point out an enumerator added later. Only the label is chosen here; what the button does
    // comes separately from recovery_action, and the two must agree for each recovery.
    switch (recovery) {
    case FailureNotice::Recovery::retryExport:
    case FailureNotice::Recovery::retryPreview: return "Try Again";
    case FailureNotice::Recovery::retryTranscription: return "Retry";
    case FailureNotice::Recovery::locate: return "Locate…";
    case FailureNotice::Recovery::revealSource: return "Show in File Manager";
    case FailureNotice::Recovery::importMedia: return "Choose Another File…";
    case FailureNotice::Recovery::chooseExportDestination: return "Save Elsewhere…";
    case FailureNotice::Recovery::openProject: return "Open Another…";
    case FailureNotice::Recovery::newProject: return "Choose Another Name…";
    case FailureNotice::Recovery::dismiss: return "OK";
    }
    // Reached only by a value that matches none of the cases; the function still has to return a
    // string there.
    return "OK";
}

}  // namespace

MenusController::MenusController(editor::ProjectSession& session, EditorRootView& root, TimelineView& timeline,
                                 PreviewPlayback& playback, AgentChangeMarks& agentMarks, Panes panes, Host host,
                                 QObject* parent)
    : QObject(parent),
      m_session(session),
      m_root(root),
      m_timeline(timeline),
      m_playback(playback),
      m_agentMarks(agentMarks),
      m_panes(panes),
      m_host(std::move(host)) {}

MenusController::~MenusController() = default;

// Answers whether an action belongs to this window at all, not whether it is enabled now, which is
// for validate. Being listed does not mean having a case in this class: undoEdit, splitClip,
// makeRoughReel and others have none, and take effect only if the edits or library controller
// accepts them. A new action needs an entry here as well as its handling in validate and perform.
bool MenusController::respondsTo(Action action) {
    switch (action) {
    case Action::newProject:
    case Action::openProject:
    case Action::showProjectFolder:
    case Action::undoEdit:
    case Action::redoEdit:
    case Action::dismissStatus:
    case Action::showTranscriptPane:
    case Action::showLibraryPane:
    case Action::changePane:
    case Action::togglePlayback:
    case Action::goToBeginning:
    case Action::goToEnd:
    case Action::toggleCaptions:
    case Action::chooseOutputFormat:
    case Action::toggleTightenSilence:
    case Action::tightenPauses:
    case Action::toggleChat:
    case Action::chooseChatModel:
    case Action::exportProject:
    case Action::importMedia:
    case Action::collectAssets:
    case Action::locateMedia:
    case Action::splitClip:
    case Action::addText:
    case Action::zoomTimelineIn:
    case Action::zoomTimelineOut:
    case Action::zoomTimelineToFit:
    case Action::clearAgentMarks:
    case Action::clearChat:
    case Action::retryExport:
    case Action::retryPreview:
    case Action::retryTranscription:
    case Action::revealMissingSource:
    case Action::add360VideoToLibrary:
    case Action::makeRoughReel:
    case Action::paste: return true;
    default: return false;
    }
}

// --- Menu states ---------------------------------------------------------------------------------------------------

bool MenusController::validate(const Command& command, CommandState& state) {
    // Both controllers answer with an optional bool, and the test is for presence, not for the
    // value: an empty one means the command is not theirs, while a contained false means theirs
    // but disabled, and ends the search. Edits are asked before the library, so edits win a
    // command both would take.
    if (auto edit = m_panes.edits.validate(command, state)) return *edit;
    if (auto library = m_panes.library.validate(command, state)) return *library;
    const bool ready = !m_host.isStarting() && !m_host.isClosing();
    // True while a line edit, or a class derived from it, has the keyboard focus. Playback, paste,
    // captions, output format, zoom and playhead commands are then disabled, which leaves the
    // field its own keys.
    const bool textEntry = QApplication::focusWidget() && qobject_cast<QLineEdit*>(QApplication::focusWidget());
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    // False without a snapshot and also for a project whose plan has zero length, so commands that
    // need something to play or scroll through stay disabled on an empty reel.
    const bool hasDuration = snapshot && snapshot->plan().duration.seconds() > 0;
    switch (command.action) {
    case Action::togglePlayback:
        // The title is set before the enabled state is worked out, so it reads correctly even when
        // the item is disabled.
        state.title = m_playback.isPlaying() ? "Pause" : "Play";
        return !textEntry && hasDuration && m_playback.canPlay();
    case Action::toggleChat: state.title = m_host.chatShown() ? "Hide Chat" : "Show Chat"; return !m_host.isClosing();
    case Action::clearChat: return !m_host.isClosing() && m_host.canClearChat();
    case Action::chooseChatModel: return !m_host.isClosing();
    case Action::toggleTightenSilence:
        // Read from the application's settings rather than the project, which is why this item
        // needs no snapshot.
        state.checked = AppDefaults::current().boolValue("TightenPausesIncludesSilence");
        state.toolTip =
            "Tighten Pauses also removes silence measured from the sound, keeping a little quiet next to speech";
        return !m_host.isClosing();
    case Action::toggleCaptions:
        // With no snapshot the item shows as checked, though the return below keeps it disabled.
        state.checked = !snapshot || snapshot->project.captionSettings.enabled;
        return !textEntry && ready && snapshot;
    // The braces are needed: without a scope of its own, the initialised preset would be jumped
    // over by the later case labels, which C++ rejects.
    case Action::chooseOutputFormat: {
        const auto preset = snapshot ? snapshot->project.output.preset() : std::nullopt;
        // Each format item carries its preset as JSON, and the tick goes to the item whose JSON
        // equals that of the project's preset. With no snapshot or no preset, no item is ticked.
        state.checked = preset && command.representedObject &&
                        model::to_json(*preset) == platform::JsonValue(*command.representedObject);
        return !textEntry && ready && snapshot;
    }
    case Action::showTranscriptPane:
        state.checked = m_root.pane() == EditorRestorationState::Pane::transcript;
        return !m_host.isClosing();
    case Action::showLibraryPane:
        state.checked = m_root.pane() == EditorRestorationState::Pane::library;
        return !m_host.isClosing();
    case Action::goToBeginning:
    case Action::goToEnd:
    case Action::zoomTimelineIn:
    case Action::zoomTimelineOut:
    case Action::zoomTimelineToFit: return !textEntry && hasDuration;
    case Action::paste: return !textEntry && ready && snapshot;
    default: return validateProject(command, ready);
    }
}

// Last stop of validate: what is not recognised here is disabled. The caller passes ready, true
// when the window is neither starting nor closing.
bool MenusController::validateProject(const Command& command, bool ready) {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    // Stricter than ready: creating, opening and exporting also wait until no media panel is up
    // and no export is under way. Importing media checks only the panel, so it stays available
    // during an export.
    const bool noTask = !m_host.isChoosingMedia() && !m_panes.exports.hasTask();
    switch (command.action) {
    case Action::newProject:
    case Action::openProject: return ready && noTask;
    case Action::showProjectFolder: return m_session.store() != nullptr;
    case Action::collectAssets:
        // Without a snapshot the rule is asked about an empty asset list.
        return m_session.store() != nullptr &&
               assetsNeedCollecting(snapshot ? snapshot->project.assets : std::vector<model::Asset>{});
    case Action::clearAgentMarks: return !m_host.isClosing() && !m_agentMarks.marks().empty();
    case Action::importMedia: return ready && !m_host.isChoosingMedia();
    case Action::retryTranscription: return ready && m_session.services() && !m_panes.status.failedAssets().empty();
    case Action::exportProject:
    case Action::retryExport: return noTask && ready && m_panes.exports.hasDuration();
    case Action::dismissStatus:
    case Action::changePane: return !m_host.isClosing();
    case Action::locateMedia:
    case Action::revealMissingSource:
        return m_session.store() && m_host.isIdle() && !m_panes.sources.missingSources().missingAssets.empty();
    case Action::retryPreview: return ready && snapshot;
    default: return false;  // the flows behind the other actions are not part of this window yet
    }
}

// --- Performing ----------------------------------------------------------------------------------------------------

void MenusController::perform(const Command& command) {
    // Same order as validate; the first taker ends the chain, and the later ones are not called.
    // Nothing here runs validate, so a case that must not act while the window closes checks that
    // itself.
    if (m_panes.edits.perform(command) || m_panes.library.perform(command) || performProject(command)) return;
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    switch (command.action) {
    case Action::showTranscriptPane: m_root.showTranscriptPane(); break;
    case Action::showLibraryPane: m_root.showLibraryPane(); break;
    case Action::changePane: m_root.changePane(); break;
    case Action::goToBeginning: m_host.movePlayhead(0); break;
    // Without a snapshot the playhead goes to 0.
    case Action::goToEnd: m_host.movePlayhead(snapshot ? snapshot->plan().duration.seconds() : 0); break;
    // The timeline bounds the zoom itself and keeps the playhead where it was on screen.
    case Action::zoomTimelineIn: m_timeline.setZoom(m_timeline.zoom() * 1.5, 0, true); break;
    // The inverse of zooming in: from 3 one step gives 2, and a step in returns to 3, within the
    // timeline's bounds.
    case Action::zoomTimelineOut: m_timeline.setZoom(m_timeline.zoom() / 1.5, 0, true); break;
    case Action::zoomTimelineToFit: m_timeline.setZoom(1, 0, true); break;
    case Action::clearAgentMarks:
        if (!m_host.isClosing()) m_agentMarks.setMarks({});
        break;
    case Action::toggleChat: m_host.showChat(!m_host.chatShown()); break;
    case Action::clearChat:
        if (!m_host.isClosing()) m_host.clearChat();
        break;
    case Action::chooseChatModel:
        if (!m_host.isClosing()) m_host.chooseChatModel();
        break;
    case Action::paste: m_host.paste(); break;
    case Action::togglePlayback: togglePlayback(); break;
    default: m_host.beep(); break;
    }
}

// True means the command was taken, not that it did anything. Showing the folder with no open
// store does nothing yet returns true, so perform does not go on to beep.
bool MenusController::performProject(const Command& command) {
    switch (command.action) {
    case Action::newProject: m_host.newProject(); return true;
    case Action::openProject: m_host.openProject(); return true;
    case Action::showProjectFolder:
        if (m_session.store()) reveal_in_file_manager({m_session.store()->directory()});
        return true;
    case Action::collectAssets: m_host.collectAssets(); return true;
    case Action::dismissStatus: m_panes.status.dismiss(); return true;
    case Action::locateMedia: m_panes.sources.locateMedia(); return true;
    case Action::revealMissingSource: m_panes.sources.revealMissingSource(); return true;
    case Action::retryPreview: m_panes.sources.retryPreview(); return true;
    case Action::importMedia: m_host.importMedia(); return true;
    case Action::retryTranscription: m_host.retryTranscription(); return true;
    case Action::exportProject: m_panes.exports.exportProject(); return true;
    case Action::retryExport: m_panes.exports.retryExport(); return true;
    default: return false;
    }
}

void MenusController::togglePlayback() {
    // Done before the check below, so even a refused attempt to play ends a waiting reveal, which
    // could otherwise still move the playhead.
    m_panes.library.forgetChildReveal();
    // Only starting can be refused; pausing is possible even when canPlay is false.
    if (!m_playback.isPlaying() && !m_playback.canPlay()) return m_host.beep();
    m_playback.setPlaying(!m_playback.isPlaying());
    // A source lost while paused stops playback at once, not at the next periodic check.
    if (m_playback.isPlaying()) m_panes.sources.scheduleSourceCheck(true);
}

// --- The header's button ---------------------------------------------------------------------------------------

void MenusController::offer(const QString& title, Action action) {
    // The weak pointer makes a click after this controller is gone do nothing. The click takes the
    // same path as the menu command, through perform.
    m_root.header()->setAction(title, [self = QPointer(this), action] {
        if (self) self->perform(Command{action});
    });
}

// One button serves several states, so the order is a priority: a running export, a shown failure,
// missing sources, failed transcriptions, then a finished export. For instance, with a source
// missing and a transcription failed the button reads Locate, and Retry appears on a later call
// once no source is missing.
void MenusController::updateHeaderAction() {
    TitleHeader& header = *m_root.header();
    if (m_panes.exports.hasTask()) {
        header.setAction("Cancel", [exports = QPointer(&m_panes.exports)] {
            if (exports) exports->cancelExport();
        });
        return;
    }
    if (m_panes.status.failureShown()) {
        // The failure is dereferenced only because failureShown has just said there is one.
        const FailureNotice::Recovery recovery = m_panes.status.failure()->first.recovery;
        return offer(qt(recovery_title(recovery)), recovery_action(recovery));
    }
    if (!m_panes.sources.missingSources().missingAssets.empty()) return offer("Locate…", Action::locateMedia);
    if (!m_panes.status.failedAssets().empty()) return offer("Retry", Action::retryTranscription);
    if (offerFinishedExport()) return;
    // Nothing to offer, so a button left by an earlier state is removed.
    header.setAction(std::nullopt, nullptr);
}

// Returns whether it set the button; on false the caller clears it. It can also drop an outdated
// export, so it is more than a query.
bool MenusController::offerFinishedExport() {
    const auto& finished = m_panes.exports.finishedExport();
    if (!finished) return false;
    TitleHeader& header = *m_root.header();
    // An edit since the export finished makes the file an older version: its offer goes.
    if (finished->second != m_session.edits().submittedEdits()) {
        // The export keeps the submittedEdits value it belongs to: if that was 12 and the session
        // now says 13, the offer is withdrawn. The kept export was taken by reference above, so it
        // is not read after this call.
        m_panes.exports.forgetFinishedExport();
        // Only the export's own message is cleared; any other status text stays. The prefix has to
        // match the wording used when the export is announced.
        if (header.statusLabel()->text().startsWith("Export saved")) header.showStatus(QString());
        return false;
    }
    header.setAction("Show in File Manager", [exports = QPointer(&m_panes.exports)] {
        if (exports) exports->showFinishedExport();
    });
    return true;
}

}  // namespace tessary::app
