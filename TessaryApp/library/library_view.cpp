/*
 * Keeps the pane's widgets in step with one list of rows, m_items, and one selection, held by the
 * grid as an index into that list. New rows come in through setItems, which swaps the list, lets
 * reloadItems carry the selection over by asset id, and ends in refreshFooter, which shows the
 * selected source and the state of its buttons. Grid callbacks hand back indexes, which are turned
 * into asset ids at once because an index loses its meaning when the rows change. The list must
 * therefore be replaced before the grid, posters or footer are told about it. User input notes an
 * interaction, which ends a pending import reveal.
 */
#include "TessaryApp/library/library_view.hpp"

#include <set>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "QuorvelUI/editor_colors.hpp"
#include "TessaryApp/library/library_add_button.hpp"
#include "TessaryApp/library/library_drop_outline.hpp"
#include "TessaryApp/library/library_facts_line.hpp"
#include "TessaryApp/library/library_grid.hpp"
#include "TessaryApp/library/library_placement.hpp"
#include "TessaryApp/library/library_posters.hpp"
#include "TessaryApp/library/library_search_view.hpp"
#include "TessaryApp/library/library_source_actions.hpp"
#include "TessaryApp/library/library_source_kind.hpp"
#include "TessaryApp/library/library_sphere_fields.hpp"
#include "TessaryApp/library/library_tile_content.hpp"
#include "TessaryApp/library/library_tile_view.hpp"
#include "TessaryApp/library/models/library_source_facts.hpp"
#include "TessaryProject/library/library_search_index.hpp"

namespace tessary::app {

namespace {

// The pane's own background, a shade off the window's.
const ui::DynamicColor kPanel{QColor::fromRgbF(0.985f, 0.985f, 0.985f), QColor::fromRgbF(0.135f, 0.135f, 0.135f)};

}  // namespace

// Members are built in the order the class declares them, so *m_sphere exists by the time
// m_placement takes a reference to it. The search is left for the body, where the grid, field,
// results and placement it needs are all there.
LibraryView::LibraryView(QWidget* parent)
    : FileDropView(parent),
      m_grid(new LibraryGrid(this)),
      m_add(new LibraryAddButton(this)),
      m_titles(*this),
      m_sphere(new LibrarySphereFields(this)),
      m_actions(new LibrarySourceActions(*this)),
      m_factsLine(new LibraryFactsLine(this)),
      m_footerLine(new QFrame(this)),
      m_footer(new QWidget(this)),
      m_emptyLabel(new QLabel(this)),
      m_searchField(new LibrarySearchField(this)),
      m_searchResults(new LibrarySearchResults(this)),
      m_dropOutline(new LibraryDropOutline(this)),
      m_posters(new LibraryPosters(this)),
      m_placement(std::make_unique<LibraryPlacement>(*this, *m_sphere)) {
    // A poster arrives some time after it was asked for, and its row may have moved or left by
    // then. The row is therefore looked up again by asset id. A row scrolled out of view has no
    // tile and picks the poster up when the grid next configures it.
    m_posters->onLoaded = [this](const std::string& assetID) {
        const auto row = std::ranges::find_if(m_items, [&](const Item& item) { return item.asset.id == assetID; });
        if (row == m_items.end()) return;
        if (LibraryTileView* tile = m_grid->tile(int(row - m_items.begin()))) configure(*tile, *row);
    };
    m_posters->onFileSize = [this](const std::string& assetID) {
        // Only the source still shown gets its facts written again.
        if (selectedAssetID() != assetID) return;
        if (const Item* item = find(assetID)) updateFacts(*item);
    };
    setAccessibleName(QStringLiteral("Project media library"));
    m_grid->setAccessibleName(QStringLiteral("Library videos and photos"));
    m_grid->setAccessibleDescription(QStringLiteral("Drag onto the timeline, or double-click to add."));
    m_grid->configure = [this](int index, LibraryTileView& tile) {
        // The cast turns a negative index into a huge number, so this one comparison refuses both
        // -1 and an index past the end.
        if (std::size_t(index) < m_items.size()) configure(tile, m_items[std::size_t(index)]);
    };
    m_grid->onSelectionChanged = [this] { refreshFooter(); };
    // Every press and key in the grid is the user's: a reveal or placement begun before it no longer applies.
    m_grid->onInteraction = [this] { m_interaction.note(); };
    m_grid->onOpen = [this] { m_placement->useSelected(); };
    // The clicked index is dropped and the current selection is used, so the press has to have
    // selected the tile before this runs.
    m_grid->onDoubleClick = [this](int) { m_placement->useSelected(); };
    m_grid->onNameClick = [this](int index) { (void)m_titles.beginRowRename(index); };
    m_grid->onContextMenu = [this](std::optional<int> index) {
        // The id stays empty for a click beside the tiles or on an index without a row, which asks
        // contextMenu for the empty pane's menu.
        std::optional<std::string> id;
        if (index && std::size_t(*index) < m_items.size()) id = m_items[std::size_t(*index)].asset.id;
        return contextMenu(id);
    };
    m_grid->dragData = [this](int index) -> std::unique_ptr<QMimeData> {
        if (std::size_t(index) >= m_items.size()) return nullptr;
        return m_placement->dragSource(m_items[std::size_t(index)].asset.id);
    };

    // onAdd is read when the button is pressed, not now, so the owner can set or replace it after
    // the pane is built.
    m_add->onAdd = [this] {
        if (onAdd) onAdd();
    };
    m_add->onAdd360 = [this] {
        if (onAdd360) onAdd360();
    };

    // The view of a 360° video: direction, tilt and view angle, kept per source while others are shown.
    m_sphere->onInteraction = [this] { m_interaction.note(); };
    m_sphere->onClosing = [this] { m_grid->setFocus(); };
    m_sphere->onChanged = [this] { refreshFooter(); };
    m_sphere->onFinished = [this] { updateSourceActions(); };

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 2, 10, 6);
    bar->addWidget(m_add);
    bar->addWidget(m_searchField, 1);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(4);
    header->addWidget(m_titles.nameField(), 1);
    header->addWidget(m_sphere->toggle());
    header->addWidget(m_factsLine->infoIcon());
    m_footer->setAccessibleName(QStringLiteral("Selected video or photo"));
    auto* footer = new QVBoxLayout(m_footer);
    footer->setContentsMargins(10, 8, 10, 10);
    footer->setSpacing(4);
    footer->addLayout(header);
    auto* facts = new QHBoxLayout;
    facts->setContentsMargins(0, 0, 0, 0);
    facts->setSpacing(8);
    facts->addWidget(m_factsLine->facts(), 1);
    facts->addWidget(m_actions->retryButton());
    facts->addWidget(m_actions->locateButton());
    footer->addLayout(facts);
    auto* captions = new QHBoxLayout;
    captions->setContentsMargins(0, 0, 0, 0);
    captions->setSpacing(8);
    captions->addWidget(m_actions->transcriptionLine(), 1);
    captions->addWidget(m_actions->retryTranscriptionButton(), 0, Qt::AlignTop);
    footer->addLayout(captions);
    footer->addWidget(m_actions->notice());
    footer->addWidget(m_sphere->row());
    footer->addWidget(m_actions->cameraRow());
    // The member is declared as a plain QWidget, but the initialiser list creates a QFrame, which
    // is what makes this static cast valid.
    static_cast<QFrame*>(m_footerLine)->setFrameShape(QFrame::HLine);
    static_cast<QFrame*>(m_footerLine)->setFrameShadow(QFrame::Sunken);
    m_emptyLabel->setText(
        QStringLiteral("Drop videos and photos here, or click + to add media. Then drag one onto "
                       "the timeline, or double-click it."));
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    // The empty state's text lies over the middle of the empty grid.
    auto* body = new QGridLayout;
    body->addWidget(m_grid, 0, 0);
    body->addWidget(m_emptyLabel, 0, 0, Qt::AlignCenter);
    layout->addLayout(body, 1);
    // The results and the grid's layout have the same stretch of 1. A box layout gives hidden
    // widgets no room, so whichever of the two is showing fills the space above the footer.
    layout->addWidget(m_searchResults, 1);
    layout->addWidget(m_footerLine);
    layout->addWidget(m_footer);
    // This must come before the refreshFooter call below, which asks m_search whether results are
    // showing.
    m_search = std::make_unique<LibraryPaneSearch>(*this, *m_grid, *m_searchField, *m_searchResults, *m_placement);
    m_search->onModeChanged = [this] { refreshFooter(); };
    updateAddButtons();
    refreshFooter();
}

// The members go before the QWidget base deletes the child widgets, and in reverse order of
// declaration: first the search, then the placement it refers to, both while the grid and the
// fields still exist.
LibraryView::~LibraryView() = default;

void LibraryView::setItems(std::vector<Item> items) {
    // An equal list ends here, so setting the same rows again touches neither the tiles nor the
    // footer.
    if (items == m_items) return;
    std::vector<Item> previous = std::exchange(m_items, std::move(items));
    // This has to follow the swap: find looks in m_items, so before it the test would still be
    // answered from the old rows.
    m_sphere->forgetUnlisted([this](const std::string& assetID) { return find(assetID) != nullptr; });
    // The posters of rows that left stop loading at once.
    std::set<std::string> keys;
    for (const Item& item : m_items)
        if (std::optional<std::string> key = LibraryPosters::key(item)) keys.insert(std::move(*key));
    m_posters->keepOnly(keys);
    m_searchResults->setCaptureDates(project::LibrarySearchIndex::captureDates(m_items));
    // The old rows go along because the grid's selected index still counts in them until the
    // reload.
    reloadItems(std::nullopt, previous);
}

// A tile is filled again only when it is on screen and its own line differs between the old and
// the new map, so progress on one source leaves the other tiles alone.
void LibraryView::setTranscriptions(std::map<std::string, LibraryTranscription> lines) {
    if (lines == m_transcriptions) return;
    const std::map<std::string, LibraryTranscription> previous = std::exchange(m_transcriptions, std::move(lines));
    // A missing line becomes an empty optional, so a source absent from both maps compares equal,
    // while a line that appears or goes away counts as a change.
    const auto line = [](const std::map<std::string, LibraryTranscription>& map, const std::string& id) {
        const auto found = map.find(id);
        return found == map.end() ? std::optional<LibraryTranscription>() : std::optional(found->second);
    };
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (LibraryTileView* tile = m_grid->tile(int(i));
            tile && line(previous, m_items[i].asset.id) != line(m_transcriptions, m_items[i].asset.id))
            configure(*tile, m_items[i]);
    // The selection has not moved, so the buttons and the caption line are enough and the rest of
    // the footer can stay as it is.
    updateSourceActions();
}

// The pointer leads into m_transcriptions and holds only until the next setTranscriptions or
// reset.
const LibraryTranscription* LibraryView::transcription(const std::string& assetID) const {
    const auto found = m_transcriptions.find(assetID);
    return found == m_transcriptions.end() ? nullptr : &found->second;
}

// Carries the selection over by id, not by position. With A, B, C before and B selected, new rows
// C, A, B select index 2; new rows A, C no longer hold B, so index 0 is taken; an empty list
// selects nothing. An id in `selecting` takes precedence over the old selection.
void LibraryView::reloadItems(const std::optional<std::string>& selecting, const std::vector<Item>& previous) {
    const std::optional<int> before = m_grid->selectedIndex();
    std::optional<std::string> target = selecting;
    if (!target && before && std::size_t(*before) < previous.size()) target = previous[std::size_t(*before)].asset.id;
    // A pane with sources always has one selected: the one before when it is still there, else the first.
    std::optional<int> selected;
    for (std::size_t i = 0; target && i < m_items.size() && !selected; ++i)
        if (m_items[i].asset.id == *target) selected = int(i);
    if (!selected && !m_items.empty()) selected = 0;
    // Only the ids are compared, so a row whose other data changed still counts as the same row.
    // Equality also means equal length, which is what allows previous[i] to be read for each index
    // of m_items below.
    const bool sameRows = std::ranges::equal(
        previous, m_items, {}, [](const Item& item) -> const std::string& { return item.asset.id; },
        [](const Item& item) -> const std::string& { return item.asset.id; });
    if (sameRows) {
        // Same sources in the same order: only the tiles whose rows changed are filled again, so the grid keeps
        // its scroll position and tiles. Only rows on screen have tiles, and only theirs are compared.
        for (std::size_t i = 0; i < m_items.size(); ++i)
            if (LibraryTileView* tile = m_grid->tile(int(i)); tile && !(m_items[i] == previous[i]))
                configure(*tile, m_items[i]);
    }
    if (!sameRows) m_grid->reload(int(m_items.size()));
    // Set after the reload, since the index counts in the new rows.
    m_grid->setSelectedIndex(selected);
    refreshFooter();
}

std::optional<std::string> LibraryView::selectedAssetID() const {
    const std::optional<int> row = m_grid->selectedIndex();
    // The grid and m_items can disagree for a moment, as in reset, which empties the rows before
    // it reloads the grid. An index beyond the rows then means no selection.
    if (!row || std::size_t(*row) >= m_items.size()) return std::nullopt;
    return m_items[std::size_t(*row)].asset.id;
}

bool LibraryView::select(const std::string& assetID) {
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].asset.id != assetID) continue;
        m_grid->setSelectedIndex(int(i));
        m_grid->scrollToIndex(int(i));
        // The footer is refreshed here directly, without counting on the grid to report a
        // selection that was set from code.
        refreshFooter();
        return true;
    }
    return false;
}

bool LibraryView::revealImported(const std::vector<std::string>& assetIDs, const ImportRevealContext& context) {
    if (!m_interaction.endImportReveal(context)) return false;
    // any_of stops at the first id that select accepts, so at most one source gets selected. With
    // X, B, C and only B and C listed, X changes nothing, B is selected and C is not tried.
    return std::ranges::any_of(assetIDs, [this](const std::string& id) { return select(id); });
}

void LibraryView::reset() {
    // Noted first, so an import begun for the old project cannot reveal its result among the next
    // project's rows.
    m_interaction.note();
    m_actions->forget();
    m_posters->reset();
    m_titles.reset();
    // Cleared together with the rows, so the closing refreshFooter finds no selection and no shown
    // source, sees no switch, and files no typed view under an id of the old project.
    m_detailsAssetID.reset();
    m_sphere->reset();
    m_items.clear();
    m_transcriptions.clear();
    m_grid->reload(0);
    m_grid->setSelectedIndex(std::nullopt);
    m_search->reset();
    refreshFooter();
}

// canImportMedia is a plain field, so whoever changes it has to call this for the buttons to
// follow.
void LibraryView::updateAddButtons() {
    m_add->setAvailable(canImportMedia);
    m_actions->updateLinkButton();
}

std::optional<LibraryView::SourceAction> LibraryView::beginSourceAction(const std::string& assetID) {
    if (selectedAssetID() != assetID) return std::nullopt;
    const SourceAction action = m_actions->begin(assetID);
    updateSourceActions();
    return action;
}

void LibraryView::finishSourceAction(const SourceAction& action, const std::optional<std::string>& message) {
    // The selection is checked first, so the outcome of an action on a source that is no longer
    // selected is dropped without reaching m_actions or the notice.
    if (selectedAssetID() != action.assetID || !m_actions->finish(action, message)) return;
    updateSourceActions();
}

// The pointer leads into m_items and must not be kept across setItems or reset, which replace or
// clear the rows.
const LibraryView::Item* LibraryView::find(const std::string& assetID) const {
    const auto found = std::ranges::find_if(m_items, [&](const Item& item) { return item.asset.id == assetID; });
    return found == m_items.end() ? nullptr : &*found;
}

void LibraryView::configure(LibraryTileView& tile, const Item& item) const {
    const LibraryTileTexts texts =
        library_tile_texts(item, m_items, m_titles.title(item.asset), m_titles.hasCustomTitle(item.asset.id),
                           m_placement->placeableItem(item.asset.id) != nullptr, transcription(item.asset.id));
    // The poster when it is loaded; else the placeholder while it loads.
    const std::optional<std::string> key = LibraryPosters::key(item);
    std::optional<QImage> poster = key ? m_posters->image(*key) : std::nullopt;
    // Configuring a tile is also what starts its poster loading. When the image arrives, onLoaded
    // configures the tile again and the lookup above then finds it. Without a key, a sourcePath
    // callback or a file, nothing is loaded and the tile goes without a poster.
    if (key && !poster)
        if (const std::optional<std::filesystem::path> file = sourcePath ? sourcePath(item) : std::nullopt)
            m_posters->load(item, *key, *file);
    fill_library_tile(tile, texts, item.asset.kind == "image", std::move(poster));
}

LibraryTileView* LibraryView::tileView(int index) const {
    if (index < 0 || std::size_t(index) >= m_items.size()) return nullptr;
    return m_grid->tile(index);
}

// --- The footer ------------------------------------------------------------------------------------------------

void LibraryView::refreshFooter() {
    const std::optional<std::string> selected = selectedAssetID();
    if (selected != m_detailsAssetID) {
        // The typed view of a source no longer listed is dropped with it.
        const bool listed = m_detailsAssetID && find(*m_detailsAssetID);
        // Called while m_detailsAssetID still names the source being left, since its typed view is
        // kept as a draft under that id.
        m_sphere->switchSource(listed ? m_detailsAssetID : std::nullopt, selected);
        m_detailsAssetID = selected;
        // The notice and the running action belong to the source just left, so they must not carry
        // over to the new one.
        m_actions->forget();
    }
    const Item* item = selected ? find(*selected) : nullptr;
    // The footer belongs to a selection: without one, and while the results take its place, it hides.
    m_footer->setVisible(item != nullptr && !m_search->isSearching());
    // isVisibleTo asks whether the footer would show if the pane did. isVisible would be false
    // while the pane itself is hidden, as during construction, and the line would then stay
    // hidden.
    m_footerLine->setVisible(m_footer->isVisibleTo(this));
    m_emptyLabel->setVisible(!m_search->isSearching() && m_items.empty());
    m_titles.showSource(item);
    if (item) {
        updateFacts(*item);
        updateDetails(*item);
    }
    m_actions->cameraRow()->setVisible(item && is_camera_original(*item));
    updateSourceActions();
}

void LibraryView::updateFacts(const Item& item) { m_factsLine->showFacts(item, *m_posters, sourcePath); }

void LibraryView::updateDetails(const Item& item) { m_factsLine->showDetails(item, detailsLocale, detailsTimeZone); }

void LibraryView::updateSourceActions() {
    updateAddButtons();
    const std::optional<std::string> selected = selectedAssetID();
    const Item* item = selected ? find(*selected) : nullptr;
    // The fields are brought up to date before the typed view is read below, because the placement
    // works from these same fields.
    if (item) m_sphere->update(is_sphere_source(*item) && !is_unreachable_source(*item));
    const ViewResult view = item ? m_placement->typedSphericalView() : ViewResult{};
    // A typed view that cannot be used passes its error text on as the message; a usable one, or
    // no selection, passes none.
    m_actions->update(item, view ? std::nullopt : std::optional(view.error().message),
                      item ? transcription(item->asset.id) : nullptr);
}

void LibraryView::beep() {
    if (onBeep)
        onBeep();
    else
        QApplication::beep();
}

// --- Menus and drops -------------------------------------------------------------------------------------------

std::unique_ptr<QMenu> LibraryView::contextMenu(const std::optional<std::string>& assetID) {
    auto menu = std::make_unique<QMenu>(this);
    // Dereferences assetID, so it may be called only in the branch below where the id is known to
    // be listed. An entry whose callback is unset is shown disabled.
    auto add = [&](const char* title, const std::function<void(const std::string&)>& callback) {
        QAction* action = menu->addAction(QString::fromUtf8(title));
        action->setEnabled(callback != nullptr);
        // The callback and the id are captured by copy, because the menu outlives this call and
        // the rows may change while it is open.
        connect(action, &QAction::triggered, this, [this, callback, id = *assetID] {
            m_interaction.note();
            if (callback) callback(id);
        });
    };
    if (const Item* item = assetID ? find(*assetID) : nullptr) {
        if (is_camera_original(*item)) {
            add("Open in Insta360 Studio", onPrepare);
            add("Link Prepared Video…", onLinkPrepared);
            add("Link Prepared 360° Video…", onLinkPrepared360);
        } else if (m_placement->placeableItem(*assetID)) {
            connect(menu->addAction(QStringLiteral("Add to End of Timeline")), &QAction::triggered, this,
                    [this, id = *assetID] {
                        // useSelected acts on the selection, so the source is selected first. If
                        // it left the pane while the menu was open, select returns false and
                        // nothing is placed.
                        if (select(id)) m_placement->useSelected();
                    });
        }
        if (is_unreachable_source(*item)) add("Locate…", onLocate);
        if (item->state == "failed") add("Retry", onRetry);
        if (const LibraryTranscription* line = transcription(*assetID); line && line->retryable)
            add("Make Captions Again", onRetryTranscription);
    }
    if (makeContextMenu) {
        if (std::unique_ptr<QMenu> extra = makeContextMenu(assetID)) {
            // With no entries of the pane's own, as on the empty pane, the menu would otherwise
            // begin with a separator.
            if (!menu->isEmpty()) menu->addSeparator();
            for (QAction* action : extra->actions()) {
                // addAction does not take ownership, and `extra` deletes its child actions when
                // this block ends. Without the new parent the returned menu would lose these
                // entries.
                action->setParent(menu.get());
                menu->addAction(action);
            }
        }
    }
    return menu;
}

void LibraryView::dropTargetDidChange() { m_dropOutline->cover(dropLocation().has_value()); }

// --- Drawing and layout ------------------------------------------------------------------------------------------

void LibraryView::changeEvent(QEvent* event) {
    FileDropView::changeEvent(event);
    // A palette change, such as going from light to dark, is the only change handled here: colours
    // already given to the captions and the notice have to be set again.
    if (event->type() != QEvent::PaletteChange) return;
    m_sphere->colourCaptions();
    updateSourceActions();
}

void LibraryView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The colour is resolved at each paint, so a change of theme needs no stored state. The fill
    // is limited to the part that needs repainting.
    painter.fillRect(event->rect() & rect(), kPanel.resolve(this));
}

void LibraryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The outline is in no layout, as it has to lie over everything, so its size must be set by
    // hand here.
    m_dropOutline->setGeometry(rect());
    updateCompactLayout();
}

// At a width of 359 the two rows stack; at 360 they run left to right. A row whose layout is not a
// box layout is passed over.
void LibraryView::updateCompactLayout() {
    const auto direction = isCompact() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    for (QWidget* row : {m_sphere->row(), m_actions->cameraRow()})
        if (auto* layout = qobject_cast<QBoxLayout*>(row->layout()); layout && layout->direction() != direction)
            layout->setDirection(direction);
}

}  // namespace tessary::app
