// The timeline's drags as edits: trims, overlay retimes and moves, each built against the snapshot on show.
#include "TessaryApp/timeline/timeline_edits.hpp"

#include <optional>
#include <utility>

#include <QPointer>

#include "TessaryApp/editor/edit_commands.hpp"
#include "TessaryApp/editor/render_plan_time.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"

namespace tessary::app {

TimelineEdits::TimelineEdits(TimelineView& timeline, Host host) : m_timeline(timeline), m_host(std::move(host)) {}

// The callback holds a QPointer to the view instead of this object's reference, so an answer
// arriving after the view is destroyed does nothing. It ignores the bool: applied or refused, the
// view hears that the edit is decided.
std::function<void(bool)> TimelineEdits::settle() {
    return [timeline = QPointer(&m_timeline)](bool) {
        if (timeline) timeline->editSettled();
    };
}

// Settles before presenting, so the drag's pending look is already released when the notice
// appears.
void TimelineEdits::refuse(const model::ModelError& error, const std::function<void(bool)>& settled) {
    settled(false);
    m_host.present(
        FailureNotice::make(editor::OperationError{error.code, error.message, {}}, FailureNotice::Context::edit));
}

void TimelineEdits::trimSegment(const std::string& segmentId, double start, double end) {
    auto settled = settle();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    // Stays empty without a snapshot or when the segment is gone; sourceRange then decides from
    // the empty value, and an empty result submits nothing.
    std::optional<model::TimeRange> current;
    if (snapshot)
        for (const model::MainSegment& segment : snapshot->project.main)
            if (segment.id == segmentId) current = segment.source;
    const auto range = editor::sourceRange(current, start, end);
    if (!range) return settled(false);
    m_host.submit({editor::trim_command(segmentId, *range)}, settled);
}

void TimelineEdits::retimeOverlay(const std::string& overlayId, double start, double end, bool moved) {
    // Taken first because the caller has already counted this edit as unsettled: each way out must
    // call it once or hand it to submit.
    auto settled = settle();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    const model::Overlay* overlay = nullptr;
    const model::MainSegment* parent = nullptr;
    if (snapshot) {
        for (const model::Overlay& candidate : snapshot->project.overlays)
            if (!overlay && candidate.id == overlayId) overlay = &candidate;
        if (overlay)
            for (const model::MainSegment& segment : snapshot->project.main)
                if (!parent && segment.id == overlay->parentId) parent = &segment;
    }
    // Both pointers stay null without a snapshot, so this test covers that case too. They point
    // into the snapshot, which the local SnapshotPtr keeps alive until the method returns.
    if (!overlay || !parent) return settled(false);
    // Starts as a full copy, so whatever the drag does not change is submitted as it was. It ends
    // up holding either the overlay or the error to present.
    model::Result<model::Overlay> updated = *overlay;
    if (moved) {
        auto s = model::MediaTime::fromSeconds(start, editor::kEditTimescale);
        auto e = model::MediaTime::fromSeconds(end, editor::kEditTimescale);
        if (!s)
            updated = std::unexpected(s.error());
        else if (!e)
            updated = std::unexpected(e.error());
        else
            updated->anchor = {*s, *e};
    } else {
        // An overlay without an asset id matches no candidate, since an empty optional never
        // equals an id; the clamp then gets no asset.
        std::optional<model::Asset> asset;
        for (const model::Asset& candidate : snapshot->project.assets)
            if (!asset && overlay->content.assetId == candidate.id) asset = candidate;
        updated = editor::clampOverlayRange(*overlay, *parent, asset, start, end);
    }
    if (!updated) return refuse(updated.error(), settled);
    m_host.submit({editor::update_overlay_command(*updated)}, settled);
}

void TimelineEdits::moveOverlay(const std::string& overlayId, const std::string& parentId, double start, double end) {
    auto settled = settle();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    const model::Overlay* overlay = nullptr;
    if (snapshot)
        for (const model::Overlay& candidate : snapshot->project.overlays)
            if (!overlay && candidate.id == overlayId) overlay = &candidate;
    if (!overlay || !overlay->isText()) return settled(false);
    auto s = model::MediaTime::fromSeconds(start, editor::kEditTimescale);
    // Carries the start's error over when the start failed, so the one check below covers both
    // ends and `*s` is read only after a successful conversion.
    auto e = s ? model::MediaTime::fromSeconds(end, editor::kEditTimescale) : std::unexpected(s.error());
    if (!e) return refuse(e.error(), settled);
    model::Overlay moved = *overlay;
    moved.parentId = parentId;
    moved.anchor = {*s, *e};
    m_host.submit({editor::update_overlay_command(moved)}, settled);
}

}  // namespace tessary::app
