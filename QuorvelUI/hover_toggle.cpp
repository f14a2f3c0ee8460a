/*
 * Keeps a checkable button's symbol and tint in step with its checked state. Both state hooks lead
 * through update_tint() to update_image(), which picks the symbol.
 */
#include "QuorvelUI/hover_toggle.hpp"

#include "QuorvelUI/editor_colors.hpp"

namespace tessary::ui {

HoverToggle::HoverToggle(QString on_symbol, QString off_symbol, QWidget* parent)
    : HoverButton(parent), m_on_symbol(std::move(on_symbol)), m_off_symbol(std::move(off_symbol)) {
    setCheckable(true);
    set_image_position(ImagePosition::imageLeading);
    update_image();
}

QColor HoverToggle::tint() const {
    if (!isEnabled()) return TextColors::tertiary(this);
    return isChecked() ? EditorColors::accent().resolve(this) : TextColors::label(this);
}

void HoverToggle::update_tint() {
    HoverButton::update_tint();
    update_image();
}

void HoverToggle::checkStateSet() {
    HoverButton::checkStateSet();
    update_tint();
}

// Qt skips checkStateSet() while it handles a click, so the symbol has to be refreshed here as
// well, before the clicked signal goes out.
void HoverToggle::nextCheckState() {
    HoverButton::nextCheckState();
    update_tint();
}

void HoverToggle::update_image() {
    const std::optional<SymbolImage> wanted = symbol_image(isChecked() ? m_on_symbol : m_off_symbol, std::nullopt);
    // Images compare by icon alone. The tint can change while the icon stays the same, so a
    // repaint is still needed.
    if (wanted == image()) {
        update();
        return;
    }
    set_image(wanted);
}

}  // namespace tessary::ui
