#include "TessaryApp/library/models/picture_search.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "TessaryMedia/picture/testing/picture_towers.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

TEST(SearchTokens, FoldsAndSplitsAsTheSearchIndexDoes) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"Red Car", {"red", "car"}},
        {"beach at sunset", {"beach", "at", "sunset"}},
        {"Café’s naïve résumé", {"cafes", "naive", "resume"}},
        {"don't STOP", {"dont", "stop"}},
        {"ＷＩＤＥ ２４", {"wide", "24"}},  // full-width letters and digits
        {"drone—shot, 4K!", {"drone", "shot", "4k"}},
        {"Straße", {"strasse"}},
        {"  — … ’ ", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(search_tokens(c.text), c.tokens);
    }
}

// A moment 1.5 s into a source.
PictureHit hit() {
    return {"asset", 3, {*model::MediaTime::create(3, 2), *model::MediaTime::create(2, 1)}, 0.9F, "Beach"};
}

// A library that answers every search with one hit and keeps what it was asked.
class OneHitLibrary final : public PictureLibrary {
public:
    void picturesRevision(std::function<void(std::int64_t)> answer) override { answer(1); }
    PictureHits searchPictures(const std::vector<float>& embedding, int limit, double minimumScore) override {
        asked = {embedding, limit, minimumScore};
        return {{hit()}, 3};
    }
    void indexPictures(std::function<void()> done) override { done(); }

    std::tuple<std::vector<float>, int, double> asked;
};

TEST(PictureSearch, EmbedsTheQueryAndSearchesTheLibraryOrFindsNothing) {
    auto library = std::make_shared<OneHitLibrary>();
    // Test towers: a query is embedded as the unit vector of its first token's row, "red" (1, -1, -1).
    const test_support::TemporaryFolder folder("tessary-picture-search");
    PictureSearchModel model =
        PictureSearchModel::fixed(media::testing::writeTestTowers(folder.path()), "entry", 0.25, std::nullopt);
    const PictureSearchOperation search = make_picture_search(model, library);
    EXPECT_EQ(search("red car", 10), (PictureHits{{hit()}, 3}));
    const float third = 1 / std::sqrt(3.0F);
    const auto& [embedding, limit, minimumScore] = library->asked;
    ASSERT_EQ(embedding.size(), 3u);
    EXPECT_NEAR(embedding[0], third, 1e-6);
    EXPECT_NEAR(embedding[1], -third, 1e-6);
    EXPECT_NEAR(embedding[2], -third, 1e-6);
    EXPECT_EQ(limit, 10);
    EXPECT_EQ(minimumScore, 0.25);
    // A query the encoder cannot embed (only padding, no direction), and a model whose encoder does not load,
    // find nothing.
    EXPECT_EQ(search("", 10), std::nullopt);
    model.load = [] { return media::PictureResult<std::shared_ptr<media::PictureEncoder>>(nullptr); };
    EXPECT_EQ(make_picture_search(model, library)("red car", 10), std::nullopt);
}

}  // namespace
}  // namespace tessary::app
