#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include "QuorvelUI/find_forwarding_text_field.hpp"
#include "QuorvelUI/spinner.hpp"
#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/kit/file_drop_view.hpp"
#include "TessaryApp/kit/models/quit_flow.hpp"
#include "TessaryApp/preview/audio_output.hpp"
#include "TessaryApp/preview/models/preview_edits.hpp"
#include "TessaryApp/preview/preview_geometry.hpp"
#include "TessaryApp/preview/preview_gesture.hpp"
#include "TessaryApp/preview/preview_readiness.hpp"
#include "TessaryApp/preview/preview_text_editor.hpp"
#include "TessaryMedia/composition/media_composition.hpp"
#include "TessaryMedia/media_render_error.hpp"
#include "project-model/overlay.hpp"
#include "project-model/transform.hpp"

namespace tessary::media {
class PreviewPlayer;
}

namespace tessary::app {

// The editor window's video preview: the frame of the playing item at the playhead, letterboxed at the output's
// aspect and shrunk by a zoom factor, with the sound of the item; over it the outline and corner handles of the
// selection (a main clip, an overlay or the caption block). Clicks select, drags move, corner drags resize,
// arrow keys nudge, a double click edits a text overlay's wording in place; every change leaves through the
// callbacks as a transform, live steps first and the final value once. No edit logic: the editor controller
// wires the callbacks. Files dropped on it reach `onDrop` and show the drop highlight while they hover. Main
// thread only; the player's news arrives here as queued calls.
class PreviewView final : public FileDropView {
    Q_OBJECT
public:
    using Selection = PreviewSelection;
    using Drag = PreviewDrag;
    using Live = PreviewLive;

    explicit PreviewView(editor::Timers& timers, AudioOutput::Device device = AudioOutput::Device::whenPresent,
                         QWidget* parent = nullptr);
    ~PreviewView() override;

    // --- State --------------------------------------------------------------------------------------------------
    void setSnapshot(editor::SnapshotPtr snapshot);
    [[nodiscard]] const editor::SnapshotPtr& snapshot() const { return m_snapshot; }
    void setComposition(std::shared_ptr<const media::MediaComposition> composition);
    [[nodiscard]] const std::shared_ptr<const media::MediaComposition>& composition() const { return m_composition; }
    // Installs a player item (none: nothing plays) and watches it until its first frame is painted or it fails.
    void setPlayer(std::optional<media::PlayerItem> item);
    // Ends the readiness watch of the current item; its later news is ignored.
    void stopObservingReadiness();
    void setPreparing(bool preparing);
    [[nodiscard]] bool isPreparing() const { return m_isPreparing; }
    // The playhead (seconds) at which outlines are measured; callers then call updateOutline().
    double playhead = 0;
    std::optional<Selection> selection;
    std::optional<Live> live;
    [[nodiscard]] const std::optional<Drag>& drag() const { return m_drag; }
    [[nodiscard]] double zoom() const { return m_zoom; }
    // Sets the zoom (0.25 to 1) and lays the view out again.
    void setZoom(double zoom);

    // --- Playing ------------------------------------------------------------------------------------------------
    [[nodiscard]] media::PreviewPlayer& player() const { return *m_player; }
    [[nodiscard]] AudioOutput& audio() const { return *m_audio; }
    // Plays forward with sound from the player's time, or pauses there.
    void setPlaying(bool playing);
    [[nodiscard]] bool isPlaying() const { return m_playing; }
    // Moves the player exactly (or within a frame) and shows the frame there; `done` gets whether it arrived.
    void seek(double seconds, bool exact, std::function<void(bool finished)> done = {});

    // --- Outline and geometry -----------------------------------------------------------------------------------
    void updateOutline();
    // Drops the composition's live overrides and redraws the paused frame without them.
    void clearPreviewOverrides();
    // Redraws the paused frame with the composition's current live overrides.
    void refreshPausedFrame();
    [[nodiscard]] QSizeF canvasSize() const;
    [[nodiscard]] QRectF videoRect() const;
    [[nodiscard]] std::optional<QRectF> selectionRect(const Selection& selection) const;
    [[nodiscard]] std::optional<model::Transform> liveTransform(const Selection& selection) const;
    [[nodiscard]] std::optional<model::Transform> currentTransform(const Selection& selection) const;
    // The transform the gesture in progress gives for a pointer position (the starting one without a gesture).
    [[nodiscard]] model::Transform proposedTransform(QPointF point) const;
    [[nodiscard]] double clampScale(double scale, const Selection& selection) const;
    // Text overlays last to first, then the other overlays last to first.
    [[nodiscard]] std::vector<const model::Overlay*> overlayHitOrder() const;
    // Ends the gesture without committing it.
    void cancelDrag();
    // Pinch or Ctrl+wheel: the zoom grows by the magnification, within 0.25 to 1.
    void magnify(double magnification);

    // --- Inline text editing ------------------------------------------------------------------------------------
    void beginTextEditing(const std::string& id, const QString& text, const QRectF& rect);
    void finishText();
    // The in-place editor of a text overlay's wording; tests read its open field through it.
    [[nodiscard]] const PreviewTextEditor& textEditor() const { return m_text; }

    // --- Callbacks ----------------------------------------------------------------------------------------------
    std::function<void()> onZoom;
    std::function<void(const std::optional<Selection>&)> onSelect;
    std::function<void(const Selection&, const model::Transform&, bool final)> onTransform;
    std::function<void(const std::string& overlayId, const std::string& text)> onText;
    std::function<void(const std::string& overlayId)> onDelete;
    std::function<void()> onTogglePlayback;
    std::function<void()> onPause;
    // The current item failed, while preparing or later while it plays or seeks (reported once per item, after
    // preparing ended and playing stopped).
    std::function<void(const media::MediaRenderError&)> onItemFailure;
    // The playhead moved while playing (seconds); playing ended at the forward end.
    std::function<void(double seconds)> onTime;
    std::function<void()> onPlaybackEnd;

    // --- What tests read ----------------------------------------------------------------------------------------
    [[nodiscard]] QLabel* preparingLabel() const { return m_preparingLabel; }
    [[nodiscard]] QLabel* emptyLabel() const { return m_emptyLabel; }
    [[nodiscard]] ui::Spinner* preparingSpinner() const { return m_spinner; }
    // The index of the frame painted last (none before the first).
    [[nodiscard]] std::optional<std::int64_t> shownFrame() const { return m_shownIndex; }
    [[nodiscard]] const QImage& shownImage() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dropTargetDidChange() override;

private:
    void layOut();
    void updateEmptyState();
    void press(QPointF point, int clickCount);
    void tick();
    void showCurrentFrame();
    // The measures of what is shown now: this view's size, zoom and playhead over its snapshot and composition.
    [[nodiscard]] PreviewGeometry geometry() const;
    // What the readiness watch reads and does here: the player's status and frames, painting, preparing, failing.
    [[nodiscard]] PreviewReadiness::Hooks readinessHooks();

    editor::Timers& m_timers;
    std::shared_ptr<media::PreviewPlayer> m_player;  // before the sound, which reads from it
    std::unique_ptr<AudioOutput> m_audio;
    editor::SnapshotPtr m_snapshot;
    std::shared_ptr<const media::MediaComposition> m_composition;
    double m_zoom = 1;
    std::optional<Drag> m_drag;
    bool m_playing = false;
    QTimer m_frameTimer;  // repaints while playing

    PreviewReadiness m_readiness;
    bool m_isPreparing = false;
    std::unique_ptr<editor::Timers::Token> m_preparingDelay;

    // What is painted: the last frame the player gave.
    QImage m_shown;
    std::optional<std::int64_t> m_shownIndex;

    PreviewTextEditor m_text;

    QLabel* m_preparingLabel;
    ui::Spinner* m_spinner;
    QLabel* m_emptyLabel;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tessary::app
