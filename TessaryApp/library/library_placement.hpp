#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QImage>

#include "TessaryProject/library/library_item.hpp"
#include "TessaryProject/library/library_search_result.hpp"
#include "project-model/transform.hpp"

class QMimeData;

namespace tessary::app {

class LibrarySphereFields;
class LibraryView;

// Why the selected source's typed view cannot be used.
struct LibrarySelectionError {
    std::string message;
    friend bool operator==(const LibrarySelectionError&, const LibrarySelectionError&) = default;
};
// A source's 360° view: none for a source that is not a 360° video.
using LibraryViewResult = std::expected<std::optional<model::SphericalView>, LibrarySelectionError>;

// What of the library pane goes on the reel, and how: which sources may (not a camera original, its file neither
// missing nor changed), the 360° view each goes with, Use of the selected source and Place of a search result to
// the end of the reel, the drags of a tile and of a result, and the still of a picture hit. The tiles, the menus
// and the search results all place through it, so they agree; it reads the pane's rows, selection and 360° fields
// and leaves through the pane's callbacks.
class LibraryPlacement {
public:
    LibraryPlacement(LibraryView& pane, const LibrarySphereFields& sphere);

    // The item of the asset when it can go on the reel; none otherwise.
    [[nodiscard]] const project::LibraryItem* placeableItem(const std::string& assetID) const;
    // The view typed for the selected source: none unless it is a 360° video; fails without a selection or with a
    // value out of bounds.
    [[nodiscard]] LibraryViewResult typedSphericalView() const;
    // The view of any source of the pane: the selected one's fields, another's typed draft, else the default view
    // for a 360° video; none for every other source.
    [[nodiscard]] LibraryViewResult sphericalView(const std::string& assetID) const;
    // Use: the selected source to the end of the reel with its typed view; a bad view shows its message instead.
    void useSelected();
    // A search result to the end of the reel: its range, or with `wholeVideo` the whole source (a photo 5 s).
    // Beeps when the source cannot go on the reel or its typed view is invalid.
    void placeResult(const project::LibrarySearchResult& result, bool wholeVideo);
    // The drag of a tile's whole source, and of a result with its own range: the library record; none without a
    // project or for a source that cannot go on the reel.
    [[nodiscard]] std::unique_ptr<QMimeData> dragSource(const std::string& assetID);
    [[nodiscard]] std::unique_ptr<QMimeData> dragItem(const project::LibrarySearchResult& result);
    // The still of a picture hit: the picture its source shows in the middle of its range, at most 128 pixels on
    // its longer side, read off the main thread; none (at once) when its source has left the pane or has no file.
    void frameImage(const project::LibraryPictureHit& hit, std::function<void(std::optional<QImage>)> done);

private:
    [[nodiscard]] std::unique_ptr<QMimeData> drag(const std::string& assetID,
                                                  const std::optional<model::TimeRange>& range);

    LibraryView& m_pane;
    const LibrarySphereFields& m_sphere;
};

}  // namespace tessary::app
