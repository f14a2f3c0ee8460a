#include "TessaryApp/window/snapshot_presenter.hpp"

#include <optional>
#include <utility>

namespace tessary::app {

bool is_older_revision(const model::Snapshot* shown, const model::Snapshot& snapshot) {
    return shown && shown->project.id == snapshot.project.id && snapshot.project.revision < shown->project.revision;
}

struct SnapshotPresenter::AheadEdit {
    editor::SnapshotPtr snapshot;
    std::optional<TranscriptViewPreparation> prepared;  // its transcript, once prepared
    bool read = false;                                  // its whole plan is read
};

SnapshotPresenter::SnapshotPresenter(Hooks hooks) : m_hooks(std::move(hooks)) {}

SnapshotPresenter::~SnapshotPresenter() = default;

void SnapshotPresenter::show(editor::SnapshotPtr snapshot) {
    const model::Snapshot* shown = m_hooks.shown();
    if (!snapshot || is_older_revision(shown, *snapshot)) return;
    const bool closing = m_hooks.isClosing();
    if (m_ahead && m_ahead->snapshot == snapshot && !closing) {
        // Durable now: what was prepared for it beside the journal shows at once, or as soon as it is ready.
        std::unique_ptr<AheadEdit> ahead = std::move(m_ahead);
        m_preparing = snapshot;
        if (ahead->prepared) showTranscriptAhead(snapshot, std::move(*ahead->prepared));
        if (ahead->read) planRead(std::move(snapshot));
        return;
    }
    if (closing || !shown || shown->project.id != snapshot->project.id || snapshot->renderPlan.isRead()) {
        m_preparing.reset();  // an earlier edit still being prepared is not shown after this one
        return m_hooks.install(std::move(snapshot));
    }
    m_preparing = snapshot;
    m_hooks.prepare(std::move(snapshot));
}

void SnapshotPresenter::showAhead(editor::SnapshotPtr snapshot) {
    dropAhead();
    const model::Snapshot* shown = m_hooks.shown();
    if (!snapshot || m_hooks.isClosing() || !shown || shown->project.id != snapshot->project.id ||
        is_older_revision(shown, *snapshot) || snapshot->renderPlan.isRead())
        return;
    m_ahead = std::make_unique<AheadEdit>(AheadEdit{snapshot, std::nullopt, false});
    m_hooks.prepare(std::move(snapshot));
}

void SnapshotPresenter::dropAhead() {
    if (!m_ahead) return;
    // A failed edit's snapshot may have no other holder.
    if (m_ahead->prepared) m_hooks.release(std::move(m_ahead->prepared->transcript.snapshot));
    m_hooks.release(std::move(m_ahead->snapshot));
    m_ahead.reset();
}

void SnapshotPresenter::transcriptPrepared(editor::SnapshotPtr snapshot, TranscriptViewPreparation&& prepared) {
    if (m_preparing == snapshot) return showTranscriptAhead(std::move(snapshot), std::move(prepared));
    // Not saved yet: it waits for its edit to become durable.
    if (m_ahead && m_ahead->snapshot == snapshot) {
        m_ahead->prepared = std::move(prepared);
        return;
    }
    // A later snapshot came: this one may have no other holder.
    m_hooks.release(std::move(prepared.transcript.snapshot));
}

void SnapshotPresenter::showTranscriptAhead(editor::SnapshotPtr snapshot, TranscriptViewPreparation&& prepared) {
    const model::Snapshot* ahead = snapshot.get();
    m_hooks.showTranscript(std::move(snapshot), std::move(prepared));
    m_transcriptAhead = ahead;
}

void SnapshotPresenter::planRead(editor::SnapshotPtr snapshot) {
    if (m_preparing == snapshot) {
        if (m_transcriptAhead == snapshot.get()) return m_hooks.afterRepaint(std::move(snapshot));
        m_preparing.reset();
        return m_hooks.install(std::move(snapshot));
    }
    if (m_ahead && m_ahead->snapshot == snapshot) {
        m_ahead->read = true;
        return;
    }
    m_hooks.release(std::move(snapshot));
}

void SnapshotPresenter::repainted(editor::SnapshotPtr snapshot) {
    // A later edit came meanwhile: it shows instead.
    if (m_preparing != snapshot) return m_hooks.release(std::move(snapshot));
    m_preparing.reset();
    m_hooks.install(std::move(snapshot));
}

bool SnapshotPresenter::takeTranscriptAhead(const model::Snapshot* snapshot) {
    return std::exchange(m_transcriptAhead, nullptr) == snapshot;
}

void SnapshotPresenter::reset() {
    m_preparing.reset();  // an edit of the project before is not shown
    dropAhead();
    m_transcriptAhead = nullptr;
}

}  // namespace tessary::app
