/*
 * Draws one tile of the library grid: a rounded poster, two badges laid over it and a name under
 * it. Setters store a value, then either repaint or lay out again, and the painting reads only
 * what they stored. Sizes flow from the outside in: the tile's layout asks each badge for its
 * natural width and sets its geometry, and the badge then fits its icon, spinner and text into
 * that. A badge does not resize itself when its text or symbol changes, so the tile's layoutParts
 * must run after such a change. Full texts are kept beside the shortened ones the labels show, so
 * a wider tile can show more again.
 */
#include "TessaryApp/library/library_tile_view.hpp"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/icon_image.hpp"
#include "QuorvelUI/spinner.hpp"

namespace tessary::app {

namespace {

// The poster's own fill behind a thumbnail or placeholder.
const ui::DynamicColor kPosterFill{QColor::fromRgbF(0.915f, 0.915f, 0.915f), QColor::fromRgbF(0.095f, 0.095f, 0.095f)};
// Matches the parts a badge places: a text of 13 with 2 above and below, or an icon of 11 with 3.
constexpr int kBadgeHeight = 17;
// The poster's corner radius of 8 plus the 2.5 by which the ring stands off it, so both curves
// share a centre. Change one and the other has to follow.
constexpr qreal kRingRadius = 10.5;

// A badge's text: always white on the badge's dark fill, whatever palette or style the label is given (a palette
// set on the label does not survive every style, which drew black on the fill).
class BadgeText final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(Qt::white);
        // text() is already cut to the label's width by LibraryBadge::layoutParts, so it is drawn
        // without eliding here.
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
};

// A name without an image draws nothing.
void paint_symbol(QPainter& painter, const QString& name, const QRectF& target, const QColor& tint) {
    if (const std::optional<ui::SymbolImage> image = ui::symbol_image(name, std::nullopt))
        image->paint(painter, target, tint);
}

}  // namespace

// --- Poster ----------------------------------------------------------------------------------------------------

LibraryPosterView::LibraryPosterView(QWidget* parent) : QWidget(parent) {}

void LibraryPosterView::setSymbolName(const QString& name) {
    if (name == m_symbolName) return;
    m_symbolName = name;
    update();
}

void LibraryPosterView::setThumbnail(std::optional<QImage> image) {
    // Only none after none is skipped. Images are not compared, so setting an equal one repaints.
    if (!image && !m_thumbnail) return;
    m_thumbnail = std::move(image);
    update();
}

void LibraryPosterView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(frame, kPosterFill.resolve(this));
    if (m_thumbnail && !m_thumbnail->isNull()) {
        // Filled to the frame, the picture's middle kept, its overflow clipped.
        painter.setClipPath(frame);
        // Scaled by the larger of the two ratios. A 160 x 90 picture in a 92 x 164 frame grows to
        // about 291.6 x 164 and starts at x = -99.8, so both sides lose the same amount.
        const QSizeF filled = QSizeF(m_thumbnail->size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - filled.width()) / 2, (height() - filled.height()) / 2, filled.width(),
                            filled.height());
        painter.drawImage(target, *m_thumbnail);
        return;
    }
    // A 32-point box in the middle, inset by 6 on each side, leaves a 20-point symbol.
    const QRectF symbol((width() - 32) / 2.0, (height() - 32) / 2.0, 32, 32);
    paint_symbol(painter, m_symbolName, symbol.adjusted(6, 6, -6, -6), ui::TextColors::tertiary(this));
}

// --- Badge -----------------------------------------------------------------------------------------------------

LibraryBadge::LibraryBadge(QWidget* parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_spinner(new ui::Spinner(this)), m_label(new BadgeText(this)) {
    QFont font = m_label->font();
    font.setPointSizeF(10);
    font.setWeight(QFont::DemiBold);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    m_label->setFont(font);
    m_icon->hide();
    m_spinner->stop();
    // A badge starts hidden and none of its setters shows it; that is left to whoever fills it.
    hide();
}

void LibraryBadge::setText(const QString& text) {
    m_text = text;
    layoutParts();
}

void LibraryBadge::setSymbol(const std::optional<QString>& symbolName, const QColor& tint) {
    m_symbol = symbolName;
    m_tint = tint;
    std::optional<ui::SymbolImage> image;
    if (symbolName) image = ui::symbol_image(*symbolName, std::nullopt);
    m_icon->setPixmap(image ? image->pixmap({11, 11}, tint, devicePixelRatioF()) : QPixmap());
    // Visibility follows the name, not the image: a name without an image still keeps the icon's
    // room in the layout.
    m_icon->setVisible(symbolName.has_value());
    layoutParts();
}

void LibraryBadge::setSpinning(bool spinning) {
    if (spinning)
        m_spinner->start();
    else
        m_spinner->stop();
    layoutParts();
}

bool LibraryBadge::isSpinning() const { return m_spinner->is_spinning(); }

int LibraryBadge::naturalWidth() const {
    // isHidden() tells whether the part itself was hidden. isVisible() would also be false while
    // the badge or the tile is not on screen, and the width would then come out too small.
    const bool lead = !m_icon->isHidden() || !m_spinner->isHidden();
    // The text's exact advance, rounded up: a width rounded down elides a text that fits ("1:05" became "1:…").
    const int text = int(std::ceil(QFontMetricsF(m_label->font()).horizontalAdvance(m_text))) + 1;
    // The sum mirrors layoutParts: 5 on each side, and 13 for an icon or spinner of 11 with its
    // gap of 2. A text of 20.3 with an icon gives 22 + 13 + 10 = 45; layoutParts then starts the
    // text at 18 and has 45 - 18 - 5 = 22 left for it.
    return (lead ? 13 : 0) + text + 10;
}

void LibraryBadge::resizeEvent(QResizeEvent*) { layoutParts(); }

void LibraryBadge::layoutParts() {
    int x = 5;
    if (!m_icon->isHidden()) {
        m_icon->setGeometry(5, 3, 11, 11);
        x = 18;
    }
    if (!m_spinner->isHidden()) {
        m_spinner->setGeometry(x, 3, 11, 11);
        x += 13;
    }
    // A badge narrower than its margins would give a negative width, so the room stops at zero.
    const int room = std::max(width() - x - 5, 0);
    m_label->setGeometry(x, 2, room, 13);
    // The label gets the cut copy while m_text stays whole, because naturalWidth and the next
    // layout measure the full text.
    m_label->setText(QFontMetrics(m_label->font()).elidedText(m_text, Qt::ElideRight, room));
}

void LibraryBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(shape, ui::EditorColors::badgeBackground().resolve(this));
}

// --- Tile ------------------------------------------------------------------------------------------------------

LibraryTileView::LibraryTileView(QWidget* parent)
    : QWidget(parent),
      m_poster(new LibraryPosterView(this)),
      m_name(new QLabel(this)),
      m_status(new LibraryBadge(m_poster)),
      m_duration(new LibraryBadge(m_poster)),
      m_tracker(std::make_unique<ui::HoverTracker>(this)) {
    QFont font = m_name->font();
    font.setPointSizeF(11);
    font.setWeight(QFont::Medium);
    m_name->setFont(font);
    m_name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    updateNameColour();
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    // This covers the poster's children too, so presses on the badges reach the tile like those on
    // the picture and the name.
    m_poster->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_tracker->on_change = [this](bool inside) { setHovered(inside); };
    resize(100, 200);
}

// The tip is shared and outlives the tile, so it must let go of this one before the widget is
// gone.
LibraryTileView::~LibraryTileView() { ui::CalmTip::shared().hide_for(this); }

void LibraryTileView::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    updateNameColour();
    update();
}

void LibraryTileView::updateNameColour() {
    // Not the palette's placeholder role: a desktop palette need not set it for the dark appearance.
    QPalette palette = m_name->palette();
    palette.setColor(QPalette::WindowText, m_selected ? ui::TextColors::label(this) : ui::TextColors::secondary(this));
    m_name->setPalette(palette);
}

void LibraryTileView::setEmphasized(bool emphasized) {
    // Emphasis only picks the ring's colour, so it shows on a selected tile alone and needs no new
    // layout.
    if (emphasized == m_emphasized) return;
    m_emphasized = emphasized;
    update();
}

void LibraryTileView::setHovered(bool hovered) {
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    update();
}

void LibraryTileView::setNameText(const QString& text) {
    m_nameText = text;
    // Assistive clients get the whole name, even when the label shows it shortened.
    setAccessibleName(text);
    layoutParts();
}

void LibraryTileView::setTip(std::optional<QString> text) { m_tip.set_text(std::move(text), this); }

std::optional<ui::CalmTipContent> LibraryTileView::calm_tip_content(QPoint) const { return m_tip.content(*this); }

QRect LibraryTileView::nameTextFrame() const {
    const QRect field = m_name->geometry();
    // Measured on the full name and capped at the field: a 40-wide name in a 100-wide field gives
    // x = 30 and width 40, while a shortened name takes the whole field.
    const int natural = QFontMetrics(m_name->font()).horizontalAdvance(m_nameText);
    const int width = std::min(natural, field.width());
    return {field.x() + (field.width() - width) / 2, field.y(), width, field.height()};
}

bool LibraryTileView::event(QEvent* event) {
    if (ui::redirect_tool_tip(*this, *event, [this](std::optional<QString> text) { setTip(std::move(text)); }))
        return true;
    // updateNameColour sets the palette of the name label, not of the tile, so it does not bring
    // this event back to the tile.
    if (event->type() == QEvent::PaletteChange) updateNameColour();  // the appearance may have changed
    return QWidget::event(event);
}

void LibraryTileView::resizeEvent(QResizeEvent*) { layoutParts(); }

void LibraryTileView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ui::CalmTip::shared().hide_for(this);
    // A widget that is hidden under the pointer may get no leave event, so the hover state of the
    // tracker, the tip and the tile is ended by hand. Otherwise the tile could come back with its
    // hover fill still on.
    if (m_tracker->is_inside()) m_tracker->mouse_did_exit();
    m_tip.mouse_did_exit();
    setHovered(false);
}

void LibraryTileView::layoutParts() {
    const int w = std::max(width() - 8, 0);
    // A 9:16 poster, unless the tile is too low for it; 23 is the margin of 4 above, the gap of 3
    // and the name's 16. At 100 x 200, w is 92 and h is min(164, 177) = 164, which puts the name
    // at y = 171. At a height of 150, h shrinks to 127 and the name ends exactly at the bottom
    // edge.
    const int h = std::max(std::min(int(std::ceil(w * 16.0 / 9.0)), height() - 23), 0);
    m_poster->setGeometry(4, 4, w, h);
    m_name->setGeometry(0, 4 + h + 3, width(), 16);
    // A long name loses its middle, so both its start and its end stay readable.
    m_name->setText(QFontMetrics(m_name->font()).elidedText(m_nameText, Qt::ElideMiddle, width()));
    // The badges are children of the poster, so these positions count from its corner, not the
    // tile's. Each keeps 6 from the edges and is cut rather than allowed past them.
    const int widest = std::max(w - 12, 0);
    const int statusWidth = std::min(m_status->naturalWidth(), widest);
    const int durationWidth = std::min(m_duration->naturalWidth(), widest);
    m_status->setGeometry(6, 6, statusWidth, kBadgeHeight);
    m_duration->setGeometry(w - 6 - durationWidth, h - 6 - kBadgeHeight, durationWidth, kBadgeHeight);
}

void LibraryTileView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered && !m_selected) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRingRadius, kRingRadius);
        painter.fillPath(fill, ui::EditorColors::hoverFill().resolve(this));
    }
    if (m_selected) {
        const QColor ring = m_emphasized ? ui::EditorColors::accent().resolve(this) : ui::TextColors::tertiary(this);
        painter.setPen(QPen(ring, 2.5));
        painter.drawRoundedRect(QRectF(m_poster->geometry()).adjusted(-2.5, -2.5, 2.5, 2.5), kRingRadius, kRingRadius);
    }
}

}  // namespace tessary::app
