// The preview pane: the snapshot on show in the player, the preview's own edits and its live drags.
#include "TessaryApp/window/preview_controller.hpp"

#include <QPointer>

#include "TessaryApp/editor/edit_commands.hpp"
#include "TessaryApp/preview/models/preview_edits.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/window/editor_root_view.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::app {

PreviewController::PreviewController(editor::ProjectSession& session, editor::MainQueue& main,
                                     PreviewPlayback& playback, EditorRootView& root,
                                     platform::SerialExecutor& mediaKeys, Host host, QObject* parent)
    : QObject(parent),
      m_session(session),
      m_main(main),
      m_playback(playback),
      m_mediaKeys(mediaKeys),
      m_host(std::move(host)) {
    const QPointer self(this);
    PreviewView& preview = *m_playback.view();
    preview.onSelect = [self](const std::optional<PreviewSelection>& selection) {
        if (!self) return;
        // The inspector follows a clip or an overlay; the caption block has no controls of its own.
        const bool named = selection && selection->kind != PreviewSelection::Kind::captions;
        self->m_host.select(named ? std::optional(selection->id) : std::nullopt);
    };
    preview.onTransform = [self](const PreviewSelection& selection, const model::Transform& transform, bool final) {
        if (self) self->transform(selection, transform, final);
    };
    preview.onText = [self](const std::string& overlayId, const std::string& text) {
        if (self) self->m_host.submit({editor::set_text_command(overlayId, text)}, nullptr);
    };
    preview.onDelete = [self](const std::string& overlayId) {
        if (self) self->m_host.submit({editor::remove_command(overlayId)}, nullptr);
    };
    preview.onTogglePlayback = [self] {
        if (self) self->m_host.togglePlayback();
    };
    preview.onPause = [self] {
        if (!self) return;
        self->m_host.forgetChildReveal();
        if (self->m_playback.isPlaying()) self->m_playback.setPlaying(false);
    };
    preview.onDrop = [self](const editor::IncomingMedia& incoming, QPointF) {
        if (self) self->m_host.receive(incoming, IncomingPlacement{IncomingPlacement::AtPlayhead{}});
    };
    // Files dropped anywhere else in the window go where Paste puts them.
    root.onDrop = [self](const editor::IncomingMedia& incoming, QPointF) {
        if (self) self->m_host.receive(incoming, self->m_host.windowPlacement());
    };
}

PreviewController::~PreviewController() = default;

void PreviewController::reset() {
    m_live.reset();
    m_dragging = false;
}

// --- The snapshot on show ----------------------------------------------------------------------------------------

void PreviewController::show(const editor::SnapshotPtr& previous) {
    const editor::SnapshotPtr current = m_host.snapshot();
    if (current->keptMediaKey.made()) return showKeyed(current);
    // Printing and digesting a long plan for its key takes tens of milliseconds: it is made off the main thread
    // while the other views show the snapshot (and the store goes on with the next edit), and the preview
    // follows once it is made, if still current. An edit that left the plan as it was (a rename) takes the key
    // of the snapshot shown before it.
    editor::SnapshotPtr earlier = previous && previous->keptMediaKey.made() ? previous : nullptr;
    editor::MainQueue& main = m_main;
    (void)m_mediaKeys.submit(
        [self = QPointer(this), &main, snapshot = current, earlier = std::move(earlier)](std::stop_token) mutable {
            (void)(earlier ? snapshot->mediaKeyAfter(*earlier) : snapshot->mediaKey());
            earlier.reset();  // possibly its last holder: freed here, off the main thread
            main.post([self, snapshot]() mutable {
                if (!self || self->m_host.isClosing() || self->m_host.snapshot() != snapshot) {
                    // Another snapshot is on show: this one may be freed off the main thread.
                    if (self) self->m_session.release(std::move(snapshot));
                    return;
                }
                self->showKeyed(snapshot);
                self->m_host.updateControls();
            });
        });
}

void PreviewController::showKeyed(const editor::SnapshotPtr& snapshot) {
    // The snapshot the preview showed until now may have no other holder: it is freed off the main thread.
    editor::SnapshotPtr shownBefore = m_playback.snapshot();
    m_playback.show(snapshot, m_session.store() ? std::optional(m_session.store()->directory()) : std::nullopt,
                    m_host.playhead());
    if (shownBefore && shownBefore != snapshot) m_session.release(std::move(shownBefore));
}

// --- Drags ---------------------------------------------------------------------------------------------------------

void PreviewController::transform(const PreviewSelection& selection, const model::Transform& transform, bool ended) {
    m_host.forgetChildReveal();
    if (!m_host.isClosing()) m_host.updateControls();
    if (ended) {
        m_dragging = false;
        const editor::SnapshotPtr snapshot = m_host.snapshot();
        if (!m_session.store() || !snapshot || m_host.isStarting() || m_host.isClosing()) return dropLiveOverride();
        m_host.submit({preview_transform_command(selection, transform, snapshot->project)},
                      [self = QPointer(this)](bool applied) {
                          if (self) self->editFinished(applied);
                      });
        return;
    }
    // A drag step: the placement shows at once, the project is untouched until the drag ends. Without a
    // composition the paused frame is only marked for redrawing.
    m_dragging = true;
    m_live = std::pair{selection, transform};
    showOverride(selection, transform);
}

void PreviewController::showOverride(const PreviewSelection& selection, const model::Transform& transform) {
    const auto& media = m_playback.composition();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (!media || !snapshot) return;
    if (selection.kind == PreviewSelection::Kind::captions) {
        const double size = snapshot->project.captionSettings.fontSize;
        const double scale =
            size > 0 ? resized_caption_font_size(size, transform.scale, snapshot->project.output) / size : 1;
        if (!media->setPreviewCaption(transform.x, transform.y, scale)) return;
    } else if (!media->setPreviewTransform(selection.id, transform)) {
        return;  // a transform the compositor refuses is not shown
    }
    m_playback.view()->refreshPausedFrame();
}

void PreviewController::editFinished(bool applied) {
    // An applied edit's snapshot shows the new placement; otherwise the picture returns to the project's.
    if (applied) {
        if (!m_dragging) m_live.reset();
        return;
    }
    dropLiveOverride();
}

void PreviewController::dropLiveOverride() {
    // A new drag that has already started keeps its placement.
    if (!m_live || m_dragging) return;
    m_live.reset();
    m_playback.view()->live.reset();
    m_playback.view()->clearPreviewOverrides();
}

}  // namespace tessary::app
