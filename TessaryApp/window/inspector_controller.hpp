#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/kit/models/clip_adjustment.hpp"
#include "project-model/edit_command.hpp"

class QWidget;

namespace tessary::model {
struct MainSegment;
}

namespace tessary::app {

class ControlBar;
class EditorRootView;
class PreviewPlayback;

// The inspector of the selected clip or overlay: its picture, sound, volume, typing animation and Follow
// Subject controls, kept in step with the snapshot on show, each change sent as one edit; and the preview's
// zoom. Main thread only.
class InspectorController final : public QObject {
    Q_OBJECT
public:
    // What the inspector asks of the window around it.
    struct Host {
        std::function<editor::SnapshotPtr()> snapshot;  // the snapshot on show
        std::function<std::optional<std::string>()> selection;
        // Queues an edit built against the snapshot on show, named `actionName` in Undo when given.
        std::function<void(std::vector<model::CommandDictionary>, std::optional<std::string> actionName)> submit;
        std::function<void()> updateControls;
    };

    // Makes the controls (placed by `root`, hidden as a bar).
    InspectorController(EditorRootView& root, PreviewPlayback& playback, Host host, QObject* parent = nullptr);
    ~InspectorController() override;

    [[nodiscard]] ControlBar* controls() const { return m_controls; }
    // The preview picture's size, 25 % to 100 %.
    [[nodiscard]] double previewZoom() const { return m_previewZoom; }
    // Shows the selection's values, the Follow Subject checkbox and the zoom buttons' states.
    void update();
    // Focuses the control of a timeline badge's adjustment (the preview for framing and 360° view).
    void revealAdjustmentControl(ClipAdjustment::Kind kind);

private:
    void changeMedia();
    void changeVolume();
    void changeAnimation();
    void changeFollowSubject();
    // The Follow Subject checkbox of a selected clip: shown, checked, enabled and explained.
    void updateFollowSubject();
    [[nodiscard]] const model::MainSegment* selectedSegment(const editor::SnapshotPtr& snapshot) const;
    void zoomPreview(double step);

    EditorRootView& m_root;
    PreviewPlayback& m_playback;
    Host m_host;
    ControlBar* m_controls = nullptr;  // owned by the root view
    double m_previewZoom = 1;
    QPointer<QWidget> m_revealedAdjustmentControl;
};

}  // namespace tessary::app
