#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace tessary::ui::test {

// Renders `widget` as a person would see it and keeps the picture under the build tree's screenshots folder.
QImage save_screenshot(QWidget& widget, const QString& name);

// How many pixels of `image` differ visibly from its top-left pixel: a blank rendering has none.
int visible_pixels(const QImage& image);

// Whether two renderings differ anywhere.
bool differ(const QImage& a, const QImage& b);

// The colour at the centre of `widget` as drawn over a known background.
QColor centre_colour(QWidget& widget);

}  // namespace tessary::ui::test
