// The composition's own BGRA to BT.709 limited-range 4:2:0 conversion: the reference colours land on their standard
// codes, chroma weighs its 2 x 2 pixels, and any number of threads gives the same bytes.
#include "TessaryMedia/composition/planar_converter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace tessary::media {
namespace {

struct Planes {
    explicit Planes(int width, int height)
        : luma(std::size_t(width * height)),
          cb(std::size_t(width * height / 4)),
          cr(std::size_t(width * height / 4)),
          pointers{luma.data(), cb.data(), cr.data()},
          strides{width, width / 2, width / 2} {}
    std::vector<std::uint8_t> luma, cb, cr;
    std::uint8_t* pointers[3];
    int strides[3];
};

TEST(PlanarConverter, ReferenceColoursTakeTheirBt709LimitedRangeCodes) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 3> rgb;
        std::array<int, 3> ycbcr;
    };
    const Case cases[] = {{"black", {0, 0, 0}, {16, 128, 128}},  {"white", {255, 255, 255}, {235, 128, 128}},
                          {"red", {255, 0, 0}, {63, 102, 240}},  {"green", {0, 255, 0}, {173, 42, 26}},
                          {"blue", {0, 0, 255}, {32, 240, 118}}, {"mid grey", {128, 128, 128}, {126, 128, 128}}};
    PlanarConverter converter(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bgra(4 * 4 * 4);
        for (std::size_t i = 0; i < 16; ++i)
            bgra[4 * i] = c.rgb[2], bgra[4 * i + 1] = c.rgb[1], bgra[4 * i + 2] = c.rgb[0];
        Planes out(4, 4);
        converter.convert(bgra.data(), 16, 4, 4, out.pointers, out.strides);
        EXPECT_EQ(out.luma[5], c.ycbcr[0]);
        EXPECT_EQ(out.cb[3], c.ycbcr[1]);
        EXPECT_EQ(out.cr[3], c.ycbcr[2]);
    }
    // Chroma of a 2 x 2 block weighs its four pixels alike: one blue pixel among three black moves Cb a quarter of
    // blue's way.
    std::vector<std::uint8_t> block(4 * 2 * 2, 0);
    block[0] = 255;  // the top left pixel blue
    Planes out(2, 2);
    converter.convert(block.data(), 8, 2, 2, out.pointers, out.strides);
    EXPECT_EQ(out.cb[0], 128 + (240 - 128 + 2) / 4);
    EXPECT_EQ(out.luma[0], 32);
    EXPECT_EQ(out.luma[1], 16);
}

TEST(PlanarConverter, AnyNumberOfThreadsGivesTheSameBytes) {
    constexpr int kWidth = 1920, kHeight = 1080;
    std::vector<std::uint8_t> bgra(std::size_t(kWidth) * kHeight * 4);
    std::mt19937 random(7);
    for (auto& byte : bgra) byte = std::uint8_t(random());
    Planes single(kWidth, kHeight);
    PlanarConverter(1).convert(bgra.data(), kWidth * 4, kWidth, kHeight, single.pointers, single.strides);
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        PlanarConverter converter(threads);
        for (int picture = 0; picture < 3; ++picture) {
            Planes many(kWidth, kHeight);
            converter.convert(bgra.data(), kWidth * 4, kWidth, kHeight, many.pointers, many.strides);
            ASSERT_EQ(many.luma, single.luma);
            ASSERT_EQ(many.cb, single.cb);
            ASSERT_EQ(many.cr, single.cr);
        }
    }
}

}  // namespace
}  // namespace tessary::media
