#pragma once

#include "TessaryMedia/media_render_error.hpp"

#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace tessary::media {

// An 8-bit picture in BT.709 primaries and transfer, full range: rows from the top, three bytes per pixel
// (red, green, blue), no padding between rows.
struct SdrImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    [[nodiscard]] const std::uint8_t* pixel(int x, int y) const {
        return rgb.data() + (std::size_t(y) * width + x) * 3;
    }
    friend bool operator==(const SdrImage&, const SdrImage&) = default;
};

// The size of a `width` × `height` picture scaled down, aspect kept, so that neither side exceeds `maximum`
// (rounded to the nearest pixel, at least 1); a picture that already fits keeps its size. Non-positive
// sizes give 0 × 0.
struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};
[[nodiscard]] PixelSize fit_within(int width, int height, int maximum);

// Which road a frame takes to SDR: the scaler alone for BT.709 and untagged pictures, the colour-managed
// road (linear light, tone curve, gamut) for PQ, HLG and other primaries.
enum class SdrRoad { scaler, colorManaged };
[[nodiscard]] SdrRoad sdr_road(const AVFrame& frame);

// The brightest light of an HDR frame in cd/m² that the tone curve keeps below white: the frame's mastering
// display peak when it carries one above SDR white, else 1000 cd/m².
[[nodiscard]] double hdr_source_peak(const AVFrame& frame);

// The tone curve from HDR display light to SDR: a luminance `nits` (cd/m²) of a picture whose brightest light
// is `sourcePeak` becomes a relative SDR luminance 0...1 (1 = 100 cd/m² white). Below the knee it is the
// identity (in PQ code values), above it a Hermite spline that reaches 1 exactly at `sourcePeak`.
[[nodiscard]] double tone_map_nits(double nits, double sourcePeak);

// Turns decoded video frames (any FFmpeg software pixel format, any colour tags) into 8-bit BT.709 SDR
// pictures of a chosen size. BT.709 and untagged frames go through the scaler with their own matrix and range
// (an untagged frame below 720 lines is taken as BT.601); PQ, HLG and other primaries are taken to linear
// light, tone-mapped (PQ and HLG only), converted to BT.709 gamut and encoded with the BT.709 transfer.
// Keeps its scaler or colour graph for the next frame of the same format and size. One object per thread.
class SdrConverter {
public:
    SdrConverter();
    SdrConverter(SdrConverter&&) noexcept;
    SdrConverter& operator=(SdrConverter&&) noexcept;
    ~SdrConverter();

    // The frame scaled to exactly `width` × `height` (no aspect kept: callers choose the size). Fails with
    // "frame_unavailable" "A source frame could not be converted." when the size is not positive, the frame
    // has no pixels or its format cannot be converted.
    [[nodiscard]] MediaResult<SdrImage> convert(const AVFrame& frame, int width, int height);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The picture turned by a display matrix's rotation: `quarterTurns` clockwise quarter turns (any integer, taken
// modulo 4), then mirrored left to right when `mirrored`.
[[nodiscard]] SdrImage orient(const SdrImage& image, int quarterTurns, bool mirrored);

}  // namespace tessary::media
