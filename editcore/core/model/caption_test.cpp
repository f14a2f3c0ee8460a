/*
 * Holds the compact lists of caption overrides and caption breaks to the behaviour of plain
 * vectors of records. Each test writes its input as records that own their strings, has a helper
 * push them one by one into a compact list, then compares what the list hands out, or how two
 * lists compare, with the records. Erasing is checked against lists written out by hand.
 */
#include "editcore/core/model/caption.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tessary::timeline {
namespace {

constexpr auto kNone = std::nullopt;

// Each record converts to a view as it is pushed, so these tests cover the same path as callers
// that hold only views.
CaptionOverrides overrides_of(const std::vector<CaptionOverride>& records) {
    CaptionOverrides list;
    for (const CaptionOverride& record : records) list.push_back(record);
    return list;
}

CaptionBreaks breaks_of(const std::vector<CaptionBreak>& records) {
    CaptionBreaks list;
    for (const CaptionBreak& record : records) list.push_back(record);
    return list;
}

// Every override comes back with exactly the settings it was given, whatever its neighbours give; a list
// equals another exactly when each of its overrides equals the other's, as a list of records would.
TEST(CaptionOverrides, KeepEachOverrideAndCompareAsRecords) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<CaptionOverride> records;
    };
    // Neighbours give different numbers of coordinates on purpose: in the mix, a to f give 0, 1,
    // 1, 2, 0 and 2, so their ends in the shared array are 0, 1, 2, 4, 4 and 6. A wrong end would
    // show up as another override's value.
    const Case cases[] = {
        {"none", {}},
        {"every mix of settings",
         {{"a", kNone, kNone, kNone},
          {"b", 0.25, kNone, kNone},
          {"c", kNone, 0.75, kNone},
          {"d", 0.1, 0.9, false},
          {"e", kNone, kNone, true},
          {"f", 1, 0, false}}},
        {"keys of any bytes and length",
         {{"", 0.5, kNone, kNone},
          {std::string("x\0y", 3), kNone, kNone, true},
          {std::string(300, 'k'), kNone, -0.0, kNone}}},
        {"repeated keys", {{"k", 0.1, kNone, kNone}, {"k", kNone, 0.2, kNone}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptionOverrides list = overrides_of(c.records);
        // Fatal on a mismatch, because the loop below indexes the records by the list's position.
        ASSERT_EQ(list.size(), c.records.size());
        EXPECT_EQ(list.empty(), c.records.empty());
        std::size_t index = 0;
        for (const CaptionOverrideView view : list) {
            const CaptionOverride& record = c.records[index];
            EXPECT_EQ(view, static_cast<CaptionOverrideView>(record)) << "override " << index;
            EXPECT_EQ(list[index], view);
            // Equality takes -0.0 and 0.0 as the same, so the sign needs a check of its own.
            if (record.y) {
                EXPECT_EQ(std::signbit(*view.y), std::signbit(*record.y));
            }
            ++index;
        }
        EXPECT_EQ(list, overrides_of(c.records));
        EXPECT_EQ(CaptionOverrides(list), list);
    }

    // Pairs of lists and whether their records compare equal: the compact lists must agree.
    struct Pair {
        const char* name;
        std::vector<CaptionOverride> a;
        std::vector<CaptionOverride> b;
    };
    // The expected answer is not written here; it comes from comparing the two vectors. Several
    // pairs have the same joined contents: "ab", "c" and "a", "bc" both join to "abc", and the
    // moved 0.1 leaves one coordinate on each side, so only the ends or the given settings tell
    // them apart.
    const Pair pairs[] = {
        {"same", {{"k", 0.5, kNone, true}}, {{"k", 0.5, kNone, true}}},
        {"x against y", {{"k", 0.5, kNone, kNone}}, {{"k", kNone, 0.5, kNone}}},
        {"hidden false against none", {{"k", kNone, kNone, false}}, {{"k", kNone, kNone, kNone}}},
        {"hidden true against false", {{"k", kNone, kNone, true}}, {{"k", kNone, kNone, false}}},
        {"keys split differently",
         {{"ab", kNone, kNone, kNone}, {"c", kNone, kNone, kNone}},
         {{"a", kNone, kNone, kNone}, {"bc", kNone, kNone, kNone}}},
        {"coordinates moved between overrides",
         {{"a", 0.1, kNone, kNone}, {"b", kNone, kNone, kNone}},
         {{"a", kNone, kNone, kNone}, {"b", 0.1, kNone, kNone}}},
        {"not a number is never equal", {{"k", nan, kNone, kNone}}, {{"k", nan, kNone, kNone}}},
        {"zeros of either sign are equal", {{"k", 0.0, kNone, kNone}}, {{"k", -0.0, kNone, kNone}}},
        {"one more", {{"k", kNone, kNone, kNone}}, {{"k", kNone, kNone, kNone}, {"k", kNone, kNone, kNone}}},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(overrides_of(p.a) == overrides_of(p.b), p.a == p.b);
    }
}

TEST(CaptionOverrides, EraseKeepsTheOthersInOrder) {
    // The temporary records die at the end of this declaration, so the list has to own the key
    // bytes.
    CaptionOverrides list{CaptionOverride{"a", 0.1, kNone, kNone}, CaptionOverride{"b", kNone, 0.2, true},
                          CaptionOverride{"a", kNone, kNone, false}, CaptionOverride{"c", 0.3, 0.4, kNone}};
    EXPECT_EQ(erase_if(list, [](const CaptionOverrideView& view) { return view.key == "a"; }), 2U);
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(list, (CaptionOverrides{CaptionOverride{"b", kNone, 0.2, true}, CaptionOverride{"c", 0.3, 0.4, kNone}}));
    EXPECT_EQ(erase_if(list, [](const CaptionOverrideView&) { return false; }), 0U);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list, CaptionOverrides{});
}

TEST(CaptionBreaks, KeepEachBreakAndCompareAsRecords) {
    const std::vector<CaptionBreak> records = {{"t1", "w3"}, {"", ""}, {"t1", "w1"}, {std::string(300, 't'), "é"}};
    CaptionBreaks list = breaks_of(records);
    ASSERT_EQ(list.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(list[i], static_cast<CaptionBreakView>(records[i]));
    EXPECT_EQ(list, breaks_of(records));
    // Ids split differently between the two sides of a break are a different break.
    EXPECT_NE(breaks_of({{"t1w", "3"}}), breaks_of({{"t1", "w3"}}));
    // Both sides hold the same ids, transcripts a, c and atoms b, d; only the pairing differs.
    EXPECT_NE(breaks_of({{"a", "b"}, {"c", "d"}}), breaks_of({{"a", "d"}, {"c", "b"}}));
    // Removes the first and third breaks; the one with two empty ids between them must survive as
    // an entry.
    EXPECT_EQ(erase_if(list, [](const CaptionBreakView view) { return view.transcript_id == "t1"; }), 2U);
    EXPECT_EQ(list, (CaptionBreaks{{"", ""}, {std::string(300, 't'), "é"}}));
}

}  // namespace
}  // namespace tessary::timeline
