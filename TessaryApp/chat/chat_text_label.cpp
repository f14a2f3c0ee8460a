/*
 * Builds a word-wrapping label by changing copies of the label's own font and palette, so whatever
 * the size, weight and secondary colour don't touch stays at the widget's defaults.
 */
#include "TessaryApp/chat/chat_text_label.hpp"

#include <QLabel>

#include "QuorvelUI/editor_colors.hpp"

namespace tessary::app {

QLabel* chat_text_label(const QString& text, double size, bool bold, bool secondary) {
    auto* made = new QLabel(text);
    QFont font = made->font();
    font.setPointSizeF(size);
    font.setBold(bold);
    made->setFont(font);
    made->setWordWrap(true);
    if (secondary) {
        // The colour is looked up for this label, and WindowText is the palette role a QLabel
        // draws its text with.
        QPalette palette = made->palette();
        palette.setColor(QPalette::WindowText, ui::TextColors::secondary(made));
        made->setPalette(palette);
    }
    return made;
}

}  // namespace tessary::app
