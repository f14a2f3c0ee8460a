#include "engine/kernels/code_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/testing/seeded_values.hpp"

namespace tessary::engine {
namespace {

using testing::uniform_values;

TEST(CodeTables, HadamardTransformOfEachSize) {
    // Whole-number inputs keep every partial sum exact, so each output must equal the sign-pattern sum exactly
    // whatever lanes the transform works in.
    std::mt19937 random(23);
    std::uniform_int_distribution<int> value(-1000, 1000);
    for (const int n : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
        SCOPED_TRACE(n);
        std::vector<float> x(size_t(n) + 1, 7.0f);
        std::vector<int64_t> whole(n);
        for (int i = 0; i < n; ++i) {
            whole[i] = value(random);
            x[i] = static_cast<float>(whole[i]);
        }
        hadamard_transform(x.data(), n);
        for (int i = 0; i < n; ++i) {
            int64_t want = 0;
            for (int j = 0; j < n; ++j) want += std::popcount(unsigned(i & j)) % 2 == 0 ? whole[j] : -whole[j];
            EXPECT_EQ(x[i], static_cast<float>(want)) << "output " << i;
        }
        EXPECT_EQ(x[n], 7.0f);  // nothing past n
    }
}

}  // namespace
}  // namespace tessary::engine
