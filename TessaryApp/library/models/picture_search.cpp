/*
 * Builds a search that embeds the query with the model's encoder and hands the vector, with the
 * model's minimum score, to the library.
 */
#include "TessaryApp/library/models/picture_search.hpp"

#include "TessaryProject/library/library_search_index.hpp"

namespace tessary::app {

std::vector<std::string> search_tokens(std::string_view text) { return project::LibrarySearchIndex::tokens(text); }

PictureSearchOperation make_picture_search(PictureSearchModel model, std::shared_ptr<PictureLibrary> library) {
    // The closure owns its model and shares the library, so it keeps both alive for as long as it
    // exists.
    return [model = std::move(model), library = std::move(library)](const std::string& query,
                                                                    int limit) -> std::optional<PictureHits> {
        // A model that cannot be loaded finds nothing; the next search tries the load again.
        const auto encoder = model.encoder();
        // The load result and the pointer inside it are checked separately, as a load can succeed
        // and still hold null.
        if (!encoder || !*encoder || !library) return std::nullopt;
        auto embedding = (*encoder)->embedText(query);
        if (!embedding) return std::nullopt;
        return library->searchPictures(*embedding, limit, model.minimumScore);
    };
}

}  // namespace tessary::app
