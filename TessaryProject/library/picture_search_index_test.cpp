/*
 * Builds small projects with short hand-made embeddings and checks which frames a picture search
 * keeps and how it ranks them, then how picture and sentence hits are named, written as JSON and
 * merged. Hits are mostly compared through ids such as "A1@2", the source id and the frame index,
 * so one list of strings covers selection, numbering and order together. Each test makes its own
 * data and shares no state with the others.
 */
#include "TessaryProject/library/picture_search_index.hpp"

#include <gtest/gtest.h>

#include "platform/json/json_value.hpp"

namespace tessary::project {
namespace {

using model::MediaTime;
using model::TimeRange;

// Dereferences the result of create unchecked, so pass values that make a valid time.
MediaTime picture_ms(std::int64_t value) { return *MediaTime::create(value, 1000); }

// The name gets an extension on purpose: a hit's source name is expected without it, "A2" for
// "A2.mov".
model::Asset source(std::string id, std::string kind = "video", std::int64_t durationMs = 10'000) {
    model::Asset asset;
    asset.id = id;
    asset.name = id + ".mov";
    asset.kind = std::move(kind);
    asset.duration = picture_ms(durationMs);
    return asset;
}

// The end matters most here: it is what gets compared with the asset's duration.
PictureSearchFrame frame(std::int64_t startMs, std::int64_t endMs, std::vector<float> embedding) {
    return {{picture_ms(startMs), picture_ms(endMs)}, std::move(embedding)};
}

std::vector<std::string> idsOf(const std::vector<LibraryPictureHit>& hits) {
    std::vector<std::string> ids;
    for (const auto& hit : hits) ids.push_back(hit.id());
    return ids;
}

// Of nine frames three stay: A1's first and third, and A2's. A1's second ends at 10,001 ms in a
// 10,000 ms asset, and the one of "short" at 1500 ms in 1000 ms.
TEST(PictureSearchIndex, TakesVideoFramesWithinTheirSource) {
    model::Project project;
    // Its kind is "video" like the others, so the projection alone keeps it out.
    model::Asset fisheye = source("fisheye");
    fisheye.projection = "insta360_dual_fisheye";
    project.assets = {
        source("A1"), source("audio", "audio"), fisheye, source("still", "image"), source("short", "video", 1000),
        source("A2")};
    // A title given by the project takes the place of the asset's own name.
    project.assetTitles = std::map<std::string, std::string>{{"A2", "Beach"}};
    // Each frame and the query use this one vector, so all scores are equal and the result order
    // comes from the tie rule alone.
    const std::vector<float> east{1, 0};
    const PictureSearchIndex index(
        project, {{"A1", {frame(0, 1000, east), frame(9000, 10'001, east), frame(9000, 10'000, east)}},
                  {"audio", {frame(0, 1000, east)}},
                  {"fisheye", {frame(0, 1000, east)}},
                  {"still", {frame(0, 1000, east)}},
                  {"short", {frame(500, 1500, east)}},
                  {"A2", {frame(0, 1000, east)}},
                  {"elsewhere", {frame(0, 1000, east)}}});
    EXPECT_EQ(index.frameCount(), 3);
    EXPECT_EQ(index.sourceCount(), 2);
    EXPECT_EQ(index.names().at("A2"), "Beach");
    // The position counts all the project's assets, including those not taken: A1 is 0, audio 1,
    // fisheye 2, still 3, short 4.
    EXPECT_EQ(index.order().at("short"), 4);  // taken, though none of its frames is
    EXPECT_FALSE(index.names().contains("audio"));
    EXPECT_FALSE(index.names().contains("fisheye"));
    // The frame past the duration leaves a gap: the next keeps index 2.
    EXPECT_EQ(idsOf(index.search(east, 10, 0.5f)), (std::vector<std::string>{"A2@0", "A1@0", "A1@2"}));
}

TEST(PictureSearchIndex, RanksByScoreThenFrameThenLaterSource) {
    model::Project project;
    project.assets = {source("A1"), source("A2")};
    // Against the query below, A1@0, A1@2 and A2@0 tie at the top, A1@3 scores 0.8 and A1@1 scores
    // 0.6. A2@1 has three numbers and can't be compared with a query of two.
    const PictureSearchIndex index(project, {{"A1",
                                              {frame(0, 1000, {0.6f, 0.8f}), frame(1000, 2000, {1, 0}),
                                               frame(2000, 3000, {0.6f, 0.8f}), frame(3000, 4000, {0, 1})}},
                                             {"A2", {frame(0, 1000, {0.6f, 0.8f}), frame(1000, 2000, {0, 1, 0})}}});
    const std::vector<float> query{0.6f, 0.8f};
    // Worked out in float just as a sum of products gives it, since rounding may leave it slightly
    // off 1 and the last check compares whole hits.
    const float best = 0.6f * 0.6f + 0.8f * 0.8f;
    struct Case {
        const char* name;
        std::vector<float> query;
        std::int64_t limit;
        float minimum;
        std::vector<std::string> ids;
    };
    // A minimum of -1 lets all comparable frames through. A1@3 scores exactly 0.8f, so it passes
    // at that minimum and drops out one float step above it. The three-number query meets just
    // A2@1, with a score of 0.
    const Case cases[] = {
        {"all", query, 10, -1, {"A2@0", "A1@0", "A1@2", "A1@3", "A1@1"}},
        {"the minimum itself is found", query, 10, 0.8f, {"A2@0", "A1@0", "A1@2", "A1@3"}},
        {"just below the minimum is not", query, 10, std::nextafter(0.8f, 1.0f), {"A2@0", "A1@0", "A1@2"}},
        {"limit", query, 2, -1, {"A2@0", "A1@0"}},
        {"limit 0", query, 0, -1, {}},
        {"another length", {1, 0, 0}, 10, -1, {"A2@1"}},
        {"empty query", {}, 10, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(index.search(c.query, c.limit, c.minimum)), c.ids);
    }
    // Compares a complete hit, so the time range, score and source name are checked as well as the
    // id.
    const auto hits = index.search(query, 1, 0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], (LibraryPictureHit{"A2", 0, {picture_ms(0), picture_ms(1000)}, best, "A2"}));
}

TEST(LibrarySearchResult, IdsAndJsonObjects) {
    // Thirds have no exact decimal form, which shows that "start" and "end" are rounded to 0.333
    // and 0.667 while "source" keeps the exact fractions.
    const TimeRange thirds{*MediaTime::create(1, 3), *MediaTime::create(2, 3)};
    const LibrarySearchHit said{"A1", 12, thirds, "Hello there.", "Interview", {MediaTime::zero, picture_ms(900)}};
    // Has no placement of its own, so its placement is expected to be its source range.
    const LibraryPictureHit shown{"A1", 3, thirds, 0.12345f, "Interview"};
    // "#" marks a sentence and "@" a frame; the combined result puts its kind in front.
    EXPECT_EQ(said.id(), "A1#12");
    EXPECT_EQ(shown.id(), "A1@3");
    EXPECT_EQ(LibrarySearchResult::says(said).id(), "says:A1#12");
    EXPECT_EQ(LibrarySearchResult::shows(shown).id(), "shows:A1@3");
    EXPECT_EQ(LibrarySearchResult::says(said).placement(), said.placement);
    EXPECT_EQ(LibrarySearchResult::shows(shown).placement(), thirds);

    const std::string thirdsJson = R"({"end":{"timescale":3,"value":2},"start":{"timescale":3,"value":1}})";
    // Members come in alphabetical order. Times are in lowest terms: 900 over 1000 is written as 9
    // over 10, and zero as 0 over 1.
    EXPECT_EQ(platform::write_json(LibrarySearchResult::says(said).jsonObject(), platform::JsonStyle::compact).value(),
              R"({"assetId":"A1","end":0.667,"kind":"says","placement":{"end":{"timescale":10,"value":9},)"
              R"("start":{"timescale":1,"value":0}},"sentence":12,"source":)" +
                  thirdsJson + R"(,"sourceName":"Interview","start":0.333,"text":"Hello there."})");
    // The kind is added by the combined result, not by the hit itself.
    EXPECT_EQ(said.jsonObject().find("kind"), nullptr);
    EXPECT_EQ(
        platform::write_json(LibrarySearchResult::shows(shown).jsonObject(), platform::JsonStyle::compact).value(),
        R"({"assetId":"A1","end":0.667,"frame":3,"kind":"shows","placement":)" + thirdsJson +
            R"(,"score":0.123,"source":)" + thirdsJson + R"(,"sourceName":"Interview","start":0.333})");
    EXPECT_EQ(searchSeconds(*MediaTime::create(1, 2000)), 0.001);  // half a millisecond away from zero
    EXPECT_EQ(searchSeconds(*MediaTime::create(-1, 2000)), -0.001);
}

TEST(LibrarySearchResult, MergeSharesTheLimit) {
    // Numbered from 0, so the merged ids tell whether each list was taken from its front.
    const auto sentences = [](std::size_t count) {
        std::vector<LibrarySearchHit> hits;
        for (std::size_t i = 0; i < count; ++i) hits.push_back({"S", std::int64_t(i), {}, "", "S", {}});
        return hits;
    };
    const auto pictures = [](std::size_t count) {
        std::vector<LibraryPictureHit> hits;
        for (std::size_t i = 0; i < count; ++i) hits.push_back({"P", std::int64_t(i), {}, 0.5f, "P"});
        return hits;
    };
    struct Case {
        std::size_t says, shows;
        std::int64_t limit;
        std::size_t wantSays, wantShows;
    };
    // Each side gets half the limit, and what one side can't fill goes to the other: 3 and 8
    // within 10 give 3 and 7. An odd place goes to the sentences, so 20 and 20 within 7 give 4 and
    // 3. A limit of 0 or less gives nothing.
    const Case cases[] = {{8, 8, 10, 5, 5}, {3, 8, 10, 3, 7}, {8, 2, 10, 8, 2}, {1, 1, 1, 1, 0},  {0, 1, 1, 0, 1},
                          {5, 5, 0, 0, 0},  {5, 5, -3, 0, 0}, {0, 0, 10, 0, 0}, {20, 20, 7, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.says << " and " << c.shows << " within " << c.limit);
        const auto merged = LibrarySearchResult::merge(sentences(c.says), pictures(c.shows), c.limit);
        ASSERT_EQ(merged.size(), c.wantSays + c.wantShows);
        for (std::size_t i = 0; i < merged.size(); ++i) {
            EXPECT_EQ(merged[i].isSays(), i < c.wantSays);
            // Sentences come first, and the numbering restarts with the pictures: with 4 and 3
            // wanted, position 5 must be "shows:P@1".
            const std::size_t within = i < c.wantSays ? i : i - c.wantSays;
            EXPECT_EQ(merged[i].id(), (i < c.wantSays ? "says:S#" : "shows:P@") + std::to_string(within));
        }
    }
}

}  // namespace
}  // namespace tessary::project
