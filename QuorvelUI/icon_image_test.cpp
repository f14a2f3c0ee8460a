/*
 * Renders each catalogue icon and checks its pixels against the tint, then checks the lookup by
 * symbol name and the scaling by device pixel ratio.
 */
#include "QuorvelUI/icon_image.hpp"

#include <QImage>

#include <gtest/gtest.h>

namespace tessary::ui {
namespace {

TEST(IconImage, EveryRoleRendersInItsTint) {
    for (NativeIcon icon : all_native_icons()) {
        SCOPED_TRACE(std::string(raw_value(icon)));
        auto image = native_icon_image(icon, QString("described"));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->accessibility_description(), "described");
        const QImage drawn = image->pixmap(QSize(16, 16), QColor(200, 30, 40)).toImage();
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                // Faint edge pixels lose colour precision in the premultiplied format. At alpha
                // 128 a red of 200 is stored as 100 and read back as 199, within the tolerance of
                // 2.
                if (c.alpha() < 128) continue;
                ++inked;
                EXPECT_NEAR(c.red(), 200, 2);
                EXPECT_NEAR(c.green(), 30, 2);
            }
        // A blank image would pass the loop without a single colour check, so some ink is
        // required.
        EXPECT_GT(inked, 4);
    }
}

TEST(IconImage, SymbolNamesFindTheirRoles) {
    auto redo = symbol_image("arrow.uturn.forward", std::nullopt);
    ASSERT_TRUE(redo);
    EXPECT_EQ(redo->icon(), NativeIcon::redo);
    EXPECT_FALSE(symbol_image("no.such.symbol", std::nullopt));
    const QImage big = redo->pixmap(QSize(16, 16), Qt::black, 2.0).toImage();
    EXPECT_EQ(big.size(), QSize(32, 32)) << "drawn at the device pixel ratio";
}

}  // namespace
}  // namespace tessary::ui
