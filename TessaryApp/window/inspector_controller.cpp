// The inspector of the selected clip or overlay and the preview's zoom: the controls show the snapshot's
// values and send each change as one edit.
#include "TessaryApp/window/inspector_controller.hpp"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QSignalBlocker>

#include <QToolButton>

#include "QuorvelUI/calm_slider.hpp"
#include "QuorvelUI/hover_pop_up_button.hpp"
#include "TessaryApp/editor/subject_track_loader.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/preview/preview_view.hpp"
#include "TessaryApp/window/editor_root_view.hpp"
#include "TessaryApp/window/project_views.hpp"

namespace tessary::app {

namespace {

// What the inspector edits for a selected id: a main segment, else an overlay; nothing found leaves every state
// unknown.
struct InspectorTarget {
    // Separates an id that matched nothing from a match whose values are absent; update() needs it
    // to decide on the volume controls.
    bool found = false;
    bool isText = false;
    std::optional<bool> showVideo;
    std::optional<bool> playAudio;
    std::optional<double> volume;
    std::optional<double> typewriterCps;
};

// Main segments are searched before overlays, so an id present in both would resolve to the
// segment. The braced results fill InspectorTarget by position: reordering its fields means
// changing both returns. The values are copied out, so the target stays usable without the
// snapshot.
InspectorTarget inspector_target(const editor::SnapshotPtr& snapshot, const std::optional<std::string>& id) {
    if (!snapshot || !id) return {};
    for (const model::MainSegment& segment : snapshot->project.main)
        if (segment.id == *id) return {true, false, segment.showVideo, segment.playAudio, segment.volume, {}};
    for (const model::Overlay& overlay : snapshot->project.overlays)
        if (overlay.id == *id)
            return {true,
                    overlay.isText(),
                    overlay.showVideo,
                    overlay.playAudio,
                    overlay.volume,
                    overlay.content.typewriterCps};
    // An id that matches nothing gives the same empty target as no selection, and update() then
    // hides the picture, sound, volume and typing controls.
    return {};
}

// Qt sends a tool tip change event on each setToolTip() call, even for the same text, so repeated
// updates set it only when it differs.
void set_tool_tip(QWidget* widget, const QString& tip) {
    if (widget->toolTip() != tip) widget->setToolTip(tip);
}

}  // namespace

InspectorController::InspectorController(EditorRootView& root, PreviewPlayback& playback, Host host, QObject* parent)
    : QObject(parent), m_root(root), m_playback(playback), m_host(std::move(host)), m_controls(new ControlBar(&root)) {
    // The bar keeps the controls' actions; the root places each control on its own.
    m_controls->hide();
    m_controls->onChangeMedia = [this] { changeMedia(); };
    m_controls->onChangeVolume = [this] { changeVolume(); };
    m_controls->onChangeAnimation = [this] { changeAnimation(); };
    m_controls->onChangeFollowSubject = [this] { changeFollowSubject(); };
    // Steps of an eighth: six presses take the preview from 1 to 0.25. These values are exact in
    // binary, so the comparisons with the limits in update() and zoomPreview() need no tolerance.
    m_controls->onZoomPreviewOut = [this] { zoomPreview(-0.125); };
    m_controls->onZoomPreviewIn = [this] { zoomPreview(0.125); };
}

InspectorController::~InspectorController() = default;

void InspectorController::update() {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    const InspectorTarget target = inspector_target(snapshot, m_host.selection());
    ControlBar& bar = *m_controls;
    const QString pictureTitle = target.isText ? "Show text" : "Picture";
    bar.picture()->setText(pictureTitle);
    bar.picture()->setAccessibleName(pictureTitle);
    set_tool_tip(bar.picture(), target.isText ? "Show or hide the selected text" : "Show or hide this clip’s picture");
    bar.sound()->setAccessibleName("Sound");
    set_tool_tip(bar.sound(), "Play or mute this clip’s sound");
    // The presence of the flag decides visibility, not its value: a clip with showVideo false
    // keeps an unchecked box, with which its picture can be turned on again.
    bar.picture()->setVisible(target.showVideo.has_value());
    bar.sound()->setVisible(!target.isText && target.playAudio.has_value());
    const bool showsVolume = target.found && !target.isText;
    bar.volume()->setVisible(showsVolume);
    bar.volumeValue()->setVisible(showsVolume);
    // A box is set even while hidden, because changeMedia() sends both together: a stale hidden
    // one would carry the previous selection's flag into this one's edit.
    bar.picture()->setChecked(target.showVideo.value_or(false));
    bar.sound()->setChecked(target.playAudio.value_or(false));
    // Showing the project's values is not a user's change: the sliders' actions (which send edits) stay quiet,
    // or a snapshot arriving while a volume edit is queued would send its older value back.
    if (!bar.volume()->isSliderDown()) {
        const QSignalBlocker quiet(bar.volume());
        // The slider counts in percent, so 0.8 becomes 80 and an absent volume 100. Rounding
        // matters: 0.29 * 100 comes out just below 29 in floating point, and truncation would show
        // 28.
        bar.volume()->setValue(static_cast<int>(std::lround(target.volume.value_or(1) * 100)));
    }
    // The label takes the bar's level, not target.volume: during a drag the slider is left alone
    // above, and the two can differ.
    bar.showVolumeValue(bar.volumeLevel());

    // Typing animation of a text overlay.
    bar.animate()->setVisible(target.isText);
    bar.speed()->setVisible(target.isText && target.typewriterCps.has_value());
    // Index 0 is no animation and 1 is typing; changeAnimation() reads the index back with the
    // same meaning.
    bar.animate()->setCurrentIndex(target.typewriterCps ? 1 : 0);
    if (!bar.speed()->isSliderDown()) {
        const QSignalBlocker quiet(bar.speed());
        // Without a rate the hidden slider rests at 15, which is what changeAnimation() sends when
        // typing is first switched on. A fractional rate is shown rounded, 12.4 as 12.
        bar.speed()->setValue(target.typewriterCps ? static_cast<int>(std::lround(*target.typewriterCps)) : 15);
    }
    bar.speed()->set_tip(QString("Typing speed: %1 characters per second").arg(bar.speed()->value()));
    updateFollowSubject();

    // Preview zoom.
    bar.zoomLabel()->setText(QString::number(std::lround(m_previewZoom * 100)) + "%");
    // These limits must match the clamp in zoomPreview(), or a button would stay enabled with
    // nothing left to do.
    const bool canZoomOut = m_previewZoom > 0.25;
    const bool canZoomIn = m_previewZoom < 1;
    bar.zoomOutButton()->setEnabled(canZoomOut);
    bar.zoomInButton()->setEnabled(canZoomIn);
    set_tool_tip(bar.zoomOutButton(),
                 canZoomOut ? "Zoom preview out" : "Zoom preview out\n\nThe preview is at its smallest size");
    set_tool_tip(bar.zoomInButton(),
                 canZoomIn ? "Zoom preview in" : "Zoom preview in\n\nAt 100% the frame already fills the preview");
}

void InspectorController::changeMedia() {
    const std::optional<std::string> selection = m_host.selection();
    if (!selection) return;
    // SetFlags carries picture and sound together, so toggling one box also sends the other's
    // present state.
    m_host.submit({model::to_command(model::commands::SetFlags{*selection, m_controls->picture()->isChecked(),
                                                               m_controls->sound()->isChecked()})},
                  std::nullopt);
}

void InspectorController::changeVolume() {
    // Updated before the selection check and ahead of any snapshot, so the number keeps up with
    // the knob during a drag.
    m_controls->showVolumeValue(m_controls->volumeLevel());
    const std::optional<std::string> selection = m_host.selection();
    if (!selection) return;
    m_host.submit({model::to_command(model::commands::SetVolume{*selection, m_controls->volumeLevel()})}, std::nullopt);
}

// The result points into the snapshot's own segments: the caller must hold that SnapshotPtr for as
// long as it uses the pointer. A selected overlay gives null, just as no selection does.
const model::MainSegment* InspectorController::selectedSegment(const editor::SnapshotPtr& snapshot) const {
    const std::optional<std::string> selection = m_host.selection();
    if (!selection || !snapshot) return nullptr;
    for (const model::MainSegment& segment : snapshot->project.main)
        if (segment.id == *selection) return &segment;
    return nullptr;
}

void InspectorController::updateFollowSubject() {
    QCheckBox* follow = m_controls->follow();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    const model::MainSegment* segment = selectedSegment(snapshot);
    if (!segment) return follow->hide();
    const model::Project& project = snapshot->project;
    const auto asset =
        std::ranges::find_if(project.assets, [&](const model::Asset& a) { return a.id == segment->assetId; });
    // A segment whose asset is not in the project passes a null asset, leaving the answer to
    // refusal(). An empty result means that the clip can be followed.
    const std::optional<std::string> refusal = editor::SubjectTrackLoader::refusal(
        *segment, asset == project.assets.end() ? nullptr : &*asset, project.output.width, project.output.height);
    const bool following = segment->transform.reframe == "subject";
    follow->show();
    follow->setChecked(following);
    // A clip already following keeps an enabled box even when it would now be refused; otherwise
    // the user could not turn following off.
    follow->setEnabled(following || !refusal);
    QString tip =
        refusal && !following ? qt(*refusal) : "Keep the clip’s main subject in the frame instead of a fixed crop";
    // Comes last so that it replaces the general tip: while the subject is still being sought, the
    // preview does not yet show what the checked box promises.
    if (following && m_playback.subjects().analyzing().contains(segment->assetId))
        tip = "Finding the subject in this clip. The preview shows the centered crop until then; Export waits for it.";
    set_tool_tip(follow, tip);
    follow->setAccessibleDescription(tip);
}

void InspectorController::changeFollowSubject() {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    const model::MainSegment* segment = selectedSegment(snapshot);
    if (!segment) return;
    const bool follow = m_controls->follow()->isChecked();
    // Named for Undo, unlike the flag, volume and typing edits, which pass no name.
    m_host.submit({editor::SubjectTrackLoader::followCommand(*segment, follow)},
                  follow ? "Follow Subject" : "Stop Following Subject");
}

void InspectorController::changeAnimation() {
    const std::optional<std::string> selection = m_host.selection();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (!selection || !snapshot) return;
    const auto& overlays = snapshot->project.overlays;
    // The selection may be a main segment or an id no longer in the project; a typing rate is sent
    // for overlays only.
    if (std::ranges::none_of(overlays, [&](const model::Overlay& overlay) { return overlay.id == *selection; })) return;
    ui::CalmSlider* speed = m_controls->speed();
    // An absent rate switches the animation off. Otherwise the slider's value is held within its
    // own range before it goes into the project.
    const std::optional<double> rate =
        m_controls->animate()->currentIndex() == 1
            ? std::optional<double>(std::clamp(speed->value(), speed->minimum(), speed->maximum()))
            : std::nullopt;
    m_host.submit({model::to_command(model::commands::SetTypewriter{*selection, rate})}, std::nullopt);
}

void InspectorController::zoomPreview(double step) {
    // At 1, a step in gives 1.125, is clamped back to 1 and ends at the next line, so the view and
    // the host are not disturbed for nothing.
    const double zoom = std::min(std::max(m_previewZoom + step, 0.25), 1.0);
    if (zoom == m_previewZoom) return;
    m_previewZoom = zoom;
    m_playback.view()->setZoom(zoom);
    // The zoom is the controller's own state, not an edit, so no new snapshot follows to refresh
    // the label and buttons; the host has to be asked.
    m_host.updateControls();
}

void InspectorController::revealAdjustmentControl(ClipAdjustment::Kind kind) {
    QWidget* control = nullptr;
    switch (kind) {
    case ClipAdjustment::Kind::sound: control = m_controls->sound(); break;
    case ClipAdjustment::Kind::picture: control = m_controls->picture(); break;
    case ClipAdjustment::Kind::volume: control = m_controls->volume(); break;
    case ClipAdjustment::Kind::framing:
    case ClipAdjustment::Kind::sphere: control = m_root.preview(); break;
    case ClipAdjustment::Kind::typewriter:
        // The speed slider is hidden while an overlay has no typing rate, and a hidden widget
        // cannot take the focus, so the animation menu stands in for it.
        control = m_controls->speed()->isHidden() ? static_cast<QWidget*>(m_controls->animate()) : m_controls->speed();
        break;
    }
    // A control that does not apply to the present selection is hidden by update(), so the
    // selection has to be shown there before its control can be revealed.
    if (!control || control->isHidden() || !control->window()) return;
    m_revealedAdjustmentControl = control;
    control->setFocus(Qt::OtherFocusReason);
}

}  // namespace tessary::app
