#include "TessaryApp/view-models/picture_search.hpp"

#include <gtest/gtest.h>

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

// An encoder that embeds a query as its length, or fails on an empty one.
class LengthEncoder final : public PictureEncoder {
public:
    std::optional<std::vector<float>> embed(const std::string& text) override {
        if (text.empty()) return std::nullopt;
        return std::vector<float>{float(text.size())};
    }
};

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
    PictureSearchModel model{"entry", 0.25, [] { return true; }, [] { return std::make_shared<LengthEncoder>(); }};
    const PictureSearchOperation search = make_picture_search(model, library);
    EXPECT_EQ(search("red car", 10), (PictureHits{{hit()}, 3}));
    EXPECT_EQ(library->asked, (std::tuple<std::vector<float>, int, double>{{7.0F}, 10, 0.25}));
    // A query the encoder cannot embed, and a model whose encoder does not load, find nothing.
    EXPECT_EQ(search("", 10), std::nullopt);
    model.load = [] { return std::shared_ptr<PictureEncoder>(); };
    EXPECT_EQ(make_picture_search(model, library)("red car", 10), std::nullopt);
}

}  // namespace
}  // namespace tessary::app
