/*
 * Supplies the light and dark colour pairs for drawing and picks between them by how light a
 * widget's window colour is. Nothing about the appearance is cached: each resolve reads the
 * palette again, so a repaint after a palette change gets the matching variant. The pairs
 * themselves are built once and handed out by reference, while text colours are computed on each
 * call.
 */
#include "QuorvelUI/editor_colors.hpp"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace tessary::ui {
namespace {

QColor grey(double white, double alpha = 1.0) {
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }
DynamicColor same(const QColor& c) { return {c, c}; }

}  // namespace

bool is_dark_appearance(const QWidget* widget) {
    // Without a widget the application's palette decides, so the same colour may resolve
    // differently for a widget that has its own palette.
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

// Passing a widget pointer selects this overload rather than the bool one, since a pointer
// conversion ranks above a conversion to bool.
QColor DynamicColor::resolve(const QWidget* widget) const { return resolve(is_dark_appearance(widget)); }

namespace EditorColors {
// Function-local statics: made on first use, once, even when threads race to them.
const DynamicColor& background() {
    // The first value is the light variant and the second the dark one, following the member order
    // of DynamicColor; swapping them would invert the appearances.
    static const DynamicColor c{grey(0.985), grey(0.135)};
    return c;
}
const DynamicColor& chromeBackground() {
    static const DynamicColor c{grey(0.958), grey(0.165)};
    return c;
}
const DynamicColor& mediaBackground() {
    static const DynamicColor c{grey(0.915), grey(0.095)};
    return c;
}
const DynamicColor& pauseFill() {
    static const DynamicColor c{grey(0.91), grey(0.25)};
    return c;
}
const DynamicColor& separator() {
    static const DynamicColor c{grey(0.84), grey(0.30)};
    return c;
}
const DynamicColor& surfaceBackground() {
    static const DynamicColor c{grey(0.975), grey(0.19)};
    return c;
}
const DynamicColor& knobFill() {
    // Opaque white on light, but only 16% white on dark, where the surface beneath shows through
    // and is merely brightened.
    static const DynamicColor c{grey(1.0), grey(1.0, 0.16)};
    return c;
}
const DynamicColor& badgeBackground() {
    static const DynamicColor c = same(grey(0.0, 0.6));
    return c;
}
const DynamicColor& subtleFill() {
    // Translucent black darkens a light surface and translucent white brightens a dark one, so the
    // fill works over differing backgrounds. Alpha rises from here through hover to pressed:
    // 0.045, 0.075, 0.13 in light.
    static const DynamicColor c{grey(0.0, 0.045), grey(1.0, 0.07)};
    return c;
}
const DynamicColor& hoverFill() {
    static const DynamicColor c{grey(0.0, 0.075), grey(1.0, 0.11)};
    return c;
}
const DynamicColor& pressedFill() {
    static const DynamicColor c{grey(0.0, 0.13), grey(1.0, 0.17)};
    return c;
}
const DynamicColor& accent() {
    static const DynamicColor c{rgb(0.14, 0.39, 0.29), rgb(0.42, 0.74, 0.58)};
    return c;
}
const DynamicColor& errorColor() {
    static const DynamicColor c{QColor(0xd7, 0x2c, 0x22), QColor(0xff, 0x5f, 0x52)};
    return c;
}
const DynamicColor& warningColor() {
    static const DynamicColor c{QColor(0xd9, 0x7a, 0x00), QColor(0xff, 0xa4, 0x1c)};
    return c;
}
const DynamicColor& mediaOverlayFill() {
    static const DynamicColor c{rgb(0.86, 0.89, 0.93), rgb(0.21, 0.25, 0.32)};
    return c;
}
const DynamicColor& textOverlayFill() {
    static const DynamicColor c{rgb(0.94, 0.90, 0.82), rgb(0.33, 0.29, 0.21)};
    return c;
}
}  // namespace EditorColors

namespace TextColors {
QColor label(const QWidget* widget) { return is_dark_appearance(widget) ? grey(0.92) : grey(0.11); }
// The weaker text levels use alpha, so they blend with whatever they are drawn on.
QColor secondary(const QWidget* widget) { return is_dark_appearance(widget) ? grey(0.92, 0.55) : grey(0.0, 0.5); }
QColor tertiary(const QWidget* widget) { return is_dark_appearance(widget) ? grey(0.92, 0.25) : grey(0.0, 0.26); }
}  // namespace TextColors

}  // namespace tessary::ui
