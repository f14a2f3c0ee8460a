/*
 * Lays out caption cues and text overlays as measured captions that can be drawn later with any
 * number of graphemes visible. A cue or overlay first has its timing and reveal converted, then
 * one shared routine breaks its lines, measures them and stores the outline of each grapheme;
 * drawing works from those outlines without the text engine. Text that does not fit is shrunk by
 * bisection, or, for a cue with reveals, first split into pieces shown one after another. Offsets
 * in UTF-16 units link graphemes, lines and outlines. The state that changes between calls is the
 * table of registered font families, which a mutex guards.
 */
#include "TessaryMedia/composition/caption_layout.hpp"

#include "platform/random_uuid.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QTextLayout>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tessary::media {

// The outlines of each line, grapheme by grapheme, as plain path elements with the baseline at y 0 (y downward),
// so that drawing builds its own paths and shares no lazily filled path caches between threads.
struct CaptionGlyphs {
    // The start counts UTF-16 units from the beginning of the whole text, not of the line, so one
    // limit can be compared with the pieces of every line.
    struct Piece {
        std::int64_t utf16Start = 0;
        std::vector<QPainterPath::Element> elements;
    };
    // Runs parallel to the caption's widths and horizontalOffsets: image() reads all three with
    // the same line index.
    std::vector<std::vector<Piece>> lines;
    double stroke = 0;
};

namespace {

constexpr int kCaptionLines = 2;
constexpr int kTextLines = 64;
constexpr std::int64_t kMaxBitmapPixels = 16'000'000;
constexpr double kMaxFontSize = 1920;
constexpr std::size_t kMaxTextBytes = 65'536;
// A letter spacing too small to see (one 26.6 fixed-point unit) that makes the shaper leave ligatures out, so
// every glyph belongs to one grapheme and a reveal never shows half a ligature.
constexpr double kLigatureBreakingSpacing = 1.0 / 64;

// The code is more than a label: does_not_fit and prepareCaption choose between shrinking,
// splitting and giving up by comparing it.
MediaRenderError overflow(std::string message) { return render_error("caption_overflow", std::move(message)); }
MediaRenderError word_too_wide() { return overflow("A word is too wide for the output."); }

// A font family registered from font bytes, once per distinct file in this process.
std::optional<QString> registered_family(const CaptionFontFace& face) {
    static std::mutex mutex;  // guards families
    // The key is the file's full content, so equal files loaded separately share one registration.
    // A failure is not stored, and the next call tries again.
    static std::map<std::string, QString> families;
    std::scoped_lock lock(mutex);
    if (auto found = families.find(face.bytes()); found != families.end()) return found->second;
    const QByteArray bytes(face.bytes().data(), static_cast<qsizetype>(face.bytes().size()));
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    if (id < 0) return std::nullopt;
    const QStringList list = QFontDatabase::applicationFontFamilies(id);
    if (list.isEmpty()) return std::nullopt;
    families.emplace(face.bytes(), list.front());
    return list.front();
}

// A paint device of 72 dots per inch, so that a font's point size is its size in bitmap pixels.
const QImage& pixel_device() {
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        // 2835 dots per metre × 0.0254 is about 72 dots per inch.
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return device;
}

MediaResult<QFont> caption_qfont(const std::string& fontName, const std::shared_ptr<const CaptionFontFace>& face,
                                 double fontSize) {
    const auto unavailable = [] {
        return std::unexpected(render_error("caption_font", "The configured caption font is unavailable."));
    };
    QFont font;
    if (face) {
        auto family = registered_family(*face);
        if (!family) return unavailable();
        const QByteArray bytes(face->bytes().data(), static_cast<qsizetype>(face->bytes().size()));
        // Opened just to learn the style and weight, which select the right face of the family;
        // the size of 12 plays no part in that.
        QRawFont raw(bytes, 12);
        font = QFont(*family);
        if (raw.isValid()) {
            font.setStyleName(raw.styleName());
            font.setWeight(raw.weight() > 0 ? QFont::Weight(raw.weight()) : QFont::Normal);
        }
    } else {
        font = QFont(QString::fromStdString(fontName));
    }
    font.setPointSizeF(fontSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setLetterSpacing(QFont::AbsoluteSpacing, kLigatureBreakingSpacing);
    // Qt quietly substitutes another font when it cannot find the one asked for. Reading the name
    // table of the font it really chose and comparing that with `fontName` turns a substitution
    // into an error.
    const QRawFont resolved = QRawFont::fromFont(font);
    const QByteArray table = resolved.fontTable("name");
    if (name_table_postscript_name(std::string(table.constData(), static_cast<std::size_t>(table.size()))) != fontName)
        return unavailable();
    return font;
}

void append_elements(const QPainterPath& path, std::vector<QPainterPath::Element>& out) {
    for (int i = 0; i < path.elementCount(); ++i) out.push_back(path.elementAt(i));
}

QPainterPath path_from_elements(const std::vector<QPainterPath::Element>& elements, QPointF offset) {
    QPainterPath path;
    // With winding fill, overlapping shapes stay solid; the default odd-even rule would leave
    // holes where they cross.
    path.setFillRule(Qt::WindingFill);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& e = elements[i];
        const QPointF point(e.x + offset.x(), e.y + offset.y());
        if (e.type == QPainterPath::MoveToElement) {
            path.moveTo(point);
        } else if (e.type == QPainterPath::LineToElement) {
            path.lineTo(point);
        } else if (e.type == QPainterPath::CurveToElement && i + 2 < elements.size()) {
            // Qt stores a cubic curve as three elements: the first control point, marked as the
            // curve, then the second control point and the end point. All three are used here, so
            // the index skips two more.
            const auto& c2 = elements[i + 1];
            const auto& end = elements[i + 2];
            path.cubicTo(point, QPointF(c2.x + offset.x(), c2.y + offset.y()),
                         QPointF(end.x + offset.x(), end.y + offset.y()));
            i += 2;
        }
    }
    return path;
}

// The glyph outlines of some glyph runs, with the baseline of `baseline` moved to y 0.
QPainterPath runs_path(const QList<QGlyphRun>& runs, double baseline) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QGlyphRun& run : runs) {
        const QRawFont raw = run.rawFont();
        const auto indexes = run.glyphIndexes();
        const auto positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            QPainterPath glyph = raw.pathForGlyph(indexes[i]);
            glyph.translate(positions[i].x(), positions[i].y() - baseline);
            path.addPath(glyph);
        }
    }
    return path;
}

// The text layout counts in UTF-16 units, not bytes: an emoji of four UTF-8 bytes is two units
// long.
std::u16string_view::size_type utf16_length(std::string_view utf8) {
    return static_cast<std::u16string_view::size_type>(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).size());
}

std::string trimmed(const QString& text) {
    return text.trimmed().replace(QChar::LineSeparator, QChar('\n')).trimmed().toStdString();
}

}  // namespace

std::vector<std::string> split_graphemes(std::string_view utf8) {
    std::vector<std::string> out;
    if (utf8.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    // One status runs through the ICU calls, which do nothing once it holds a failure, so a single
    // check after them is enough. The text is opened over the caller's bytes, which must stay
    // alive until it is closed.
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status);
    UBreakIterator* iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(iterator, text, &status);
    if (U_FAILURE(status)) std::abort();  // ICU without its data: a broken installation
    // Over UTF-8 text the boundaries are byte offsets, so they cut the input directly, and the
    // pieces joined together give the input again.
    std::int32_t begin = ubrk_first(iterator);
    for (std::int32_t end = ubrk_next(iterator); end != UBRK_DONE; end = ubrk_next(iterator)) {
        out.emplace_back(utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
        begin = end;
    }
    ubrk_close(iterator);
    utext_close(text);
    return out;
}

platform::JsonValue to_json(const CaptionGeometry& geometry) {
    platform::JsonValue::Array lines(geometry.lines.begin(), geometry.lines.end());
    return platform::JsonValue::Object{{"id", geometry.id},
                                       {"lines", std::move(lines)},
                                       {"x", geometry.x},
                                       {"y", geometry.y},
                                       {"width", geometry.width},
                                       {"height", geometry.height},
                                       {"fontName", geometry.fontName}};
}

// The three texts and lists and the four numbers written by to_json must all be there with the
// right type; otherwise nothing is returned. Other members are ignored.
std::optional<CaptionGeometry> caption_geometry_from_json(const platform::JsonValue& json) {
    CaptionGeometry geometry;
    const auto* id = json.find("id");
    const auto* lines = json.find("lines");
    const auto* fontName = json.find("fontName");
    if (!id || !id->is_string() || !lines || !lines->is_array() || !fontName || !fontName->is_string())
        return std::nullopt;
    geometry.id = id->as_string();
    geometry.fontName = fontName->as_string();
    for (const auto& line : lines->as_array()) {
        if (!line.is_string()) return std::nullopt;
        geometry.lines.push_back(line.as_string());
    }
    for (auto [key, field] : {std::pair{"x", &geometry.x}, std::pair{"y", &geometry.y},
                              std::pair{"width", &geometry.width}, std::pair{"height", &geometry.height}}) {
        const auto* value = json.find(key);
        if (!value || !value->is_number()) return std::nullopt;
        *field = value->as_number();
    }
    return geometry;
}

MediaResult<PreparedCaption> layOutText(const TextLayoutRequest& r) {
    // `maxWidth` is a share of the canvas width, so it may not exceed 1. The limits on size and
    // length are checked before any font is looked up.
    if (!std::isfinite(r.fontSize) || !(r.fontSize > 0) || r.fontSize > kMaxFontSize || !std::isfinite(r.maxWidth) ||
        !(r.maxWidth > 0) || r.maxWidth > 1.0 || !std::isfinite(r.x) || !std::isfinite(r.y) || r.text.empty() ||
        r.text.size() > kMaxTextBytes)
        return std::unexpected(render_error("caption_layout", "Text has an invalid length, size, or position."));
    auto font = caption_qfont(r.fontName, r.face, r.fontSize);
    if (!font) return std::unexpected(font.error());

    // At size 40 the stroke is 3 and the padding ceil(2 × 3 + 2) = 8. On a canvas 1080 wide with
    // maxWidth 0.8, lines then wrap at 864 - 16 = 848. The lower bound of 1 keeps the wrap width
    // positive when the padding uses up all the room.
    const double stroke = std::max(r.fontSize * 0.075, 2.0);
    const double padding = std::ceil(2 * stroke + 2);
    const double wrap = std::max(std::floor(r.maxWidth * r.canvasWidth - 2 * padding), 1.0);

    // Hard line breaks become line separators, which the layout breaks at (same UTF-16 length).
    QString text = QString::fromUtf8(r.text.data(), static_cast<qsizetype>(r.text.size()));
    text.replace(QChar('\n'), QChar::LineSeparator);
    QTextLayout layout(text, *font, &pixel_device());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    const QFontMetricsF metrics(*font, &pixel_device());
    double ascent = metrics.ascent();
    double descent = metrics.descent();

    // Running UTF-16 offsets, one more than there are graphemes: "a", an emoji of two units and
    // "b" give 0, 1, 3, 4. The graphemes must join to exactly the text, or the outlines would be
    // assigned to the wrong units.
    std::vector<std::int64_t> boundaries{0};
    for (const auto& grapheme : r.graphemes)
        boundaries.push_back(boundaries.back() + static_cast<std::int64_t>(utf16_length(grapheme)));

    auto glyphs = std::make_shared<CaptionGlyphs>();
    glyphs->stroke = stroke;
    std::vector<double> widths, offsets;
    std::vector<std::string> lineTexts;
    std::optional<MediaRenderError> failure;
    // Failures inside the loop are noted and break out of it instead of returning, so that
    // endLayout still runs.
    layout.beginLayout();
    for (qsizetype p = 0; p < text.size();) {
        // Tested while text remains and before another line is made, so text that fills exactly
        // maxLines lines passes.
        if (static_cast<int>(lineTexts.size()) >= r.maxLines) {
            failure = overflow("Text " + r.id + " needs more than " + std::to_string(r.maxLines) +
                               " lines. Shorten its wording or reduce the text size.");
            break;
        }
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(wrap);
        const qsizetype n = line.textLength();
        // A line that takes no text would leave `p` where it is and the loop would not end.
        if (n < 1) {
            failure = word_too_wide();
            break;
        }
        const double baseline = line.y() + line.ascent();
        QRectF bounds = runs_path(line.glyphRuns(), baseline).boundingRect();
        // A line of blanks has no outlines and so no valid bounds; an empty rectangle gives it
        // width 0 and keeps the lists in step.
        if (!bounds.isValid() || !std::isfinite(bounds.width())) bounds = QRectF();
        // Word wrap does not break inside a word, so a long word is left sticking out of its line.
        // The drawn outlines are what is measured, with one pixel of tolerance.
        if (bounds.width() > wrap + 1) {
            failure = word_too_wide();
            break;
        }
        widths.push_back(bounds.width());
        offsets.push_back(-bounds.left());
        // The font's own metrics are the minimum; glyphs reaching higher or lower enlarge the
        // values, which then hold for all lines of the text.
        ascent = std::max(ascent, -bounds.top());
        descent = std::max(descent, bounds.bottom());
        // Each grapheme's own glyphs, so that a visible prefix draws whole graphemes.
        std::vector<CaptionGlyphs::Piece> pieces;
        for (std::size_t g = 0; g + 1 < boundaries.size(); ++g) {
            const std::int64_t start = boundaries[g], end = boundaries[g + 1];
            // A grapheme belongs to the line that contains its first unit, so it is stored once.
            if (start < p || start >= p + n) continue;
            CaptionGlyphs::Piece piece{start, {}};
            append_elements(runs_path(line.glyphRuns(int(start), int(end - start)), baseline), piece.elements);
            pieces.push_back(std::move(piece));
        }
        glyphs->lines.push_back(std::move(pieces));
        lineTexts.push_back(trimmed(text.mid(p, n)));
        p += n;
    }
    layout.endLayout();
    if (failure) return std::unexpected(*failure);

    PreparedCaption caption;
    caption.lineHeight = std::ceil(ascent + descent + std::max(metrics.leading(), 0.1 * r.fontSize));
    const double widest = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
    caption.bitmapWidth = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(2 * padding + widest)), 1);
    caption.bitmapHeight = std::max<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(2 * padding + caption.lineHeight * double(lineTexts.size()))), 1);
    // Fitting treats this failure like an overflow and answers it with a smaller font size.
    if (caption.bitmapWidth * caption.bitmapHeight > kMaxBitmapPixels)
        return std::unexpected(render_error("text_too_large", "Reduce the text length or size."));
    caption.range = r.range;
    caption.reveal = r.reveal;
    caption.scale = r.scale;
    caption.canvasHeight = r.canvasHeight;
    caption.ascent = ascent;
    caption.padding = padding;
    caption.widths = std::move(widths);
    caption.horizontalOffsets = std::move(offsets);
    // x and y give the centre of the box as shares of the canvas: x 0.5 on a canvas 1080 wide,
    // with a bitmap 400 wide at scale 1, puts the left edge at 540 - 200 = 340.
    caption.geometry = CaptionGeometry{r.id,
                                       std::move(lineTexts),
                                       r.x * r.canvasWidth - r.scale * double(caption.bitmapWidth) * 0.5,
                                       r.y * r.canvasHeight - r.scale * double(caption.bitmapHeight) * 0.5,
                                       r.scale * double(caption.bitmapWidth),
                                       r.scale * double(caption.bitmapHeight),
                                       r.fontName};
    // A new random identity for each layout, even when the text is the same as before.
    caption.cacheIdentity = platform::random_uuid();
    caption.utf16Boundaries = std::move(boundaries);
    caption.glyphs = std::move(glyphs);
    return caption;
}

MediaResult<QImage> PreparedCaption::image(std::int64_t visibleGraphemes) const {
    QImage bitmap(static_cast<int>(bitmapWidth), static_cast<int>(bitmapHeight), QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        return std::unexpected(render_error("caption_allocation", "Text pixels could not be allocated."));
    bitmap.fill(Qt::transparent);
    // Counts outside the range are clamped, so zero or less gives a transparent bitmap and a large
    // count the full text. With boundaries 0, 1, 3, 4 and a count of 2 the limit is 3, and the
    // pieces starting at 0 and 1 are drawn.
    const std::int64_t count = std::clamp<std::int64_t>(visibleGraphemes, 0, graphemeCount());
    const std::int64_t limit = utf16Boundaries.empty() ? 0 : utf16Boundaries[static_cast<std::size_t>(count)];
    if (limit == 0 || !glyphs) return bitmap;
    std::vector<QPainterPath> fills;
    for (std::size_t i = 0; i < glyphs->lines.size(); ++i) {
        // Each line is centred by its full width, not by the part that is visible, so the letters
        // stay in place as more of them appear.
        const QPointF origin(horizontalOffsets[i] + (double(bitmapWidth) - widths[i]) * 0.5,
                             padding + ascent + lineHeight * double(i));
        QPainterPath line;
        line.setFillRule(Qt::WindingFill);
        for (const auto& piece : glyphs->lines[i])
            if (piece.utf16Start < limit) line.addPath(path_from_elements(piece.elements, origin));
        fills.push_back(std::move(line));
    }
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPathStroker stroker;
    // The pen runs centred on the outline, so twice the stroke leaves one stroke's width outside
    // the glyph.
    stroker.setWidth(2 * glyphs->stroke);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    // Outlines first, then fills, so the fill covers the inner half of the stroke.
    for (const auto& fill : fills) {
        QPainterPath outline = stroker.createStroke(fill);
        outline.setFillRule(Qt::WindingFill);
        painter.fillPath(outline, Qt::black);
    }
    // A separate loop after all the outlines: drawn line by line, the outline of a lower line
    // could cover the letters of the line above.
    for (const auto& fill : fills) painter.fillPath(fill, Qt::white);
    painter.end();
    return bitmap;
}

namespace {

MediaResult<PreparedCaption> prepareCue(const model::CaptionCue& cue, const std::string& fontName,
                                        const std::shared_ptr<const CaptionFontFace>& face, double canvasWidth,
                                        double canvasHeight) {
    auto graphemes = split_graphemes(cue.text);
    auto range = exactTimeRange(cue.timeline);
    if (!range) return std::unexpected(range.error());
    // The reveal is checked against the cue's range and its number of graphemes, so both must be
    // known first.
    auto reveal = captionReveal(cue.reveals, *range, static_cast<std::int64_t>(graphemes.size()));
    if (!reveal) return std::unexpected(reveal.error());
    return layOutText(TextLayoutRequest{cue.id, cue.text, std::move(graphemes), *range, kCaptionLines,
                                        std::move(*reveal), cue.fontSize, cue.maxWidth, cue.x, cue.y, 1.0, canvasWidth,
                                        canvasHeight, fontName, face});
}

// These are the failures that a smaller size can cure. Any other, such as a missing font, would
// come back at every size.
bool does_not_fit(const MediaRenderError& error) {
    return error.code == "caption_overflow" || error.code == "text_too_large";
}

// The smallest size fitting tries. The text engine has no fonts below half a pixel (it substitutes a box font,
// which the PostScript name check refuses), and text that small is invisible anyway.
constexpr double kSmallestFontSize = 0.5;

// The largest font size up to `fontSize` that 16 bisection steps from min(fontSize, kSmallestFontSize) find to
// fit; the smallest size's failure is the error.
template <class Prepare> MediaResult<PreparedCaption> fitFontSize(double fontSize, Prepare prepare) {
    // `low` is a size that fits and `best` is its layout; `high` itself is not tried here, as the
    // callers have already failed with it. From 48, sixteen halvings narrow the gap of 47.5 to
    // less than 0.001.
    double low = std::min(fontSize, kSmallestFontSize), high = fontSize;
    auto best = prepare(low);
    if (!best) return best;
    for (int step = 0; step < 16; ++step) {
        const double mid = (high + low) * 0.5;
        auto attempt = prepare(mid);
        if (attempt) {
            best = std::move(attempt);
            low = mid;
        } else if (does_not_fit(attempt.error())) {
            high = mid;
        } else {
            return attempt;
        }
    }
    return best;
}

// Reveals that happen at the same moment, taken as one step that cannot be split. The end grapheme
// is exclusive, while the last reveal is inclusive.
struct RevealGroup {
    std::int64_t startGrapheme = 0;
    std::int64_t endGrapheme = 0;
    std::size_t firstReveal = 0;
    std::size_t lastReveal = 0;
};

// The piece of a cue for groups g ... k: its text from the first non-space grapheme, its time from the first
// reveal of g (the cue's start for the first group) to the first reveal of k + 1 (the cue's end for the last).
model::CaptionCue cuePiece(const model::CaptionCue& cue, const std::vector<std::string>& graphemes,
                           const std::vector<RevealGroup>& groups, std::size_t g, std::size_t k) {
    std::int64_t start = groups[g].startGrapheme;
    const std::int64_t end = groups[k].endGrapheme;
    while (start < end && QString::fromStdString(graphemes[static_cast<std::size_t>(start)]).trimmed().isEmpty())
        ++start;
    model::CaptionCue piece{cue.id, {}, {}, cue.timeline, cue.x, cue.y, cue.fontSize, cue.maxWidth};
    for (std::int64_t i = start; i < end; ++i) piece.text += graphemes[static_cast<std::size_t>(i)];
    if (g > 0) piece.timeline.start = cue.reveals[groups[g].firstReveal].at;
    if (k + 1 < groups.size()) piece.timeline.end = cue.reveals[groups[k + 1].firstReveal].at;
    // Counts are made relative to the piece's first grapheme: with a start of 6, a count of 9
    // becomes 3. One that ends within the skipped spaces would be negative and becomes 0.
    for (std::size_t i = groups[g].firstReveal; i <= groups[k].lastReveal; ++i)
        piece.reveals.push_back({cue.reveals[i].at, std::max<std::int64_t>(cue.reveals[i].graphemeCount - start, 0)});
    return piece;
}

// The pieces of one cue share the largest box, each centred where it was.
void equalise(std::vector<PreparedCaption>& pieces) {
    std::int64_t width = 0, height = 0;
    for (const auto& piece : pieces) {
        width = std::max(width, piece.bitmapWidth);
        height = std::max(height, piece.bitmapHeight);
    }
    for (auto& piece : pieces) {
        // Drawing starts from the padding at the top, so half the added height keeps the text in
        // the middle. Sideways nothing is needed, because image() centres lines in the bitmap's
        // width.
        piece.padding += double(height - piece.bitmapHeight) / 2;
        piece.bitmapWidth = width;
        piece.bitmapHeight = height;
        auto& box = piece.geometry;
        const double newWidth = double(width) * piece.scale, newHeight = double(height) * piece.scale;
        // The old width and height are still needed here, so the box is moved before it is
        // resized: x 300 and width 200 widened to 300 gives x 250, with the centre still at 400.
        box.x = box.x + box.width / 2 - newWidth / 2;
        box.y = box.y + box.height / 2 - newHeight / 2;
        box.width = newWidth;
        box.height = newHeight;
    }
}

}  // namespace

MediaResult<std::vector<PreparedCaption>> prepareCaption(const model::CaptionCue& cue, const std::string& fontName,
                                                         std::shared_ptr<const CaptionFontFace> face,
                                                         double canvasWidth, double canvasHeight) {
    const auto prepare = [&](const model::CaptionCue& c) {
        return prepareCue(c, fontName, face, canvasWidth, canvasHeight);
    };
    const auto fit = [&](const model::CaptionCue& c) {
        return fitFontSize(c.fontSize, [&](double size) {
            model::CaptionCue sized = c;
            sized.fontSize = size;
            return prepare(sized);
        });
    };
    auto whole = prepare(cue);
    if (whole) return std::vector<PreparedCaption>{std::move(*whole)};
    // Without reveals there is no moment at which to split, so the overflow is returned as it is
    // and the text is not shrunk.
    if (whole.error().code != "caption_overflow" || cue.reveals.empty()) return std::unexpected(whole.error());

    const auto graphemes = split_graphemes(cue.text);
    std::vector<RevealGroup> groups;
    for (std::size_t i = 0; i < cue.reveals.size();) {
        std::size_t last = i;
        while (last + 1 < cue.reveals.size() && cue.reveals[last + 1].at == cue.reveals[i].at) ++last;
        // The last count of a moment stands for all of them, and a moment that shows nothing new
        // forms no group. Reveals at 0, 0, 1 and 2 s with counts 3, 5, 5 and 9 give two groups:
        // graphemes 0 to 5 and 5 to 9.
        const std::int64_t count = cue.reveals[last].graphemeCount;
        const std::int64_t previousEnd = groups.empty() ? 0 : groups.back().endGrapheme;
        if (count > previousEnd) groups.push_back({previousEnd, count, i, last});
        i = last + 1;
    }
    // No reveal shows a grapheme, so there is nothing to split by and the whole cue is shrunk
    // instead.
    if (groups.empty()) {
        auto fitted = fit(cue);
        if (!fitted) return std::unexpected(fitted.error());
        return std::vector<PreparedCaption>{std::move(*fitted)};
    }
    // Graphemes beyond the last count go into the last group, so that the pieces still lay out the
    // end of the text.
    groups.back().endGrapheme = static_cast<std::int64_t>(graphemes.size());

    std::vector<PreparedCaption> out;
    std::size_t g = 0;
    std::optional<PreparedCaption> remembered;
    // Packs as many groups into a piece as will fit. If A and AB fit but ABC does not, AB is
    // stored and the next piece starts with C alone.
    for (std::size_t k = g; g < groups.size();) {
        auto attempt = prepare(cuePiece(cue, graphemes, groups, g, k));
        if (attempt) {
            if (k + 1 == groups.size()) {
                out.push_back(std::move(*attempt));
                break;
            }
            remembered = std::move(*attempt);
            ++k;
            continue;
        }
        if (attempt.error().code != "caption_overflow") return std::unexpected(attempt.error());
        // `k` moves past `g` only after an attempt that fitted, so `remembered` holds the layout
        // of groups g to k - 1 here.
        if (k > g) {
            out.push_back(std::move(*remembered));
            remembered.reset();
            g = k;
            continue;
        }
        // A single group that overflows cannot be split further and is shrunk, so the pieces of
        // one cue may differ in font size.
        auto fitted = fit(cuePiece(cue, graphemes, groups, g, g));
        if (!fitted) return std::unexpected(fitted.error());
        out.push_back(std::move(*fitted));
        g = k = g + 1;
    }
    equalise(out);
    return out;
}

MediaResult<PreparedCaption> prepareText(const model::RenderText& text, const std::string& fontName,
                                         std::shared_ptr<const CaptionFontFace> face, double canvasWidth,
                                         double canvasHeight) {
    std::string joined;
    bool emptyGrapheme = false;
    // The overlay brings its own grapheme units, which are used as they are. They must join to the
    // text, and an empty unit is refused because it would count as a step that shows nothing.
    for (const auto& grapheme : text.graphemes) {
        joined += grapheme;
        emptyGrapheme = emptyGrapheme || grapheme.empty();
    }
    const double scale = text.transform.scale;
    if (joined != text.text || emptyGrapheme || !std::isfinite(scale) || !(scale > 0) || scale > 16)
        return std::unexpected(render_error("text_layout", "A text overlay has invalid grapheme units or scale."));
    auto reveal = typewriterReveal(text.typewriterCps, text.elapsedAtStart);
    if (!reveal) return std::unexpected(reveal.error());
    auto range = exactTimeRange(text.timeline);
    if (!range) return std::unexpected(range.error());
    const auto layOut = [&](double size) {
        return layOutText(TextLayoutRequest{text.id, text.text, text.graphemes, *range, kTextLines, *reveal, size,
                                            text.maxWidth, text.transform.x, text.transform.y, scale, canvasWidth,
                                            canvasHeight, fontName, face});
    };
    auto caption = layOut(text.fontSize);
    // The requested size is tried first and kept when it fits, since bisection only approaches it
    // from below. Failures unrelated to size are returned unchanged.
    if (!caption && does_not_fit(caption.error())) caption = fitFontSize(text.fontSize, layOut);
    if (!caption) return caption;
    caption->controlID = text.overlayId;
    return caption;
}

// The pointers must not be null; the order of the captions is kept.
std::vector<CaptionGeometry> captionGeometries(const std::vector<std::shared_ptr<const PreparedCaption>>& captions) {
    std::vector<CaptionGeometry> out;
    out.reserve(captions.size());
    for (const auto& caption : captions) out.push_back(caption->geometry);
    return out;
}

}  // namespace tessary::media
