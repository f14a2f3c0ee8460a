/*
 * Checks the format's size rule through a table of shapes, and the parser on a whole image
 * assembled in memory. The parser test sets distinctive header, config and tensor values, builds
 * the bytes, and looks for the same values in the view. The image vector has to outlive the view,
 * whose tensor data points into it.
 */
#include "engine/format/vesk.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

TEST(VeskTensorSize, Rules) {
    struct Case {
        const char* name;
        uint8_t type, dim_count;
        std::array<uint32_t, 4> dims;
        uint32_t group, bits;
        uint64_t want;
    };
    const uint32_t big = 0xFFFFFFFF;
    // Quantised rows are sized in whole groups: 300 columns need 3 groups of 128, so two rows hold
    // 6. At 4 bits a group takes 64 code bytes plus 2 more, and 6 × 66 = 396; ternary gives 6 × 34
    // = 204. At the 64-bit edge, 2^62 elements of 4 bytes would wrap to 0, hence the refusal.
    const Case cases[] = {
        {"f16 scalar", 1, 0, {}, 0, 0, 2},
        {"f32 scalar", 2, 0, {}, 0, 0, 4},
        {"f16 3 x 5", 1, 2, {3, 5}, 0, 0, 30},
        {"f32 with a zero dimension", 2, 2, {3, 0}, 0, 0, kVeskRefusedSize},
        {"five dimensions", 1, 5, {1, 1, 1, 1}, 0, 0, kVeskRefusedSize},
        {"f16 of 2^64 elements", 1, 4, {big, big, big, big}, 0, 0, kVeskRefusedSize},
        {"f32 of just under 2^62 elements", 2, 2, {0x40000000, 0xFFFFFFFF}, 0, 0, 0xFFFFFFFF00000000ull},
        {"f32 of 2^62 elements", 2, 3, {0x40000000, 0x40000000, 4}, 0, 0, kVeskRefusedSize},
        {"4-bit 2 x 300", 3, 2, {2, 300}, 128, 4, 396},
        {"bits 0 as 4", 3, 2, {2, 300}, 128, 0, 396},
        {"ternary 2 x 300", 3, 2, {2, 300}, 128, 5, 204},
        {"3-bit 2 x 300", 3, 2, {2, 300}, 128, 3, 300},
        {"1-bit 1 x 128", 3, 2, {1, 128}, 128, 1, 18},
        {"quantised with one dimension", 3, 1, {2}, 128, 4, kVeskRefusedSize},
        {"quantised of group 0", 3, 2, {2, 300}, 0, 4, kVeskRefusedSize},
        {"raw has no rule", 4, 0, {}, 0, 0, kVeskRefusedSize},
        {"type 7", 7, 1, {2}, 0, 0, kVeskRefusedSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vesk_tensor_size(c.type, c.dim_count, c.dims, c.group, c.bits), c.want);
    }
}

TEST(VeskParse, ViewPointsIntoTheImage) {
    testing::ImageBuilder b;
    b.header = testing::valid_header();
    b.header.context_cap = 77;
    b.header.kv_cache_bits = 3;
    // Bits 63 and 0 together expose a mask that lost its upper half or had its halves swapped.
    b.header.global_layer_mask = 0x8000000000000001ull;
    b.levels[27] = 0.5f;
    b.tensors.push_back(testing::f16_tensor({2, 3}, {1, 2, 3, 4, 5, 6}));
    b.tensors.push_back(testing::raw_tensor({9, 8, 7}));
    const std::vector<uint8_t> image = b.build();
    VeskImage view;
    ASSERT_TRUE(vesk_parse(view, image.data(), image.size()));
    EXPECT_EQ(view.header.context_cap, 77u);
    EXPECT_EQ(view.header.kv_cache_bits, 3u);
    EXPECT_EQ(view.header.global_layer_mask, 0x8000000000000001ull);
    EXPECT_EQ(view.header.group_size, 128u);
    EXPECT_EQ(view.header.tensor_count, 2u);
    ASSERT_EQ(view.config.size(), 28u);
    float last = 0;
    // The word holds the float's bit pattern, so it is copied rather than converted; 27 is the
    // last of the 28 words.
    std::memcpy(&last, &view.config[27], 4);
    EXPECT_EQ(last, 0.5f);
    ASSERT_EQ(view.tensors.size(), 2u);
    EXPECT_EQ(view.tensors[0].dims[1], 3u);
    EXPECT_EQ(view.tensors[0].size, 12u);
    EXPECT_EQ(view.tensors[1].data[2], 7);
    EXPECT_GE(view.tensors[1].data, image.data());
    EXPECT_LT(view.tensors[1].data, image.data() + image.size());
}

}  // namespace
}  // namespace tessary::engine
