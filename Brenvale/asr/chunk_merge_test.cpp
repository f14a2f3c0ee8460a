/*
 * Checks the joining of overlapping token lists, the search for repeated runs, the removal of
 * case-variant words and the edit distance, on inputs small enough to trace by hand. Most merge
 * cases build lists with `tokens`, run one function and reduce the result with `ids`, so they
 * check which tokens survive and in what order. Frames are chosen so that each pair of lists
 * either overlaps, just misses or lies too far apart to match. The overlap cases go through
 * `AsrManager`, which returns the tokens left over together with the number removed.
 */
#include "Brenvale/asr/chunk_merge.hpp"
#include "Brenvale/asr/asr_manager.hpp"
#include "Brenvale/asr/edit_distance.hpp"

#include <gtest/gtest.h>

namespace tessary::brenvale {
namespace {

// Tokens (id, frame) with confidence 1 and duration 1.
std::vector<TimedToken> tokens(std::initializer_list<std::pair<std::int64_t, std::int64_t>> items) {
    std::vector<TimedToken> list;
    for (const auto& [id, frame] : items) list.push_back({id, frame, 1.0f, 1});
    return list;
}

// Frames, confidences and durations are discarded here, so an expectation built on this says
// nothing about which side's timing a merged token carries.
std::vector<std::int64_t> ids(const std::vector<TimedToken>& list) {
    std::vector<std::int64_t> out;
    for (const TimedToken& token : list) out.push_back(token.token);
    return out;
}

TEST(SeamMerge, JoinsOverlapsWithoutDoubling) {
    // The last token starts at 115 and lasts one frame, so a list that begins at 117 lies wholly
    // after this one.
    const auto a = tokens({{1, 100}, {2, 105}, {3, 110}, {4, 115}});
    // With one side empty the other must come back unchanged, so whole tokens are compared here
    // rather than ids alone.
    EXPECT_EQ(mergeChunks({}, a, std::nullopt, std::nullopt), a);
    EXPECT_EQ(mergeChunks(a, {}, std::nullopt, std::nullopt), a);
    // No overlap in time: appended whole.
    EXPECT_EQ(ids(mergeChunks(a, tokens({{9, 117}}), std::nullopt, std::nullopt)),
              (std::vector<std::int64_t>{1, 2, 3, 4, 9}));
    // a b c d and b c d e at matching times: each once.
    const auto next = tokens({{2, 106}, {3, 110}, {4, 116}, {5, 120}});
    // Tokens 2 and 4 are one frame off between the lists and must still pair up; 1 comes from the
    // left alone and 5 from the right alone.
    EXPECT_EQ(ids(mergeChunks(a, next, std::nullopt, std::nullopt)), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    // Case variants match only through the piece index.
    const Vocabulary vocabulary{{10, "\u2581The"}, {11, "\u2581the"}, {12, "\u2581cat"}, {13, "\u2581sat"}};
    const auto index = makeLowercasedPieceIndex(vocabulary);
    // An index exists only if some pieces fold together, and the lines below dereference it, so a
    // missing one has to end the test here.
    ASSERT_TRUE(index);
    EXPECT_EQ(index->at(10), 11);
    const auto left = tokens({{12, 100}, {10, 105}, {13, 110}});
    const auto right = tokens({{11, 105}, {13, 110}, {12, 115}});
    // The matched word keeps the left list's id 10, not the canonical 11. "cat" stays twice
    // because its copies, at frames 100 and 115, are separate words.
    EXPECT_EQ(ids(mergeChunks(left, right, std::nullopt, index)), (std::vector<std::int64_t>{12, 10, 13, 12}));
    // Without the index the only match is "sat"; its run of one is enough for three left tokens.
    EXPECT_EQ(ids(mergeChunks(left, right, std::nullopt, std::nullopt)), (std::vector<std::int64_t>{12, 10, 13, 12}));
    // A single-token side goes to the midpoint cut (8.0 s): the merged side keeps what starts before it.
    EXPECT_EQ(ids(mergeChunks(tokens({{1, 100}}), tokens({{1, 99}, {2, 104}}), std::nullopt, std::nullopt)),
              (std::vector<std::int64_t>{2}));
}

TEST(SeamMerge, CommonSubsequenceAndWordStarts) {
    const auto pairs = longestCommonTokenSubsequence(4, 4, [](std::size_t i, std::size_t j) {
        const int left[] = {1, 2, 3, 4};
        const int right[] = {2, 9, 4, 5};
        return left[i] == right[j];
    });
    // The pairs hold positions, not values: 2 sits at left 1 and right 0, 4 at left 3 and right 2.
    EXPECT_EQ(pairs, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 0}, {3, 2}}));
    const Vocabulary vocabulary{{1, "\u2581a"}, {2, "b"}, {3, ","}, {4, " c"}};
    // Only "b" is left out: it has a letter but no marker or space before it, while the comma
    // counts because it has no letter at all.
    EXPECT_EQ(makeWordStartTokenIds(vocabulary), (std::set<std::int64_t>{1, 3, 4}));
    EXPECT_FALSE(hasLetterLikeScalar(",.!"));
    EXPECT_TRUE(hasLetterLikeScalar("\u00e9"));
}

TEST(TokenOverlap, ExactFuzzyAndAlignment) {
    AsrManager manager;
    const auto exact =
        manager.removeDuplicateTokenSequence({5, 6, 7}, {6, 7, 8}, 12, std::vector<std::int64_t>{1, 2, 3},
                                             std::vector<std::int64_t>{2, 3, 4}, 1, std::nullopt);
    EXPECT_EQ(exact.first, (std::vector<std::int64_t>{8}));
    EXPECT_EQ(exact.second, 2u);
    // A lone shared 7 is shorter than the minimum run of two, so nothing is removed.
    EXPECT_EQ(
        manager.removeDuplicateTokenSequence({5, 6, 7}, {7, 8}, 12, std::nullopt, std::nullopt, 1, std::nullopt).second,
        0u);
    // Same shape as the case above, yet for id 7883 a single repeat at the boundary is enough to
    // be dropped.
    const auto punctuation =
        manager.removeDuplicateTokenSequence({5, 7883}, {7883, 9}, 12, std::nullopt, std::nullopt, 1, std::nullopt);
    EXPECT_EQ(punctuation.first, (std::vector<std::int64_t>{9}));
    EXPECT_EQ(punctuation.second, 1u);
    // Frames too far apart do not match.
    EXPECT_EQ(manager
                  .removeDuplicateTokenSequence({5, 6, 7}, {6, 7, 8}, 12, std::vector<std::int64_t>{1, 2, 3},
                                                std::vector<std::int64_t>{20, 30, 40}, 1, std::nullopt)
                  .second,
              0u);
    // The current list's head does not match the previous tail, but 9 9 3 recurs from index 2. The
    // two tokens ahead of the run go with it, hence 2 + 3 = 5 removed.
    const auto fuzzy = manager.removeDuplicateTokenSequence({4, 9, 9, 3}, {1, 2, 9, 9, 3, 8}, 12, std::nullopt,
                                                            std::nullopt, 1, std::nullopt);
    EXPECT_EQ(fuzzy.first, (std::vector<std::int64_t>{8}));
    EXPECT_EQ(fuzzy.second, 5u);
    // A boundary search of 0 allows no starting position in the current list, so the same run goes
    // unfound.
    EXPECT_EQ(findFuzzyTokenOverlap(makeTimedTokens({4, 9, 9, 3}, std::nullopt),
                                    makeTimedTokens({1, 2, 9, 9, 3, 8}, std::nullopt), 4, 0, 1),
              std::nullopt);
    const auto align = [](std::vector<char> a, std::vector<char> b) {
        return longestCommonTokenSubsequence(a.size(), b.size(),
                                             [&](std::size_t i, std::size_t j) { return a[i] == b[j]; });
    };
    using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(align({'x', 'y', 'z'}, {'y', 'z', 'w'}), (Pairs{{1, 0}, {2, 1}}));
    // Either letter alone would be a longest subsequence; this pins the tie to "y" at (1, 0)
    // rather than "x" at (0, 1).
    EXPECT_EQ(align({'x', 'y'}, {'y', 'x'}), (Pairs{{1, 0}}));
    EXPECT_TRUE(align({'a'}, {'b'}).empty());
}

TEST(SeamMerge, DedupeKeepsTheLowerCaseVariant) {
    const Vocabulary vocabulary{{1, "\u2581the"}, {2, "\u2581The"}, {3, "\u2581end."},
                                {4, "\u2581End"}, {5, "\u25812nd"}, {6, "\u25812ND"}};
    struct Case {
        const char* name;
        std::vector<TimedToken> list;
        std::vector<std::int64_t> want;
    };
    // Either order of the pair leaves id 1. Identical spellings, words that differ by a full stop,
    // and "2nd" beside "2ND" all stay.
    const Case cases[] = {
        {"the then The", tokens({{1, 10}, {2, 20}}), {1}},       {"The then the", tokens({{2, 10}, {1, 20}}), {1}},
        {"the the", tokens({{1, 10}, {1, 20}}), {1, 1}},         {"end. End", tokens({{3, 10}, {4, 20}}), {3, 4}},
        {"26 frames apart", tokens({{1, 10}, {2, 36}}), {1, 2}}, {"digits", tokens({{5, 10}, {6, 20}}), {5, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(dedupeSeamWords(c.list, vocabulary)), c.want);
    }
    // An empty vocabulary gives no text to compare, so both tokens stay.
    EXPECT_EQ(dedupeSeamWords(tokens({{1, 1}, {2, 2}}), {}).size(), 2u);
    EXPECT_EQ(makeTimestampsMonotonic(tokens({{1, 5}, {2, 3}, {3, 7}}))[1].timestamp, 5);
}

TEST(EditDistance, CharactersAndSequences) {
    struct Case {
        const char* a;
        const char* b;
        std::int64_t distance;
    };
    // Swapping two neighbours costs 2, as in "abc" and "acb". Composed and decomposed accents are
    // the same character, at distance 0, while dropping the accent costs 1.
    const Case cases[] = {{"book", "back", 2}, {"flaw", "lawn", 2}, {"abc", "acb", 2}, {"cat", "cut", 1},
                          {"", "abc", 3},      {"abc", "", 3},      {"", "", 0},       {"caf\u00e9", "cafe\u0301", 0},
                          {"\u00e9", "e", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(StringUtils::levenshteinDistance(std::string_view(c.a), c.b), c.distance) << c.a << "/" << c.b;
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
    // The count of characters is the segmentation's, ASCII counted without it.
    for (const char* text : {"", "kubernetes", "two words", "line\r\nbreak", "\r", "\n\r", "caf\u00e9", "cafe\u0301",
                             "\U0001F44D\U0001F3FD ok", "a\r\n\u00e9"})
        EXPECT_EQ(StringUtils::characterCount(text), StringUtils::characters(text).size()) << text;
}

}  // namespace
}  // namespace tessary::brenvale
