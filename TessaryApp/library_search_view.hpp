#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include "TessaryApp/view-models/picture_search.hpp"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QVBoxLayout;

namespace tessary::app {

class PictureModelBinding;
class PictureSearchOfferView;

// The library pane's search field. Its magnifier opens the search menu when one is set; its placeholder says
// whether pictures are searched too.
class LibrarySearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit LibrarySearchField(QWidget* parent = nullptr);

    // The menu under the magnifier; none removes it. The field takes ownership of a menu it is given.
    void setSearchMenuTemplate(QMenu* menu);
    [[nodiscard]] QMenu* searchMenuTemplate() const;
    [[nodiscard]] QAction* magnifier() const { return m_magnifier; }

    void setSearchesPictures(bool searchesPictures);
    [[nodiscard]] bool searchesPictures() const { return m_searchesPictures; }

    // Takes the keyboard focus with the text selected.
    void takeFocus();

private:
    void update();

    QAction* m_magnifier;
    QPointer<QMenu> m_menu;
    bool m_searchesPictures = false;
};

// The library pane's search results: a stack holding, at its top, the picture-search offer row when one is
// shown, then the table of results. They take the place of `browsing` (the pane's grid) while the field holds a
// query. A query with search words runs the picture search while one is set.
class LibrarySearchResults : public QWidget {
    Q_OBJECT
public:
    LibrarySearchResults(LibrarySearchField& field, QWidget* browsing, QWidget* parent = nullptr);

    // Puts the offer row of this binding at the top of the results (none removes it); nothing when that
    // binding's row is already shown.
    void showOffer(PictureModelBinding* binding);
    [[nodiscard]] PictureSearchOfferView* offer() const;

    // The picture search the results run besides their own (none: words only). Each assignment updates the
    // field and the table's accessibility texts and runs the query again.
    void setShowsSearch(std::optional<PictureSearchOperation> operation);
    [[nodiscard]] bool showsSearch() const { return m_showsSearch.has_value(); }

    // The library's picture revision the results were last brought up to.
    std::int64_t picturesRevision = 0;

    [[nodiscard]] std::string query() const;
    // Runs the current query again.
    void refresh();
    // How many times the query ran (tests wait for it).
    [[nodiscard]] int runs() const { return m_runs; }

    [[nodiscard]] QListWidget* table() const { return m_table; }
    [[nodiscard]] QLabel* summary() const { return m_summary; }

private:
    LibrarySearchField& m_field;
    QPointer<QWidget> m_browsing;
    QVBoxLayout* m_stack;
    QPointer<QWidget> m_offerHolder;  // the offer row with its insets
    QPointer<PictureSearchOfferView> m_offer;
    QPointer<PictureModelBinding> m_offerBinding;
    QListWidget* m_table;
    QLabel* m_summary;
    std::optional<PictureSearchOperation> m_showsSearch;
    int m_runs = 0;
};

}  // namespace tessary::app
