#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractScrollArea>
#include <QPoint>
#include <QRect>

class QMenu;
class QMimeData;
class QTimer;

namespace tessary::app {

class LibraryTileView;

// How many tile columns fit a width and how large each tile is: the smallest tile is 96 points wide, tiles and
// rows 8 apart inside an 8-point margin, each tile a portrait 9:16 poster 8 narrower than the tile over its name.
struct LibraryGridLayout {
    struct Metrics {
        int columns = 1;
        int tileWidth = 96;
        int tileHeight = 180;
        friend bool operator==(const Metrics&, const Metrics&) = default;
    };
    static constexpr int spacing = 8;
    static constexpr int inset = 8;
    [[nodiscard]] static Metrics metrics(double width);
    // The height of `count` tiles laid out in rows with their margins; 0 without tiles.
    [[nodiscard]] static int contentHeight(const Metrics& metrics, int count);
};

// The library's sources as a grid of tiles in a scroll area. Only the rows on screen have tile widgets; tiles
// scrolled out are kept and filled again for the rows scrolled in. Return uses the selected source, a double click
// uses the clicked one, and a single click on the name of the tile already selected begins renaming once a double
// click can no longer follow.
class LibraryGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LibraryGrid(QWidget* parent = nullptr);
    ~LibraryGrid() override;

    // The number of tiles; every tile on screen is filled again.
    void reload(int count);
    [[nodiscard]] int count() const { return m_count; }
    // The tile of the index while it is on screen; none otherwise.
    [[nodiscard]] LibraryTileView* tile(int index) const;
    // Every tile widget made so far, on screen or kept for reuse.
    [[nodiscard]] int tileWidgetCount() const { return int(m_tiles.size() + m_spare.size()); }
    [[nodiscard]] const LibraryGridLayout::Metrics& metrics() const { return m_metrics; }
    // How many times the grid has been laid out; an idle grid adds none.
    [[nodiscard]] int layoutPasses() const { return m_layoutPasses; }
    // The tile's place in the grid's content (not scrolled).
    [[nodiscard]] QRect tileRect(int index) const;
    // The index of the tile at a point of the viewport; none between tiles.
    [[nodiscard]] std::optional<int> indexAt(QPoint point) const;

    [[nodiscard]] std::optional<int> selectedIndex() const { return m_selected; }
    // Selects the index (none clears); quietly, without `onSelectionChanged`.
    void setSelectedIndex(std::optional<int> index);
    void scrollToIndex(int index);

    [[nodiscard]] bool isEmphasized() const { return m_emphasized; }
    [[nodiscard]] bool renamePending() const;
    void cancelPendingRename();
    // Set by the drag writer when a tile drag begins during the current press.
    bool dragStarted = false;

    std::function<void(int index, LibraryTileView& tile)> configure;
    std::function<void()> onSelectionChanged;
    std::function<void()> onOpen;
    std::function<void(int index)> onDoubleClick;
    std::function<void(int index)> onNameClick;
    std::function<std::unique_ptr<QMenu>(std::optional<int> index)> onContextMenu;
    // The drag data of a tile, or none when it may not be dragged.
    std::function<std::unique_ptr<QMimeData>(int index)> dragData;
    // Any press or key in the grid.
    std::function<void()> onInteraction;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void relayout();
    void layoutTiles(bool refill);
    void select(std::optional<int> index, bool notify);
    void setEmphasized(bool emphasized);

    int m_count = 0;
    int m_layoutPasses = 0;
    LibraryGridLayout::Metrics m_metrics;
    std::map<int, LibraryTileView*> m_tiles;  // by index, the rows on screen
    std::vector<LibraryTileView*> m_spare;    // hidden, waiting to be filled again
    std::optional<int> m_selected;
    bool m_emphasized = false;
    QTimer* m_rename;
    std::optional<int> m_renameIndex;
    std::optional<QPoint> m_pressAt;
    std::optional<int> m_pressIndex;
};

}  // namespace tessary::app
