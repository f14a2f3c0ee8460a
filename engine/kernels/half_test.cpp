#include "engine/kernels/half.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessary::engine {
namespace {

// Every half converts to the same float bits by the processor's converter and by the software one, and back.
TEST(HalfPrecision, EveryValueConvertsExactly) {
    std::vector<uint16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[i] = uint16_t(i);
    std::vector<float> bulk(65536);
    halves_to_floats(all.data(), bulk.data(), all.size());
    for (int i = 0; i < 65536; ++i) {
        const float one = half_to_float(uint16_t(i));
        ASSERT_EQ(std::bit_cast<uint32_t>(bulk[i]), std::bit_cast<uint32_t>(one)) << i;
        if (!std::isnan(one)) {
            ASSERT_EQ(float_to_half(one), uint16_t(i)) << i;
        }
    }
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));  // the smallest subnormal
    EXPECT_EQ(half_to_float(0x7C00), INFINITY);
    EXPECT_EQ(float_to_half(65520.0f), 0x7C00);  // rounds up past the largest half
}

}  // namespace
}  // namespace tessary::engine
