/*
 * Builds one row of media, text animation and zoom controls and forwards the user's input to the
 * bar's std::function members. An owner can read and set the widgets through the accessors; a
 * callback carries no value, it only says that something changed. Volume is the one value
 * converted here, between the slider's whole percent and a level from 0 to 1. The zoom label gets
 * its starting text here and is not updated by the zoom buttons.
 */
#include "TessaryApp/window/project_views.hpp"

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "QuorvelUI/calm_slider.hpp"
#include "QuorvelUI/hover_pop_up_button.hpp"
#include "QuorvelUI/hover_toggle.hpp"

namespace tessary::app {

ControlBar::ControlBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    m_picture = new QCheckBox("Picture", this);
    // A speaker symbol alone: the bar gives it an icon's width, where a worded box would be cut.
    m_sound = new ui::HoverToggle("speaker.wave.2.fill", "speaker.slash.fill", this);
    m_sound->setText("Sound");
    m_sound->set_image_position(ui::ImagePosition::imageOnly);
    m_sound->set_look(ui::HoverButton::Look::icon);
    m_sound->setAccessibleName("Sound");
    m_volume = new ui::CalmSlider(
        100, 0, 100,
        [this](int) {
            // The label is refreshed first, so it is right even with no onChangeVolume set. It is
            // created further down, so the slider must not be moved before then.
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
    m_follow = new QCheckBox("Follow Subject", this);
    // An explicit hide outlasts showing the bar, so the box stays out of the row until it is shown
    // through follow().
    m_follow->hide();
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
    layout->addWidget(m_follow);
    // The sliders share the spare width through their stretch factor of 1; with both hidden, this
    // stretch takes it and keeps the zoom buttons at the right.
    layout->addStretch();
    layout->addWidget(m_zoomOut);
    layout->addWidget(m_zoomLabel);
    layout->addWidget(m_zoomIn);
    // activated and the clicked signals below answer user interaction, not setCurrentIndex or
    // setChecked, so setting the widgets from code does not come back as an edit.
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
    connect(m_sound, &QAbstractButton::clicked, this, [this] {
        if (onChangeMedia) onChangeMedia();
    });
    connect(m_follow, &QCheckBox::clicked, this, [this] {
        if (onChangeFollowSubject) onChangeFollowSubject();
    });
}

double ControlBar::volumeLevel() const { return m_volume->value() / 100.0; }

void ControlBar::showVolumeValue(double volume) {
    // Out-of-range volumes are pinned to the ends and the rest round to the nearest percent: 0.456
    // gives 46%, -0.2 gives 0% and 1.5 gives 100%.
    const int percent = volume >= 1 ? 100 : static_cast<int>(std::lround(std::max(volume, 0.0) * 100));
    const QString text = QString::number(percent) + "%";
    m_volumeValue->setText(text);
    m_volume->setAccessibleDescription(text);
}

}  // namespace tessary::app
