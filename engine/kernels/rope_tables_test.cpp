#include "engine/kernels/rope_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/testing/seeded_values.hpp"

namespace tessary::engine {
namespace {

using testing::uniform_values;

TEST(RopeTables, RotaryTables) {
    RopeTables rope;
    rope_tables_build(rope, 32, 10000.0f);
    ASSERT_EQ(rope.inv_freq.size(), 16u);
    EXPECT_EQ(rope.inv_freq[0], 1.0f);
    EXPECT_NEAR(rope.inv_freq[8], std::pow(10000.0, -0.5), 1e-7);
    rope_prepare_tables(rope, 5, 1);
    const std::vector<float> direct_five = rope.cos;
    rope_prepare_tables(rope, 6, 1);  // one step on from the cached row
    EXPECT_EQ(rope.base_position, 6);
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(rope.cos[k], std::cos(6.0 * rope.inv_freq[k]), 2e-6);
        EXPECT_NEAR(rope.sin[k], std::sin(6.0 * rope.inv_freq[k]), 2e-6);
    }
    rope_prepare_tables(rope, 8, 1);  // a jump recomputes directly
    EXPECT_EQ(rope.cos[3], std::cos(rope.inv_freq[3] * 8.0f));
    rope_prepare_tables(rope, 20, 0);  // nothing prepared, the cached row kept
    EXPECT_EQ(rope.base_position, 20);
    EXPECT_TRUE(rope.cos.empty());
    EXPECT_EQ(rope.last_position, 8);
    rope_prepare_tables(rope, 0, 3);
    EXPECT_EQ(rope.cos.size(), 48u);
    EXPECT_EQ(rope.cos[16 * 2 + 1], std::cos(rope.inv_freq[1] * 2.0f));
    EXPECT_EQ(rope.last_position, 2);
    EXPECT_EQ(direct_five[0], std::cos(5.0f));
}

// The rows prepared in steps, filled in pieces and out of order as the threads of a job fill them, are the rows of
// one call, and the next position steps on from the last of them.
TEST(RopeTables, RowsFilledInPiecesAreTheRowsOfOneCall) {
    RopeTables whole, pieces;
    for (RopeTables* rope : {&whole, &pieces}) rope_tables_build(*rope, 32, 10000.0f);
    rope_prepare_tables(whole, 40, 7);
    ASSERT_TRUE(rope_size_tables(pieces, 40, 7));
    rope_fill_rows(pieces, 5, 7);
    rope_fill_rows(pieces, 0, 5);
    rope_keep_last_row(pieces);
    EXPECT_EQ(pieces.cos, whole.cos);
    EXPECT_EQ(pieces.sin, whole.sin);
    EXPECT_EQ(pieces.last_position, 46);
    EXPECT_FALSE(rope_size_tables(pieces, 47, 1));  // one step on: made by the sizing, nothing left to fill
    rope_prepare_tables(whole, 47, 1);
    EXPECT_EQ(pieces.cos, whole.cos);
    EXPECT_FALSE(rope_size_tables(pieces, 60, 0));
}

}  // namespace
}  // namespace tessary::engine
