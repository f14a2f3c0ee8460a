/*
 * Runs a table of thin-item cases through add() and draw(), each with a fresh counter and image,
 * and checks the resulting pixels.
 */
#include "TessaryApp/timeline/timeline_thin_items.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace tessary::app {
namespace {

// Thin items counted over columns 0-9 and drawn in opaque black onto a clear 10 x 4 image: each column's alpha
// must be what drawing the items one over another would give there.
TEST(TimelineThinItems, EachColumnShowsTheItemsDrawnOverOneAnother) {
    struct Item {
        QRectF rect;
        double alpha;
        // What add() must return: false leaves the item to the caller, so it must also leave no
        // trace in the columns.
        bool counted;
    };
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<double> alphas;  // per column 0-9
    };
    // In the second case each item lets half through, so 0.5 * 0.5 = 0.25 remains and the alpha is
    // 0.75.
    const Case cases[] = {
        {"nothing", {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"two halves over one column let a quarter through",
         {{{3, 0, 1, 4}, 0.5, true}, {{3, 0, 1, 4}, 0.5, true}},
         {0, 0, 0, 0.75, 0, 0, 0, 0, 0, 0}},
        {"an item over half a column counts by half", {{{5.5, 0, 0.5, 4}, 1, true}}, {0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0}},
        {"two points across two columns", {{{1, 0, 2, 4}, 0.4, true}}, {0, 0.4, 0.4, 0, 0, 0, 0, 0, 0, 0}},
        {"wider than two points is the caller's", {{{2, 0, 3, 4}, 1, false}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"outside the counted columns",
         {{{12, 0, 1, 4}, 1, true}, {{-3, 0, 1, 4}, 1, true}},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineThinItems thin(0, 10);
        for (const Item& item : c.items) EXPECT_EQ(thin.add(item.rect, item.alpha), item.counted);
        QImage image(10, 4, QImage::Format_ARGB32);
        // A new QImage holds uninitialised pixels, so it is cleared before the blend.
        image.fill(Qt::transparent);
        {
            // The scope ends the painter before the pixels are read.
            QPainter painter(&image);
            thin.draw(painter, Qt::black, 0, 4);
        }
        for (int column = 0; column < 10; ++column) {
            // The tolerance allows for alpha being stored in 8 bits, where 0.75 falls between two
            // steps.
            EXPECT_NEAR(image.pixelColor(column, 2).alphaF(), c.alphas[std::size_t(column)], 1.5 / 255) << column;
            // Rows 0 and 2 must agree on whether anything was painted.
            EXPECT_EQ(image.pixelColor(column, 2).alphaF() > 0, image.pixelColor(column, 0).alphaF() > 0) << column;
        }
    }
}

}  // namespace
}  // namespace tessary::app
