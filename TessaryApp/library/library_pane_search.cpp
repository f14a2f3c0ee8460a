/*
 * Wires the results to the search field, the grid and the pane's placement, and swaps grid and
 * results according to the query. The callbacks set in the constructor carry the results' requests
 * out to the pane. A change of activity comes back through updateMode, which reads the query
 * afresh instead of using the flag it is passed.
 */
#include "TessaryApp/library/library_pane_search.hpp"

#include <QApplication>
#include <QMimeData>
#include <QPointer>

#include "TessaryApp/library/library_placement.hpp"
#include "TessaryApp/library/library_search_view.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "TessaryApp/library/models/library_search_text.hpp"

namespace tessary::app {

LibraryPaneSearch::LibraryPaneSearch(LibraryView& pane, QWidget& grid, LibrarySearchField& field,
                                     LibrarySearchResults& results, LibraryPlacement& placement)
    : m_pane(pane), m_grid(grid), m_field(field), m_results(results) {
    m_results.attach(m_field);
    m_results.hide();
    // The results' work (a search, a still) may end after the pane is gone: then nothing is done with it.
    QPointer<LibraryView> self(&pane);
    m_results.onActiveChange = [self, this](bool) {
        if (self) updateMode();
    };
    m_results.onLeave = [self, this] {
        if (self) m_grid.setFocus(Qt::OtherFocusReason);
    };
    m_results.onPlace = [self, &placement](const project::LibrarySearchResult& result, bool wholeVideo) {
        if (self) placement.placeResult(result, wholeVideo);
    };
    // Null means there is nothing to drag: the pane is gone, no project is open, or the source
    // cannot go on the reel.
    m_results.dragItem = [self, &placement](const project::LibrarySearchResult& result) -> std::unique_ptr<QMimeData> {
        return self ? placement.dragItem(result) : nullptr;
    };
    m_results.beep = [self] {
        if (self) self->beep();
    };
    m_results.frameImage = [self, &placement](const project::LibraryPictureHit& hit,
                                              std::function<void(std::optional<QImage>)> done) {
        // With the pane gone, done is dropped without being called.
        if (self) placement.frameImage(hit, std::move(done));
    };
}

// Judged by the query the results hold, not by the text in the field.
bool LibraryPaneSearch::isSearching() const { return is_active_query(m_results.query()); }

void LibraryPaneSearch::setProject(editor::SnapshotPtr snapshot) { m_results.setProject(std::move(snapshot)); }

void LibraryPaneSearch::updateMode() {
    const bool searching = isSearching();
    // Asked before the results hide: hiding them hands their focus to the next widget.
    const QWidget* focus = QApplication::focusWidget();
    const bool inResults = focus && m_results.isAncestorOf(focus);
    m_grid.setVisible(!searching);
    m_results.setVisible(searching);
    // Leaving a search shows the footer only for a selected source.
    if (onModeChanged) onModeChanged();
    // Focus moves only when it was inside the results, so a search that ends while the keyboard is
    // elsewhere does not pull it to the field.
    if (!searching && inResults) m_field.setFocus(Qt::OtherFocusReason);
}

void LibraryPaneSearch::focusField() {
    m_pane.interaction().note();
    m_field.takeFocus();
}

void LibraryPaneSearch::reset() {
    m_field.setText(QString());
    // The query is emptied directly too, so clearing it does not depend on the field reporting its
    // change.
    m_results.updateQuery(std::string());
    m_results.setProject(nullptr);
}

}  // namespace tessary::app
