/*
 * Builds the rows of the library's search results: a sentence, a detail line, a small tag and, for
 * picture hits, a still. `configure` fills a row for one hit and records its id, and a still that
 * arrives later is matched against that id before it is shown. Colours are set apart from content:
 * `updateColors` passes the selection state to the labels and the tag, which stores it for its
 * symbol and background.
 */
#include "TessaryApp/library/library_search_cell.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/icon_image.hpp"
#include "TessaryApp/library/library_search_icons.hpp"
#include "TessaryApp/library/models/library_search_text.hpp"

namespace tessary::app {

namespace {

// A label's text colour, kept by its palette.
void set_label_color(QLabel& label, const QColor& color) {
    // Works on a copy of the label's palette, so its other colour roles keep their values.
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

QFont cell_font(qreal points, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

}  // namespace

LibrarySearchTag::LibrarySearchTag(LibrarySearchIcons* icons, QWidget* parent)
    : QWidget(parent), m_icons(icons), m_icon(new QLabel(this)), m_label(new QLabel(this)) {
    // The icons may still be loading when a tag is made. The symbol is then filled in once, with
    // the kind and selection the tag has at that moment.
    if (m_icons && !m_icons->isReady())
        connect(
            m_icons, &LibrarySearchIcons::ready, this, [this] { updateSymbol(); }, Qt::SingleShotConnection);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(5, 1, 6, 1);
    row->setSpacing(3);
    row->addWidget(m_icon);
    row->addWidget(m_label);
    m_icon->setFixedSize(10, 10);
    m_label->setFont(cell_font(10, QFont::Medium));
    // Sets the symbol's name first, because `updateColors` draws the symbol again and needs it.
    configure("says");
    updateColors(false);
}

// Any kind other than "shows" falls back to "Says".
void LibrarySearchTag::configure(std::string_view kind) {
    const bool shows = kind == "shows";
    m_label->setText(shows ? QStringLiteral("Shows") : QStringLiteral("Says"));
    m_symbol = shows ? QStringLiteral("photo") : QStringLiteral("quote.bubble");
    updateSymbol();
}

QString LibrarySearchTag::text() const { return m_label->text(); }

void LibrarySearchTag::updateColors(bool selected) {
    // Stored before the calls below, since both `updateSymbol` and `paintEvent` read it.
    m_selected = selected;
    set_label_color(*m_label, selected ? QColor(Qt::white) : ui::TextColors::secondary(this));
    updateSymbol();
    update();
}

void LibrarySearchTag::updateSymbol() {
    const QColor tint = m_selected ? QColor(Qt::white) : ui::TextColors::secondary(this);
    if (m_icons) {
        // From the cache: nothing is read or drawn here; until the cache is ready the tag shows its word alone.
        if (const std::optional<QPixmap> pixmap = m_icons->pixmap(m_symbol, tint, devicePixelRatioF()))
            m_icon->setPixmap(*pixmap);
        else
            m_icon->clear();
        return;
    }
    // Without a shared icon cache the symbol is made on the spot. Clearing on failure keeps the
    // previous kind's symbol from staying beside the new word.
    if (const auto image = ui::symbol_image(m_symbol, std::nullopt))
        m_icon->setPixmap(image->pixmap(m_icon->size(), tint, devicePixelRatioF()));
    else
        m_icon->clear();
}

void LibrarySearchTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rounded background is faint in both states: white at 18% when selected, the secondary
    // text colour at 12% otherwise.
    QColor fill = m_selected ? QColor(255, 255, 255) : ui::TextColors::secondary(this);
    fill.setAlphaF(m_selected ? 0.18F : 0.12F);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(path, fill);
}

LibrarySearchCell::LibrarySearchCell(LibrarySearchIcons* icons, QWidget* parent)
    : QWidget(parent),
      m_sentence(new QLabel(this)),
      m_detail(new QLabel(this)),
      m_tag(new LibrarySearchTag(icons, this)),
      m_still(new QLabel(this)) {
    m_sentence->setWordWrap(true);
    // The sentence is read as markup, so any text put into it must be escaped first; both
    // `configure` methods do so.
    m_sentence->setTextFormat(Qt::RichText);
    m_sentence->setFont(cell_font(13));
    // Ignoring the width hint keeps a long text from forcing the row wider; the sentence wraps in
    // whatever width the layout gives.
    m_sentence->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_detail->setFont(cell_font(11));
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_still->setFixedSize(64, 36);
    // The pixmap is stretched to the 64 by 36 label; until one is set, the faint fill below marks
    // its place.
    m_still->setScaledContents(true);
    m_still->setAutoFillBackground(true);
    QPalette stillPalette = m_still->palette();
    QColor stillFill = ui::TextColors::secondary(this);
    stillFill.setAlphaF(0.1F);
    stillPalette.setColor(QPalette::Window, stillFill);
    m_still->setPalette(stillPalette);

    auto* meta = new QHBoxLayout;
    meta->setSpacing(6);
    meta->addWidget(m_tag);
    meta->addWidget(m_detail, 1);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(m_sentence);
    column->addLayout(meta);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 5, 2, 5);
    row->setSpacing(8);
    row->addWidget(m_still, 0, Qt::AlignVCenter);
    row->addLayout(column, 1);
    updateColors(false);
}

// Escapes the text piece by piece and puts the query's words in semibold. In "Cats & dogs" with a
// match at offset 7, length 4, `plain(7)` adds "Cats & " escaped, `plain(11)` adds "dogs" inside
// the span, and the last call adds nothing.
QString LibrarySearchCell::highlightedSentence(std::string_view text, std::string_view query) {
    QString html;
    std::size_t at = 0;
    // Appends the bytes from `at` up to `end` and moves `at` there. Matches must therefore come in
    // ascending order without overlap, as `end - at` is unsigned, and must fall on UTF-8 character
    // boundaries.
    const auto plain = [&](std::size_t end) {
        html += QString::fromUtf8(text.substr(at, end - at)).toHtmlEscaped();
        at = end;
    };
    for (const auto& [offset, length] : highlighted_words(text, query)) {
        plain(offset);
        html += QStringLiteral("<span style=\"font-weight:600\">");
        plain(offset + length);
        html += QStringLiteral("</span>");
    }
    plain(text.size());
    return html;
}

void LibrarySearchCell::configure(const project::LibrarySearchHit& hit, std::string_view query, bool showsKind) {
    m_resultID = hit.id();
    // Drops the picture of the hit shown before; hiding the label also makes `setStill` ignore
    // images for this row.
    m_still->clear();
    m_still->hide();
    m_tag->configure("says");
    m_tag->setVisible(showsKind);
    m_sentence->setText(highlightedSentence(hit.text, query));
    const SearchRowTexts texts = says_row_texts(hit, showsKind);
    m_detail->setText(QString::fromStdString(texts.detail));
    setToolTip(QString::fromStdString(texts.tip));
    setAccessibleName(QString::fromStdString(texts.accessibleName));
}

void LibrarySearchCell::configure(const project::LibraryPictureHit& hit, std::string_view query) {
    m_resultID = hit.id();
    m_still->clear();
    // Shown while still empty, so the row keeps its layout when the image arrives.
    m_still->show();
    m_tag->configure("shows");
    m_tag->show();
    // The source's name stands in for a sentence, escaped but without highlighting; the query goes
    // into the row texts instead.
    m_sentence->setText(QString::fromStdString(hit.sourceName).toHtmlEscaped());
    const SearchRowTexts texts = shows_row_texts(hit, query);
    m_detail->setText(QString::fromStdString(texts.detail));
    setToolTip(QString::fromStdString(texts.tip));
    setAccessibleName(QString::fromStdString(texts.accessibleName));
}

void LibrarySearchCell::setStill(const std::string& resultID, const QImage& image) {
    // A still can arrive after the row was given another hit, so the id must match. `isHidden` is
    // used rather than visibility because it stays false after `show()` even while the row itself
    // is off screen.
    if (m_resultID != resultID || m_still->isHidden()) return;
    m_still->setPixmap(QPixmap::fromImage(image));
}

// Call this again whenever the selection changes, as `configure` leaves the colours alone.
void LibrarySearchCell::updateColors(bool emphasized) {
    set_label_color(*m_sentence, emphasized ? QColor(Qt::white) : ui::TextColors::label(this));
    set_label_color(*m_detail, emphasized ? QColor(Qt::white) : ui::TextColors::secondary(this));
    m_tag->updateColors(emphasized);
}

}  // namespace tessary::app
