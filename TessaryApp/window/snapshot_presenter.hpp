#pragma once

#include <functional>
#include <memory>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/transcript/transcript_view_preparation.hpp"

namespace tessary::app {

// Whether `snapshot` is an older revision of the project `shown` holds.
[[nodiscard]] bool is_older_revision(const model::Snapshot* shown, const model::Snapshot& snapshot);

// The order in which the editor window shows the open project's snapshots, and when. Another project's snapshot,
// one whose plan is read, or any while the window closes installs at once. An edit of the project on show first
// has its transcript prepared off the main thread; the transcript shows it ahead, and the other views follow once
// its whole plan is read, behind the transcript's repaint. An edit told before it is saved is prepared meanwhile
// and shows once it comes back durable. An older revision never shows, and what a later snapshot overtakes is
// released. Main thread only; the work and the views are reached through the hooks.
class SnapshotPresenter {
public:
    struct Hooks {
        // The snapshot the views show now (none before the first); not a holder, so that a snapshot installed
        // over it may still be freed off the main thread.
        std::function<const model::Snapshot*()> shown;
        std::function<bool()> isClosing;
        // Installs a snapshot in every view at once.
        std::function<void(editor::SnapshotPtr)> install;
        // Prepares an edit's transcript off the main thread; answers here with transcriptPrepared, then with
        // planRead once the whole plan is read.
        std::function<void(editor::SnapshotPtr)> prepare;
        // Shows an edit's prepared transcript in the transcript view, ahead of the other views.
        std::function<void(editor::SnapshotPtr, TranscriptViewPreparation)> showTranscript;
        // Answers with repainted once what the main thread has to draw is drawn.
        std::function<void(editor::SnapshotPtr)> afterRepaint;
        // Lets a snapshot go; when this was its last holder it is freed off the main thread.
        std::function<void(editor::SnapshotPtr)> release;
    };

    explicit SnapshotPresenter(Hooks hooks);
    ~SnapshotPresenter();

    // A snapshot came to show as durable (none: nothing).
    void show(editor::SnapshotPtr snapshot);
    // An edit's snapshot before it is saved (none: that edit failed): prepared now, shown once it comes back.
    void showAhead(editor::SnapshotPtr snapshot);
    // The answers of `prepare` and `afterRepaint`.
    void transcriptPrepared(editor::SnapshotPtr snapshot, TranscriptViewPreparation&& prepared);
    void planRead(editor::SnapshotPtr snapshot);
    void repainted(editor::SnapshotPtr snapshot);
    // Whether the transcript shows `snapshot` ahead of the other views; asking forgets which it was.
    [[nodiscard]] bool takeTranscriptAhead(const model::Snapshot* snapshot);
    // Forgets every edit in preparation and told ahead, for a newly installed project.
    void reset();

private:
    struct AheadEdit;
    void showTranscriptAhead(editor::SnapshotPtr snapshot, TranscriptViewPreparation&& prepared);
    // Forgets the edit told ahead and what was prepared for it.
    void dropAhead();

    Hooks m_hooks;
    editor::SnapshotPtr m_preparing;  // the newest edit whose transcript is being prepared, to show next
    const model::Snapshot* m_transcriptAhead = nullptr;  // an edit the transcript shows before the other views
    std::unique_ptr<AheadEdit> m_ahead;                  // an edit told before it was saved, prepared meanwhile
};

}  // namespace tessary::app
