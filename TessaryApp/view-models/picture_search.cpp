/*
 * Turns a text query into a search of the picture library. PictureSearchModel::installed wraps the
 * stored model in callables, and make_picture_search joins such a model with a library into one
 * operation that loads the encoder, embeds the query and searches. A step that fails ends the
 * operation with nullopt, which stays distinct from a search that ran and found no hits.
 */
#include "TessaryApp/view-models/picture_search.hpp"

#include "TessaryProject/library/library_search_index.hpp"

namespace tessary::app {

// Uses the index's own splitting, so a query is folded by the same rules.
std::vector<std::string> search_tokens(std::string_view text) { return project::LibrarySearchIndex::tokens(text); }

namespace {

// The query side of the loaded picture model.
class ModelQueryEncoder final : public PictureEncoder {
public:
    explicit ModelQueryEncoder(std::shared_ptr<media::PictureEncoder> encoder) : m_encoder(std::move(encoder)) {}
    std::optional<std::vector<float>> embed(const std::string& text) override {
        auto embedding = m_encoder->embedText(text);
        // The reason for the failure is dropped here; the caller learns only that there is no
        // embedding.
        if (!embedding) return std::nullopt;
        return std::move(*embedding);
    }

private:
    std::shared_ptr<media::PictureEncoder> m_encoder;
};

}  // namespace

std::optional<PictureSearchModel> PictureSearchModel::installed(const std::optional<speech::PictureModel>& offered,
                                                                const std::optional<model_store::ModelStore>& store) {
    std::optional<media::PictureSearchModel> searchModel = speech::PictureModelStore::searchModel(offered, store);
    if (!searchModel) return std::nullopt;
    PictureSearchModel model;
    model.identity = searchModel->identity;
    model.minimumScore = searchModel->minimumScore;
    // Both callables capture their own copy of `searchModel`, so they stay valid after this
    // function returns.
    model.isAvailable = [searchModel] { return searchModel->isAvailable(); };
    model.load = [searchModel]() -> std::shared_ptr<PictureEncoder> {
        auto encoder = searchModel->encoder();
        // A model that cannot be loaded finds nothing; the next search tries the load again.
        if (!encoder || !*encoder) return nullptr;
        return std::make_shared<ModelQueryEncoder>(std::move(*encoder));
    };
    return model;
}

PictureSearchOperation make_picture_search(PictureSearchModel model, std::shared_ptr<PictureLibrary> library) {
    return [model = std::move(model), library = std::move(library)](const std::string& query,
                                                                    int limit) -> std::optional<PictureHits> {
        // The load is asked for at every search, not once up front, and an empty `load` counts as
        // a model that did not load.
        const std::shared_ptr<PictureEncoder> encoder = model.load ? model.load() : nullptr;
        if (!encoder || !library) return std::nullopt;
        const std::optional<std::vector<float>> embedding = encoder->embed(query);
        if (!embedding) return std::nullopt;
        return library->searchPictures(*embedding, limit, model.minimumScore);
    };
}

}  // namespace tessary::app
