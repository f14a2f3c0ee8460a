/*
 * Keeps one grid row for each entry of m_items at the same index, so a row number is enough to
 * find an asset. The owner pushes items in with setItems, and clicks, menu choices and drops go
 * out through std::function members, each tested before it is called. An action on an item is
 * bracketed by beginSourceAction and finishSourceAction, which share m_action and the message
 * line, and a token ties the two calls together.
 */
#include "TessaryApp/library_view.hpp"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "TessaryApp/library_search_view.hpp"

namespace tessary::app {

namespace {

constexpr const char* kDualFisheye = "insta360_dual_fisheye";

// Suffixes add up in a fixed order: a missing dual-fisheye file reads "name — 360° original —
// missing". A state not tested here, such as "ready", adds nothing.
QString itemText(const LibraryView::Item& item) {
    QString text = QString::fromStdString(item.asset.fileDisplayName());
    if (item.asset.projection == kDualFisheye) text += QStringLiteral(" — 360° original");
    if (item.state == "missing") text += QStringLiteral(" — missing");
    if (item.state == "sourceChanged") text += QStringLiteral(" — changed");
    return text;
}

// URLs that are not local files are dropped, so a drag of web links alone classifies an empty
// list.
IncomingMedia droppedMedia(const QMimeData* data) {
    std::vector<std::string> paths;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return classify_incoming(paths);
}

}  // namespace

// The results widget is built from the field and the grid, so both members must stay declared
// before it in the class.
LibraryView::LibraryView(QWidget* parent)
    : QWidget(parent),
      m_grid(new QListWidget(this)),
      m_add(new QToolButton(this)),
      m_message(new QLabel(this)),
      m_searchField(new LibrarySearchField(this)),
      m_searchResults(new LibrarySearchResults(*m_searchField, m_grid, this)) {
    setAcceptDrops(true);
    m_grid->setAccessibleName(QStringLiteral("Library"));
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QListWidget::customContextMenuRequested, this, &LibraryView::showContextMenu);
    m_add->setText(QStringLiteral("+"));
    m_add->setAccessibleName(QStringLiteral("Add Media"));
    m_add->setToolTip(QStringLiteral("Add videos and photos to the library"));
    m_add->setPopupMode(QToolButton::MenuButtonPopup);
    auto* menu = new QMenu(m_add);
    connect(menu->addAction(QStringLiteral("Add Media to Library…")), &QAction::triggered, this, [this] {
        if (onAdd) onAdd();
    });
    connect(menu->addAction(QStringLiteral("Add 360° Video to Library…")), &QAction::triggered, this, [this] {
        if (onAdd360) onAdd360();
    });
    // Must come before updateAddButtons, which walks the actions of this menu.
    m_add->setMenu(menu);
    connect(m_add, &QToolButton::clicked, this, [this] {
        if (onAdd) onAdd();
    });
    m_message->setWordWrap(true);
    auto* bar = new QHBoxLayout;
    bar->addWidget(m_add);
    bar->addWidget(m_searchField, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_searchResults, 1);
    layout->addWidget(m_message);
    updateAddButtons();
}

void LibraryView::setItems(std::vector<Item> items) {
    if (items == m_items) return;
    // Read before m_items is replaced, since the current row is an index into the old list.
    const std::optional<std::string> selected = selectedAssetID();
    m_items = std::move(items);
    m_grid->clear();
    for (const Item& item : m_items) m_grid->addItem(itemText(item));
    if (selected) (void)select(*selected);
}

std::optional<std::string> LibraryView::selectedAssetID() const {
    const int row = m_grid->currentRow();
    // A list can have a current row that is not selected, so both are required.
    if (row < 0 || std::size_t(row) >= m_items.size() || !m_grid->currentItem()->isSelected()) return std::nullopt;
    return m_items[std::size_t(row)].asset.id;
}

bool LibraryView::select(const std::string& assetID) {
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].asset.id != assetID) continue;
        // In the list's default single-selection mode this also selects the row, which
        // selectedAssetID checks.
        m_grid->setCurrentRow(int(i));
        m_grid->scrollToItem(m_grid->item(int(i)));
        return true;
    }
    return false;
}

// canImportMedia is a plain field: changing it has no visible effect until this runs.
void LibraryView::updateAddButtons() {
    m_add->setEnabled(canImportMedia);
    for (QAction* action : m_add->menu()->actions()) action->setEnabled(canImportMedia);
}

std::optional<LibraryView::SourceAction> LibraryView::beginSourceAction(const std::string& assetID) {
    if (selectedAssetID() != assetID) return std::nullopt;
    // A new action replaces one still running; the fresh token tells them apart even on the same
    // asset.
    m_action = SourceAction{assetID, QUuid::createUuid()};
    m_message->setText(QStringLiteral("Working…"));
    return m_action;
}

void LibraryView::finishSourceAction(const SourceAction& action, const std::optional<std::string>& message) {
    // If A began and then B, finishing A changes nothing, and "Working…" stays until B finishes.
    if (!m_action || m_action->token != action.token) return;
    m_action.reset();
    m_message->setText(message ? QString::fromStdString(*message) : QString());
}

QString LibraryView::message() const { return m_message->text(); }

void LibraryView::showContextMenu(const QPoint& position) {
    const int row = m_grid->row(m_grid->itemAt(position));
    // A click on empty space gives row -1 and opens no menu.
    if (row < 0 || std::size_t(row) >= m_items.size()) return;
    m_grid->setCurrentRow(row);
    // A copy, because exec below runs an event loop in which setItems may replace m_items.
    const model::Asset asset = m_items[std::size_t(row)].asset;
    QMenu menu(this);
    if (asset.projection != kDualFisheye) {
        // A still shows for 5 seconds; a video whole.
        const model::MediaTime length = asset.kind == "image" ? *model::MediaTime::create(5, 1) : asset.duration;
        connect(menu.addAction(QStringLiteral("Add to End of Timeline")), &QAction::triggered, this,
                [this, id = asset.id, length] {
                    if (onUse) onUse(id, model::TimeRange{model::MediaTime::zero, length});
                });
        menu.exec(m_grid->viewport()->mapToGlobal(position));
        return;
    }
    auto add = [&](const char* title, const std::function<void(const std::string&)>& callback) {
        // The callback is captured by value as it was when the menu was built, whereas onUse above
        // is read when triggered.
        connect(menu.addAction(QString::fromUtf8(title)), &QAction::triggered, this, [callback, id = asset.id] {
            if (callback) callback(id);
        });
    };
    add("Open in Insta360 Studio", onPrepare);
    add("Link Prepared Video…", onLinkPrepared);
    add("Link Prepared 360° Video…", onLinkPrepared360);
    menu.exec(m_grid->viewport()->mapToGlobal(position));
}

void LibraryView::dragEnterEvent(QDragEnterEvent* event) {
    // Ignoring the enter event keeps Qt from delivering the drop here.
    if (!onDrop || droppedMedia(event->mimeData()).empty()) return event->ignore();
    event->acceptProposedAction();
}

void LibraryView::dropEvent(QDropEvent* event) {
    const IncomingMedia incoming = droppedMedia(event->mimeData());
    if (!onDrop || incoming.empty()) return event->ignore();
    event->acceptProposedAction();
    onDrop(incoming);
}

}  // namespace tessary::app
