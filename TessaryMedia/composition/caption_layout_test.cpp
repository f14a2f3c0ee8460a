/*
 * Runs the real layout code on a bundled font and checks the resulting geometry, error codes and
 * messages, and rendered pixels. One font is loaded for the whole suite, and small builders turn a
 * text into a layout request or a caption cue on a 1080 by 1920 frame. Tests on single layouts
 * call layOutText and then image, while the later ones go through prepareCaption and prepareText,
 * which may split or shrink the text.
 */
#include "TessaryMedia/composition/caption_layout.hpp"

#include "TessaryMedia/composition/testing/gui_environment.hpp"
#include "TessaryMedia/testing/test_time.hpp"

#include <QGlyphRun>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace tessary::media {
namespace {

using testing::time;

class CaptionLayout : public ::testing::Test {
protected:
    // The GUI application has to exist before the font is loaded, because Qt's font handling
    // depends on it.
    static void SetUpTestSuite() {
        (void)testing::gui_application();
        font = new CaptionFont(CaptionFont::bundled().value());
    }
    static void TearDownTestSuite() { delete font; }

    // The name and face come from the same font, which layOutText requires. The box centre lies at
    // (540, 1536), and the default width of 0.8 allows lines of 864 pixels.
    TextLayoutRequest request(std::string text, int maxLines = 2, double fontSize = 40, double maxWidth = 0.8) {
        return TextLayoutRequest{
            "c7", text, split_graphemes(text), {{0, 1}, {2, 1}}, maxLines, {}, fontSize, maxWidth, 0.5, 0.8, 1.0,
            1080, 1920, font->postScriptName,  font->storedFace};
    }
    // The default size of 80 is twice that of request(), large enough for a twelve-word text to
    // overflow two lines.
    model::CaptionCue cue(std::string text, std::vector<model::CaptionReveal> reveals, double fontSize = 80) {
        return model::CaptionCue{
            "c7", std::move(reveals), std::move(text), {time(0, 1), time(10, 1)}, 0.5, 0.8, fontSize, 0.8};
    }
    // Valid only between suite set-up and tear-down, so a test may read it but must not delete or
    // replace it.
    static inline CaptionFont* font = nullptr;
};

TEST_F(CaptionLayout, TheShippedFontIsNunitoExtraBold) {
    EXPECT_EQ(font->postScriptName, "Nunito-ExtraBold");
    EXPECT_EQ(font->provenance, "Nunito-ExtraBold.ttf");
}

TEST_F(CaptionLayout, FontFileRefusals) {
    const auto bad = CaptionFont::fromFile("/etc/hostname");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "The bundled caption font could not be read.");
    EXPECT_FALSE(CaptionFont::fromFile("/no/such/font.ttf"));
    EXPECT_FALSE(CaptionFont::fromFile("https://example.invalid/font.ttf"));
    // A missing folder is not an error for bundled(): it still yields the same font, unlike
    // fromFile() with a missing path.
    EXPECT_EQ(CaptionFont::bundled("/no/such/folder").value().postScriptName, "Nunito-ExtraBold");
}

TEST_F(CaptionLayout, LigaturesAreLeftOut) {
    auto face = font->storedFace;
    auto caption = layOutText(request("fi")).value();
    // Two graphemes, two pieces each with ink: a ligature would put both letters in one glyph.
    ASSERT_EQ(caption.graphemeCount(), 2);
    // Both images have the caption's full bitmap size, so a difference can only come from the ink
    // of the second letter.
    const QImage first = caption.image(1).value();
    const QImage both = caption.image(2).value();
    EXPECT_NE(first, both);
}

// Padding does not scale in proportion to the font size: halving 40 to 20 lowers it only from 8 to
// 6.
TEST_F(CaptionLayout, StrokeAndPadding) {
    EXPECT_EQ(layOutText(request("Hi", 2, 20)).value().padding, 6);
    EXPECT_EQ(layOutText(request("Hi", 2, 40)).value().padding, 8);
}

TEST_F(CaptionLayout, InputLimits) {
    struct Case {
        const char* name;
        TextLayoutRequest request;
        const char* code;  // nullptr: laid out
    };
    // A single full stop stays narrow even at size 1920, so neither the line width nor the bitmap
    // limit gets in the way of the size check.
    auto big = request(".", 2, 1920, 1.0);
    auto tooBig = request("Hi", 2, 1920.5);
    auto noWidth = request("Hi", 2, 40, 0);
    auto empty = request("");
    // Each round adds two bytes, so the loop ends at exactly 65,536. The spaces give 32,768 short
    // words that can wrap within the 2000 lines.
    std::string spaced;
    while (spaced.size() < 65536) spaced += "a ";
    auto longest = request(spaced, 2000, 1, 1.0);
    // This unbroken run would also be too wide a word, so expecting caption_layout rather than
    // caption_overflow shows that length is checked before lines are broken.
    auto tooLong = request(std::string(65537, 'a'), 2000, 1, 1.0);
    const Case cases[] = {{"largest size", big, nullptr},
                          {"size above the limit", tooBig, "caption_layout"},
                          {"no width", noWidth, "caption_layout"},
                          {"empty text", empty, "caption_layout"},
                          {"65,537 bytes", tooLong, "caption_layout"},
                          {"65,536 bytes", longest, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto caption = layOutText(c.request);
        if (!c.code) {
            EXPECT_TRUE(caption) << caption.error().message;
            continue;
        }
        ASSERT_FALSE(caption);
        EXPECT_EQ(caption.error().code, c.code);
    }
}

TEST_F(CaptionLayout, LineLimitNamesTheTextAndTheLimit) {
    const std::string words = "one two three four five six seven eight nine ten eleven twelve";
    auto three = layOutText(request(words, 2, 80));
    ASSERT_FALSE(three);
    EXPECT_EQ(three.error().message, "Text c7 needs more than 2 lines. Shorten its wording or reduce the text size.");
    auto fits = layOutText(request(words, 8, 80)).value();
    EXPECT_GT(fits.geometry.lines.size(), 2u);
    EXPECT_EQ(fits.geometry.lines.front().substr(0, 8), "one two ");
    // Too many lines and too wide a word share the code caption_overflow, so only the message
    // tells them apart.
    EXPECT_EQ(layOutText(request("unbreakablewordthatiswiderthanthewholeframe", 2, 200)).error().message,
              "A word is too wide for the output.");
}

// Geometry holds the top left corner, so half the box size is added to get back to the requested
// centre. At scale 1 the box is exactly as wide as the bitmap.
TEST_F(CaptionLayout, BoxIsCentredOnThePosition) {
    auto caption = layOutText(request("Hello there")).value();
    EXPECT_DOUBLE_EQ(caption.geometry.x + caption.geometry.width / 2, 540);
    EXPECT_DOUBLE_EQ(caption.geometry.y + caption.geometry.height / 2, 0.8 * 1920);
    EXPECT_EQ(caption.geometry.width, double(caption.bitmapWidth));
    EXPECT_EQ(caption.geometry.fontName, "Nunito-ExtraBold");
}

TEST_F(CaptionLayout, RenderedPrefixes) {
    auto caption = layOutText(request("Hello there")).value();
    const QImage none = caption.image(0).value();
    EXPECT_EQ(none.width(), caption.bitmapWidth);
    EXPECT_EQ(none.height(), caption.bitmapHeight);
    bool transparent = true;
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x) transparent = transparent && qAlpha(none.pixel(x, y)) == 0;
    EXPECT_TRUE(transparent);
    // Counts outside the text are clamped: -3 renders like 0, and 99 like the full 11 graphemes.
    EXPECT_EQ(caption.image(-3).value(), none);
    EXPECT_EQ(caption.image(99).value(), caption.image(caption.graphemeCount()).value());
    // White fill inside, black outline at the ink's edge.
    const QImage all = caption.image(caption.graphemeCount()).value();
    bool white = false, black = false;
    for (int y = 0; y < all.height(); ++y)
        for (int x = 0; x < all.width(); ++x) {
            const QRgb p = all.pixel(x, y);
            // Full opacity is required in both checks because a transparent pixel also has red 0
            // and would pass for black. Red alone is enough to tell the white fill from the black
            // outline.
            white = white || (qAlpha(p) == 255 && qRed(p) == 255);
            black = black || (qAlpha(p) == 255 && qRed(p) == 0);
        }
    EXPECT_TRUE(white);
    EXPECT_TRUE(black);
}

TEST_F(CaptionLayout, NoPrefixCutsAGrapheme) {
    // A flag and an accented letter written with a combining mark are one grapheme each.
    const std::string text =
        "a\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
        "e\xCC\x81";
    auto caption = layOutText(request(text)).value();
    EXPECT_EQ(caption.graphemeCount(), 3);
    // The letter a takes one UTF-16 unit, the flag's two code points take a surrogate pair each (1
    // + 4 = 5), and e with its combining mark takes two (5 + 2 = 7).
    EXPECT_EQ(caption.utf16Boundaries, (std::vector<std::int64_t>{0, 1, 5, 7}));
}

TEST_F(CaptionLayout, NonLatinTextFallsBackToOtherFonts) {
    // Nunito has no Cyrillic-extended or Greek coverage for every letter; the text still gets ink.
    auto caption = layOutText(request("\xCE\xB1\xCE\xB2\xCE\xB3 \xD0\x96")).value();
    // Which fallback font supplies the letters depends on the system, so the check is a loose
    // lower bound on ink width, not an exact value.
    EXPECT_GT(caption.widths.front(), 10);
}

TEST_F(CaptionLayout, ACueOfThreeLinesIsSplitAtWordReveals) {
    const std::string text = "one two three four five six seven eight nine ten eleven twelve";
    std::vector<model::CaptionReveal> reveals;
    std::int64_t at = 0, count = 0;
    for (const auto& grapheme : split_graphemes(text)) {
        ++count;
        // The count leaves out the space itself: the first space is grapheme 4, giving a reveal of
        // 3 at time 0, and the next gives 7 at 1/2.
        if (grapheme == " ") reveals.push_back({time(at++, 2), count - 1});
    }
    // No space follows the last word, so its reveal is added here, with the count of the whole
    // text at 11/2, still inside the ten-second cue.
    reveals.push_back({time(at, 2), count});
    auto pieces = prepareCaption(cue(text, reveals), font->postScriptName, font->storedFace, 1080, 1920).value();
    ASSERT_GT(pieces.size(), 1u);
    EXPECT_TRUE(same_time(pieces.front().range.start, {0, 1}));
    EXPECT_TRUE(same_time(pieces.back().range.end(), {10, 1}));
    // The pieces must cover the cue without gap or overlap, each starting where the one before
    // ends. They share one box size and centre, so the caption does not jump between them.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(pieces[i].geometry.lines.size(), 2u);
        EXPECT_EQ(pieces[i].geometry.width, pieces.front().geometry.width);
        EXPECT_EQ(pieces[i].geometry.height, pieces.front().geometry.height);
        EXPECT_DOUBLE_EQ(pieces[i].geometry.x + pieces[i].geometry.width / 2, 540);
        EXPECT_NE(pieces[i].geometry.lines.front().front(), ' ');
        if (i > 0) {
            EXPECT_TRUE(same_time(pieces[i].range.start, pieces[i - 1].range.end()));
        }
    }
    EXPECT_EQ(pieces.front().geometry.lines.front().substr(0, 3), "one");
    // Taking the last six characters also proves that no space trails the final word. A line
    // shorter than six would make substr throw.
    EXPECT_EQ(pieces.back().geometry.lines.back().substr(pieces.back().geometry.lines.back().size() - 6), "twelve");

    auto noReveals = prepareCaption(cue(text, {}), font->postScriptName, font->storedFace, 1080, 1920);
    ASSERT_FALSE(noReveals);
    EXPECT_EQ(noReveals.error().code, "caption_overflow");
    // A reveal of zero graphemes offers no place to split, yet the cue succeeds as a single
    // caption, whereas the same text with no reveals at all is refused.
    auto zeroCounts = prepareCaption(cue(text, {{time(0, 1), 0}}), font->postScriptName, font->storedFace, 1080, 1920);
    ASSERT_TRUE(zeroCounts);
    EXPECT_LT(zeroCounts->size(), 2u);
}

TEST_F(CaptionLayout, TextOverlaysShrinkAndKeepTheirControl) {
    std::string words;
    // One word a line would need 80 lines, over the limit of 64, so a fitting result must put
    // several words on some lines.
    for (int i = 0; i < 80; ++i) words += "word ";
    words.pop_back();
    model::RenderText text{"t1",
                           "ov1",
                           "p1",
                           words,
                           split_graphemes(words),
                           {},
                           {time(0, 1), time(2, 1)},
                           time(0, 1),
                           std::nullopt,
                           200,
                           0.5,
                           model::Transform{0.5, 0.5, 1, "fit", {}, {}},
                           true};
    auto prepared = prepareText(text, font->postScriptName, font->storedFace, 1080, 1920).value();
    // The control comes from the overlay's second id, not from its first, "t1".
    EXPECT_EQ(prepared.controlID, "ov1");
    EXPECT_LE(prepared.geometry.lines.size(), 64u);
    // An empty grapheme leaves the joined text unchanged but is still refused, so comparing the
    // concatenation alone would not be enough.
    text.graphemes.push_back("");
    EXPECT_EQ(prepareText(text, font->postScriptName, font->storedFace, 1080, 1920).error().code, "text_layout");
    // The list is restored first, since both faults give text_layout and the scale must be the
    // only one left.
    text.graphemes.pop_back();
    text.transform.scale = 16.5;
    EXPECT_EQ(prepareText(text, font->postScriptName, font->storedFace, 1080, 1920).error().code, "text_layout");
}

TEST_F(CaptionLayout, AFontByAnotherNameIsRefused) {
    // The local variable hides the method of the same name even in its own initialiser, so this->
    // is needed. Only the name is changed below; the face stays the bundled one.
    auto request = this->request("Hi");
    request.fontName = "Helvetica-Bold";
    EXPECT_EQ(layOutText(request).error().message, "The configured caption font is unavailable.");
}

}  // namespace
}  // namespace tessary::media
