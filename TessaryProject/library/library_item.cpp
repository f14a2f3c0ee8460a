#include "TessaryProject/library/library_item.hpp"

#include "TessaryProject/library/library_fold.hpp"

namespace tessary::project {

std::string LibraryItem::displayTitle() const { return title ? *title : asset.fileDisplayName(); }

LibraryItem LibraryItem::titled(std::optional<std::string> newTitle) const {
    LibraryItem copy = *this;
    copy.title = std::move(newTitle);
    return copy;
}

std::string LibraryItem::searchText() const {
    return title.value_or("") + " " + asset.name + " " + asset.projection.value_or("") + " " +
           (analysis ? analysis->metadata.descriptiveSearchText() : std::string()) + " " + transcriptText.value_or("");
}

bool LibraryItem::matches(std::string_view query) const {
    const std::vector<std::string> pieces = queryPieces(query);
    if (pieces.empty()) return true;
    const std::string folded = libraryFold(searchText());
    for (const std::string& piece : pieces)
        if (folded.find(libraryFold(piece)) == std::string::npos) return false;
    return true;
}

}  // namespace tessary::project
