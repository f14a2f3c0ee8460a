/*
 * Turns decoded video frames into packed 8-bit RGB pictures in BT.709 at a requested size. A
 * frame's tags pick one of two roads: plain SDR goes through the FFmpeg scaler, while HDR or
 * wide-gamut material goes through a zimg colour graph, after being widened to 16-bit planes when
 * the graph can't read it directly. HDR leaves that graph as linear float light and passes through
 * a tabulated tone curve; the rest leaves it already as 8-bit codes. Scaler contexts, frames,
 * graph and tone table live in the converter's state and are reused until their inputs change, so
 * one converter must not convert on two threads at once.
 */
#include "TessaryMedia/sdr_converter.hpp"

#include "platform/ffmpeg_owners.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <zimg.h>

namespace tessary::media {
namespace {

constexpr double kSdrWhite = 100;         // cd/m² of SDR white; linear light 1.0 in the colour graph
constexpr double kDefaultHdrPeak = 1000;  // cd/m² assumed for HDR without mastering data
constexpr int kAlign = 64;                // zimg's planes must start and stride on 32 (AVX2) or 64 bytes

// The one error that both roads give for bad input, a refused format or a failed allocation alike;
// callers can't tell these apart.
MediaRenderError unconvertible() { return {"frame_unavailable", "A source frame could not be converted.", {}}; }

using platform::FramePtr;
struct GraphFree {
    void operator()(zimg_filter_graph* graph) const noexcept { zimg_filter_graph_free(graph); }
};

// Returns null on either failure, with the half-made frame released by its owner. The row stride
// is padded for kAlign, so it can be longer than the visible row and readers must step by
// linesize, never by width.
FramePtr allocate_frame(AVPixelFormat format, int width, int height) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), kAlign) < 0) return nullptr;
    return frame;
}

// PQ and HLG. This test alone decides whether a frame gets tone-mapped; wide primaries with an SDR
// transfer don't count as HDR.
bool is_hdr_transfer(AVColorTransferCharacteristic transfer) {
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}
// Untagged and reserved primaries count as BT.709, so ordinary files without colour tags stay on
// the scaler road.
bool is_bt709_like(AVColorPrimaries primaries) {
    return primaries == AVCOL_PRI_BT709 || primaries == AVCOL_PRI_UNSPECIFIED || primaries == AVCOL_PRI_RESERVED0 ||
           primaries == AVCOL_PRI_RESERVED;
}

// ST 2084 (PQ): absolute luminance in cd/m² to a code value 0...1 and back.
constexpr double kM1 = 2610.0 / 16384, kM2 = 2523.0 / 4096 * 128;
constexpr double kC1 = 3424.0 / 4096, kC2 = 2413.0 / 4096 * 32, kC3 = 2392.0 / 4096 * 32;
// Input is clamped to 0...10000 cd/m², so brighter values share code 1. For orientation: 100 cd/m²
// gives about 0.508, 1000 about 0.752 and 10000 exactly 1.
double pq_from_nits(double nits) {
    const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), kM1);
    return std::pow((kC1 + kC2 * y) / (1 + kC3 * y), kM2);
}
// The max keeps the base of the power from going negative near black. The divisor stays positive
// because kC2 is larger than kC3 and e is at most 1.
double nits_from_pq(double code) {
    const double e = std::pow(std::clamp(code, 0.0, 1.0), 1 / kM2);
    return 10000 * std::pow(std::max(e - kC1, 0.0) / (kC2 - kC3 * e), 1 / kM1);
}

// Linear light to a BT.709 code value, both 0...1: a straight line near black, a power curve above
// it. Linear 0.5 gives about 0.7055, which is 180 of 255.
double bt709_oetf(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    return linear < 0.018 ? 4.5 * linear : 1.099 * std::pow(linear, 0.45) - 0.099;
}

// H.273 code points shared by FFmpeg's and zimg's enumerations; the ones zimg cannot convert fall back to
// BT.709, which is what an untagged picture is taken to be.
zimg_matrix_coefficients_e zimg_matrix(AVColorSpace space, bool wideOrHdr) {
    switch (space) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_YCGCO:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
    case AVCOL_SPC_ICTCP: return zimg_matrix_coefficients_e(space);
    default: return wideOrHdr ? ZIMG_MATRIX_BT2020_NCL : ZIMG_MATRIX_BT709;
    }
}
zimg_transfer_characteristics_e zimg_transfer(AVColorTransferCharacteristic transfer) {
    switch (transfer) {
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_GAMMA22:
    case AVCOL_TRC_GAMMA28:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_SMPTE240M:
    case AVCOL_TRC_LINEAR:
    case AVCOL_TRC_LOG:
    case AVCOL_TRC_LOG_SQRT:
    case AVCOL_TRC_IEC61966_2_4:
    case AVCOL_TRC_IEC61966_2_1:
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12:
    case AVCOL_TRC_SMPTE2084:
    case AVCOL_TRC_ARIB_STD_B67: return zimg_transfer_characteristics_e(transfer);
    default: return ZIMG_TRANSFER_BT709;
    }
}
// An HDR frame without usable primaries is taken as BT.2020, since reading it as BT.709 would
// leave its colours undersaturated.
zimg_color_primaries_e zimg_primaries(AVColorPrimaries primaries, bool hdr) {
    switch (primaries) {
    case AVCOL_PRI_BT709:
    case AVCOL_PRI_BT470M:
    case AVCOL_PRI_BT470BG:
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M:
    case AVCOL_PRI_FILM:
    case AVCOL_PRI_BT2020:
    case AVCOL_PRI_SMPTE428:
    case AVCOL_PRI_SMPTE431:
    case AVCOL_PRI_SMPTE432:
    case AVCOL_PRI_EBU3213: return zimg_color_primaries_e(primaries);
    default: return hdr ? ZIMG_PRIMARIES_BT2020 : ZIMG_PRIMARIES_BT709;
    }
}
// Unspecified siting falls to left, the usual siting of 4:2:0 video. A wrong siting shifts colour
// against brightness by a fraction of a pixel.
zimg_chroma_location_e zimg_chroma(AVChromaLocation location) {
    switch (location) {
    case AVCHROMA_LOC_CENTER: return ZIMG_CHROMA_CENTER;
    case AVCHROMA_LOC_TOPLEFT: return ZIMG_CHROMA_TOP_LEFT;
    case AVCHROMA_LOC_TOP: return ZIMG_CHROMA_TOP;
    case AVCHROMA_LOC_BOTTOMLEFT: return ZIMG_CHROMA_BOTTOM_LEFT;
    case AVCHROMA_LOC_BOTTOM: return ZIMG_CHROMA_BOTTOM;
    default: return ZIMG_CHROMA_LEFT;
    }
}

// The YUV matrix for the scaler road. Without a usable tag the height decides: an untagged
// 1280x720 frame is read as BT.709, an untagged 640x480 one as BT.601.
int scaler_matrix(const AVFrame& frame) {
    switch (frame.colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// The YUVJ formats mean full range by themselves, whatever color_range says. For other formats
// only an explicit JPEG tag counts, so an untagged frame is taken as limited range.
bool full_range(const AVFrame& frame) {
    switch (AVPixelFormat(frame.format)) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return frame.color_range == AVCOL_RANGE_JPEG;
    }
}

// What the colour graph reads directly: planar YUV or RGB, 8 to 16 bits, native byte order, one component
// per plane, no bit shift. Everything else is first widened by the scaler to 16-bit 4:4:4 of its own family.
struct PlanarLayout {
    bool rgb = false;
    unsigned depth = 8;
    unsigned subsampleWidth = 0;
    unsigned subsampleHeight = 0;
    std::array<int, 3> planes{};  // the frame plane of each component (Y U V, or R G B)
};
// Reads FFmpeg's format description instead of listing formats. YUV420P10LE passes: three planes,
// depth 10, two-byte samples, no shift. NV12 is refused because U and V share a plane with a step
// of 2. Grey formats fail the component count, and a fourth (alpha) component is neither checked
// nor carried over.
std::optional<PlanarLayout> planar_layout(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || descriptor->nb_components < 3) return std::nullopt;
    constexpr std::uint64_t kRefused = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                       AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
    if (!(descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) || (descriptor->flags & kRefused)) return std::nullopt;
    PlanarLayout layout;
    layout.rgb = descriptor->flags & AV_PIX_FMT_FLAG_RGB;
    layout.depth = unsigned(descriptor->comp[0].depth);
    layout.subsampleWidth = descriptor->log2_chroma_w;
    layout.subsampleHeight = descriptor->log2_chroma_h;
    std::array<bool, 4> used{};
    for (int i = 0; i < 3; ++i) {
        const AVComponentDescriptor& component = descriptor->comp[i];
        const int step = layout.depth > 8 ? 2 : 1;
        // Samples deeper than 8 bits must fill two bytes with their value in the low bits, which
        // is how zimg reads its word type. The used flags refuse two components in the same plane.
        if (unsigned(component.depth) != layout.depth || component.shift != 0 || component.offset != 0 ||
            component.step != step || used[std::size_t(component.plane)])
            return std::nullopt;
        used[std::size_t(component.plane)] = true;
        // For planar RGB this records 2, 0, 1, because FFmpeg stores green, blue, red while its
        // components are listed red, green, blue.
        layout.planes[std::size_t(i)] = component.plane;
    }
    if (layout.depth < 8 || layout.depth > 16) return std::nullopt;
    return layout;
}

// Checks both start address and stride of the three planes read. A decoder's frame can fail this,
// for instance after cropping moved its data pointers; the caller then copies it through the
// widener instead of handing it to zimg.
bool aligned(const AVFrame& frame, const PlanarLayout& layout) {
    for (int plane : layout.planes)
        if (reinterpret_cast<std::uintptr_t>(frame.data[plane]) % kAlign != 0 || frame.linesize[plane] % kAlign != 0)
            return false;
    return true;
}

// Display luminance → 8-bit SDR code through the tone curve, tabulated over the square root of the relative
// light (finer in the shadows), so that each pixel costs a lookup and a blend rather than powers.
class ToneTable {
public:
    explicit ToneTable(double sourcePeak) : m_peak(sourcePeak) {
        // The table reaches at least 10000 cd/m², or 100 times SDR white, even for a lower source
        // peak, because PQ pictures can hold light brighter than their mastering data says.
        m_top = std::max(sourcePeak, 10000.0) / kSdrWhite;
        for (std::size_t i = 0; i < kEntries; ++i) {
            const double root = double(i) / double(kEntries - 1);
            const double relative = root * root * m_top;
            const double mapped = tone_map_nits(relative * kSdrWhite, sourcePeak);
            // Stores a gain rather than the mapped value, so that one factor can scale all three
            // components. Entry 0 would divide by zero; it takes 1, as the curve leaves the
            // darkest range unchanged.
            m_gain[i] = relative > 0 ? float(mapped / relative) : 1.0f;
        }
        // Indexed by linear light. Where the curve is steepest, near black, one of the 16384 steps
        // moves the code by only about 0.07, so no 8-bit code is skipped.
        for (std::size_t i = 0; i < m_encode.size(); ++i)
            m_encode[i] = std::uint8_t(std::lround(255 * bt709_oetf(double(i) / double(m_encode.size() - 1))));
    }
    [[nodiscard]] double peak() const { return m_peak; }

    // One pixel in linear relative light (1 = SDR white), BT.709 primaries: tone-mapped on its brightest
    // component so that hue and saturation stay, then encoded.
    void apply(float r, float g, float b, std::uint8_t* out) const {
        // Conversion to BT.709 primaries leaves negative components for colours outside that
        // gamut; they are cut to 0 before the brightest is chosen.
        r = std::max(r, 0.0f);
        g = std::max(g, 0.0f);
        b = std::max(b, 0.0f);
        const float brightest = std::max({r, g, b});
        float gain = 1;
        if (brightest > 0) {
            // SDR white (1.0) with a top of 100 lands at sqrt(0.01) × 8191 = 819.1, a blend of
            // entries 819 and 820. Light beyond the top uses the last entry.
            const float position = std::sqrt(std::min(brightest / float(m_top), 1.0f)) * float(kEntries - 1);
            // Stopping at the last entry but one keeps index + 1 inside the table; at the very top
            // the fraction is then 1, which yields the last entry.
            const auto index = std::min(std::size_t(position), kEntries - 2);
            const float fraction = position - float(index);
            gain = m_gain[index] + (m_gain[index + 1] - m_gain[index]) * fraction;
        }
        const auto encode = [&](float v) {
            const float scaled = std::clamp(v * gain, 0.0f, 1.0f) * float(m_encode.size() - 1);
            return m_encode[std::size_t(std::lround(scaled))];
        };
        out[0] = encode(r);
        out[1] = encode(g);
        out[2] = encode(b);
    }

private:
    static constexpr std::size_t kEntries = 8192;
    double m_peak = kDefaultHdrPeak;
    double m_top = 100;
    std::array<float, kEntries> m_gain{};
    std::array<std::uint8_t, 16384> m_encode{};
};

// The colour graph for one input format and output size, with its scratch memory.
struct ColorGraph {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0, height = 0, outWidth = 0, outHeight = 0;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVChromaLocation chroma = AVCHROMA_LOC_UNSPECIFIED;
    bool hdr = false;
    std::unique_ptr<zimg_filter_graph, GraphFree> graph;
    std::unique_ptr<void, platform::AvFree> scratch;
    FramePtr output;  // planar float RGB (HDR) or planar 8-bit RGB

    // Lists all that shapes the graph: format, both sizes and the colour tags. A new setting read
    // from the frame while building must be added here too, or a stale graph would be reused. The
    // graph test keeps an empty one from matching.
    [[nodiscard]] bool matches(const AVFrame& frame, AVPixelFormat f, int w, int h) const {
        return graph && format == f && width == frame.width && height == frame.height && outWidth == w &&
               outHeight == h && space == frame.colorspace && transfer == frame.color_trc &&
               primaries == frame.color_primaries && range == frame.color_range && chroma == frame.chroma_location;
    }
};

}  // namespace

// Keeps the aspect ratio and never enlarges. 1920x1080 within 1280 gives 1280x720; a very thin
// picture keeps at least one pixel on its short side. Non-positive input gives a default
// PixelSize.
PixelSize fit_within(int width, int height, int maximum) {
    if (width <= 0 || height <= 0 || maximum <= 0) return {};
    if (width <= maximum && height <= maximum) return {width, height};
    const double scale = double(maximum) / double(std::max(width, height));
    return {std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
}

// Either sign is enough for the colour graph: a PQ frame tagged BT.709, or an SDR frame tagged
// BT.2020. The scaler applies a matrix and a range but doesn't convert primaries or transfer
// curves.
SdrRoad sdr_road(const AVFrame& frame) {
    if (is_hdr_transfer(frame.color_trc) || !is_bt709_like(frame.color_primaries)) return SdrRoad::colorManaged;
    return SdrRoad::scaler;
}

// Uses the mastering display's peak when it is present, finite and above SDR white, capped at
// 10000 cd/m²; otherwise the default. A tag of 4000 gives 4000, while a tag of 100 or less gives
// 1000. The denominator test prevents a division by zero.
double hdr_source_peak(const AVFrame& frame) {
    if (const AVFrameSideData* side = av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
        const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data);
        if (mastering->has_luminance && mastering->max_luminance.den > 0) {
            const double peak = av_q2d(mastering->max_luminance);
            if (std::isfinite(peak) && peak > kSdrWhite) return std::min(peak, 10000.0);
        }
    }
    return kDefaultHdrPeak;
}

// Takes cd/m² but returns relative light, where 1 is SDR white. The negated comparisons also catch
// NaN. A source no brighter than SDR white needs no curve and is only scaled and clipped.
double tone_map_nits(double nits, double sourcePeak) {
    if (!(nits > 0)) return 0;
    if (!(sourcePeak > kSdrWhite)) return std::min(nits / kSdrWhite, 1.0);
    // The EETF of BT.2390 with a black level of 0: code values normalised to the source peak; the knee sits at
    // 1.5 × target − 0.5, and the spline takes the rest of the range onto the target peak.
    const double sourceCode = pq_from_nits(sourcePeak);
    // With a peak of 1000, target is about 0.676 and knee about 0.514, which is near 28 cd/m²;
    // darker light passes unchanged. An input of 100 cd/m² comes out at about 0.69, which leaves
    // room for highlights, and 1000 comes out at 1.
    const double e = std::min(pq_from_nits(nits) / sourceCode, 1.0);
    const double target = pq_from_nits(kSdrWhite) / sourceCode;
    const double knee = 1.5 * target - 0.5;
    double mapped = e;
    if (e > knee) {
        // The divisor can't be 0: the peak is above SDR white here, so target and knee are both
        // below 1. At t = 0 the spline equals the knee with slope 1, so it joins the straight part
        // smoothly; at t = 1 it equals target.
        const double t = (e - knee) / (1 - knee);
        const double t2 = t * t, t3 = t2 * t;
        mapped = (2 * t3 - 3 * t2 + 1) * knee + (t3 - 2 * t2 + t) * (1 - knee) + (-2 * t3 + 3 * t2) * target;
    }
    return std::min(nits_from_pq(mapped * sourceCode) / kSdrWhite, 1.0);
}

struct SdrConverter::State {
    platform::ScalerPtr scaler;   // the scaler road, reused by sws_getCachedContext
    platform::ScalerPtr widener;  // to 16-bit planar before the colour graph
    FramePtr scaled;              // the scaler road's aligned RGB output
    FramePtr widened;
    ColorGraph color;
    std::optional<ToneTable> tones;

    MediaResult<SdrImage> scale(const AVFrame& frame, int width, int height);
    MediaResult<SdrImage> manage(const AVFrame& frame, int width, int height);
};

SdrConverter::SdrConverter() : m_state(std::make_unique<State>()) {}
// Moving takes the state along, so a moved-from converter must be assigned a new one before it
// converts again.
SdrConverter::SdrConverter(SdrConverter&&) noexcept = default;
SdrConverter& SdrConverter::operator=(SdrConverter&&) noexcept = default;
SdrConverter::~SdrConverter() = default;

// Checks the sizes before either road allocates or multiplies them. The output is limited to 16384
// pixels a side; the frame must have a first plane.
MediaResult<SdrImage> SdrConverter::convert(const AVFrame& frame, int width, int height) {
    if (width <= 0 || height <= 0 || frame.width <= 0 || frame.height <= 0 || !frame.data[0] || width > 16384 ||
        height > 16384)
        return std::unexpected(unconvertible());
    if (sdr_road(frame) == SdrRoad::scaler) return m_state->scale(frame, width, height);
    return m_state->manage(frame, width, height);
}

MediaResult<SdrImage> SdrConverter::State::scale(const AVFrame& frame, int width, int height) {
    const auto format = AVPixelFormat(frame.format);
    // sws_getCachedContext takes over the old context and either returns it or frees it and makes
    // a new one. Hence release() rather than get(): keeping ownership here would free the context
    // twice.
    scaler.reset(sws_getCachedContext(scaler.release(), frame.width, frame.height, format, width, height,
                                      AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                      nullptr, nullptr));
    if (!scaler) return std::unexpected(unconvertible());
    // Our matrix and range, not the scaler's guess: BT.709 for HD, the frame's own tag when it has one.
    sws_setColorspaceDetails(scaler.get(), sws_getCoefficients(scaler_matrix(frame)), full_range(frame) ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    if (!scaled || scaled->width != width || scaled->height != height) {
        scaled = allocate_frame(AV_PIX_FMT_RGB24, width, height);
        if (!scaled) return std::unexpected(unconvertible());
    }
    // The scaler returns the number of rows written; a smaller number means an incomplete picture.
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, scaled->data, scaled->linesize) != height)
        return std::unexpected(unconvertible());
    SdrImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3)};
    // Copied row by row because the frame's rows are padded and SdrImage has none: at width 100 a
    // row holds 300 bytes, which is not a multiple of 64.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.rgb.data() + std::size_t(y) * std::size_t(width) * 3,
                    scaled->data[0] + std::ptrdiff_t(y) * scaled->linesize[0], std::size_t(width) * 3);
    return image;
}

MediaResult<SdrImage> SdrConverter::State::manage(const AVFrame& original, int width, int height) {
    const AVFrame* frame = &original;
    auto format = AVPixelFormat(original.format);
    std::optional<PlanarLayout> layout = planar_layout(format);
    if (!layout || !aligned(original, *layout)) {
        // Widen to 16-bit 4:4:4 of the same family; the colour tags still describe the widened samples.
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
        if (!descriptor) return std::unexpected(unconvertible());
        const AVPixelFormat wide =
            (descriptor->flags & AV_PIX_FMT_FLAG_RGB) ? AV_PIX_FMT_GBRP16LE : AV_PIX_FMT_YUV444P16LE;
        // Source and target have equal size, and the same matrix and range are set on both sides
        // below, so this step only repacks samples and repeats subsampled chroma. Conversion to
        // BT.709 is left to the graph.
        widener.reset(sws_getCachedContext(widener.release(), original.width, original.height, format, original.width,
                                           original.height, wide, SWS_POINT, nullptr, nullptr, nullptr));
        if (!widener) return std::unexpected(unconvertible());
        const int r = full_range(original) ? 1 : 0;
        sws_setColorspaceDetails(widener.get(), sws_getCoefficients(SWS_CS_DEFAULT), r,
                                 sws_getCoefficients(SWS_CS_DEFAULT), r, 0, 1 << 16, 1 << 16);
        if (!widened || widened->width != original.width || widened->height != original.height ||
            widened->format != wide) {
            widened = allocate_frame(wide, original.width, original.height);
            if (!widened) return std::unexpected(unconvertible());
        }
        if (sws_scale(widener.get(), original.data, original.linesize, 0, original.height, widened->data,
                      widened->linesize) != original.height)
            return std::unexpected(unconvertible());
        av_frame_copy_props(widened.get(), &original);
        // A YUVJ format carries its full range in the format itself, which the widened format no
        // longer does. The tag must say it instead, or the graph would read the samples as limited
        // range.
        if (full_range(original)) widened->color_range = AVCOL_RANGE_JPEG;
        frame = widened.get();
        format = wide;
        layout = planar_layout(format);
        if (!layout) return std::unexpected(unconvertible());
    }

    const bool hdr = is_hdr_transfer(frame->color_trc);
    if (!color.matches(*frame, format, width, height)) {
        // The old graph goes first and the matching fields are filled in last. If a step in
        // between fails, the format stays NONE, so the next frame builds again instead of using a
        // half-made graph.
        color = ColorGraph{};
        zimg_image_format source;
        zimg_image_format_default(&source, ZIMG_API_VERSION);
        source.width = unsigned(frame->width);
        source.height = unsigned(frame->height);
        source.pixel_type = layout->depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
        source.depth = layout->depth;
        source.subsample_w = layout->subsampleWidth;
        source.subsample_h = layout->subsampleHeight;
        source.color_family = layout->rgb ? ZIMG_COLOR_RGB : ZIMG_COLOR_YUV;
        const bool wide = hdr || !is_bt709_like(frame->color_primaries);
        // RGB samples have no YUV matrix to undo, whatever the frame's tag says; zimg needs the
        // RGB matrix with the RGB family.
        source.matrix_coefficients = layout->rgb ? ZIMG_MATRIX_RGB : zimg_matrix(frame->colorspace, wide);
        source.transfer_characteristics = hdr                                         ? zimg_transfer(frame->color_trc)
                                          : frame->color_trc == AVCOL_TRC_UNSPECIFIED ? ZIMG_TRANSFER_BT709
                                                                                      : zimg_transfer(frame->color_trc);
        source.color_primaries = zimg_primaries(frame->color_primaries, hdr);
        source.pixel_range = (layout->rgb || full_range(*frame)) ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
        source.chroma_location = zimg_chroma(frame->chroma_location);

        zimg_image_format target;
        zimg_image_format_default(&target, ZIMG_API_VERSION);
        target.width = unsigned(width);
        target.height = unsigned(height);
        target.color_family = ZIMG_COLOR_RGB;
        target.matrix_coefficients = ZIMG_MATRIX_RGB;
        target.color_primaries = ZIMG_PRIMARIES_BT709;
        target.pixel_range = ZIMG_RANGE_FULL;
        // HDR stays linear and in float because the tone curve needs highlights above 1.0, which
        // an 8-bit target would clip. Without HDR the graph can encode the final codes itself.
        if (hdr) {
            target.pixel_type = ZIMG_PIXEL_FLOAT;
            target.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
        } else {
            target.pixel_type = ZIMG_PIXEL_BYTE;
            target.depth = 8;
            target.transfer_characteristics = ZIMG_TRANSFER_BT709;
        }

        zimg_graph_builder_params params;
        zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
        params.resample_filter = ZIMG_RESIZE_BICUBIC;
        // Ties linear 1.0 to the same luminance that ToneTable assumes, so a PQ highlight of 1000
        // cd/m² arrives there as 10.0. The two must change together.
        params.nominal_peak_luminance = kSdrWhite;
        color.graph.reset(zimg_filter_graph_build(&source, &target, &params));
        if (!color.graph) return std::unexpected(unconvertible());
        std::size_t scratchBytes = 0;
        if (zimg_filter_graph_get_tmp_size(color.graph.get(), &scratchBytes) != ZIMG_ERROR_SUCCESS)
            return std::unexpected(unconvertible());
        // Asks for at least one byte, so that a null pointer means a failed allocation even when
        // the graph needs no scratch memory.
        color.scratch.reset(av_malloc(std::max<std::size_t>(scratchBytes, 1)));
        color.output = allocate_frame(hdr ? AV_PIX_FMT_GBRPF32LE : AV_PIX_FMT_GBRP, width, height);
        if (!color.scratch || !color.output) return std::unexpected(unconvertible());
        color.format = format;
        color.width = frame->width;
        color.height = frame->height;
        color.outWidth = width;
        color.outHeight = height;
        color.space = frame->colorspace;
        color.transfer = frame->color_trc;
        color.primaries = frame->color_primaries;
        color.range = frame->color_range;
        color.chroma = frame->chroma_location;
        color.hdr = hdr;
    }

    // zimg expects its planes in component order, so layout->planes translates to the frame's own
    // order. The ZIMG_BUFFER_MAX mask says that whole planes are in memory, not a ring of a few
    // rows.
    zimg_image_buffer_const in{};
    in.version = ZIMG_API_VERSION;
    for (std::size_t i = 0; i < 3; ++i) {
        const int plane = layout->planes[i];
        in.plane[i].data = frame->data[plane];
        in.plane[i].stride = frame->linesize[plane];
        in.plane[i].mask = ZIMG_BUFFER_MAX;
    }
    // Planar RGB frames keep green, blue, red in planes 0, 1, 2; the graph writes red, green, blue.
    constexpr std::array<int, 3> kRgbPlanes{2, 0, 1};
    zimg_image_buffer out{};
    out.version = ZIMG_API_VERSION;
    for (std::size_t i = 0; i < 3; ++i) {
        out.plane[i].data = color.output->data[kRgbPlanes[i]];
        out.plane[i].stride = color.output->linesize[kRgbPlanes[i]];
        out.plane[i].mask = ZIMG_BUFFER_MAX;
    }
    if (zimg_filter_graph_process(color.graph.get(), &in, &out, color.scratch.get(), nullptr, nullptr, nullptr,
                                  nullptr) != ZIMG_ERROR_SUCCESS)
        return std::unexpected(unconvertible());

    SdrImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3)};
    if (hdr) {
        const double peak = hdr_source_peak(*frame);
        // Filling the table evaluates the curve 8192 times, so it is kept while the peak stays the
        // same. An exact comparison will do, as equal metadata gives an equal value.
        if (!tones || tones->peak() != peak) tones.emplace(peak);
        for (int y = 0; y < height; ++y) {
            const auto row = [&](int i) {
                // linesize counts bytes, so the row offset is added to the byte pointer before the
                // cast to float.
                const int plane = kRgbPlanes[std::size_t(i)];
                return reinterpret_cast<const float*>(color.output->data[plane] +
                                                      std::ptrdiff_t(y) * color.output->linesize[plane]);
            };
            const float *r = row(0), *g = row(1), *b = row(2);
            std::uint8_t* target = image.rgb.data() + std::size_t(y) * std::size_t(width) * 3;
            for (int x = 0; x < width; ++x) tones->apply(r[x], g[x], b[x], target + std::size_t(x) * 3);
        }
    } else {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* target = image.rgb.data() + std::size_t(y) * std::size_t(width) * 3;
            for (int i = 0; i < 3; ++i) {
                const int plane = kRgbPlanes[std::size_t(i)];
                const std::uint8_t* source =
                    color.output->data[plane] + std::ptrdiff_t(y) * color.output->linesize[plane];
                for (int x = 0; x < width; ++x) target[std::size_t(x) * 3 + std::size_t(i)] = source[x];
            }
        }
    }
    return image;
}

// Any turn count works, negative ones too: -1 becomes 3. Walks the result and looks up each source
// pixel. With one turn a 4x2 picture becomes 2x4, and its top-left pixel comes from (0, 1), the
// source's bottom-left corner. The source must hold width × height × 3 bytes.
SdrImage orient(const SdrImage& image, int quarterTurns, bool mirrored) {
    const int turns = ((quarterTurns % 4) + 4) % 4;
    const bool swap = turns % 2 == 1;
    SdrImage result;
    result.width = swap ? image.height : image.width;
    result.height = swap ? image.width : image.height;
    result.rgb.resize(image.rgb.size());
    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x) {
            const int tx = mirrored ? result.width - 1 - x : x;  // mirrored after turning
            int sx = tx, sy = y;
            switch (turns) {  // the source pixel shown at (tx, y) after clockwise turns
            case 1: sx = y, sy = image.height - 1 - tx; break;
            case 2: sx = image.width - 1 - tx, sy = image.height - 1 - y; break;
            case 3: sx = image.width - 1 - y, sy = tx; break;
            default: break;
            }
            std::memcpy(result.rgb.data() + (std::size_t(y) * result.width + x) * 3, image.pixel(sx, sy), 3);
        }
    return result;
}

}  // namespace tessary::media
