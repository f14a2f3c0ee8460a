#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryMedia/picture/picture_search_model.hpp"
#include "TessaryProject/library/library_search_result.hpp"

namespace tessary::app {

// The search words of a text: the library search index's tokens.
[[nodiscard]] std::vector<std::string> search_tokens(std::string_view text);

// The picture model as picture search uses it: the library's own (the store's offered model comes from
// `speech::PictureModelStore::searchModel`).
using PictureSearchModel = media::PictureSearchModel;

// One moment whose picture matches a query: the library's own picture hit.
using PictureHit = project::LibraryPictureHit;

struct PictureHits {
    std::vector<PictureHit> hits;
    int indexedSources = 0;  // how many sources the picture index covers
    friend bool operator==(const PictureHits&, const PictureHits&) = default;
};

// What picture search needs of a project's library: the revision of its picture index, a search of it and
// the indexing of its pictures. Answers may come on any thread.
class PictureLibrary {
public:
    virtual ~PictureLibrary() = default;
    virtual void picturesRevision(std::function<void(std::int64_t)> answer) = 0;
    [[nodiscard]] virtual PictureHits searchPictures(const std::vector<float>& embedding, int limit,
                                                     double minimumScore) = 0;
    virtual void indexPictures(std::function<void()> done) = 0;
};

// A picture search: a query text and a result limit give the hits, or none when the query cannot be run.
using PictureSearchOperation = std::function<std::optional<PictureHits>(const std::string& query, int limit)>;

// The picture search over one library with one model, both kept as they were: the model's encoder embeds the
// query and the library searches with it. None when the encoder cannot be loaded or the query embedded.
[[nodiscard]] PictureSearchOperation make_picture_search(PictureSearchModel model,
                                                         std::shared_ptr<PictureLibrary> library);

}  // namespace tessary::app
