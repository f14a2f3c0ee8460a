// The library pane's sources on the reel: tiles dropped on the transcript, the timeline and the preview, the
// reveal of an overlay placed from the library, and the pane's retry, locate, rename and menu entries.
#include <algorithm>

#include <QMenu>

#include "TessaryApp/editor/library_placement.hpp"

#include "TessaryApp/editor/placement_time.hpp"
#include "TessaryApp/editor_window.hpp"
#include "TessaryApp/library_view.hpp"
#include "TessaryApp/preview_playback.hpp"
#include "TessaryApp/timeline_view.hpp"
#include "TessaryApp/transcript_view.hpp"

namespace tessary::app {

namespace {

// Fills in the code and the sentence and leaves the third member empty. The callers below use it
// to rebuild another layer's error in the form FailureNotice::make takes.
editor::OperationError operation_error(const std::string& code, const std::string& message) {
    return {code, message, {}};
}

}  // namespace

// --- Drops -----------------------------------------------------------------------------------------------------

bool EditorWindow::acceptsLibraryDrag(const LibraryAssetDrag& drag) const {
    // The order of the tests matters: the snapshot is tested before its project id is read, and
    // the library pane before it is asked for the item. A tile dragged from a window showing
    // another project fails the id comparison, so its asset id is not looked up here.
    return !m_isStarting && !m_isClosing && m_snapshot && drag.projectId == m_snapshot->project.id && m_library &&
           m_library->placeableItem(drag.assetId);
}

// The views keep these callbacks, so they hold the window through a QPointer. Once the window is
// gone the accept test answers false and a drop does nothing.
void EditorWindow::wireLibraryDrops() {
    const QPointer self(this);
    auto accepts = [self](const LibraryAssetDrag& drag) { return self && self->acceptsLibraryDrag(drag); };
    m_transcript->acceptsLibraryDrop = accepts;
    m_transcript->onLibraryDrop = [self](const LibraryAssetDrag& drag) {
        if (self) self->dropLibrarySourceOnTranscript(drag);
    };
    m_timeline->acceptsLibraryDrop = accepts;
    // The second coordinate is ignored: a timeline drop is placed by its horizontal position
    // alone, which timelineDropPlacement turns into a placement.
    m_timeline->onLibraryDrop = [self](const LibraryAssetDrag& drag, double x, double) {
        if (self) self->dropLibrarySourceOnTimeline(drag, x);
    };
}

// The three drop targets differ only in the placement they hand to dropLibrarySource: the end of
// the reel here, a time worked out from x on the timeline, the playhead on the preview.
void EditorWindow::dropLibrarySourceOnTranscript(const LibraryAssetDrag& drag) {
    dropLibrarySource(drag, IncomingPlacement{IncomingPlacement::AtEnd{}});
}

void EditorWindow::dropLibrarySourceOnTimeline(const LibraryAssetDrag& drag, double x) {
    dropLibrarySource(drag, timelineDropPlacement(x));
}

void EditorWindow::dropLibrarySourceOnPreview(const LibraryAssetDrag& drag) {
    dropLibrarySource(drag, IncomingPlacement{IncomingPlacement::AtPlayhead{}});
}

void EditorWindow::dropLibrarySource(const LibraryAssetDrag& drag, const IncomingPlacement& placement) {
    // Asked again at the drop, because the window may have begun closing or the item may have
    // stopped being placeable since the drag was accepted.
    if (!acceptsLibraryDrag(drag)) return beep();
    const LibraryView::Item* item = m_library->placeableItem(drag.assetId);
    if (!item) return beep();
    const LibraryView::ViewResult view = m_library->sphericalView(drag.assetId);
    if (!view) {
        // The pane's own sentence, shown as it is.
        return m_status->present(
            FailureNotice::make({std::nullopt, view.error().message, {}}, FailureNotice::Context::edit));
    }
    // The range to place comes from the asset together with the range the drag carried. No value
    // means there is nothing to place, which is answered with a beep and no notice.
    const std::optional<model::TimeRange> range = editor::library_drop_range(item->asset, drag.range);
    if (!range) return beep();
    // One source: over the clip at the drop's time, or at the end when no clip is there.
    auto destination = routed_destination(placement, 1, m_snapshot.get(), m_playhead);
    if (!destination) {
        return m_status->present(FailureNotice::make(
            operation_error(destination.error().code, destination.error().message), FailureNotice::Context::edit));
    }
    // Reached only when the item, its view, the range and the destination have all been settled,
    // so a refused drop leaves the reel as it was.
    placeLibrarySource(item->asset.id, *range, *view, *destination);
}

// --- The reveal of a placed overlay ------------------------------------------------------------------------------

void EditorWindow::advanceChildReveal() {
    if (!m_childReveal) return;
    // Worked on as a copy, because setSelection below clears the member.
    ChildReveal reveal = *m_childReveal;
    // A reveal belongs to the store it was requested in. With that store closed or replaced, its
    // id must not be matched against another project's overlays.
    if (!m_session.store() || reveal.store != m_session.store()) return m_childReveal.reset();
    // Worked in the library since: the user has moved on.
    if (reveal.libraryInteraction && m_library && *reveal.libraryInteraction != m_library->interactionToken())
        return m_childReveal.reset();
    const std::vector<model::Overlay>& overlays = m_snapshot->project.overlays;
    const bool found = std::ranges::any_of(overlays, [&](const model::Overlay& o) { return o.id == reveal.id; });
    if (!found) {
        // An overlay missing after it has appeared was removed, so the reveal is dropped. One
        // missing before that is still awaited.
        if (reveal.appeared) m_childReveal.reset();
        return;  // not there yet: a later snapshot brings it
    }
    if (reveal.appeared) return;
    // The new overlay is selected only if the selection is still the one held at the request. A
    // choice made in the meantime wins and ends the reveal.
    if (m_selection != reveal.selectionAtRequest) return m_childReveal.reset();
    setSelection(reveal.id);  // an explicit selection ends any reveal: this one goes on, appeared
    reveal.appeared = true;
    m_childReveal = std::move(reveal);
}

// Moves the playhead to an overlay that advanceChildReveal has already selected. The reveal is
// taken out of the member first, so each early return also discards it, except the one for an
// overlay that has not appeared, which puts it back.
void EditorWindow::finishChildReveal() {
    if (!m_childReveal) return;
    const ChildReveal reveal = *std::exchange(m_childReveal, std::nullopt);
    if (!m_session.store() || reveal.store != m_session.store() || m_isStarting || m_isClosing ||
        m_playback->isPlaying())
        return;
    if (reveal.libraryInteraction && m_library && *reveal.libraryInteraction != m_library->interactionToken()) return;
    if (!m_snapshot) return;
    if (!reveal.appeared) {
        m_childReveal = reveal;  // its snapshot has not come yet
        return;
    }
    if (m_selection != reveal.id) return;
    // With no reveal time to go to, the playhead stays where it is.
    if (auto at = editor::revealTime(reveal.id, m_snapshot->plan(), m_playhead)) movePlayhead(at->seconds());
}

// --- The pane's own actions --------------------------------------------------------------------------------------

void EditorWindow::retryLibrarySource(const std::string& assetID) {
    // forgetFailedAsset doubles as the test: when it reports nothing forgotten, no retry starts.
    // The failure is cleared before the controls and the library are refreshed, so both are
    // redrawn without it.
    if (!m_session.services() || !m_status->forgetFailedAsset(assetID)) return;
    updateControls();
    refreshLibrary();
    retryAssets({assetID});
}

// Needs open services, which retryLibrarySource checks before calling. The services are captured
// too, so an error that arrives after the project was changed is not shown in the new one.
void EditorWindow::retryAssets(std::vector<std::string> assetIDs) {
    m_session.services()->retry(std::move(assetIDs), [self = QPointer(this), services = m_session.services()](
                                                         const std::string&, project::StoreError error) {
        if (!self || self->m_session.services() != services || self->m_isClosing) return;
        self->m_status->present(
            FailureNotice::make(operation_error(error.code, error.message), FailureNotice::Context::transcription));
    });
}

// The asset id is ignored: the menu is the same wherever it is opened. The action is validated
// once, while the menu is built, so a fresh menu is needed for each opening. The caller owns the
// menu.
std::unique_ptr<QMenu> EditorWindow::roughReelMenu(const std::optional<std::string>&) {
    auto menu = std::make_unique<QMenu>();
    QAction* action = menu->addAction(QStringLiteral("Make Rough Reel from Library"));
    CommandState state;
    action->setEnabled(validate(Command{Action::makeRoughReel}, state));
    connect(action, &QAction::triggered, this, [self = QPointer(this)] {
        if (self) self->perform(Command{Action::makeRoughReel});
    });
    return menu;
}

// No value means the command is not one of the library's, and the caller must look elsewhere.
// False means it is, but is disabled at the moment.
std::optional<bool> EditorWindow::validateLibraryCommand(const Command& command) {
    switch (command.action) {
    case Action::add360VideoToLibrary: return canPresentPanel();
    default: return std::nullopt;
    }
}

// True says that the command was handled here, not that media was chosen or added.
bool EditorWindow::performLibraryCommand(const Command& command) {
    switch (command.action) {
    case Action::add360VideoToLibrary: chooseLibraryMedia(std::nullopt, true); return true;
    default: return false;
    }
}

}  // namespace tessary::app
