#include "TessaryApp/view-models/picture_search.hpp"

#include "TessaryProject/library/library_search_index.hpp"

namespace tessary::app {

std::vector<std::string> search_tokens(std::string_view text) { return project::LibrarySearchIndex::tokens(text); }

std::optional<PictureSearchModel> PictureSearchModel::installed(const std::optional<speech::PictureModel>& offered,
                                                                const std::optional<model_store::ModelStore>& store) {
    if (!offered) return std::nullopt;
    PictureSearchModel model;
    model.identity = offered->manifest.entryName();
    model.minimumScore = offered->minimumScore;
    model.isAvailable = [store, manifest = offered->manifest] {
        return store && store->installedEntry(manifest).has_value();
    };
    // FIXME: load the model's text encoder once a picture-embedding runtime exists; until then picture search
    // finds nothing.
    model.load = [] { return std::shared_ptr<PictureEncoder>(); };
    return model;
}

PictureSearchOperation make_picture_search(PictureSearchModel model, std::shared_ptr<PictureLibrary> library) {
    return [model = std::move(model), library = std::move(library)](const std::string& query,
                                                                    int limit) -> std::optional<PictureHits> {
        const std::shared_ptr<PictureEncoder> encoder = model.load ? model.load() : nullptr;
        if (!encoder || !library) return std::nullopt;
        const std::optional<std::vector<float>> embedding = encoder->embed(query);
        if (!embedding) return std::nullopt;
        return library->searchPictures(*embedding, limit, model.minimumScore);
    };
}

}  // namespace tessary::app
