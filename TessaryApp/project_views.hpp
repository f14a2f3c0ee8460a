#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QWidget>

#include "TessaryApp/core/edit_commands.hpp"
#include "TessaryApp/core/editor_store.hpp"
#include "TessaryApp/core/incoming_media.hpp"
#include "TessaryApp/transcript_view.hpp"  // the transcript pane of the editor

class QCheckBox;
class QLabel;
class QToolButton;

namespace tessary::ui {
class CalmSlider;
class HoverPopUpButton;
}  // namespace tessary::ui

namespace tessary::app {

// The timeline band until the timeline view exists: one coloured band per clip of the render plan and the
// playhead. A click selects a clip (`onSelection` with its id) and moves the playhead (`onSeek`).
class TimelinePane : public QWidget {
    Q_OBJECT
public:
    explicit TimelinePane(QWidget* parent = nullptr);

    void setSnapshot(SnapshotPtr snapshot);
    void setPlayhead(double seconds);
    void setSelectedClip(std::optional<std::string> id);
    [[nodiscard]] double playhead() const { return m_playhead; }
    [[nodiscard]] const std::optional<std::string>& selectedClip() const { return m_selected; }
    // The band of a clip in this view's coordinates; empty when the clip is not shown.
    [[nodiscard]] QRectF clipRect(const std::string& id) const;

    // What the user did, reported to the editor. onTrim, onOverlayTime and onOverlayMoveToClip each leave one
    // drag edit unsettled until the editor calls editSettled.
    std::function<void(const IncomingMedia&, double x, double y)> onDrop;
    std::function<void(double seconds, bool exact)> onSeek;
    std::function<void(const std::set<std::string>& ids)> onWordSelection;
    std::function<void(const std::vector<std::string>& ids)> onCut;
    std::function<void(const std::string& kind, const std::string& id)> onSelection;
    std::function<void(const std::string& kind)> onRevealAdjustment;
    std::function<void(const std::vector<std::string>& ids)> onDelete;
    std::function<void(const std::string& segmentId, std::int64_t index)> onReorder;
    std::function<void(const std::string& segmentId, double start, double end)> onTrim;
    std::function<void(const std::string& overlayId, double start, double end, bool moved)> onOverlayTime;
    std::function<void(const std::string& overlayId, const std::string& parentId, double start, double end)>
        onOverlayMoveToClip;
    std::function<void(const std::string& assetId, const std::string& title)> onRenameAsset;
    std::set<std::string> selectedWordIDs;
    // One drag edit has settled (applied, refused or dropped): its preview may go.
    void editSettled() { ++m_settledEdits; }
    [[nodiscard]] int settledEdits() const { return m_settledEdits; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    [[nodiscard]] double duration() const;
    [[nodiscard]] double pointsPerSecond() const;

    SnapshotPtr m_snapshot;
    double m_playhead = 0;
    std::optional<std::string> m_selected;
    int m_settledEdits = 0;
};

// The inspector's control bar under the preview: picture and sound toggles and the volume slider with its
// percentage for the selected clip or overlay, the animation pop-up and typing speed of a text overlay, and the
// preview zoom buttons with their percentage.
class ControlBar : public QWidget {
    Q_OBJECT
public:
    explicit ControlBar(QWidget* parent = nullptr);

    [[nodiscard]] QCheckBox* picture() const { return m_picture; }
    [[nodiscard]] QCheckBox* sound() const { return m_sound; }
    [[nodiscard]] ui::CalmSlider* volume() const { return m_volume; }
    [[nodiscard]] QLabel* volumeValue() const { return m_volumeValue; }
    // "No animation", "Typewriter".
    [[nodiscard]] ui::HoverPopUpButton* animate() const { return m_animate; }
    // Typing speed in characters per second, 1 to 60.
    [[nodiscard]] ui::CalmSlider* speed() const { return m_speed; }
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
    std::function<void()> onZoomPreviewOut;
    std::function<void()> onZoomPreviewIn;

private:
    QCheckBox* m_picture;
    QCheckBox* m_sound;
    ui::CalmSlider* m_volume;
    QLabel* m_volumeValue;
    ui::HoverPopUpButton* m_animate;
    ui::CalmSlider* m_speed;
    QLabel* m_zoomLabel;
    QToolButton* m_zoomOut;
    QToolButton* m_zoomIn;
};

}  // namespace tessary::app
