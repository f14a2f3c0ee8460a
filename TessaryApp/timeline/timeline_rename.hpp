#pragma once

#include <memory>
#include <optional>
#include <string>

#include "TessaryApp/timeline/models/timeline_geometry.hpp"

namespace tessary::ui {
class InlineTitleEditor;
}  // namespace tessary::ui

namespace tessary::app {

class TimelineView;

// The inline rename of a source's title on the timeline: which name label a point is on (a clip's title line or a
// media overlay's body) and the field opened over it, whose commit goes to the view's onRenameAsset. Nothing is
// renamable without that callback or a snapshot.
class TimelineRename {
public:
    // A name label a double click renames: the asset and the label's rectangle.
    struct NameLabel {
        std::string assetID;
        TimelineRect rect;
    };

    explicit TimelineRename(TimelineView& view);
    ~TimelineRename();
    TimelineRename(const TimelineRename&) = delete;
    TimelineRename& operator=(const TimelineRename&) = delete;

    // The label under a point; none over a badge, a text overlay or a clip too narrow for its title.
    [[nodiscard]] std::optional<NameLabel> labelAtPoint(TimelinePoint point) const;
    // Opens the field over a label, on screen and at least 160 points wide; false without a rename callback,
    // snapshot or asset.
    bool begin(const std::string& assetID, const TimelineRect& rect);
    [[nodiscard]] ui::InlineTitleEditor& editor() { return *m_editor; }
    // Another project is shown: a rename of the earlier one's source must not land in it.
    void projectChanged();

private:
    TimelineView& m_view;
    std::unique_ptr<ui::InlineTitleEditor> m_editor;
};

}  // namespace tessary::app
