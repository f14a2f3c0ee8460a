#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QWidget>

#include "QuorvelUI/hover_toggle.hpp"  // the sound toggle, read and set by the editor

#include "TessaryApp/editor/edit_commands.hpp"
#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"      // the timeline band of the editor
#include "TessaryApp/transcript/transcript_view.hpp"  // the transcript pane of the editor

class QCheckBox;
class QLabel;
class QToolButton;

namespace tessary::ui {
class CalmSlider;
class HoverPopUpButton;
}  // namespace tessary::ui

namespace tessary::app {

// The inspector's control bar under the preview: picture and sound toggles and the volume slider with its
// percentage for the selected clip or overlay, the animation pop-up and typing speed of a text overlay, and the
// preview zoom buttons with their percentage.
class ControlBar : public QWidget {
    Q_OBJECT
public:
    explicit ControlBar(QWidget* parent = nullptr);

    [[nodiscard]] QCheckBox* picture() const { return m_picture; }
    [[nodiscard]] ui::HoverToggle* sound() const { return m_sound; }
    [[nodiscard]] ui::CalmSlider* volume() const { return m_volume; }
    [[nodiscard]] QLabel* volumeValue() const { return m_volumeValue; }
    // "No animation", "Typewriter".
    [[nodiscard]] ui::HoverPopUpButton* animate() const { return m_animate; }
    // Typing speed in characters per second, 1 to 60.
    [[nodiscard]] ui::CalmSlider* speed() const { return m_speed; }
    // "Follow Subject": the clip's crop follows its main subject.
    [[nodiscard]] QCheckBox* follow() const { return m_follow; }
    [[nodiscard]] QLabel* zoomLabel() const { return m_zoomLabel; }
    [[nodiscard]] QToolButton* zoomOutButton() const { return m_zoomOut; }
    [[nodiscard]] QToolButton* zoomInButton() const { return m_zoomIn; }
    // The slider's value as a volume from 0 to 1.
    [[nodiscard]] double volumeLevel() const;
    // Writes the percentage label for a volume.
    void showVolumeValue(double volume);

    std::function<void()> onChangeMedia;      // a toggle was clicked
    std::function<void()> onChangeVolume;     // the slider was released at a new value
    std::function<void()> onChangeAnimation;  // the pop-up or the speed slider changed
    std::function<void()> onChangeFollowSubject;
    std::function<void()> onZoomPreviewOut;
    std::function<void()> onZoomPreviewIn;

private:
    QCheckBox* m_picture;
    ui::HoverToggle* m_sound;
    ui::CalmSlider* m_volume;
    QLabel* m_volumeValue;
    ui::HoverPopUpButton* m_animate;
    ui::CalmSlider* m_speed;
    QCheckBox* m_follow;
    QLabel* m_zoomLabel;
    QToolButton* m_zoomOut;
    QToolButton* m_zoomIn;
};

}  // namespace tessary::app
