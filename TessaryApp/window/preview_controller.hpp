#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/preview/preview_view.hpp"
#include "TessaryApp/window/models/import_entry.hpp"
#include "project-model/edit_command.hpp"

namespace tessary::platform {
class SerialExecutor;
}

namespace tessary::app {

class EditorRootView;
class PreviewPlayback;

// The preview pane: the snapshot on show handed to the player once its media key is made, the preview's
// selection, text and delete edits, and drags of a clip, an overlay or the captions shown live in the paused
// frame until their one edit lands. Main thread only; every callback holds the controller weakly.
class PreviewController final : public QObject {
    Q_OBJECT
public:
    // What the preview asks of the window around it.
    struct Host {
        std::function<editor::SnapshotPtr()> snapshot;  // the snapshot on show
        std::function<void(std::optional<std::string>)> select;
        std::function<double()> playhead;
        std::function<bool()> isStarting;
        std::function<bool()> isClosing;
        std::function<void()> updateControls;
        std::function<void()> togglePlayback;
        // A user's choice wins over a library reveal still waiting for its snapshot.
        std::function<void()> forgetChildReveal;
        // Queues an edit built against the snapshot on show; `completion` gets whether it was applied.
        std::function<void(std::vector<model::CommandDictionary>, std::function<void(bool)> completion)> submit;
        // Media dropped on the preview or elsewhere in the window.
        std::function<void(const editor::IncomingMedia&, const IncomingPlacement&)> receive;
        std::function<IncomingPlacement()> windowPlacement;
    };

    // Wires the preview view's and the window's drops; media keys are made on `mediaKeys`, which must outlive
    // the session's work.
    PreviewController(editor::ProjectSession& session, editor::MainQueue& main, PreviewPlayback& playback,
                      EditorRootView& root, platform::SerialExecutor& mediaKeys, Host host, QObject* parent = nullptr);
    ~PreviewController() override;

    // Shows the snapshot on show once its media key is made (off the main thread when it came without one);
    // `previous` is the snapshot on show before, whose key the new one may take.
    void show(const editor::SnapshotPtr& previous);
    // A drag in the preview: each step shows the placement live, the end submits one edit.
    void transform(const PreviewSelection& selection, const model::Transform& transform, bool ended);
    // The placement a drag shows until its edit lands (none when the project's own is on show).
    [[nodiscard]] const std::optional<std::pair<PreviewSelection, model::Transform>>& liveOverride() const {
        return m_live;
    }
    // Forgets a drag of the project before (a newly installed project shows its own placements).
    void reset();

private:
    // Hands a keyed snapshot to the player.
    void showKeyed(const editor::SnapshotPtr& snapshot);
    // Shows a drag step in the paused frame through the composition's live overrides.
    void showOverride(const PreviewSelection& selection, const model::Transform& transform);
    void editFinished(bool applied);
    void dropLiveOverride();

    editor::ProjectSession& m_session;
    editor::MainQueue& m_main;
    PreviewPlayback& m_playback;
    platform::SerialExecutor& m_mediaKeys;
    Host m_host;
    // The drag: its live placement and whether the mouse is still down.
    std::optional<std::pair<PreviewSelection, model::Transform>> m_live;
    bool m_dragging = false;
};

}  // namespace tessary::app
