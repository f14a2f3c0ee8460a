/*
 * Makes the transcript's fonts and shortens the labels of cut passages. The word, deleted and
 * heading fonts are built on their first use and then kept, so a later change of the application's
 * font does not reach them.
 */
#include "TessaryApp/transcript/transcript_text_style.hpp"

#include <string>
#include <string_view>

#include <QApplication>

#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"

namespace tessary::app {

QFont transcript_sized_font(qreal size, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPointSizeF(size);
    f.setWeight(weight);
    return f;
}

const QFont& transcript_word_font() {
    static const QFont font = transcript_sized_font(19);
    return font;
}

const QFont& transcript_deleted_font() {
    static const QFont font = [] {
        QFont f = QApplication::font();
        f.setPointSizeF(13);
        return f;
    }();
    return font;
}

const QFont& transcript_heading_font() {
    static const QFont font = [] {
        QFont f = QApplication::font();
        f.setPointSizeF(11);
        f.setWeight(QFont::Medium);
        return f;
    }();
    return font;
}

QString transcript_chip_label(const model::TranscriptElement& element) {
    const std::u16string text = to_utf16(element.text);
    if (text.empty()) return QStringLiteral("…");
    // Counts whole characters and not UTF-16 units, so the cut never splits an accented letter or
    // an emoji. A text of 40 stays whole; one of 41 keeps its first 38.
    if (grapheme_count(text) <= 40) return qt(text);
    int end = 0;
    for (int n = 0; n < 38; ++n) end = composed_character(text, end).end();
    // Trimmed before the ellipsis is added, so a cut just after a space leaves no gap.
    return qt(std::u16string_view(text).substr(0, static_cast<std::size_t>(end))).trimmed() + QStringLiteral("…");
}

}  // namespace tessary::app
