#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace tessary::test_support {

// Keeps the picture as "<name>.png" in the build tree's screenshots folder, for people to look at.
void keep_picture(const QImage& image, const QString& name);

// Renders `widget` as a person sees it and keeps the picture (as keep_picture does); gives it for checks.
QImage keep_screenshot(QWidget& widget, const QString& name);

// How many pixels of `image` differ visibly from its top-left pixel: a blank rendering has none.
[[nodiscard]] int visible_pixels(const QImage& image);

// How many different colours a rendering holds (every other pixel sampled): a blank or unstyled rendering has few.
[[nodiscard]] int distinct_colours(const QImage& image);

// How many pixels of `part`'s place in a rendering of `window` (which holds it) change visibly when `part` is
// hidden: what a person sees of `part` there, none when it is not drawn or lies under something else.
[[nodiscard]] int drawn_pixels(QWidget& window, QWidget& part);

// Whether two renderings differ anywhere.
[[nodiscard]] bool differ(const QImage& a, const QImage& b);

}  // namespace tessary::test_support
