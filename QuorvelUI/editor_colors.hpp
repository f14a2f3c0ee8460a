#pragma once

#include <QColor>

class QWidget;

namespace tessary::ui {

// A colour with a light and a dark variant, resolved against the appearance a widget is drawn in.
struct DynamicColor {
    QColor light;
    QColor dark;

    // The variant for `widget`'s appearance (the application's when null).
    [[nodiscard]] QColor resolve(const QWidget* widget) const;
    [[nodiscard]] const QColor& resolve(bool dark_appearance) const { return dark_appearance ? dark : light; }
};

// Whether `widget` (or the application, when null) is drawn in a dark appearance: its window colour is dark.
[[nodiscard]] bool is_dark_appearance(const QWidget* widget);

// The editor's shared colours. Every hand-drawn view of the editor takes its colours from here, so the shell's
// editor style and the kit agree. Each is made once and shared.
namespace EditorColors {
const DynamicColor& background();         // window, editor root and transcript
const DynamicColor& chromeBackground();   // toolbar band, timeline base
const DynamicColor& mediaBackground();    // behind pictures
const DynamicColor& pauseFill();          // pause marks in the transcript
const DynamicColor& separator();          // divider lines and outlines
const DynamicColor& surfaceBackground();  // floating surfaces
const DynamicColor& knobFill();           // pane switcher knob
const DynamicColor& badgeBackground();    // library badges (same in both appearances)
const DynamicColor& subtleFill();         // resting fill of filled hover controls
const DynamicColor& hoverFill();          // fill under the pointer
const DynamicColor& pressedFill();        // fill of a pressed hover control
const DynamicColor& accent();             // toggles that are on, markers, highlights
const DynamicColor& errorColor();         // error texts and marks
const DynamicColor& warningColor();       // warnings, cancelled jobs
const DynamicColor& mediaOverlayFill();   // timeline lane of picture overlays
const DynamicColor& textOverlayFill();    // timeline lane of text overlays
}  // namespace EditorColors

// The desktop's text colours as the editor uses them, for `widget`'s appearance.
namespace TextColors {
[[nodiscard]] QColor label(const QWidget* widget);      // primary text
[[nodiscard]] QColor secondary(const QWidget* widget);  // secondary labels and clocks
[[nodiscard]] QColor tertiary(const QWidget* widget);   // disabled text and symbols
}  // namespace TextColors

}  // namespace tessary::ui
