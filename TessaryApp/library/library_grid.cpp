/*
 * Shows a long list as a scrolling grid while keeping tile widgets only for the rows in view.
 * `relayout` derives the columns, tile size and scroll range from the width and the count;
 * `layoutTiles` then places the visible tiles, reusing ones that scrolled out and having
 * `configure` fill them. A new size or count needs both, in that order; scrolling needs just the
 * second. Keys and mouse presses change the selection through `select`, and what a choice, drag,
 * rename or menu means is left to the callbacks.
 */
#include "TessaryApp/library/library_grid.hpp"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include "TessaryApp/library/library_tile_view.hpp"

namespace tessary::app {

// The column count comes from a least tile width of 96, and the width left over is then shared
// among the columns. The floor of 96 on `inner` keeps one usable column in a very narrow pane. A
// tile 98 wide has a poster 90 wide and 90 × 16 / 9 = 160 high, so it is 160 + 4 + 3 + 16 = 183
// high; the added 8 rounds the poster's height up.
LibraryGridLayout::Metrics LibraryGridLayout::metrics(double width) {
    const double inner = std::max(width - 2 * inset, 96.0);
    // A row has one gap fewer than it has tiles, so one more spacing is added before dividing by
    // tile plus spacing.
    const int columns = std::max(int(std::floor((inner + spacing) / (96 + spacing))), 1);
    const int tile = int(std::floor((inner - spacing * (columns - 1)) / columns));
    // A portrait poster 8 narrower than the tile, 4 above it, 3 under it and a 16-point name line.
    const int poster = ((tile - 8) * 16 + 8) / 9;
    return {columns, tile, poster + 4 + 3 + 16};
}

LibraryGrid::LibraryGrid(QWidget* parent) : QAbstractScrollArea(parent), m_rename(new QTimer(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    viewport()->setMouseTracking(true);
    m_rename->setSingleShot(true);
    connect(m_rename, &QTimer::timeout, this, [this] {
        // Emptied before the callback runs, so the callback may start or cancel a rename itself.
        // The selection is checked again because it may have moved during the wait.
        const std::optional<int> index = std::exchange(m_renameIndex, std::nullopt);
        if (index && m_selected == index && onNameClick) onNameClick(*index);
    });
}

LibraryGrid::~LibraryGrid() = default;

void LibraryGrid::reload(int count) {
    m_count = std::max(count, 0);
    // A selection beyond the new end is dropped without `onSelectionChanged`. One still in range
    // keeps its index, whatever item that index now stands for.
    if (m_selected && *m_selected >= m_count) m_selected.reset();
    relayout();
    layoutTiles(true);
}

LibraryTileView* LibraryGrid::tile(int index) const {
    const auto found = m_tiles.find(index);
    return found == m_tiles.end() ? nullptr : found->second;
}

// In content coordinates, as if nothing were scrolled; `layoutTiles` subtracts the scroll position
// and `indexAt` adds it.
QRect LibraryGrid::tileRect(int index) const {
    const int row = index / m_metrics.columns;
    const int column = index % m_metrics.columns;
    return {LibraryGridLayout::inset + column * (m_metrics.tileWidth + LibraryGridLayout::spacing),
            LibraryGridLayout::inset + row * (m_metrics.tileHeight + LibraryGridLayout::spacing), m_metrics.tileWidth,
            m_metrics.tileHeight};
}

std::optional<int> LibraryGrid::indexAt(QPoint point) const {
    const QPoint content = point + QPoint(0, verticalScrollBar()->value());
    const int column = (content.x() - LibraryGridLayout::inset) / (m_metrics.tileWidth + LibraryGridLayout::spacing);
    const int row = (content.y() - LibraryGridLayout::inset) / (m_metrics.tileHeight + LibraryGridLayout::spacing);
    // The column is checked before an index is formed: in a grid of three columns, column 3 of row
    // 0 would give index 3, the first tile of the next row.
    if (content.x() < LibraryGridLayout::inset || content.y() < LibraryGridLayout::inset || column >= m_metrics.columns)
        return std::nullopt;
    const int index = row * m_metrics.columns + column;
    // The divisions count the gap after a tile as part of its cell, so the rectangle decides
    // whether the point is really on the tile.
    if (index >= m_count || !tileRect(index).contains(content)) return std::nullopt;
    return index;
}

int LibraryGridLayout::contentHeight(const Metrics& metrics, int count) {
    // Rounds up to whole rows: 7 items in 3 columns take (7 + 2) / 3 = 3 rows.
    const int rows = (count + metrics.columns - 1) / metrics.columns;
    return rows == 0 ? 0 : 2 * inset + rows * metrics.tileHeight + (rows - 1) * spacing;
}

void LibraryGrid::relayout() {
    ++m_layoutPasses;
    // Whether the scroll bar shows is decided from the grid's whole width, before the tiles are sized: the tiles of
    // the narrower view are shorter and might fit without the bar, and a bar that then hid would widen the tiles
    // again, so that showing and hiding it would follow each other for ever. Once needed at the whole width the bar
    // stays while the grid keeps its size, even when the narrower tiles fit.
    const QMargins margins = viewportMargins();
    const QSize whole = contentsRect().marginsRemoved(margins).size();  // the viewport's size without a bar
    int width = whole.width();
    // Without any width the previous metrics stay in force.
    if (whole.width() > 0) {
        const bool needsBar =
            LibraryGridLayout::contentHeight(LibraryGridLayout::metrics(whole.width()), m_count) > whole.height();
        const Qt::ScrollBarPolicy policy = needsBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        // A new policy can resize the viewport and so lead back here through `resizeEvent`; the
        // comparison ends that round.
        if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
        if (needsBar) width -= verticalScrollBar()->sizeHint().width();
        m_metrics = LibraryGridLayout::metrics(width);
    }
    const int content = LibraryGridLayout::contentHeight(m_metrics, m_count);
    verticalScrollBar()->setPageStep(whole.height());
    verticalScrollBar()->setSingleStep(m_metrics.tileHeight / 4);
    // Shrinking the range can move the scroll position and so run `layoutTiles` at once, which is
    // why the metrics are set before this.
    verticalScrollBar()->setRange(0, std::max(content - whole.height(), 0));
}

// With `refill` false, tiles already in place are only moved; with true, each visible one is
// filled again, as `reload` needs when the items behind the indexes may have changed.
void LibraryGrid::layoutTiles(bool refill) {
    const int top = verticalScrollBar()->value();
    const int rowHeight = m_metrics.tileHeight + LibraryGridLayout::spacing;
    const int firstRow = std::max((top - LibraryGridLayout::inset) / rowHeight, 0);
    const int lastRow = std::max((top + viewport()->height() - LibraryGridLayout::inset) / rowHeight, firstRow);
    // The range excludes `end`: rows 2 to 4 of three columns are tiles 6 up to 15. Capping both
    // ends at the count makes the range empty when there are no items.
    const int first = std::min(firstRow * m_metrics.columns, m_count);
    const int end = std::min((lastRow + 1) * m_metrics.columns, m_count);
    // Tiles of rows that left the view wait, hidden, for the rows coming in.
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (it->first >= first && it->first < end) {
            ++it;
            continue;
        }
        it->second->hide();
        // Kept for reuse, not deleted, so scrolling creates a widget only when no spare one is
        // left.
        m_spare.push_back(it->second);
        it = m_tiles.erase(it);
    }
    for (int index = first; index < end; ++index) {
        LibraryTileView* tile = this->tile(index);
        const bool fresh = tile == nullptr;
        if (fresh) {
            if (m_spare.empty()) {
                tile = new LibraryTileView(viewport());
            } else {
                tile = m_spare.back();
                m_spare.pop_back();
            }
            m_tiles[index] = tile;
        }
        tile->setGeometry(tileRect(index).translated(0, -top));
        // A reused tile still holds another item's content and selection, so it is set up like a
        // new one.
        if (fresh || refill) {
            tile->setSelected(m_selected == index);
            tile->setEmphasized(m_emphasized);
            if (configure) configure(index, *tile);
        }
        // Shown last, so that a reused tile never appears with its former item.
        if (fresh) tile->show();
    }
}

void LibraryGrid::setSelectedIndex(std::optional<int> index) { select(index, false); }

// An index out of range counts as no selection, and choosing the current one again reports
// nothing. Tiles out of view have no widget to update; they pick up `m_selected` when
// `layoutTiles` brings them in.
void LibraryGrid::select(std::optional<int> index, bool notify) {
    if (index && (*index < 0 || *index >= m_count)) index.reset();
    if (index == m_selected) return;
    if (LibraryTileView* old = m_selected ? tile(*m_selected) : nullptr) old->setSelected(false);
    m_selected = index;
    if (LibraryTileView* now = m_selected ? tile(*m_selected) : nullptr) now->setSelected(true);
    if (notify && onSelectionChanged) onSelectionChanged();
}

void LibraryGrid::scrollToIndex(int index) {
    if (index < 0 || index >= m_count) return;
    // Takes in the margin above and below, so that going to the first row scrolls right back to 0.
    const QRect rect = tileRect(index).adjusted(0, -LibraryGridLayout::inset, 0, LibraryGridLayout::inset);
    QScrollBar* bar = verticalScrollBar();
    // To the nearer edge: the least scrolling that shows the whole tile.
    if (rect.top() < bar->value())
        bar->setValue(rect.top());
    else if (rect.bottom() > bar->value() + viewport()->height())
        bar->setValue(rect.bottom() - viewport()->height() + 1);
}

bool LibraryGrid::renamePending() const { return m_rename->isActive(); }

void LibraryGrid::cancelPendingRename() {
    m_rename->stop();
    m_renameIndex.reset();
}

void LibraryGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Copied first, because `relayout` overwrites the metrics; the tiles' inner parts are laid out
    // again only if these really changed.
    const LibraryGridLayout::Metrics before = m_metrics;
    relayout();
    layoutTiles(false);
    if (before != m_metrics)
        for (const auto& [index, tile] : m_tiles) tile->layoutParts();
}

// The scroll area calls this when the scroll bar moves. The tiles are placed anew from the bar's
// position, so the distances are not needed.
void LibraryGrid::scrollContentsBy(int, int) { layoutTiles(false); }

void LibraryGrid::keyPressEvent(QKeyEvent* event) {
    cancelPendingRename();
    if (onInteraction) onInteraction();
    // Shift and the keypad flag are left out, so Shift+Enter and the keypad's Enter open the item
    // too.
    const Qt::KeyboardModifiers held = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && held == Qt::NoModifier) {
        if (onOpen) onOpen();
        return;
    }
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -m_metrics.columns; break;
    case Qt::Key_Down: step = m_metrics.columns; break;
    default: return QAbstractScrollArea::keyPressEvent(event);
    }
    if (m_count == 0) return;
    // Held within the list: with 7 items in 3 columns, Down from 5 aims at 8 and lands on 6.
    // Without a selection, any arrow key picks the first item.
    const int next = m_selected ? std::clamp(*m_selected + step, 0, m_count - 1) : 0;
    select(next, true);
    scrollToIndex(next);
}

void LibraryGrid::mousePressEvent(QMouseEvent* event) {
    cancelPendingRename();
    if (onInteraction) onInteraction();
    const QPoint point = event->position().toPoint();
    const std::optional<int> hit = indexAt(point);
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    LibraryTileView* hitTile = hit ? tile(*hit) : nullptr;
    // Decided before `select` runs: a rename needs a plain left click on the name of a tile that
    // was already selected, and after `select` the tile just hit would always pass that test.
    const bool mayRename = event->button() == Qt::LeftButton && hitTile && held == Qt::NoModifier &&
                           m_selected == hit && (!window() || window()->isActiveWindow()) &&
                           hitTile->nameTextFrame().contains(hitTile->mapFrom(viewport(), point));
    dragStarted = false;
    if (event->button() == Qt::RightButton && !hit) return QAbstractScrollArea::mousePressEvent(event);
    // A left press on empty space keeps the selection instead of clearing it.
    select(hit ? hit : m_selected, true);
    // Only a left press on a tile can grow into a drag.
    m_pressAt = event->button() == Qt::LeftButton && hit ? std::optional(point) : std::nullopt;
    m_pressIndex = hit;
    if (mayRename) {
        m_renameIndex = hit;
        // Waits out the double-click interval, so that a second click can still cancel the rename.
        m_rename->start(QApplication::doubleClickInterval());
    }
}

void LibraryGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressAt || !m_pressIndex || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - *m_pressAt).manhattanLength() < QApplication::startDragDistance()) return;
    const int index = *m_pressIndex;
    // Cleared before the data is asked for, so one press makes at most one attempt at a drag, even
    // if `dragData` yields nothing.
    m_pressAt.reset();
    std::unique_ptr<QMimeData> data = dragData ? dragData(index) : nullptr;
    if (!data) return;
    // Stays set until the next press, and `mouseDoubleClickEvent` ignores a double click while it
    // is set.
    dragStarted = true;
    cancelPendingRename();
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data, hence the `release`.
    drag->setMimeData(data.release());
    drag->exec(Qt::CopyAction);
}

// A pending rename is left running here, since its wait goes on after the button comes up.
void LibraryGrid::mouseReleaseEvent(QMouseEvent*) { m_pressAt.reset(); }

void LibraryGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second click within the interval is a double click, never a rename.
    cancelPendingRename();
    if (onInteraction) onInteraction();
    const std::optional<int> hit = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && hit && m_selected == hit && !dragStarted && onDoubleClick)
        onDoubleClick(*hit);
}

void LibraryGrid::contextMenuEvent(QContextMenuEvent* event) {
    cancelPendingRename();
    if (onInteraction) onInteraction();
    const std::optional<int> hit = indexAt(event->pos());
    // Selects the tile before the menu is built, so the menu and the selection agree. Off the
    // tiles the selection stays and the callback receives no index.
    if (hit) select(hit, true);
    std::unique_ptr<QMenu> menu = onContextMenu ? onContextMenu(hit) : nullptr;
    // `exec` returns once the menu has closed, so the menu can be destroyed at the end of this
    // function.
    if (menu && !menu->isEmpty()) menu->exec(event->globalPos());
}

void LibraryGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    setEmphasized(true);
}

void LibraryGrid::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    setEmphasized(false);
}

void LibraryGrid::setEmphasized(bool emphasized) {
    if (emphasized == m_emphasized) return;
    m_emphasized = emphasized;
    // Reaches the tiles in place; spare ones receive the current state from `layoutTiles` when
    // they are used again.
    for (const auto& [index, tile] : m_tiles) tile->setEmphasized(emphasized);
}

}  // namespace tessary::app
