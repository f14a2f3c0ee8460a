/*
 * Builds small flat-colour YUV frames in memory and checks what the converter makes of them,
 * mostly at one centre pixel. flat_yuv fills a frame with raw coded samples, pq_frame adds PQ
 * coding and BT.2020 tags on top of it, and grey_of reads a neutral result back. Tests that reuse
 * one SdrConverter across frames also exercise the scaler or graph it keeps between calls.
 * Expected values are ranges where scaling and rounding can shift a code by a few steps.
 */
#include "TessaryMedia/sdr_converter.hpp"

#include "platform/ffmpeg_owners.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

namespace tessary::media {
namespace {

using platform::FramePtr;

// A frame of one flat colour: luma `y` and chroma `u`, `v` as coded samples of the format's depth.
FramePtr flat_yuv(AVPixelFormat format, int width, int height, int y, int u, int v) {
    // Format and size must be set before av_frame_get_buffer, which derives the plane sizes from
    // them; alignment 0 lets FFmpeg choose.
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    // Any format other than YUV420P is written as 16-bit samples, so this helper suits that one
    // and the 10-bit planar 4:2:0 format the tests pass.
    const bool wide = format != AV_PIX_FMT_YUV420P;
    const int values[3] = {y, u, v};
    for (int plane = 0; plane < 3; ++plane) {
        // 4:2:0 chroma has half the luma rows and columns, rounded up: a 9-row picture has 5
        // chroma rows.
        const int rows = plane == 0 ? height : (height + 1) / 2;
        const int columns = plane == 0 ? width : (width + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            // linesize counts bytes and may include padding, so the row is found in bytes before
            // the cast to 16-bit samples.
            std::uint8_t* line = frame->data[plane] + std::ptrdiff_t(row) * frame->linesize[plane];
            for (int column = 0; column < columns; ++column) {
                if (wide)
                    reinterpret_cast<std::uint16_t*>(line)[column] = std::uint16_t(values[plane]);
                else
                    line[column] = std::uint8_t(values[plane]);
            }
        }
    }
    return frame;
}

// Applies the inverse PQ curve to a grey light level and stores the code as limited-range luma. At
// 10000 cd/m² p is 1 and the fraction is 19.6875 / 19.6875, so the code is 1 and luma is 940; at 0
// the code is nearly 0 and luma is 64.
FramePtr pq_frame(double nits) {
    // Limited-range 10-bit luma: 64 + code × 876.
    constexpr double kM1 = 2610.0 / 16384, kM2 = 2523.0 / 4096 * 128;
    constexpr double kC1 = 3424.0 / 4096, kC2 = 2413.0 / 4096 * 32, kC3 = 2392.0 / 4096 * 32;
    const double p = std::pow(nits / 10000, kM1);
    const double code = std::pow((kC1 + kC2 * p) / (1 + kC3 * p), kM2);
    FramePtr frame = flat_yuv(AV_PIX_FMT_YUV420P10LE, 64, 36, int(std::lround(64 + code * 876)), 512, 512);
    frame->colorspace = AVCOL_SPC_BT2020_NCL;
    frame->color_primaries = AVCOL_PRI_BT2020;
    frame->color_trc = AVCOL_TRC_SMPTE2084;
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
}

// A flat frame makes one pixel enough, and the centre is farthest from scaler edge effects.
// Neighbouring channels may differ by 2 from rounding before the picture stops counting as grey.
int grey_of(const SdrImage& image) {
    const std::uint8_t* p = image.pixel(image.width / 2, image.height / 2);
    EXPECT_NEAR(p[0], p[1], 2);
    EXPECT_NEAR(p[1], p[2], 2);
    return p[1];
}

TEST(SdrConverter, FitWithinKeepsAspectAndNeverEnlarges) {
    struct Case {
        int width, height, maximum;
        PixelSize want;
    };
    // 1920 × 1080 in 512 scales by 512 / 1920, giving 288 rows. 4000 × 1 in 16 would give 0.004
    // rows, which is raised to 1.
    const Case cases[] = {{1920, 1080, 512, {512, 288}},
                          {1080, 1920, 512, {288, 512}},
                          {100, 50, 512, {100, 50}},
                          {4000, 1, 16, {16, 1}},
                          {0, 10, 16, {}},
                          {10, 10, 0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.maximum));
        EXPECT_EQ(fit_within(c.width, c.height, c.maximum), c.want);
    }
}

TEST(SdrConverter, ScalerHonoursTheFramesMatrixAndRange) {
    SdrConverter converter;
    // BT.709 red in limited range.
    FramePtr red = flat_yuv(AV_PIX_FMT_YUV420P, 64, 36, 63, 102, 240);
    red->colorspace = AVCOL_SPC_BT709;
    red->color_range = AVCOL_RANGE_MPEG;
    ASSERT_EQ(sdr_road(*red), SdrRoad::scaler);
    auto image = converter.convert(*red, 32, 18);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 18);
    const std::uint8_t* p = image->pixel(16, 9);
    EXPECT_GE(p[0], 250);
    EXPECT_LE(p[1], 6);
    EXPECT_LE(p[2], 6);

    // The same samples read with the BT.601 matrix are a duller red: the tag is not ignored.
    red->colorspace = AVCOL_SPC_SMPTE170M;
    // Format and size are unchanged, so a kept scaler that missed the new matrix would repeat the
    // earlier red.
    image = converter.convert(*red, 32, 18);
    ASSERT_TRUE(image.has_value());
    EXPECT_LE(image->pixel(16, 9)[0], 240);

    // Full range: code 255 is white, limited range clips 235 to white already.
    FramePtr white = flat_yuv(AV_PIX_FMT_YUV420P, 16, 16, 235, 128, 128);
    // No range tag is set yet, so 235 is read as limited-range white; tagged full range below, the
    // same samples stay 235.
    image = converter.convert(*white, 16, 16);
    ASSERT_TRUE(image.has_value());
    EXPECT_GE(grey_of(*image), 254);
    white->color_range = AVCOL_RANGE_JPEG;
    image = converter.convert(*white, 16, 16);
    ASSERT_TRUE(image.has_value());
    EXPECT_NEAR(grey_of(*image), 235, 2);
}

TEST(SdrConverter, PqFramesAreToneMappedBelowTheirPeak) {
    SdrConverter converter;
    struct Case {
        double nits;
        int low, high;
    };
    // 1000 cd/m² (the assumed peak) is white; SDR white (100 cd/m²) stays a light grey, darker than without
    // a tone curve would make it; black stays black.
    const Case cases[] = {{0, 0, 2}, {1000, 252, 255}, {10000, 254, 255}, {100, 150, 235}, {5, 20, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nits);
        FramePtr frame = pq_frame(c.nits);
        ASSERT_EQ(sdr_road(*frame), SdrRoad::colorManaged);
        auto image = converter.convert(*frame, 32, 18);
        ASSERT_TRUE(image.has_value());
        const int grey = grey_of(*image);
        EXPECT_GE(grey, c.low);
        EXPECT_LE(grey, c.high);
    }

    // Mastering data with a 4000 cd/m² peak compresses more: SDR white comes out darker.
    FramePtr frame = pq_frame(100);
    // Converted before the side data is attached, as the same frame is used for both results.
    auto assumed = converter.convert(*frame, 32, 18);
    ASSERT_TRUE(assumed.has_value());
    AVFrameSideData* side = av_frame_new_side_data(frame.get(), AV_FRAME_DATA_MASTERING_DISPLAY_METADATA,
                                                   sizeof(AVMasteringDisplayMetadata));
    ASSERT_NE(side, nullptr);
    auto* mastering = reinterpret_cast<AVMasteringDisplayMetadata*>(side->data);
    // New side data is not promised to be zeroed, so the flags and fields left unset below could
    // hold stray values.
    std::memset(mastering, 0, sizeof *mastering);
    mastering->has_luminance = 1;
    mastering->max_luminance = AVRational{4000, 1};
    mastering->min_luminance = AVRational{1, 10000};
    EXPECT_EQ(hdr_source_peak(*frame), 4000);
    auto image = converter.convert(*frame, 32, 18);
    ASSERT_TRUE(image.has_value());
    EXPECT_LT(grey_of(*image), grey_of(*assumed) - 10);
}

TEST(SdrConverter, ToneCurveIsMonotonicAndReachesWhiteAtThePeak) {
    double previous = 0;
    // Going on to 1200 also covers light above the peak, where the curve may stay flat but must
    // not fall.
    for (double nits = 0; nits <= 1200; nits += 10) {
        const double value = tone_map_nits(nits, 1000);
        EXPECT_GE(value, previous) << nits;
        previous = value;
    }
    EXPECT_NEAR(tone_map_nits(1000, 1000), 1.0, 1e-9);
    EXPECT_NEAR(tone_map_nits(1, 1000), 0.01, 1e-6);  // below the knee the light is kept
    EXPECT_EQ(tone_map_nits(50, 100), 0.5);           // an SDR peak needs no curve
    EXPECT_EQ(tone_map_nits(std::nan(""), 1000), 0);
}

TEST(SdrConverter, HlgAndWideGamutFramesTakeTheColourRoad) {
    SdrConverter converter;
    FramePtr peak = flat_yuv(AV_PIX_FMT_YUV420P10LE, 64, 36, 940, 512, 512);
    peak->colorspace = AVCOL_SPC_BT2020_NCL;
    peak->color_primaries = AVCOL_PRI_BT2020;
    peak->color_trc = AVCOL_TRC_ARIB_STD_B67;
    auto image = converter.convert(*peak, 16, 9);
    ASSERT_TRUE(image.has_value());
    EXPECT_GE(grey_of(*image), 250);
    FramePtr black = flat_yuv(AV_PIX_FMT_YUV420P10LE, 64, 36, 64, 512, 512);
    // Copies the colour tags but not the samples, so this frame keeps its own luma of 64.
    av_frame_copy_props(black.get(), peak.get());
    image = converter.convert(*black, 16, 9);
    ASSERT_TRUE(image.has_value());
    EXPECT_LE(grey_of(*image), 2);

    // SDR in BT.2020 primaries: grey stays the same grey (no tone curve), only the gamut changes.
    FramePtr grey = flat_yuv(AV_PIX_FMT_YUV420P, 64, 36, 126, 128, 128);
    grey->colorspace = AVCOL_SPC_BT2020_NCL;
    grey->color_primaries = AVCOL_PRI_BT2020;
    grey->color_trc = AVCOL_TRC_BT2020_10;
    ASSERT_EQ(sdr_road(*grey), SdrRoad::colorManaged);
    image = converter.convert(*grey, 64, 36);
    ASSERT_TRUE(image.has_value());
    // Limited-range 126 expands to 110 × 255 / 219, about 128, the grey expected without a tone
    // curve.
    EXPECT_NEAR(grey_of(*image), (126 - 16) * 255 / 219, 3);
}

TEST(SdrConverter, RefusesEmptyFramesAndSizes) {
    SdrConverter converter;
    FramePtr frame = flat_yuv(AV_PIX_FMT_YUV420P, 16, 16, 100, 128, 128);
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, -1}}) {
        auto image = converter.convert(*frame, w, h);
        ASSERT_FALSE(image.has_value());
        EXPECT_EQ(image.error().code, "frame_unavailable");
    }
    // A fresh frame has no size, format or buffers.
    FramePtr empty(av_frame_alloc());
    EXPECT_FALSE(converter.convert(*empty, 8, 8).has_value());
}

TEST(SdrConverter, OrientTurnsAndMirrors) {
    // 2 × 1: red, green.
    SdrImage image{2, 1, {255, 0, 0, 0, 255, 0}};
    const SdrImage turned = orient(image, 1, false);
    ASSERT_EQ(turned.width, 1);
    ASSERT_EQ(turned.height, 2);
    EXPECT_EQ(turned.pixel(0, 0)[0], 255);  // clockwise: the left pixel goes to the top
    EXPECT_EQ(turned.pixel(0, 1)[1], 255);
    EXPECT_EQ(orient(image, 2, false).pixel(0, 0)[1], 255);
    EXPECT_EQ(orient(image, 0, true).pixel(0, 0)[1], 255);
    EXPECT_EQ(orient(image, 4, false), image);
    // Minus one turn counts as three, which completes the circle and restores the picture.
    EXPECT_EQ(orient(orient(image, 1, false), -1, false), image);
}

}  // namespace
}  // namespace tessary::media
