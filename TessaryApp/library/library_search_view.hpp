#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QWidget>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/library/models/picture_search.hpp"
#include "TessaryProject/library/library_search_index.hpp"
#include "TessaryProject/library/library_search_result.hpp"
#include "platform/serial_executor.hpp"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QMimeData;
class QVBoxLayout;

namespace tessary::app {

class LibrarySearchCell;
class LibrarySearchIcons;
class PictureModelBinding;
class PictureSearchOfferView;

// The library pane's search field. Its magnifier opens the search menu when one is set; its texts say whether
// pictures are searched too. Down Arrow, Return, Alt+Return and Escape go to `onCommand` first.
class LibrarySearchField : public QLineEdit {
    Q_OBJECT
public:
    enum class Command { moveDown, insertNewline, insertNewlineIgnoringFieldEditor, cancelOperation };

    explicit LibrarySearchField(QWidget* parent = nullptr);

    // The menu under the magnifier; none removes it. The field takes ownership of a menu it is given.
    void setSearchMenuTemplate(QMenu* menu);
    [[nodiscard]] QMenu* searchMenuTemplate() const;
    [[nodiscard]] QAction* magnifier() const { return m_magnifier; }

    void setSearchesPictures(bool searchesPictures);
    [[nodiscard]] bool searchesPictures() const { return m_searchesPictures; }
    // Why what videos show cannot be searched, added to the field's tip and description (empty: nothing to say).
    void setPictureSearchNote(std::string note);

    // Takes the keyboard focus with the text selected.
    void takeFocus();

    // Answers a command key; true when it was handled (the field then ignores the key).
    std::function<bool(Command)> onCommand;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateTexts();

    QAction* m_magnifier;
    QPointer<QMenu> m_menu;
    bool m_searchesPictures = false;
    std::string m_pictureSearchNote;
};

// The table of results: Return places the selected result (Alt+Return the whole video), Escape and Up Arrow in
// the first row give the focus back; a row drags as what `dragData` writes.
class LibrarySearchTable : public QListWidget {
    Q_OBJECT
public:
    explicit LibrarySearchTable(QWidget* parent = nullptr);

    std::function<void(bool wholeVideo)> onPlace;
    std::function<void()> onLeave;
    // The drag of a row; none starts no drag.
    std::function<std::unique_ptr<QMimeData>(int row)> dragData;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    [[nodiscard]] QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
};

// The library pane's search results: the picture-search offer row when one is shown, the table of results and
// the message for a query without any. A query with search words searches the project's sentences and, while a
// picture search is set, its pictures, off the main thread; only the latest run's results show. The sentence
// index is kept until the searched content changes.
class LibrarySearchResults : public QWidget {
    Q_OBJECT
public:
    // The most hits each search asks for, and the most results shown.
    static constexpr std::int64_t kLimit = 100;

    explicit LibrarySearchResults(QWidget* parent = nullptr);
    ~LibrarySearchResults() override;

    // Keeps the field, follows its text and answers its command keys.
    void attach(LibrarySearchField& field);

    // The project searched (none: nothing is found). A change of its sources, transcripts, corrections or titles
    // searches again; a change of the timeline alone does not.
    void setProject(editor::SnapshotPtr snapshot);
    // The capture dates of the sources, which order the hits of equal score.
    void setCaptureDates(std::unordered_map<std::string, project::CaptureDate> dates);

    // Puts the offer row of this binding at the top of the results (none removes it); nothing when that
    // binding's row is already shown.
    void showOffer(PictureModelBinding* binding);
    [[nodiscard]] PictureSearchOfferView* offer() const;

    // The picture search the results run besides the sentences (none: words only). Each assignment updates the
    // field and the table's accessibility texts and runs the query again.
    void setShowsSearch(std::optional<PictureSearchOperation> operation);
    [[nodiscard]] bool showsSearch() const { return m_showsSearch.has_value(); }

    // The library's picture revision the results were last brought up to.
    std::int64_t picturesRevision = 0;

    [[nodiscard]] const std::string& query() const { return m_query; }
    // A new query text: searched when it differs; `onActiveChange` when it gains or loses its search words.
    void updateQuery(const std::string& text);
    // Runs the current query again.
    void refresh();
    // Adds the selected result (else the first) through `onPlace`, once a run under way has finished; beeps
    // without a result.
    void place(bool wholeVideo);
    // Selects the first row when none is, and gives the table the focus; false without results or a window.
    bool focusResults();

    [[nodiscard]] const std::vector<project::LibrarySearchResult>& results() const { return m_results; }
    // Whether a run is under way.
    [[nodiscard]] bool isSearching() const { return m_running; }
    // How many times the query ran (tests wait for it).
    [[nodiscard]] int runs() const { return m_runs; }
    [[nodiscard]] LibrarySearchTable* table() const { return m_table; }
    [[nodiscard]] QLabel* message() const { return m_message; }
    [[nodiscard]] LibrarySearchCell* cell(int row) const;
    // The rows' kind symbols, drawn off the main thread once.
    [[nodiscard]] LibrarySearchIcons& icons() const { return *m_icons; }
    // The last count told to assistive technologies: the query and its summary.
    [[nodiscard]] const std::optional<std::pair<std::string, std::string>>& announced() const { return m_announced; }

    std::function<void(const project::LibrarySearchResult&, bool wholeVideo)> onPlace;
    std::function<std::unique_ptr<QMimeData>(const project::LibrarySearchResult&)> dragItem;
    std::function<void(bool active)> onActiveChange;
    std::function<void()> onLeave;
    // The still of a picture hit; called on the main thread, it answers through `done` (there or later).
    std::function<void(const project::LibraryPictureHit&, std::function<void(std::optional<QImage>)> done)> frameImage;
    // A run's answer has reached the main thread, just before it shows (benchmarks time the rows from it).
    std::function<void()> onAnswer;
    // The system beep (a refusal); tests count it.
    std::function<void()> beep;
    // Tells assistive technologies a text; Qt has no announcement of its own.
    std::function<void(const QString&)> announce;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool command(LibrarySearchField::Command command);
    void startRun();
    void sentencesFound(std::uint64_t generation, std::shared_ptr<const project::LibrarySearchIndex> index,
                        std::vector<project::LibrarySearchHit> says);
    void runFinished(std::uint64_t generation, std::vector<project::LibrarySearchHit> says,
                     std::optional<std::vector<project::LibraryPictureHit>> shows);
    void showResults(std::vector<project::LibrarySearchResult> results, const std::string& query, bool includesPictures,
                     bool announce);
    void fillRow(int row);
    // Gives rows their cells, in order, up to `last` (their heights replacing the estimate).
    void fillRowsTo(int last);
    // The last row in view, or the last row when the view reaches past it.
    [[nodiscard]] int lastRowInView() const;
    void updateTableAccessibility();
    void updateRowColors();
    void refuse();
    void settle();

    QPointer<LibrarySearchField> m_field;
    QVBoxLayout* m_stack;
    QPointer<QWidget> m_offerHolder;  // the offer row with its insets
    QPointer<PictureSearchOfferView> m_offer;
    QPointer<PictureModelBinding> m_offerBinding;
    LibrarySearchTable* m_table;
    QLabel* m_message;
    LibrarySearchIcons* m_icons;  // a child of the results
    int m_filled = 0;             // the rows from the first that have their cells
    QTimer* m_fill;               // gives the rows out of view their cells a few at a time, between other events
    editor::SnapshotPtr m_project;
    std::unordered_map<std::string, project::CaptureDate> m_captureDates;
    std::optional<PictureSearchOperation> m_showsSearch;
    std::string m_query;
    std::vector<project::LibrarySearchResult> m_results;
    std::shared_ptr<const project::LibrarySearchIndex> m_index;
    std::uint64_t m_generation = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> m_latest = std::make_shared<std::atomic<std::uint64_t>>(0);
    bool m_running = false;
    std::optional<bool> m_pendingPlace;  // a place asked for while a run was under way
    std::unordered_map<std::string, QImage> m_frames;
    std::optional<std::pair<std::string, std::string>> m_announced;
    int m_runs = 0;
    // Last: stopped and joined first, so no run posts to a results view that is going away.
    platform::SerialExecutor m_searches;
};

}  // namespace tessary::app
