#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/kit/models/failure_notice.hpp"
#include "project-model/command_dictionary.hpp"

namespace tessary::app {

class TimelineView;

// The timeline's drags as edits: a clip's trim, an overlay retimed or moved along its clip, a text moved onto
// another clip. Each is built against the snapshot on show; the drag's pending look is settled once its edit is
// decided (at once when there is nothing to submit). Main thread only.
class TimelineEdits {
public:
    struct Host {
        std::function<editor::SnapshotPtr()> snapshot;  // the snapshot on show
        // Queues the commands as one edit; the callback gets whether they were applied.
        std::function<void(std::vector<model::CommandDictionary>, std::function<void(bool)>)> submit;
        std::function<void(const FailureNotice&)> present;
    };

    TimelineEdits(TimelineView& timeline, Host host);

    void trimSegment(const std::string& segmentId, double start, double end);
    // `moved`: the whole overlay moved (its length kept); else one of its edges, clamped to what can show.
    void retimeOverlay(const std::string& overlayId, double start, double end, bool moved);
    // Only a text changes its clip; a picture snaps back.
    void moveOverlay(const std::string& overlayId, const std::string& parentId, double start, double end);

private:
    // Ends the drag's pending look once its edit is decided.
    [[nodiscard]] std::function<void(bool)> settle();
    void refuse(const model::ModelError& error, const std::function<void(bool)>& settled);

    TimelineView& m_timeline;
    Host m_host;
};

}  // namespace tessary::app
