/*
 * Decides whether a library source may go on the reel, with which range and which 360° view, then
 * hands the answer to the pane's onUse callback or packs it as drag data. Use, Place and both
 * drags pass through placeableItem, so they refuse the same sources. A view result has three
 * outcomes that callers must keep apart: an error, a success holding no view, and a view. Stills
 * take their own path, from the pane's source path to its poster reader, without that check.
 */
#include "TessaryApp/library/library_placement.hpp"

#include <QMimeData>

#include "TessaryApp/kit/dropped_media.hpp"
#include "TessaryApp/library/library_posters.hpp"
#include "TessaryApp/library/library_source_kind.hpp"
#include "TessaryApp/library/library_sphere_fields.hpp"
#include "TessaryApp/library/library_view.hpp"

namespace tessary::app {
namespace {

// A source whole on the reel: a still shows for 5 seconds, a video from start to end.
model::TimeRange whole_source(const project::LibraryItem& item) {
    // A 60-second video gives 0 to 60; an image gives 0 to 5 whatever duration its asset holds.
    return {model::MediaTime::zero, item.asset.kind == "image" ? *model::MediaTime::create(5, 1) : item.asset.duration};
}

}  // namespace

LibraryPlacement::LibraryPlacement(LibraryView& pane, const LibrarySphereFields& sphere)
    : m_pane(pane), m_sphere(sphere) {}

const project::LibraryItem* LibraryPlacement::placeableItem(const std::string& assetID) const {
    const project::LibraryItem* item = m_pane.find(assetID);
    if (!item || is_camera_original(*item) || is_unreachable_source(*item)) return nullptr;
    return item;
}

LibraryViewResult LibraryPlacement::typedSphericalView() const {
    const std::optional<std::string> selected = m_pane.selectedAssetID();
    if (!selected) return std::unexpected(LibrarySelectionError{"Choose a video or photo first."});
    const project::LibraryItem* item = m_pane.find(*selected);
    // This is a success holding no view, not an error, so the caller goes on and places the source
    // without one.
    if (!item || !is_sphere_source(*item)) return std::nullopt;
    auto view = m_sphere.typed().view();
    if (!view) return std::unexpected(LibrarySelectionError{view.error()});
    return *view;
}

LibraryViewResult LibraryPlacement::sphericalView(const std::string& assetID) const {
    const project::LibraryItem* item = m_pane.find(assetID);
    if (!item || !is_sphere_source(*item)) return std::nullopt;
    // An unset selection equals no id, so with nothing selected the draft below is used.
    if (assetID == m_pane.selectedAssetID()) return typedSphericalView();
    auto view = m_sphere.draft(assetID).view();
    if (!view) return std::unexpected(LibrarySelectionError{view.error()});
    return *view;
}

void LibraryPlacement::useSelected() {
    // Noted before any check, so even a Use that places nothing ends a pending import reveal.
    m_pane.interaction().note();
    const std::optional<std::string> selected = m_pane.selectedAssetID();
    const project::LibraryItem* item = selected ? placeableItem(*selected) : nullptr;
    if (!item) return;
    const LibraryViewResult view = typedSphericalView();
    if (!view) return m_pane.updateSourceActions();  // the notice says what is wrong with the view
    if (m_pane.onUse) m_pane.onUse(item->asset.id, whole_source(*item), *view);
}

void LibraryPlacement::placeResult(const project::LibrarySearchResult& result, bool wholeVideo) {
    const project::LibraryItem* item = placeableItem(result.assetId());
    if (!item) return m_pane.beep();
    // Noted only once the source is known to be placeable: a refused source leaves the token and
    // the pending reveal alone, while a bad view found below has already renewed the one and ended
    // the other.
    m_pane.interaction().note();
    const LibraryViewResult view = sphericalView(result.assetId());
    if (!view) return m_pane.beep();
    if (!m_pane.onUse) return;
    m_pane.onUse(result.assetId(), wholeVideo ? whole_source(*item) : result.placement(), *view);
}

std::unique_ptr<QMimeData> LibraryPlacement::dragSource(const std::string& assetID) {
    return drag(assetID, std::nullopt);
}

std::unique_ptr<QMimeData> LibraryPlacement::dragItem(const project::LibrarySearchResult& result) {
    // A dragged result always carries its own range, never the whole source.
    return drag(result.assetId(), result.placement());
}

std::unique_ptr<QMimeData> LibraryPlacement::drag(const std::string& assetID,
                                                  const std::optional<model::TimeRange>& range) {
    const std::optional<std::string> project = m_pane.currentProjectID ? m_pane.currentProjectID() : std::nullopt;
    // A refusal is a null pointer with no beep, and it comes before the note, so a drag that never
    // starts does not count as an interaction.
    if (!project || !placeableItem(assetID)) return nullptr;
    m_pane.interaction().note();
    return library_drag_data(LibraryAssetDrag{*project, assetID, range});
}

void LibraryPlacement::frameImage(const project::LibraryPictureHit& hit,
                                  std::function<void(std::optional<QImage>)> done) {
    const project::LibraryItem* item = m_pane.find(hit.assetId);
    const std::optional<std::filesystem::path> file =
        item && m_pane.sourcePath ? m_pane.sourcePath(*item) : std::nullopt;
    if (!file) return done(std::nullopt);
    // A hit from 12 to 14 seconds asks for the still at 13.
    const double middle = (hit.range.start.seconds() + hit.range.end.seconds()) / 2;
    m_pane.posters().readStill(*file, middle, 128, std::move(done));
}

}  // namespace tessary::app
