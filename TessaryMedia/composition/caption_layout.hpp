#pragma once

#include "TessaryMedia/composition/caption_font.hpp"
#include "TessaryMedia/composition/native_time.hpp"
#include "TessaryMedia/composition/text_reveal.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/render_plan.hpp"

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::media {

// The laid-out box of one caption or text overlay in output pixels, origin top left, y downward.
struct CaptionGeometry {
    std::string id;
    std::vector<std::string> lines;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::string fontName;
    friend bool operator==(const CaptionGeometry&, const CaptionGeometry&) = default;
};

[[nodiscard]] platform::JsonValue to_json(const CaptionGeometry& geometry);
// Every key required.
[[nodiscard]] std::optional<CaptionGeometry> caption_geometry_from_json(const platform::JsonValue& json);

// The typeset outlines of a prepared caption, grapheme by grapheme (private to the layout).
struct CaptionGlyphs;

// The colour tags of caption bitmaps and composed frames: ITU-R BT.709 primaries, transfer function and matrix.
inline constexpr const char* kCaptionColorTag = "ITU_R_709_2";

// One caption cue or text overlay laid out once: its lines typeset in a white fill over a black outline and the
// size of the transparent bitmap that holds them. Immutable once prepared; shared read-only by instructions and
// compositors on any thread.
struct PreparedCaption {
    NativeTimeRange range;
    CaptionGeometry geometry;
    std::optional<std::string> controlID;   // the text overlay's id; absent for captions
    std::string cacheIdentity;              // a fresh upper-case UUID: key prefix of rendered images
    std::vector<double> widths;             // glyph-ink width of each line
    std::vector<double> horizontalOffsets;  // minus the left edge of each line's ink
    double ascent = 0;
    double padding = 0;
    double lineHeight = 0;
    double canvasHeight = 0;
    std::int64_t bitmapWidth = 1;
    std::int64_t bitmapHeight = 1;
    double scale = 1;
    std::vector<std::int64_t> utf16Boundaries;  // 0, then the running UTF-16 length of each grapheme
    TextReveal reveal;
    std::shared_ptr<const CaptionGlyphs> glyphs;

    [[nodiscard]] std::int64_t graphemeCount() const { return static_cast<std::int64_t>(utf16Boundaries.size()) - 1; }
    [[nodiscard]] std::int64_t visibleGraphemeCount(NativeTime t) const {
        return reveal.visibleGraphemeCount(t, range.start, graphemeCount());
    }
    // The bitmap (premultiplied ARGB, BT.709) of the first `visibleGraphemes` graphemes, each whole; a count
    // below 1 gives a transparent bitmap of the full size. caption_allocation when the pixels cannot be had.
    [[nodiscard]] MediaResult<QImage> image(std::int64_t visibleGraphemes) const;
};

// What one layout needs: sizes in bitmap pixels, x and y the box centre as fractions of the output frame.
struct TextLayoutRequest {
    std::string id;
    std::string text;
    std::vector<std::string> graphemes;
    NativeTimeRange range;
    int maxLines = 2;
    TextReveal reveal;
    double fontSize = 0;
    double maxWidth = 0;
    double x = 0;
    double y = 0;
    double scale = 1;
    double canvasWidth = 0;
    double canvasHeight = 0;
    std::string fontName;
    std::shared_ptr<const CaptionFontFace> face;
};

// Lays a text out in lines of at most maxWidth of the output: caption_layout for an invalid size, position or
// length; caption_font when the font has another PostScript name; caption_overflow for too many lines or a word
// wider than the output; text_too_large above 16,000,000 bitmap pixels.
[[nodiscard]] MediaResult<PreparedCaption> layOutText(const TextLayoutRequest& request);

// One caption cue as one or more consecutive captions of at most two lines, split at word reveals or shrunk to
// fit, all sharing one box size; never empty.
[[nodiscard]] MediaResult<std::vector<PreparedCaption>> prepareCaption(const model::CaptionCue& cue,
                                                                       const std::string& fontName,
                                                                       std::shared_ptr<const CaptionFontFace> face,
                                                                       double canvasWidth, double canvasHeight);

// One text overlay in at most 64 lines, shrunk until it fits; text_layout for graphemes that do not make up its
// text or a scale outside (0, 16].
[[nodiscard]] MediaResult<PreparedCaption> prepareText(const model::RenderText& text, const std::string& fontName,
                                                       std::shared_ptr<const CaptionFontFace> face, double canvasWidth,
                                                       double canvasHeight);

// The geometry of each prepared caption, in order.
[[nodiscard]] std::vector<CaptionGeometry> captionGeometries(
    const std::vector<std::shared_ptr<const PreparedCaption>>& captions);

// A text cut into extended grapheme clusters (ICU).
[[nodiscard]] std::vector<std::string> split_graphemes(std::string_view utf8);

}  // namespace tessary::media
