#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <QWidget>

#include "TessaryApp/core/editor_store.hpp"

class QCheckBox;
class QLabel;
class QToolButton;

namespace tessary::ui {
class CalmSlider;
class HoverPopUpButton;
}  // namespace tessary::ui

namespace tessary::app {

// The transcript pane until the transcript view exists: each clip's heading and its words, drawn as plain
// lines, with the status of each clip (such as "Preparing captions…") under its heading.
class TranscriptPane : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptPane(QWidget* parent = nullptr);

    void setSnapshot(SnapshotPtr snapshot);
    [[nodiscard]] const SnapshotPtr& snapshot() const { return m_snapshot; }
    // Status texts by asset id, shown under the clip's heading; the editor sets them, then relayouts.
    std::map<std::string, std::string> statuses;
    std::set<std::string> selectedIDs;
    double playhead = 0;
    void relayout();
    // The lines drawn, in order (headings, statuses and words).
    [[nodiscard]] const std::vector<QString>& lines() const { return m_lines; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SnapshotPtr m_snapshot;
    std::vector<QString> m_lines;
};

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

    std::function<void(const std::string& clipId)> onSelection;
    std::function<void(double seconds)> onSeek;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    [[nodiscard]] double duration() const;
    [[nodiscard]] double pointsPerSecond() const;

    SnapshotPtr m_snapshot;
    double m_playhead = 0;
    std::optional<std::string> m_selected;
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
