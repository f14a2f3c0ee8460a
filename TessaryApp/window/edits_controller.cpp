// The edits of the transcript, the timeline and the window's edit actions: what they ask for becomes exact edit
// commands, cut into requests the edit core accepts and grouped so that one Undo takes back one action.
#include "TessaryApp/window/edits_controller.hpp"

#include <cmath>

#include <QApplication>
#include <QBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include "QuorvelUI/core/custom_title.hpp"
#include "QuorvelUI/core/shortcut_text.hpp"
#include "TessaryApp/editor/placement_time.hpp"
#include "TessaryApp/editor/render_plan_time.hpp"
#include "TessaryApp/editor/tighten_pauses.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/status_line_controller.hpp"
#include "TessaryApp/timeline/models/timeline_geometry.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryApp/window/editor_root_view.hpp"
#include "TessaryApp/window/inspector_controller.hpp"
#include "TessaryApp/window/project_views.hpp"
#include "platform/random_uuid.hpp"

namespace tessary::app {

namespace {

// Seconds handed to the status line with a refusal, and with the notice that Tighten Pauses ran
// without removing silence.
constexpr double kRefusalSeconds = 4.0;
// Settings key of the switch that toggleTightenSilence flips. tightenPauses reads it for its
// request and again when it words the result.
constexpr const char* kSilenceKey = "TightenPausesIncludesSilence";
// A text field that gives Undo and Redo to the project while it has nothing of its own to take back (the
// transcript's find field, the chat input) carries this property set to true.
constexpr const char* kUndoWhenAbleProperty = "tessaryUndoWhenAble";

// Besides being the tooltip, this text is the fallback reason in updatePlayheadActions, which
// compares against it to avoid printing the same help twice.
std::string text_button_help() { return ui::tooltip_text("Add text at the playhead", "t", {.ctrl = true}); }
std::string split_button_help() { return ui::tooltip_text("Split at playhead", "b", {.ctrl = true}); }

// Wraps the code and message of a session error in the type FailureNotice::make takes here. The
// third member stays empty.
editor::OperationError operation_error(const std::string& code, const std::string& message) {
    return editor::OperationError{code, message, {}};
}

}  // namespace

// The session, the status line and the views are held by reference, so they have to outlive the
// controller. The host's snapshot and playhead callbacks must already work when this runs, because
// addPlayheadButtons ends by computing the state of both buttons.
EditsController::EditsController(editor::ProjectSession& session, StatusLineController& status, EditorRootView& root,
                                 TranscriptView& transcript, TimelineView& timeline, InspectorController& inspector,
                                 Host host, QObject* parent)
    : QObject(parent),
      m_session(session),
      m_status(status),
      m_root(root),
      m_transcript(transcript),
      m_timeline(timeline),
      m_inspector(inspector),
      m_host(std::move(host)),
      m_drags(timeline, TimelineEdits::Host{
                            .snapshot = [this] { return m_host.snapshot(); },
                            .submit =
                                [this](std::vector<model::CommandDictionary> commands, std::function<void(bool)> done) {
                                    // A drag's commands go out with no undo group and no action
                                    // name. TimelineEdits learns through done whether they were
                                    // applied, and that includes an immediate false when canSubmit
                                    // refuses.
                                    submitEdit(std::move(commands), std::nullopt, std::nullopt, std::move(done));
                                },
                            .present = [this](const FailureNotice& notice) { m_status.present(notice); },
                        }) {
    // The views keep the callbacks wired below and the destructor does not clear them, so each one
    // holds a QPointer, which turns null when the controller is destroyed, and tests it before
    // use. The callbacks inside m_drags capture this directly because m_drags is a member.
    const QPointer self(this);
    // The words of a selection in the transcript or on the timeline become the selection of both; the clip
    // selection goes.
    auto selectWords = [self](const std::set<std::string>& ids) {
        if (!self) return;
        // Both views receive the same ids, and the range comes last because updateSelectionRange
        // reads the words back from the timeline. Called earlier, it would tint the span of the
        // previous selection.
        self->m_host.select(std::nullopt);
        self->m_transcript.setSelectedIDs(ids);
        self->m_timeline.setSelectedWordIDs(ids);
        self->updateSelectionRange();
    };
    wireTranscript(selectWords);
    wireTimeline(selectWords);
    addPlayheadButtons();
}

EditsController::~EditsController() = default;

// --- Wiring ---------------------------------------------------------------------------------------------------------

void EditsController::addPlayheadButtons() {
    // Makes a button owned by the inspector's controls and puts it at the front of their layout.
    // Since each one goes in at index 0, Text, made second, ends up before Split. Without a box
    // layout the button still exists but is not inserted. The click connection uses this as its
    // context, so it ends with the controller.
    auto button = [this](const char* title, const char* name, auto action) {
        auto* made = new QToolButton(m_inspector.controls());
        made->setText(title);
        made->setObjectName(name);
        made->setAccessibleName(title);
        connect(made, &QToolButton::clicked, this, action);
        if (auto* layout = qobject_cast<QBoxLayout*>(m_inspector.controls()->layout())) layout->insertWidget(0, made);
        return made;
    };
    m_splitButton = button("Split", "splitButton", [this] { splitClip(); });
    m_textButton = button("Text", "textButton", [this] { addText(); });
    updatePlayheadActions();
}

// Connects the transcript's requests to the methods below. Single corrections and caption breaks
// go straight to submitEdit, while lists that may be long pass through grouped_batches and
// submitBatches. Each assignment replaces the callback set before it, so wiring twice would not
// send an edit twice.
void EditsController::wireTranscript(const WordSelection& selectWords) {
    const QPointer self(this);
    TranscriptView& transcript = m_transcript;
    transcript.onDrop = [self](const editor::IncomingMedia& incoming, QPointF) {
        if (self) self->m_host.receive(incoming, IncomingPlacement{IncomingPlacement::AtPlayhead{}});
    };
    // Nothing plays yet, so a seek from the transcript never has playback to resume.
    transcript.onSeek = [self](double seconds, bool) {
        if (self) self->m_host.movePlayhead(seconds);
    };
    transcript.onCaptionBreak = [self](const std::string& transcriptId, const std::string& atomId, bool enabled) {
        if (self) self->submitEdit({model::Project::setCaptionBreakCommand(transcriptId, atomId, enabled)});
    };
    transcript.onPasteMedia = [self] {
        if (self) self->m_host.paste();
    };
    transcript.onCorrectMany = [self](const std::vector<std::pair<model::TranscriptElement, std::string>>& pairs,
                                      std::optional<std::string> actionName) {
        if (!self || pairs.empty()) return;
        // One command per pair, in the order given. The action name travels with every batch cut
        // from them, so it does not depend on which batch is applied last.
        editor::CommandList commands;
        for (const auto& [element, text] : pairs) commands.push_back(editor::correct_words_command(element, text));
        self->submitBatches(editor::grouped_batches(std::move(commands), "captions-"), std::move(actionName));
    };
    transcript.onSelect = selectWords;
    transcript.onCut = [self](const std::vector<std::string>& ids) {
        if (self) self->cutUnits(ids);
    };
    transcript.onCorrect = [self](const model::TranscriptElement& element, const std::string& text) {
        if (self) self->submitEdit({editor::correct_words_command(element, text)});
    };
    transcript.onRevertCaption = [self](const std::vector<editor::RevertTarget>& targets) {
        if (!self) return;
        editor::CommandList commands;
        for (const editor::RevertTarget& target : targets) commands.push_back(editor::reset_words_command(target));
        self->submitBatches(editor::grouped_batches(std::move(commands), "captions-"));
    };
    transcript.onRestore = [self](const model::TranscriptElement& element) {
        if (self) self->restoreDeleted({element});
    };
    transcript.onRestoreMany = [self](const std::vector<model::TranscriptElement>& elements) {
        if (self) self->restoreDeleted(elements);
    };
    transcript.onPause = [self](const model::TranscriptElement& pause, const std::string& edge, double seconds) {
        if (self) self->setPauseEdge(pause, edge, seconds);
    };
    transcript.onRenameAsset = [self](const std::string& assetId, const std::string& title) {
        if (self) self->renameAsset(assetId, title);
    };
}

// Connects the timeline in the same way. Trims and overlay moves take a detour through m_drags,
// which hands its finished commands back through the submit callback set up in the constructor.
void EditsController::wireTimeline(const WordSelection& selectWords) {
    const QPointer self(this);
    TimelineView& timeline = m_timeline;
    timeline.onDrop = [self](const editor::IncomingMedia& incoming, QPointF point) {
        if (self) self->m_host.receive(incoming, self->m_host.timelineDropPlacement(point.x()));
    };
    // While files hover, the mark shows where the same drop would place one of them.
    timeline.dropDestination = [self](TimelinePoint point) -> std::optional<project::ImportDestination> {
        // Without a controller, a snapshot or a valid route there is no destination to mark. The
        // placement comes from the same host call that onDrop uses, which keeps the mark and the
        // drop in agreement.
        if (!self) return std::nullopt;
        const editor::SnapshotPtr snapshot = self->m_host.snapshot();
        if (!snapshot) return std::nullopt;
        auto destination =
            routed_destination(self->m_host.timelineDropPlacement(point.x), 1, snapshot.get(), self->m_host.playhead());
        if (!destination) return std::nullopt;
        return std::move(*destination);
    };
    timeline.onSeek = [self](double seconds, bool) {
        if (self) self->m_host.movePlayhead(seconds);
    };
    timeline.onWordSelection = selectWords;
    timeline.onCut = [self](const std::vector<std::string>& ids) {
        if (self) self->cutUnits(ids);
    };
    timeline.onSelection = [self](const std::string& kind, const std::string& id) {
        if (!self) return;
        // Only clips and overlays become the window's selection. Any other kind clears it, and its
        // id is ignored.
        if (kind == "clip" || kind == "overlay")
            self->m_host.select(id);
        else
            self->m_host.select(std::nullopt);
    };
    timeline.onDelete = [self](const std::vector<std::string>& ids) {
        if (!self) return;
        editor::CommandList commands;
        for (const std::string& id : ids) commands.push_back(editor::remove_command(id));
        self->submitBatches(editor::grouped_batches(std::move(commands), "remove-"));
    };
    timeline.onReorder = [self](const std::string& segmentId, std::int64_t index) {
        if (self) self->submitEdit({editor::reorder_command(segmentId, index)});
    };
    timeline.onTrim = [self](const std::string& segmentId, double start, double end) {
        if (self) self->m_drags.trimSegment(segmentId, start, end);
    };
    timeline.onOverlayTime = [self](const std::string& overlayId, double start, double end, bool moved) {
        if (self) self->m_drags.retimeOverlay(overlayId, start, end, moved);
    };
    timeline.onOverlayMoveToClip = [self](const std::string& overlayId, const std::string& parentId, double start,
                                          double end) {
        if (self) self->m_drags.moveOverlay(overlayId, parentId, start, end);
    };
    timeline.onRenameAsset = [self](const std::string& assetId, const std::string& title) {
        if (self) self->renameAsset(assetId, title);
    };
    timeline.onRevealAdjustment = [self](ClipAdjustment::Kind kind) {
        if (self) self->m_inspector.revealAdjustmentControl(kind);
    };
}

// Has to run after the timeline's word ids change, since it reads them from there. With no
// snapshot or no selected words it passes nullopt, which removes the earlier range.
void EditsController::updateSelectionRange() {
    // The timeline tints the time its selected words span.
    const std::set<std::string>& words = m_timeline.selectedWordIDs();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    m_timeline.setSelectionRange(snapshot && !words.empty() ? selected_time_range(snapshot->plan(), words)
                                                            : std::nullopt);
}

// --- Submission ------------------------------------------------------------------------------------------------

bool EditsController::canSubmit() const {
    return m_session.store() && m_host.snapshot() && !m_host.isClosing() && !m_host.isStarting();
}

// Submits commands that are already final. An empty list counts as success and reports true, even
// when canSubmit would say no; a refused one reports false. Both answers arrive before this method
// returns, so a caller must have its own state in place before calling.
void EditsController::submitEdit(std::vector<model::CommandDictionary> commands, std::optional<std::string> undoGroup,
                                 std::optional<std::string> actionName, std::function<void(bool)> completion) {
    if (commands.empty()) {
        if (completion) completion(true);
        return;
    }
    if (!canSubmit()) {
        if (completion) completion(false);
        return;
    }
    submitBuilt(editor::EditSubmission::fixed(std::move(commands)), std::move(undoGroup), std::move(actionName),
                std::move(completion));
}

// Puts an edit in the session's queue; every submission made in this controller by submitEdit or
// by a direct call passes here. The builder supplies the commands, while the snapshot, store and
// error status are recorded now, as the basis the edit was planned on. It tests canSubmit itself
// because addText, undoEdit, redoEdit and toggleCaptions can reach it without submitEdit. With an
// overlayId it also selects that overlay and adds a placement check.
void EditsController::submitBuilt(editor::EditSubmission::Builder build, std::optional<std::string> undoGroup,
                                  std::optional<std::string> actionName, std::function<void(bool)> completion,
                                  std::optional<std::string> overlayId, bool rebase) {
    if (!canSubmit()) {
        if (completion) completion(false);
        return;
    }
    editor::EditSubmission edit;
    edit.build = std::move(build);
    edit.plannedOn = m_host.snapshot();
    edit.rebase = rebase;
    edit.undoGroup = std::move(undoGroup);
    edit.actionName = std::move(actionName);
    edit.errorStatus = m_status.editErrorStatus();
    edit.store = m_session.store();
    edit.completion = std::move(completion);
    if (overlayId) {
        // The overlay is selected at once; where it lands is checked against the project as it is when the edit's
        // turn comes, and a refusal takes the selection back.
        m_host.select(*overlayId);
        // The playhead is copied now, because it may have moved by the time the check runs. The
        // project is treated the other way round: the check receives it as it is then.
        const double playhead = m_host.playhead();
        edit.check = [overlayId = *overlayId, playhead](const editor::CommandList& commands,
                                                        const model::Snapshot& current) {
            return editor::resolveOverlayPlacement(overlayId, commands, current, playhead);
        };
        // The caller's completion moves into the new lambda before the assignment replaces it, so
        // it still runs, even if the controller is gone. The selection is cleared only while it is
        // still this overlay: if the user has selected a clip in the meantime, a refusal leaves
        // that clip selected.
        edit.completion = [self = QPointer(this), overlayId = *overlayId,
                           completion = std::move(edit.completion)](bool applied) {
            if (self && !applied && self->m_host.selection() == overlayId) self->m_host.select(std::nullopt);
            if (completion) completion(applied);
        };
    }
    m_session.edits().submit(std::move(edit));
}

// Each batch is a submission of its own, tied to the others only by the shared undo group. The
// group and the name are copied rather than moved because the next round of the loop needs them
// again. With no batches nothing is submitted.
void EditsController::submitBatches(editor::GroupedBatches grouped, std::optional<std::string> actionName) {
    for (editor::CommandList& batch : grouped.batches) submitEdit(std::move(batch), grouped.undoGroup, actionName);
}

void EditsController::showRefusal(const QString& message) {
    m_host.beep();
    m_status.showNotice(message, kRefusalSeconds);
}

// --- Cut and restore ---------------------------------------------------------------------------------------------

void EditsController::cutUnits(const std::vector<std::string>& ids) {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (!snapshot) return;
    auto cut = editor::cut_units_command(snapshot->plan(), ids);
    if (!cut) return;
    m_host.movePlayhead(cut->earliestStart);
    m_transcript.setSelectedIDs({});
    m_timeline.setSelectedWordIDs({});
    // The store's answer can take a while on a long project: the cut shows at once, as pending.
    m_transcript.marks().showPendingCut(ids);
    // The pending mark must be up before this call. If canSubmit refuses, the completion runs
    // inside submitEdit, and a mark shown after that would never be ended. The result is ignored
    // on purpose of the mark alone: it ends whether the cut was applied or not.
    submitEdit({std::move(cut->command)}, std::nullopt, std::nullopt,
               [transcript = QPointer(&m_transcript), ids](bool) {
                   if (transcript) transcript->marks().endPendingCut(ids);
               });
}

// Restores cut words, with the commands already divided into batches by restoreCutCommands. One
// batch is a single submission and needs no group; from two upwards they share a new group, so
// that one Undo covers them all.
void EditsController::restoreDeleted(const std::vector<model::TranscriptElement>& elements) {
    editor::GroupedBatches grouped{editor::restoreCutCommands(editor::cut_keys(elements)), std::nullopt};
    if (grouped.batches.size() >= 2) grouped.undoGroup = editor::new_undo_group("restore-");
    submitBatches(std::move(grouped));
}

// --- Add Text and Split ---------------------------------------------------------------------------------------

editor::TextAvailability EditsController::textAvailability() const {
    return editor::textAvailability(m_host.snapshot().get(), m_host.playhead());
}

// Adds a text overlay at the playhead, or at the start of the frame on show, and selects it
// through submitBuilt. When text is not available it returns silently; the disabled Text button
// carries the reason in its tooltip.
void EditsController::addText() {
    editor::TextAvailability availability = textAvailability();
    if (availability.kind != editor::TextAvailability::Kind::available) return;
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    const double playhead = m_host.playhead();
    // The paused picture is the frame that holds the playhead, composed at that frame's start: text starting
    // later inside the frame would first show a frame later. It starts with the frame on show instead.
    if (const std::int64_t fps = snapshot ? snapshot->plan().output.fps : 0; fps > 0) {
        // Rounds down to the start of the frame. At 30 fps a playhead of 1.05 s gives 31.5, so
        // frame 31, which starts at about 1.0333 s. The 1e-6 is a fraction of a frame: a playhead
        // meant to sit exactly on frame 31 may multiply out to 30.9999999, and a bare floor would
        // fall back to frame 30.
        const double frameStart = std::floor(playhead * double(fps) + 1e-6) / double(fps);
        // The tolerance can also put frameStart a hair after the playhead; the position is then
        // left as it was.
        if (frameStart < playhead) {
            editor::TextAvailability onShown = editor::textAvailability(snapshot.get(), frameStart);
            // The earlier start is used only if text is possible there and belongs to the same
            // parent. When a clip begins inside the frame, the frame's start can fall in the one
            // before it, and the text would be attached to the wrong parent.
            if (onShown.kind == editor::TextAvailability::Kind::available && onShown.parentID == availability.parentID)
                availability = std::move(onShown);
        }
    }
    // The id is generated here, before anything is submitted, which lets submitBuilt select the
    // overlay while its command is still waiting.
    const model::Overlay overlay =
        editor::new_text_overlay(platform::random_uuid(), availability.parentID, availability.anchor);
    if (!canSubmit()) return;
    submitBuilt(editor::EditSubmission::fixed({editor::add_overlay_command(overlay)}), std::nullopt, std::nullopt,
                nullptr, overlay.id);
}

// Splits at the playhead, with a fresh id handed to the command. If there is no split point, the
// user hears a beep and reads the reason instead of seeing nothing happen.
void EditsController::splitClip() {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    const auto point = editor::splitPoint(snapshot.get(), m_host.playhead());
    if (!point) return showRefusal(qt(editor::splitRefusal(snapshot.get(), m_host.playhead())));
    submitEdit({editor::split_command(*point, platform::random_uuid())});
}

// Brings both buttons in line with the snapshot and the playhead. Text is disabled when it cannot
// be added, whereas Split stays enabled and explains itself in its tooltip and, when clicked,
// through showRefusal.
void EditsController::updatePlayheadActions() {
    if (!m_textButton || !m_splitButton) return;
    const editor::TextAvailability availability = textAvailability();
    m_textButton->setEnabled(availability.kind == editor::TextAvailability::Kind::available);
    const std::string help = text_button_help();
    // With no message the reason falls back to the help itself, and the tooltip then shows the
    // help once. Otherwise the reason follows it after a blank line. The accessible description
    // holds the reason alone.
    const std::string reason = availability.message().value_or(help);
    m_textButton->setToolTip(qt(reason == help ? help : help + "\n\n" + reason));
    m_textButton->setAccessibleDescription(qt(reason));

    std::string split = split_button_help();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (!editor::splitPoint(snapshot.get(), m_host.playhead()))
        split += "\n\n" + editor::splitRefusal(snapshot.get(), m_host.playhead());
    // QWidget sends a ToolTipChange event on every setToolTip call, so an unchanged text is not
    // set again.
    if (m_splitButton->toolTip() != qt(split)) m_splitButton->setToolTip(qt(split));
}

// --- Tighten Pauses ------------------------------------------------------------------------------------------------

void EditsController::tightenPauses() {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (!snapshot) return m_host.beep();
    using Outcome = editor::ProjectSession::Tightened::Outcome;
    editor::ProjectSession::TightenRequest request{
        .scope = editor::tighten_pauses::selectionScope(snapshot->plan(), m_transcript.model().selectedIDs),
        .includeSilence = AppDefaults::current().boolValue(kSilenceKey),
        .plannedOn = snapshot,
        .errorStatus = m_status.editErrorStatus(),
    };
    // Read before the request is moved into the call below; the callback needs it to word the
    // refusal for a selection or for the project.
    const bool inSelection = request.scope.has_value();
    // The session plans (the silence-aware plan off the main thread) and queues the edits; the window says what
    // became of it.
    m_session.tightenPauses(std::move(request), [self = QPointer(this), inSelection](
                                                    project::Result<editor::ProjectSession::Tightened> tightened) {
        if (!self || self->m_host.isClosing()) return;
        if (!tightened) {
            // A project that is no longer there needs no failure notice, so this code is dropped
            // quietly. Other errors are presented as edit failures.
            if (tightened.error().code == "no_project") return;
            return self->m_status.present(FailureNotice::make(
                operation_error(tightened.error().code, tightened.error().message), FailureNotice::Context::edit));
        }
        // A superseded run ends silently. The next two outcomes are refusals with a beep, and only
        // a run that tightened something goes on to the silence notice.
        switch (tightened->outcome) {
        case Outcome::superseded: return;
        case Outcome::projectChanged: return self->showRefusal("The project changed. Choose Tighten Pauses again.");
        case Outcome::nothingToTighten:
            return self->showRefusal(qt(editor::nothing_to_tighten_message(inSelection, tightened->silenceMeasured)));
        case Outcome::tightened: break;
        }
        if (AppDefaults::current().boolValue(kSilenceKey) && !tightened->silenceMeasured)
            self->m_status.showNotice(
                "Pauses tightened. The sound hasn’t been measured yet, so no silence was removed.", kRefusalSeconds);
    });
}

// Flips the stored setting and edits nothing, so it works without a project.
void EditsController::toggleTightenSilence() {
    SettingsStore& defaults = AppDefaults::current();
    defaults.setBool(kSilenceKey, !defaults.boolValue(kSilenceKey));
}

// --- Menu edit actions -----------------------------------------------------------------------------------------------

QLineEdit* EditsController::focusedTextUndo(bool redo) const {
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!field) return nullptr;
    if (field->property(kUndoWhenAbleProperty).toBool() &&
        !(redo ? field->isRedoAvailable() : field->isUndoAvailable()))
        return nullptr;
    return field;
}

// A focused field undoes its own text and nothing is submitted. Otherwise an Undo command joins
// the queue like any other edit, behind those already waiting.
void EditsController::undoEdit() {
    m_host.forgetChildReveal();
    if (QLineEdit* field = focusedTextUndo(false)) return field->undo();
    // Nothing to carry over: the step on top when its turn comes is taken back.
    submitBuilt(editor::EditSubmission::fixed({model::to_command(model::commands::Undo{})}), std::nullopt, std::nullopt,
                nullptr, std::nullopt, false);
}

void EditsController::redoEdit() {
    m_host.forgetChildReveal();
    // The field is chosen by whether it can redo, not undo, so the two commands may go to
    // different places for the same focus.
    if (QLineEdit* field = focusedTextUndo(true)) return field->redo();
    submitBuilt(editor::EditSubmission::fixed({model::to_command(model::commands::Redo{})}), std::nullopt, std::nullopt,
                nullptr, std::nullopt, false);
}

// Turns captions on or off, counting from the last queued toggle instead of the snapshot, which
// does not yet show it. Starting from off, the first toggle queues on; a second one before the
// first has landed reads on from m_queuedCaptions and queues off.
void EditsController::toggleCaptions() {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (!canSubmit()) return;
    // A toggle still queued counts: two quick toggles end where they started.
    const bool current = m_queuedCaptions && m_queuedCaptions->store == m_session.store()
                             ? m_queuedCaptions->enabled
                             : snapshot->project.captionSettings.enabled;
    const bool enabled = !current;
    const QUuid token = QUuid::createUuid();
    // Recorded before submitting, so that a completion arriving during the call still finds the
    // entry to clear.
    m_queuedCaptions = QueuedCaptions{m_session.store(), enabled, token};
    // Built on the project as it is when the edit's turn comes, not rebased: merged over a toggle that landed
    // first, "back on" would read as no change and the second toggle would be lost.
    submitBuilt(
        [enabled](const model::Project& project) -> project::Result<editor::CommandList> {
            return editor::CommandList{editor::set_captions_command(project.captionSettings, enabled)};
        },
        std::nullopt, std::nullopt,
        [self = QPointer(this), token](bool) {
            // Only the newest toggle clears the record. When the first of two completes, the token
            // is already the second's, and the entry stays until that one is done. A refused
            // toggle clears it too, and the next one reads the snapshot again.
            if (self && self->m_queuedCaptions && self->m_queuedCaptions->token == token)
                self->m_queuedCaptions.reset();
        },
        std::nullopt, false);
}

// A missing or unknown value is ignored, as is the preset the project already has, which would
// otherwise add an edit that changes nothing.
void EditsController::chooseOutputFormat(const std::optional<std::string>& rawValue) {
    const auto preset = rawValue ? model::output_preset_from_raw_value(*rawValue) : std::nullopt;
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (!preset || (snapshot && snapshot->project.output.preset() == preset)) return;
    if (!canSubmit()) return;
    submitEdit({model::to_command(model::commands::SetOutput{*preset})});
}

// The library pane is swapped for the transcript first, because the caption is edited there. A
// beep tells the user that no caption edit could begin.
void EditsController::editCaption() {
    if (m_root.pane() == EditorRestorationState::Pane::library)
        m_root.setPane(EditorRestorationState::Pane::transcript);
    if (!m_transcript.beginCaptionEdit()) m_host.beep();
}

// --- Pause edges and names ------------------------------------------------------------------------------------

void EditsController::setPauseEdge(const model::TranscriptElement& pause, const std::string& edge, double seconds) {
    if (pause.atomIds.empty()) return;
    std::string group = m_pauseGroups.group(pause.segmentId, pause.atomIds.front(), edge, pauseClock());
    // The transcript reports only finite source times of the project; one that cannot be made exact is skipped.
    const auto at = model::MediaTime::fromSeconds(seconds, editor::kEditTimescale);
    if (!at) return;
    submitEdit({editor::set_pause_edge_command(pause, edge, *at)}, std::move(group));
}

// Gives rename_command each asset with its id, name and stored title, and submits only if it
// returns a command.
void EditsController::renameAsset(const std::string& assetId, const std::string& title) {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (!snapshot || m_host.isStarting() || m_host.isClosing()) return;
    const model::Project& project = snapshot->project;
    std::vector<ui::TitledAsset> assets;
    for (const model::Asset& asset : project.assets) {
        // Stays empty both when the project has no title table and when the table has no entry for
        // this asset, so the rename sees no stored title rather than an empty one.
        std::optional<std::string> stored;
        if (project.assetTitles)
            if (auto found = project.assetTitles->find(asset.id); found != project.assetTitles->end())
                stored = found->second;
        assets.push_back({asset.id, asset.name, stored});
    }
    const auto command = ui::rename_command(assets, assetId, title);
    if (!command) return;
    m_host.forgetChildReveal();
    submitEdit({model::Project::setAssetTitleCommand(command->assetId, command->title)});
}

// --- Menu routing ------------------------------------------------------------------------------------------------

std::optional<bool> EditsController::validate(const Command& command, CommandState& state) {
    const bool ready = !m_host.isStarting() && !m_host.isClosing();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    switch (command.action) {
    case Action::undoEdit:
    case Action::redoEdit: {
        const bool redo = command.action == Action::redoEdit;
        const std::string base = redo ? "Redo" : "Undo";
        // A focused field decides by its own history alone, so its Undo works even while the
        // project is starting or closing. The title is then the bare word, without the name of a
        // project action.
        if (QLineEdit* field = focusedTextUndo(redo)) {
            state.title = base;
            return redo ? field->isRedoAvailable() : field->isUndoAvailable();
        }
        const bool can = snapshot && (redo ? snapshot->canRedo : snapshot->canUndo);
        state.title =
            editor::undoMenuTitle(base, can ? (redo ? snapshot->redoAction : snapshot->undoAction) : std::nullopt);
        return ready && can;
    }
    case Action::addText: return ready && textAvailability().kind == editor::TextAvailability::Kind::available;
    // Enabled even where no split is possible, so that choosing it leads to splitClip's spoken
    // reason.
    case Action::splitClip: return ready && snapshot != nullptr;
    case Action::tightenPauses:
        // The same scope test that tightenPauses applies, so the title matches what the command
        // will act on.
        state.title =
            snapshot && editor::tighten_pauses::selectionScope(snapshot->plan(), m_transcript.model().selectedIDs)
                ? "Tighten Pauses in Selection"
                : "Tighten Pauses";
        return ready && snapshot != nullptr;
    default: return std::nullopt;
    }
}

// Routes a menu command to its method. True means that the action belongs here, not that it
// succeeded: a refused split also returns true. False leaves the command to the caller.
bool EditsController::perform(const Command& command) {
    switch (command.action) {
    case Action::undoEdit: undoEdit(); return true;
    case Action::redoEdit: redoEdit(); return true;
    case Action::addText: addText(); return true;
    case Action::splitClip: splitClip(); return true;
    case Action::tightenPauses: tightenPauses(); return true;
    case Action::toggleTightenSilence: toggleTightenSilence(); return true;
    case Action::toggleCaptions: toggleCaptions(); return true;
    case Action::chooseOutputFormat: chooseOutputFormat(command.representedObject); return true;
    case Action::editCaption: editCaption(); return true;
    case Action::revertCaption: m_transcript.revertSelectedCaptions(); return true;
    default: return false;
    }
}

}  // namespace tessary::app
