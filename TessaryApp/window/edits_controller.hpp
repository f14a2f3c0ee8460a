#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QUuid>

#include "TessaryApp/editor/edit_chain.hpp"
#include "TessaryApp/editor/edit_commands.hpp"
#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/timeline/timeline_edits.hpp"
#include "TessaryApp/window/editor_window_interface.hpp"
#include "TessaryApp/window/models/import_entry.hpp"
#include "project-model/edit_command.hpp"

class QAbstractButton;
class QLineEdit;
class QString;

namespace tessary::app {

class EditorRootView;
class InspectorController;
class StatusLineController;
class TimelineView;
class TranscriptView;

// The edits of the transcript, the timeline and the window's edit actions: cuts and restores, corrections,
// trims and overlay drags (TimelineEdits), Add Text and Split at the playhead, Tighten Pauses, Undo and Redo, captions
// and the output format. Each becomes exact edit commands, cut into requests the edit core accepts and grouped so that
// one Undo takes back one action, and goes through the session's one edit chain. Main thread only; every view
// callback holds the controller weakly, so one that outlives it does nothing.
class EditsController final : public QObject {
    Q_OBJECT
public:
    // What the edits ask of the window around them.
    struct Host {
        std::function<editor::SnapshotPtr()> snapshot;  // the snapshot on show
        std::function<std::optional<std::string>()> selection;
        std::function<void(std::optional<std::string>)> select;
        std::function<double()> playhead;
        std::function<void(double)> movePlayhead;
        std::function<bool()> isStarting;
        std::function<bool()> isClosing;
        std::function<void()> beep;
        // A user's choice wins over a library reveal still waiting for its snapshot.
        std::function<void()> forgetChildReveal;
        // Media dropped on the transcript or the timeline, and Paste in the transcript.
        std::function<void(const editor::IncomingMedia&, const IncomingPlacement&)> receive;
        std::function<void()> paste;
        std::function<IncomingPlacement(double x)> timelineDropPlacement;
    };

    // Wires the transcript's and the timeline's edit callbacks and adds the playhead buttons to the inspector's
    // control bar.
    EditsController(editor::ProjectSession& session, StatusLineController& status, EditorRootView& root,
                    TranscriptView& transcript, TimelineView& timeline, InspectorController& inspector, Host host,
                    QObject* parent = nullptr);
    ~EditsController() override;

    // --- Submission ----------------------------------------------------------------------------------------------
    // Queues an edit built against the snapshot on show; `completion` gets whether it was applied (at once
    // true for no commands, false without a project or while opening or closing).
    void submitEdit(std::vector<model::CommandDictionary> commands, std::optional<std::string> undoGroup = {},
                    std::optional<std::string> actionName = {}, std::function<void(bool)> completion = {});
    // Queues an edit built against the planned-on project (rebased over local edits that land first), or
    // against the project as the store holds it when its turn comes; `overlayId` names an overlay it adds.
    void submitBuilt(editor::EditSubmission::Builder build, std::optional<std::string> undoGroup,
                     std::optional<std::string> actionName, std::function<void(bool)> completion,
                     std::optional<std::string> overlayId = std::nullopt, bool rebase = true);
    // Submits batches of one user action in order under one undo group.
    void submitBatches(editor::GroupedBatches grouped, std::optional<std::string> actionName = {});
    // A beep and a short notice for an action that cannot run here.
    void showRefusal(const QString& message);

    // --- Actions -------------------------------------------------------------------------------------------------
    // Cuts the plan's elements with these ids (one cut_units) and stops playback at the earliest of them.
    void cutUnits(const std::vector<std::string>& ids);
    // Restores the cuts that removed these elements, in requests of at most 128 sharing one undo group.
    void restoreDeleted(const std::vector<model::TranscriptElement>& elements);
    void addText();
    void splitClip();
    void tightenPauses();
    void renameAsset(const std::string& assetId, const std::string& title);
    // Keeps the Text and Split buttons' state and tips in step with the playhead.
    void updatePlayheadActions();
    // The timeline's highlighted range from its selected words.
    void updateSelectionRange();
    [[nodiscard]] QAbstractButton* textButton() const { return m_textButton; }
    [[nodiscard]] QAbstractButton* splitButton() const { return m_splitButton; }
    // The clock of pause-edge bursts; tests step it by hand.
    std::function<editor::PauseUndoGroups::Clock::time_point()> pauseClock = editor::PauseUndoGroups::Clock::now;

    // --- Menus ---------------------------------------------------------------------------------------------------
    // The state of a menu command these edits take; none for one they do not take.
    [[nodiscard]] std::optional<bool> validate(const Command& command, CommandState& state);
    // Performs a menu command these edits take; false for one they do not take.
    [[nodiscard]] bool perform(const Command& command);

private:
    using WordSelection = std::function<void(const std::set<std::string>&)>;
    // Each view's callbacks; the word selection is shared by the transcript and the timeline.
    void wireTranscript(const WordSelection& selectWords);
    void wireTimeline(const WordSelection& selectWords);
    void addPlayheadButtons();
    [[nodiscard]] bool canSubmit() const;
    [[nodiscard]] editor::TextAvailability textAvailability() const;
    void toggleTightenSilence();
    void undoEdit();
    void redoEdit();
    void toggleCaptions();
    void chooseOutputFormat(const std::optional<std::string>& preset);
    void editCaption();
    void setPauseEdge(const model::TranscriptElement& pause, const std::string& edge, double seconds);
    [[nodiscard]] QLineEdit* focusedTextUndo(bool redo) const;

    editor::ProjectSession& m_session;
    StatusLineController& m_status;
    EditorRootView& m_root;
    TranscriptView& m_transcript;
    TimelineView& m_timeline;
    InspectorController& m_inspector;
    Host m_host;
    TimelineEdits m_drags;  // the timeline's trims and overlay drags

    QAbstractButton* m_textButton = nullptr;   // owned by the control bar
    QAbstractButton* m_splitButton = nullptr;  // owned by the control bar
    editor::PauseUndoGroups m_pauseGroups;
    struct QueuedCaptions {
        std::shared_ptr<editor::ProjectEditorStore> store;
        bool enabled = false;
        QUuid token;
    };
    std::optional<QueuedCaptions> m_queuedCaptions;
};

}  // namespace tessary::app
