/*
 * Draws the clips of a render plan as a timeline that can be clicked, and builds the control bar
 * whose widgets report changes through callbacks. The timeline maps seconds to x with one inset
 * and one scale, used alike for painting, for finding the clicked clip and for turning a click
 * back into a time. A click changes no state in the pane: it only calls onSelection and onSeek,
 * and the new selection or playhead arrives through the setters, which repaint. The control bar
 * likewise leaves the meaning of a change to whoever set its callbacks, apart from keeping its
 * volume label in step with the slider.
 */
#include "TessaryApp/project_views.hpp"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "QuorvelUI/calm_slider.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_pop_up_button.hpp"
#include "TessaryApp/core/clip_colors.hpp"

namespace tessary::app {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Free space left and right of the bands. clipRect, the playhead and mousePressEvent must all use
// it, or clicks would land at the wrong time.
constexpr double kTimelineInset = 22;

}  // namespace

// Qt no longer clears the widget before painting, so paintEvent must go on filling the whole
// rectangle first.
TimelinePane::TimelinePane(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TimelinePane::setSnapshot(SnapshotPtr snapshot) {
    m_snapshot = std::move(snapshot);
    update();
}

void TimelinePane::setPlayhead(double seconds) {
    if (seconds == m_playhead) return;
    m_playhead = seconds;
    update();
}

void TimelinePane::setSelectedClip(std::optional<std::string> id) {
    if (id == m_selected) return;
    m_selected = std::move(id);
    update();
}

double TimelinePane::duration() const { return m_snapshot ? m_snapshot->renderPlan.duration.seconds() : 0; }

// Fits the whole plan between the insets: 1044 wide and 50 seconds long gives (1044 - 44) / 50 =
// 20 points per second. The floor of 1 lets a very long plan run past the right edge instead, and
// keeps the scale positive, as mousePressEvent divides by it.
double TimelinePane::pointsPerSecond() const {
    const double length = duration();
    return length > 0 ? std::max(1.0, (width() - 2 * kTimelineInset) / length) : 1.0;
}

QRectF TimelinePane::clipRect(const std::string& id) const {
    if (!m_snapshot) return {};
    for (const model::RenderClip& clip : m_snapshot->renderPlan.clips) {
        if (clip.id != id) continue;
        const double scale = pointsPerSecond();
        const double start = clip.timeline.start.seconds();
        const double end = clip.timeline.end.seconds();
        // At 20 points per second a clip from 2 to 5 seconds starts at x = 62 and is 60 wide. Very
        // short clips still get 2 points, so they stay visible.
        return QRectF(kTimelineInset + start * scale, 40, std::max(2.0, (end - start) * scale), 64);
    }
    return {};
}

void TimelinePane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), ui::EditorColors::chromeBackground().resolve(this));
    painter.fillRect(QRect(0, 0, width(), 1), ui::EditorColors::separator().resolve(this));
    if (!m_snapshot) return;
    const bool dark = ui::is_dark_appearance(this);
    const auto colors = clipColorIndices(m_snapshot->renderPlan);
    for (const model::RenderClip& clip : m_snapshot->renderPlan.clips) {
        // Painting and clicking take the band from the same function, so what is drawn is what can
        // be hit.
        const QRectF band = clipRect(clip.id);
        // The mask keeps the index within 0 to 7, so 9 becomes 1; a clip without an entry gets 0.
        const int index = colors.contains(clip.id) ? static_cast<int>(colors.at(clip.id) & 7) : 0;
        const ClipColor fill = clipFillColor(index, dark);
        const ClipColor stroke = clipStrokeColor(index, dark);
        painter.setBrush(QColor::fromRgbF(fill.red, fill.green, fill.blue));
        const bool selected = m_selected == clip.id;
        painter.setPen(QPen(QColor::fromRgbF(stroke.red, stroke.green, stroke.blue), selected ? 3 : 1));
        // The pen is centred on the outline, so the inset keeps the wider stroke of a selected
        // clip mostly inside its band.
        painter.drawRoundedRect(band.adjusted(1, 1, -1, -1), 6, 6);
        painter.setPen(ui::TextColors::label(this));
        painter.drawText(band.adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignTop,
                         qt(m_snapshot->project.displayTitle(clip.assetId).value_or(clip.assetId)));
    }
    // Drawn after the clips so that the line lies on top of them, centred on the playhead's time.
    const double x = kTimelineInset + m_playhead * pointsPerSecond();
    painter.fillRect(QRectF(x - 1, 8, 2, height() - 16), ui::EditorColors::accent().resolve(this));
}

void TimelinePane::mousePressEvent(QMouseEvent* event) {
    if (!m_snapshot) return;
    for (const model::RenderClip& clip : m_snapshot->renderPlan.clips) {
        // The first clip in plan order that contains the point is the one reported.
        if (!clipRect(clip.id).contains(event->position())) continue;
        if (onSelection) onSelection("clip", clip.id);
        break;
    }
    // Runs for a click on empty space too, and after the selection was reported. At 20 points per
    // second x = 82 gives (82 - 22) / 20 = 3 seconds; a click left of the inset gives 0.
    if (onSeek) onSeek(std::max(0.0, (event->position().x() - kTimelineInset) / pointsPerSecond()), true);
}

ControlBar::ControlBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    m_picture = new QCheckBox("Picture", this);
    m_sound = new QCheckBox("Sound", this);
    // The callback uses m_volume and m_volumeValue, which are both set only after this constructor
    // call returns. The label is updated before onChangeVolume runs.
    m_volume = new ui::CalmSlider(
        100, 0, 100,
        [this](int) {
            showVolumeValue(volumeLevel());
            if (onChangeVolume) onChangeVolume();
        },
        this);
    m_volume->setOrientation(Qt::Horizontal);
    m_volume->setAccessibleName("Volume");
    m_volumeValue = new QLabel("100%", this);
    m_volumeValue->setMinimumWidth(40);
    m_animate = new ui::HoverPopUpButton(false, this);
    m_animate->addItems({"No animation", "Typewriter"});
    m_animate->setAccessibleName("Animation");
    m_speed = new ui::CalmSlider(
        15, 1, 60,
        [this](int) {
            if (onChangeAnimation) onChangeAnimation();
        },
        this);
    m_speed->setOrientation(Qt::Horizontal);
    m_speed->setAccessibleName("Typing speed");
    m_zoomOut = new QToolButton(this);
    m_zoomOut->setText("\u2212");
    m_zoomOut->setAccessibleName("Zoom Out");
    m_zoomLabel = new QLabel("100%", this);
    m_zoomIn = new QToolButton(this);
    m_zoomIn->setText("+");
    m_zoomIn->setAccessibleName("Zoom In");
    layout->addWidget(m_picture);
    layout->addWidget(m_sound);
    layout->addWidget(m_volume, 1);
    layout->addWidget(m_volumeValue);
    layout->addWidget(m_animate);
    layout->addWidget(m_speed, 1);
    layout->addStretch();
    layout->addWidget(m_zoomOut);
    layout->addWidget(m_zoomLabel);
    layout->addWidget(m_zoomIn);
    // Qt emits activated, and clicked for the boxes and buttons below, only for user actions.
    // Setting the pop-up's index or a box's checked state from code therefore does not report a
    // change back to the editor.
    connect(m_animate, &QComboBox::activated, this, [this] {
        if (onChangeAnimation) onChangeAnimation();
    });
    connect(m_zoomOut, &QToolButton::clicked, this, [this] {
        if (onZoomPreviewOut) onZoomPreviewOut();
    });
    connect(m_zoomIn, &QToolButton::clicked, this, [this] {
        if (onZoomPreviewIn) onZoomPreviewIn();
    });
    connect(m_picture, &QCheckBox::clicked, this, [this] {
        if (onChangeMedia) onChangeMedia();
    });
    connect(m_sound, &QCheckBox::clicked, this, [this] {
        if (onChangeMedia) onChangeMedia();
    });
}

double ControlBar::volumeLevel() const { return m_volume->value() / 100.0; }

void ControlBar::showVolumeValue(double volume) {
    // Values outside 0 to 1 show as 0% or 100%, and 0.426 shows as 43%. The slider itself is not
    // moved here.
    const int percent = volume >= 1 ? 100 : static_cast<int>(std::lround(std::max(volume, 0.0) * 100));
    const QString text = QString::number(percent) + "%";
    m_volumeValue->setText(text);
    // Gives assistive technology the same percentage that the separate label shows.
    m_volume->setAccessibleDescription(text);
}

}  // namespace tessary::app
