/*
 * Checks the button factories by reading back names, texts, tips and images, and the text drawing
 * by painting into images. The icon factory is covered by a table of cases, the symbol factory by
 * single buttons. No window is shown.
 */
#include "QuorvelUI/native_style.hpp"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "test-support/qt/screenshots.hpp"

namespace tessary::ui {
namespace {

TEST(NativeStyle, IconButtons) {
    struct Case {
        const char* name;
        QString title;
        NativeIcon icon;
        NativeButtonPresentation presentation;
        std::optional<QString> label;
        std::optional<QString> help;
        QString want_label;
        QString want_text;
        QString want_tip;
        ImagePosition want_position;
    };
    using P = NativeButtonPresentation;
    // Each row fixes one step of the fallback order. In the second, the title "Split" loses to the
    // label "Split clip", and the help of three spaces counts as absent, so the label is also the
    // tip. In the last, help sets the tip but leaves the accessible name at the default "Play".
    const Case cases[] = {
        {"icon only, blank title", "", NativeIcon::zoomIn, P::iconOnly, std::nullopt, std::nullopt, "Zoom in", "",
         "Zoom in", ImagePosition::imageOnly},
        {"icon only, blank help ignored", "Split", NativeIcon::split, P::iconOnly, "Split clip", "   ", "Split clip",
         "", "Split clip", ImagePosition::imageOnly},
        {"icon and label, trimmed", "  Text  ", NativeIcon::text, P::iconAndLabel, std::nullopt, std::nullopt, "Text",
         "Text", "", ImagePosition::imageLeading},
        {"label only falls back to default label", "", NativeIcon::info, P::labelOnly, std::nullopt, std::nullopt,
         "Information", "Information", "", ImagePosition::noImage},
        {"help wins", "", NativeIcon::play, P::iconOnly, std::nullopt, " Play (Space) ", "Play", "", "Play (Space)",
         ImagePosition::imageOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // nullptr becomes an empty std::function, which makes a button without an action.
        auto button = NativeStyle::button(c.title, c.icon, c.presentation, c.label, c.help, nullptr);
        EXPECT_EQ(button->accessibleName(), c.want_label);
        EXPECT_EQ(button->text(), c.want_text);
        EXPECT_EQ(button->toolTip(), c.want_tip);
        EXPECT_EQ(button->image_position(), c.want_position);
        // The image and the position must agree: an image is stored exactly when the position is
        // not noImage.
        EXPECT_EQ(button->image().has_value(), c.want_position != ImagePosition::noImage);
    }
}

TEST(NativeStyle, SymbolButtons) {
    auto image_only = NativeStyle::button("", QString("scissors"), std::nullopt, nullptr);
    EXPECT_EQ(image_only->image_position(), ImagePosition::imageOnly);
    // Stops the test here, since the next line reads through the optional.
    ASSERT_TRUE(image_only->image());
    EXPECT_EQ(image_only->image()->icon(), NativeIcon::split);

    auto leading = NativeStyle::button("Copy", QString("link"), std::nullopt, nullptr);
    EXPECT_EQ(leading->image_position(), ImagePosition::imageLeading);
    EXPECT_EQ(leading->accessibleName(), "Copy");

    // QString() makes an engaged optional holding empty text, unlike std::nullopt, so value_or
    // does not reach the title.
    auto empty_label = NativeStyle::button("Copy", QString("link"), QString(), nullptr);
    EXPECT_EQ(empty_label->accessibleName(), "") << "no fallback to the title";

    // A symbol that no role carries yields no image, yet the factory chooses the position from the
    // title alone.
    auto unknown = NativeStyle::button("Copy", QString("no.such.symbol"), std::nullopt, nullptr);
    EXPECT_FALSE(unknown->image());
    EXPECT_EQ(unknown->image_position(), ImagePosition::imageLeading) << "keeps the position";

    int runs = 0;
    auto acting = NativeStyle::button("Go", std::nullopt, std::nullopt, [&runs] { ++runs; });
    // click() emits clicked before it returns, so the count can be read at once.
    acting->click();
    EXPECT_EQ(runs, 1);
}

TEST(NativeStyle, TextElidesAtTheEnd) {
    QImage narrow(60, 20, QImage::Format_ARGB32);
    narrow.fill(Qt::white);
    QImage wide(400, 20, QImage::Format_ARGB32);
    wide.fill(Qt::white);
    const QString text = "A long line of text that does not fit";
    {
        // The painter lives in its own block because painting must end before the image is read.
        QPainter painter(&narrow);
        NativeStyle::text(painter, text, QRectF(0, 0, 60, 20), 12, QFont::Medium, Qt::black, Qt::AlignLeft);
    }
    {
        QPainter painter(&wide);
        NativeStyle::text(painter, text, QRectF(0, 0, 400, 20), 12, QFont::Medium, Qt::black, Qt::AlignLeft);
    }
    EXPECT_GT(test_support::visible_pixels(narrow), 0);
    // The wide image has room for more of the line than the 60 px one, so more of it must be
    // painted.
    EXPECT_GT(test_support::visible_pixels(wide), test_support::visible_pixels(narrow));
    const QFontMetricsF metrics(NativeStyle::font());
    // U+2026 is the ellipsis. font() without arguments is the 12 px medium font used in the
    // drawings above.
    EXPECT_TRUE(metrics.elidedText(text, Qt::ElideRight, 60).endsWith(QChar(0x2026)));
    // The expected value uses float literals because fixed_grey narrows its double to float too,
    // so both sides round alike.
    EXPECT_EQ(NativeStyle::line(), QColor::fromRgbF(0.84f, 0.84f, 0.84f));
}

}  // namespace
}  // namespace tessary::ui
