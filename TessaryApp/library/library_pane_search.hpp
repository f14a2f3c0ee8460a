#pragma once

#include <functional>

#include "TessaryApp/editor/editor_store.hpp"

class QWidget;

namespace tessary::app {

class LibraryPlacement;
class LibrarySearchField;
class LibrarySearchResults;
class LibraryView;

// The library pane's search: the field above the grid, and the results in the grid's place (and the footer's)
// while the field holds search words. The results place, drag, beep and read their stills through the pane's
// placement, so a result goes on the reel by the same rules as a tile; leaving them gives the keyboard back to
// the grid.
class LibraryPaneSearch {
public:
    LibraryPaneSearch(LibraryView& pane, QWidget& grid, LibrarySearchField& field, LibrarySearchResults& results,
                      LibraryPlacement& placement);
    LibraryPaneSearch(const LibraryPaneSearch&) = delete;
    LibraryPaneSearch& operator=(const LibraryPaneSearch&) = delete;

    [[nodiscard]] LibrarySearchField* field() const { return &m_field; }
    [[nodiscard]] LibrarySearchResults* results() const { return &m_results; }
    // The project the search looks through, on every snapshot (none: no project).
    void setProject(editor::SnapshotPtr snapshot);
    [[nodiscard]] bool isSearching() const;
    // Shows the grid, or the results in its place while the query has search words; `onModeChanged` runs between
    // (the footer follows), and the keyboard in the results that hid goes back to the field.
    void updateMode();
    std::function<void()> onModeChanged;
    // Puts the search field's text in focus, all of it selected. An interaction.
    void focusField();
    // Forgets the text, the query and the project, as for another project.
    void reset();

private:
    LibraryView& m_pane;
    QWidget& m_grid;
    LibrarySearchField& m_field;
    LibrarySearchResults& m_results;
};

}  // namespace tessary::app
