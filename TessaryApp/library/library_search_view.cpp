/*
 * Takes the library search from typed text to a placed result. The field and the list turn keys
 * into callbacks, and attach() joins the field's text and commands to the results widget. A change
 * in what is searched goes through refresh(), which numbers a new run; a background task searches
 * and posts its findings to the main thread, where those with an outdated number are dropped.
 * showResults() then rebuilds the rows, giving cells to those in view first. A placement asked for
 * during a run waits until the latest run has ended.
 */
#include "TessaryApp/library/library_search_view.hpp"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/icon_image.hpp"
#include "TessaryApp/library/library_search_cell.hpp"
#include "TessaryApp/library/library_search_icons.hpp"
#include "TessaryApp/library/models/library_search_text.hpp"
#include "TessaryApp/library/picture_model_binding.hpp"
#include "TessaryApp/library/picture_search_offer_view.hpp"

namespace tessary::app {

namespace {

using project::LibraryPictureHit;
using project::LibrarySearchHit;
using project::LibrarySearchIndex;
using project::LibrarySearchResult;

// Only these modifiers count for the keys of the search; the keypad's flag never does.
Qt::KeyboardModifiers held(const QKeyEvent& event) {
    return event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

// The keypad's Enter has its own key code and carries the keypad modifier; with held() removing
// that flag, both keys take the same branches.
bool is_return(const QKeyEvent& event) { return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter; }

// Whether two snapshots hold the same searched content: a change of the timeline alone searches nothing anew.
bool same_searched_content(const model::Project& a, const model::Project& b) {
    // Any part of the project that the index reads has to be compared here, or setProject() would
    // keep an index built from the old value.
    return a.id == b.id && a.assets == b.assets && a.transcripts == b.transcripts && a.corrections == b.corrections &&
           a.assetTitles == b.assetTitles;
}

}  // namespace

// --- The field ---------------------------------------------------------------------------------------------------

LibrarySearchField::LibrarySearchField(QWidget* parent) : QLineEdit(parent) {
    setClearButtonEnabled(true);
    QFont font = this->font();
    font.setPointSizeF(13);
    setFont(font);
    m_magnifier = new QAction(this);
    if (const auto image = ui::symbol_image("magnifyingglass", std::nullopt))
        m_magnifier->setIcon(QIcon(image->pixmap(QSize(14, 14), ui::TextColors::secondary(this), devicePixelRatioF())));
    addAction(m_magnifier, QLineEdit::LeadingPosition);
    connect(m_magnifier, &QAction::triggered, this, [this] {
        if (m_menu) m_menu->popup(mapToGlobal(QPoint(0, height())));
    });
    // Has to come after m_magnifier exists, because updateTexts() sets its tooltip.
    updateTexts();
}

QMenu* LibrarySearchField::searchMenuTemplate() const { return m_menu; }

// The field takes the menu over: it becomes a child of the field, and the menu it replaces is
// deleted, so a caller must not go on using the earlier one.
void LibrarySearchField::setSearchMenuTemplate(QMenu* menu) {
    if (m_menu == menu) return;
    if (m_menu) m_menu->deleteLater();
    m_menu = menu;
    // The flags are passed along because setParent() with a parent alone resets them, which would
    // turn the popup into a widget embedded in the field.
    if (menu) menu->setParent(this, menu->windowFlags());
    updateTexts();
}

void LibrarySearchField::takeFocus() {
    setFocus(Qt::OtherFocusReason);
    // With the old query selected, the next typed character replaces it. Coming back from the
    // table does the opposite and puts the cursor at the end.
    selectAll();
}

void LibrarySearchField::setSearchesPictures(bool searchesPictures) {
    if (m_searchesPictures == searchesPictures) return;
    m_searchesPictures = searchesPictures;
    updateTexts();
}

void LibrarySearchField::setPictureSearchNote(std::string note) {
    if (m_pictureSearchNote == note) return;
    m_pictureSearchNote = std::move(note);
    updateTexts();
}

void LibrarySearchField::updateTexts() {
    const QString label = m_searchesPictures ? QStringLiteral("Search what’s said and shown in the library")
                                             : QStringLiteral("Search what’s said in the library");
    setPlaceholderText(m_searchesPictures ? QStringLiteral("Search what’s said and shown")
                                          : QStringLiteral("Search what’s said"));
    setAccessibleName(label);
    setAccessibleDescription(
        m_searchesPictures
            ? QStringLiteral("Finds sentences spoken in your videos and moments that show what you type. Press Down "
                             "Arrow to choose one, Return to add it to the reel, Alt+Return to add the whole video.")
            : QStringLiteral("Finds sentences spoken in your videos. Press Down Arrow to choose one, Return to add it "
                             "to the reel, Alt+Return to add the whole video."));
    setToolTip(label + QStringLiteral(" (Ctrl+F)"));
    // The note is appended to texts set afresh just above, so repeated calls never pile up several
    // notes.
    if (!m_pictureSearchNote.empty()) {
        const QString note = QString::fromStdString(m_pictureSearchNote);
        setToolTip(toolTip() + QStringLiteral("\n") + note);
        setAccessibleDescription(accessibleDescription() + QStringLiteral(" ") + note);
    }
    m_magnifier->setToolTip(m_menu ? m_menu->title() : QString());
}

void LibrarySearchField::keyPressEvent(QKeyEvent* event) {
    std::optional<Command> command;
    const Qt::KeyboardModifiers modifiers = held(*event);
    if (event->key() == Qt::Key_Down && modifiers == Qt::NoModifier) command = Command::moveDown;
    if (is_return(*event) && modifiers == Qt::NoModifier) command = Command::insertNewline;
    if (is_return(*event) && modifiers == Qt::AltModifier) command = Command::insertNewlineIgnoringFieldEditor;
    if (event->key() == Qt::Key_Escape) command = Command::cancelOperation;
    // A key is consumed only if the handler returns true; otherwise the line edit treats it as
    // usual, as it does with Down plus a modifier, which maps to no command.
    if (command && onCommand && onCommand(*command)) return event->accept();
    QLineEdit::keyPressEvent(event);
}

// --- The table ---------------------------------------------------------------------------------------------------

LibrarySearchTable::LibrarySearchTable(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
}

void LibrarySearchTable::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = held(*event);
    // Lets through Return alone and Alt+Return. With Shift, Ctrl or Meta held the test fails and
    // the key goes on to the list widget.
    if (is_return(*event) && (modifiers & ~Qt::AltModifier) == Qt::NoModifier) {
        if (onPlace) onPlace(modifiers == Qt::AltModifier);
        return event->accept();
    }
    if (event->key() == Qt::Key_Escape) {
        if (onLeave) onLeave();
        return event->accept();
    }
    // Up leaves the table only from the first row or with nothing selected; from row 1 or below it
    // moves the selection as usual.
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (event->key() == Qt::Key_Up && modifiers == Qt::NoModifier &&
        (selected.isEmpty() || selected.front().row() == 0)) {
        if (onLeave) onLeave();
        return event->accept();
    }
    QListWidget::keyPressEvent(event);
}

QMimeData* LibrarySearchTable::mimeData(const QList<QListWidgetItem*>& items) const {
    // Without mime data Qt starts no drag, so a row for which dragData gives nothing simply cannot
    // be dragged.
    if (items.isEmpty() || !dragData) return nullptr;
    // Qt's drag takes ownership of the returned object, hence the release().
    return dragData(row(items.front())).release();
}

// --- The results -------------------------------------------------------------------------------------------------

LibrarySearchResults::LibrarySearchResults(QWidget* parent)
    : QWidget(parent),
      m_stack(new QVBoxLayout(this)),
      m_table(new LibrarySearchTable(this)),
      m_message(new QLabel),
      m_icons(new LibrarySearchIcons(this)),
      m_fill(new QTimer(this)) {
    // The rows in view get their cells as the results show; the others after it, a few per pass of the event
    // loop, or at once when scrolled to: a hundred cells laid out together held the results back for 150 ms.
    m_fill->setSingleShot(true);
    m_fill->setInterval(0);
    // With m_filled at 10 a pass fills rows 10 to 13, four cells. The timer is single-shot, and
    // fillRowsTo() starts it again while rows are left.
    connect(m_fill, &QTimer::timeout, this, [this] { fillRowsTo(m_filled + 3); });
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillRowsTo(lastRowInView()); });
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(6);
    // The message sits over the middle of the table, which is empty while it shows.
    auto* body = new QWidget(this);
    auto* overlay = new QGridLayout(body);
    overlay->setContentsMargins(0, 0, 0, 0);
    overlay->addWidget(m_table, 0, 0);
    overlay->addWidget(m_message, 0, 0, Qt::AlignCenter);
    m_stack->addWidget(body, 1);
    m_message->setParent(body);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    QFont font = m_message->font();
    font.setPointSizeF(14);
    m_message->setFont(font);
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, ui::TextColors::secondary(this));
    m_message->setPalette(palette);
    m_message->hide();

    m_table->onPlace = [self = QPointer(this)](bool wholeVideo) {
        if (self) self->place(wholeVideo);
    };
    // The row is checked against m_results before use, and a refusal gives null, which mimeData()
    // passes on as no drag.
    m_table->dragData = [self = QPointer(this)](int row) -> std::unique_ptr<QMimeData> {
        if (!self || row < 0 || std::size_t(row) >= self->m_results.size() || !self->dragItem) return nullptr;
        return self->dragItem(self->m_results[std::size_t(row)]);
    };
    // A double click names its row, so it places that result at once and does not wait for a
    // running search as place() does.
    connect(m_table, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const int row = m_table->row(item);
        if (row >= 0 && std::size_t(row) < m_results.size() && onPlace) onPlace(m_results[std::size_t(row)], false);
    });
    connect(m_table, &QListWidget::itemSelectionChanged, this, &LibrarySearchResults::updateRowColors);
    // Colours depend on the table having focus as well as on the selection, so focus moving
    // anywhere in the application repaints the rows.
    connect(qApp, &QApplication::focusChanged, this, &LibrarySearchResults::updateRowColors);
    updateTableAccessibility();
}

LibrarySearchResults::~LibrarySearchResults() {
    // Run numbers are incremented before use, so 0 matches no run: a search still at work finds
    // itself outdated at its next check and stops.
    m_latest->store(0);
    // The table empties as it goes, which moves its bar, and a window closing moves the focus: nothing reaches
    // results that are going away.
    disconnect(m_table->verticalScrollBar(), nullptr, this, nullptr);
    disconnect(qApp, nullptr, this, nullptr);
}

void LibrarySearchResults::attach(LibrarySearchField& field) {
    m_field = &field;
    // Both this and setShowsSearch() pass the setting to the field, so the two may be called in
    // either order.
    field.setSearchesPictures(m_showsSearch.has_value());
    connect(&field, &QLineEdit::textChanged, this, [this](const QString& text) { updateQuery(text.toStdString()); });
    // The callbacks hold guarded pointers because the field and the results can be destroyed in
    // either order.
    field.onCommand = [self = QPointer(this)](LibrarySearchField::Command command) {
        return self && self->command(command);
    };
    m_table->onLeave = [self = QPointer(this)] {
        if (!self || !self->m_field) return;
        self->m_field->setFocus(Qt::OtherFocusReason);
        self->m_field->deselect();
        // The cursor goes to the end with nothing selected, so typing continues the query instead
        // of replacing it.
        self->m_field->setCursorPosition(int(self->m_field->text().size()));
    };
}

void LibrarySearchResults::setProject(editor::SnapshotPtr snapshot) {
    if (!snapshot && !m_project) return;
    // Only the snapshot is swapped: the index, the rows and the selection stay, and no search
    // runs. Edits on the timeline take this path.
    if (snapshot && m_project && same_searched_content(snapshot->project, m_project->project)) {
        m_project = std::move(snapshot);
        return;
    }
    // Stills depend on the assets, so a corrected transcript keeps them while a changed asset list
    // or a missing project drops them. This comparison needs the old snapshot and must come before
    // the move.
    if (!snapshot || !m_project || snapshot->project.assets != m_project->project.assets) m_frames.clear();
    m_project = std::move(snapshot);
    m_index.reset();
    refresh();
}

void LibrarySearchResults::setCaptureDates(std::unordered_map<std::string, project::CaptureDate> dates) {
    if (dates == m_captureDates) return;
    m_captureDates = std::move(dates);
    // The index is built from the dates too, so it has to be rebuilt with the new ones.
    m_index.reset();
    refresh();
}

PictureSearchOfferView* LibrarySearchResults::offer() const { return m_offer; }

void LibrarySearchResults::showOffer(PictureModelBinding* binding) {
    if (binding && m_offer && m_offerBinding == binding) return;
    // The offer view is a child of its holder and goes with it, so both pointers are cleared
    // together. A null binding ends here, with no offer shown.
    if (m_offerHolder) {
        m_stack->removeWidget(m_offerHolder);
        m_offerHolder->deleteLater();
        m_offerHolder = nullptr;
        m_offer = nullptr;
    }
    m_offerBinding = binding;
    if (!binding) return;
    // At the top, 10 points in from each side, 4 apart from what follows.
    m_offerHolder = new QWidget(this);
    auto* inset = new QVBoxLayout(m_offerHolder);
    inset->setContentsMargins(10, 0, 10, 0);
    m_offer = new PictureSearchOfferView(*binding, m_offerHolder);
    inset->addWidget(m_offer);
    m_stack->insertWidget(0, m_offerHolder);
    m_stack->insertSpacing(1, 4 - m_stack->spacing());
}

void LibrarySearchResults::setShowsSearch(std::optional<PictureSearchOperation> operation) {
    m_showsSearch = std::move(operation);
    if (m_field) m_field->setSearchesPictures(m_showsSearch.has_value());
    updateTableAccessibility();
    // The index is kept, since the sentences have not changed; the new run only searches again,
    // with or without pictures.
    refresh();
}

void LibrarySearchResults::updateTableAccessibility() {
    if (m_showsSearch) {
        m_table->setAccessibleName(QStringLiteral("Search results"));
        m_table->setAccessibleDescription(
            QStringLiteral("Return adds the sentence or moment to the reel. Alt+Return adds the whole video. Drag a "
                           "result onto the timeline."));
    } else {
        m_table->setAccessibleName(QStringLiteral("Sentences found"));
        m_table->setAccessibleDescription(
            QStringLiteral("Return adds the sentence to the reel. Alt+Return adds the whole video. Drag a sentence "
                           "onto the timeline."));
    }
}

void LibrarySearchResults::updateQuery(const std::string& text) {
    if (text == m_query) return;
    // Read before m_query changes, so that onActiveChange fires only when the query crosses
    // between active and inactive, not at each letter. By then refresh() has already begun the run
    // or emptied the rows.
    const bool wasActive = is_active_query(m_query);
    m_query = text;
    refresh();
    const bool active = is_active_query(m_query);
    if (active != wasActive && onActiveChange) onActiveChange(active);
}

void LibrarySearchResults::refresh() {
    ++m_runs;
    // Publishing the new number outdates the runs before it, even when no new run follows because
    // the query is inactive or there is no project.
    m_latest->store(++m_generation);
    m_running = false;
    if (!is_active_query(m_query) || !m_project) {
        showResults({}, m_query, false, true);
        // Nothing will finish later in this case, so a waiting placement is dealt with now.
        return settle();
    }
    m_running = true;
    startRun();
}

void LibrarySearchResults::startRun() {
    // The run works on copies; what it finds comes back to the main thread, where only the latest run counts.
    (void)m_searches.submit([this, snapshot = m_project, index = m_index, dates = m_captureDates, query = m_query,
                             generation = m_generation, shows = m_showsSearch,
                             latest = m_latest](std::stop_token stop) {
        // Asked before the index is built, before the pictures are searched and before the final
        // post, the points where an outdated run can save work or a needless call.
        const auto current = [&] { return !stop.stop_requested() && latest->load() == generation; };
        if (!current()) return;
        std::shared_ptr<const LibrarySearchIndex> built =
            index ? index : std::make_shared<const LibrarySearchIndex>(snapshot->project, dates);
        std::vector<LibrarySearchHit> says = built->search(query, kLimit);
        // The hits are copied here because the final post below still needs them for merging with
        // the pictures.
        QMetaObject::invokeMethod(
            this, [this, generation, built, says] { sentencesFound(generation, built, says); }, Qt::QueuedConnection);
        std::optional<std::vector<LibraryPictureHit>> pictures;
        // The result stays empty when there is no picture search or it gives no answer, which
        // runFinished() tells apart from a search that found no pictures.
        if (shows && current())
            if (std::optional<PictureHits> found = (*shows)(query, int(kLimit))) pictures = std::move(found->hits);
        if (!current()) return;
        QMetaObject::invokeMethod(
            this,
            [this, generation, says = std::move(says), pictures = std::move(pictures)]() mutable {
                runFinished(generation, std::move(says), std::move(pictures));
            },
            Qt::QueuedConnection);
    });
}

void LibrarySearchResults::sentencesFound(std::uint64_t generation,
                                          std::shared_ptr<const project::LibrarySearchIndex> index,
                                          std::vector<project::LibrarySearchHit> says) {
    // If run 8 has begun, what run 7 posted is dropped here, since its hits answer an older
    // question.
    if (generation != m_generation || !m_running) return;
    // Kept for the runs that follow, which then skip the building until setProject() or
    // setCaptureDates() resets it.
    m_index = std::move(index);
    // The slower picture search does not hold the sentences back.
    if (!m_showsSearch || says.empty()) return;
    std::vector<LibrarySearchResult> early;
    for (LibrarySearchHit& hit : says) early.push_back(LibrarySearchResult::says(std::move(hit)));
    // Shown but not announced, as the count may still change once the pictures are in.
    showResults(std::move(early), m_query, false, false);
}

void LibrarySearchResults::runFinished(std::uint64_t generation, std::vector<project::LibrarySearchHit> says,
                                       std::optional<std::vector<project::LibraryPictureHit>> shows) {
    if (generation != m_generation || !m_running) return;
    if (onAnswer) onAnswer();
    // Has to be cleared before settle(), which otherwise returns at once and leaves the placement
    // waiting.
    m_running = false;
    const bool includesPictures = shows.has_value();
    showResults(LibrarySearchResult::merge(says, shows.value_or(std::vector<LibraryPictureHit>{}), kLimit), m_query,
                includesPictures, true);
    settle();
}

void LibrarySearchResults::settle() {
    if (m_running || !m_pendingPlace) return;
    // The request is taken out before it is carried out, so it is placed once only.
    const bool wholeVideo = *std::exchange(m_pendingPlace, std::nullopt);
    place(wholeVideo);
}

void LibrarySearchResults::showResults(std::vector<project::LibrarySearchResult> results, const std::string& query,
                                       bool includesPictures, bool announce) {
    // The selection is remembered by the result's id, not its row, because a new run can move the
    // same hit. It must be read before m_results is replaced.
    std::optional<std::string> key;
    const int selected = m_table->currentRow();
    if (!m_table->selectedItems().isEmpty() && selected >= 0 && std::size_t(selected) < m_results.size())
        key = m_results[std::size_t(selected)].id();
    m_results = std::move(results);
    m_table->clear();
    m_filled = 0;
    m_fill->stop();
    for (std::size_t row = 0; row < m_results.size(); ++row) m_table->addItem(new QListWidgetItem);
    if (!m_results.empty()) {
        // The first row is filled on its own to get a real height. This leaves m_filled at 0, and
        // fillRowsTo() then finds the cell and only colours it.
        fillRow(0);
        // The rows not yet filled take the first row's height until they are.
        const QSize estimate = m_table->item(0)->sizeHint();
        for (int row = 1; row < m_table->count(); ++row) m_table->item(row)->setSizeHint(estimate);
        // For a viewport 400 high and rows of 48 this gives 8 + 1 = 9, so rows 0 to 9 get cells
        // now. The inner max() prevents a division by zero.
        fillRowsTo(std::max(1, m_table->viewport()->height() / std::max(estimate.height(), 1)) + 1);
    }
    std::optional<int> keep;
    for (std::size_t row = 0; key && row < m_results.size() && !keep; ++row)
        if (m_results[row].id() == *key) keep = int(row);
    // A hit that is still present stays selected. Otherwise the first row is selected only if the
    // table has focus; while the user types in the field, nothing is.
    if (keep)
        m_table->setCurrentRow(*keep, QItemSelectionModel::ClearAndSelect);
    else if (!m_results.empty() && m_table->hasFocus())
        m_table->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    updateRowColors();

    const std::string message =
        m_results.empty() && is_active_query(m_query) ? no_match_message(query, includesPictures) : std::string();
    m_message->setText(QString::fromStdString(message));
    m_message->setVisible(!message.empty());

    std::size_t says = 0;
    for (const LibrarySearchResult& result : m_results) says += result.isSays() ? 1 : 0;
    const std::string summary = m_results.empty() ? message : search_summary(says, m_results.size() - says);
    // The same summary for the same query is held back only when pictures were included; a run
    // over sentences alone announces it again.
    const bool repeat =
        includesPictures && m_announced && m_announced->first == query && m_announced->second == summary;
    if (!announce || !is_active_query(m_query) || !window() || !isVisible() || repeat) return;
    m_announced = std::pair(query, summary);
    if (this->announce) this->announce(QString::fromStdString(summary));
}

void LibrarySearchResults::fillRowsTo(int last) {
    // For an empty table this gives -1, so the loop does nothing and the timer stays off.
    last = std::min(last, m_table->count() - 1);
    const bool focused = m_table->hasFocus();
    // Rows are filled strictly in order, so everything below m_filled has been handled. Scrolling
    // to row 60 with m_filled at 14 fills rows 14 to 60 in one go.
    for (; m_filled <= last; ++m_filled) {
        if (!cell(m_filled)) fillRow(m_filled);
        if (LibrarySearchCell* shown = cell(m_filled))
            shown->updateColors(focused && m_table->item(m_filled)->isSelected());
    }
    if (m_filled < m_table->count()) m_fill->start();
}

int LibrarySearchResults::lastRowInView() const {
    const QModelIndex bottom = m_table->indexAt(QPoint(0, m_table->viewport()->height() - 1));
    // No row lies at the bottom edge when the rows end above it; then the last row is the answer,
    // or -1 for an empty table.
    return bottom.isValid() ? bottom.row() : m_table->count() - 1;
}

void LibrarySearchResults::fillRow(int row) {
    QListWidgetItem* item = m_table->item(row);
    if (!item || std::size_t(row) >= m_results.size()) return;
    auto* cell = new LibrarySearchCell(m_icons);
    const LibrarySearchResult& result = m_results[std::size_t(row)];
    if (const auto* says = std::get_if<LibrarySearchHit>(&result.hit)) {
        cell->configure(*says, m_query, m_showsSearch.has_value());
    } else {
        const auto& shows = std::get<LibraryPictureHit>(result.hit);
        cell->configure(shows, m_query);
        const std::string key = shows.id();
        // Stills are cached under the hit's id, so rows rebuilt at each new query show known
        // pictures without asking for them again.
        if (const auto cached = m_frames.find(key); cached != m_frames.end()) {
            cell->setStill(key, cached->second);
        } else if (frameImage) {
            // The still may come late, when the row shows another hit or is gone: the cell checks its hit.
            frameImage(shows, [self = QPointer(this), cell = QPointer(cell), key](std::optional<QImage> image) {
                if (!image) return;
                // The still is stored even if its cell is gone, so the next row for this hit can
                // use it.
                if (self) self->m_frames[key] = *image;
                if (cell) cell->setStill(key, *image);
            });
        }
    }
    const int width = std::max(m_table->viewport()->width(), 120);
    // The height depends on how the text wraps, so it is measured at the row's real width and has
    // to be measured again in resizeEvent().
    item->setSizeHint(QSize(width, cell->heightForWidth(width)));
    m_table->setItemWidget(item, cell);
}

LibrarySearchCell* LibrarySearchResults::cell(int row) const {
    QListWidgetItem* item = m_table->item(row);
    return item ? qobject_cast<LibrarySearchCell*>(m_table->itemWidget(item)) : nullptr;
}

void LibrarySearchResults::updateRowColors() {
    const bool focused = m_table->hasFocus();
    for (int row = 0; row < m_table->count(); ++row)
        if (LibrarySearchCell* shown = cell(row)) shown->updateColors(focused && m_table->item(row)->isSelected());
}

void LibrarySearchResults::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Leaves 16 points free on each side of the centred message: a width of 300 allows 268.
    m_message->setMaximumWidth(std::max(width() - 32, 1));
    const int rowWidth = std::max(m_table->viewport()->width(), 120);
    // Rows without a cell are passed over; fillRow() measures them at the width of that moment.
    for (int row = 0; row < m_table->count(); ++row)
        if (LibrarySearchCell* shown = cell(row))
            m_table->item(row)->setSizeHint(QSize(rowWidth, shown->heightForWidth(rowWidth)));
}

bool LibrarySearchResults::command(LibrarySearchField::Command command) {
    switch (command) {
    case LibrarySearchField::Command::moveDown:
        if (!focusResults()) refuse();
        return true;
    case LibrarySearchField::Command::insertNewline:
        if (is_active_query(m_query)) place(false);
        // Return counts as handled even when the query is inactive, so the line edit never sees
        // it.
        return true;
    case LibrarySearchField::Command::insertNewlineIgnoringFieldEditor:
        if (is_active_query(m_query)) place(true);
        return true;
    case LibrarySearchField::Command::cancelOperation:
        if (m_field && !m_field->text().isEmpty()) {
            m_field->clear();  // its change runs the empty query
            // Usually returns at once, because clear() has already sent the empty text through
            // textChanged.
            updateQuery(std::string());
        } else if (onLeave) {
            onLeave();
        }
        return true;
    }
    return false;
}

bool LibrarySearchResults::focusResults() {
    if (m_results.empty() || !window()) return false;
    // A row has to be selected before the scroll below, which needs a current item.
    if (m_table->selectedItems().isEmpty()) m_table->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    m_table->scrollToItem(m_table->currentItem());
    m_table->setFocus(Qt::OtherFocusReason);
    return m_table->hasFocus();
}

void LibrarySearchResults::place(bool wholeVideo) {
    if (m_running) {
        // Rows on screen may belong to an older query, so the request waits for settle(). A later
        // one replaces it: Return and then Alt+Return during one run places a single whole video.
        m_pendingPlace = wholeVideo;
        return;
    }
    const QList<QListWidgetItem*> selected = m_table->selectedItems();
    // With no row selected the first result is taken, which lets Return in the field add the top
    // hit without entering the table.
    const int row = selected.isEmpty() ? -1 : m_table->row(selected.front());
    const LibrarySearchResult* result = nullptr;
    if (row >= 0 && std::size_t(row) < m_results.size())
        result = &m_results[std::size_t(row)];
    else if (!m_results.empty())
        result = &m_results.front();
    // With no results at all the user hears a beep and onPlace is not called.
    if (!result) return refuse();
    if (onPlace) onPlace(*result, wholeVideo);
}

void LibrarySearchResults::refuse() {
    if (beep)
        beep();
    else
        QApplication::beep();
}

}  // namespace tessary::app
