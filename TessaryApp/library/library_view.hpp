#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QUuid>
#include <QWidget>

#include "QuorvelUI/hover_toggle.hpp"
#include "QuorvelUI/inline_title_editor.hpp"
#include "TessaryApp/kit/file_drop_view.hpp"
#include "TessaryApp/library/library_add_button.hpp"
#include "TessaryApp/library/library_facts_line.hpp"
#include "TessaryApp/library/library_interaction.hpp"
#include "TessaryApp/library/library_pane_search.hpp"
#include "TessaryApp/library/library_placement.hpp"
#include "TessaryApp/library/library_source_actions.hpp"
#include "TessaryApp/library/library_sphere_fields.hpp"
#include "TessaryApp/library/library_titles.hpp"

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/library/models/library_items.hpp"
#include "TessaryProject/library/library_search_result.hpp"
#include "project-model/asset.hpp"
#include "project-model/transform.hpp"

class QLabel;
class QMenu;
class QMimeData;
class QToolButton;

namespace tessary::app {

class LibraryDropOutline;
class LibraryGrid;
class LibraryPosters;
class LibrarySearchField;
class LibraryTileView;
class LibrarySearchResults;

// The library pane: the project's library sources in a list whose tiles drag onto the transcript, the timeline
// and the preview; an add button with its 360° variant; under the list the selected source's name (renamed in
// place), the view of a 360° video typed into three fields, the source's actions and a line for their outcome.
// It never changes the project: everything leaves through callbacks.
class LibraryView : public FileDropView {
    Q_OBJECT
public:
    using Item = project::LibraryItem;
    // An action on one item while it runs: the item shows as busy until it ends.
    using SourceAction = LibrarySourceAction;
    // Why the selected source's typed view cannot be used, and a source's 360° view.
    using SelectionError = LibrarySelectionError;
    using ViewResult = LibraryViewResult;

    // The import whose result may still be revealed: any interaction with the pane since it began ends it.
    using ImportRevealContext = LibraryInteraction::ImportReveal;

    explicit LibraryView(QWidget* parent = nullptr);
    ~LibraryView() override;

    // Clears everything of the shown project (rows, titles, selection, drafts, a rename, the search text, the
    // tokens) before another project's rows arrive.
    void reset();
    // Below this width the 360 fields and the camera original's buttons stack vertically.
    static constexpr int kCompactWidth = 360;
    [[nodiscard]] bool isCompact() const { return width() < kCompactWidth; }

    [[nodiscard]] const std::vector<Item>& items() const { return m_items; }
    // Shows the items, keeping the selection and the typed views of the items still there.
    void setItems(std::vector<Item> items);
    // The sources' transcription lines by asset id (a source without one has nothing to say of its captions);
    // the tiles and the footer follow.
    void setTranscriptions(std::map<std::string, LibraryTranscription> lines);
    // The transcription line of the source; none when it has nothing to say.
    [[nodiscard]] const LibraryTranscription* transcription(const std::string& assetID) const;
    // The names shown for the sources and their renaming (the titles, the row's title field, the name field).
    [[nodiscard]] LibraryTitles& titles() { return m_titles; }
    [[nodiscard]] std::optional<std::string> selectedAssetID() const;
    // The item of the asset, when the pane lists it.
    [[nodiscard]] const Item* find(const std::string& assetID) const;
    // Selects and scrolls to the item of the asset; false when the pane does not show it. Not an interaction.
    bool select(const std::string& assetID);

    // The token everything the user does in the pane renews, and the pending import reveal.
    [[nodiscard]] LibraryInteraction& interaction() { return m_interaction; }
    [[nodiscard]] const LibraryInteraction& interaction() const { return m_interaction; }
    // Selects and scrolls to the first of the ids, in their order, that the pane lists, when the context is still
    // the pending one; the context ends either way. False when it was stale or no id is listed.
    bool revealImported(const std::vector<std::string>& assetIDs, const ImportRevealContext& context);

    // Whether media may be added now (no panel up, no project opening or closing); the add buttons follow.
    bool canImportMedia = false;
    void updateAddButtons();

    // Begins an action on the asset when it is the selected item; none otherwise.
    [[nodiscard]] std::optional<SourceAction> beginSourceAction(const std::string& assetID);
    // Ends the action when it is still the current one, showing the message under the list (none clears it).
    void finishSourceAction(const SourceAction& action, const std::optional<std::string>& message);

    // What goes on the reel and how: placeable sources, their 360° views, Use, a result's Place, the drags.
    [[nodiscard]] LibraryPlacement& placement() const { return *m_placement; }
    // The system beep (a refusal): `onBeep` when set.
    void beep();

    // The menu of a tile (none: of the empty pane); the caller owns it.
    [[nodiscard]] std::unique_ptr<QMenu> contextMenu(const std::optional<std::string>& assetID);

    [[nodiscard]] LibraryGrid* grid() const { return m_grid; }
    // The tile on screen for the index of `items()`; none when it is scrolled away.
    [[nodiscard]] LibraryTileView* tileView(int index) const;
    bool beginRowRename(int index) { return m_titles.beginRowRename(index); }
    [[nodiscard]] ui::InlineTitleEditor& rowTitleEditor() { return m_titles.rowTitleEditor(); }

    // Fills a tile from an item (library_tile_content says what it shows).
    void configure(LibraryTileView& tile, const Item& item) const;
    [[nodiscard]] QToolButton* addButton() const { return m_add; }
    [[nodiscard]] QWidget* footer() const { return m_footer; }
    // The footer's facts line with its "File details" icon, and the notice and action buttons of the selected
    // source with its running action.
    [[nodiscard]] LibraryFactsLine& factsLine() const { return *m_factsLine; }
    [[nodiscard]] LibrarySourceActions& sourceActions() const { return *m_actions; }
    // The user's locale and time zone for the details' capture date (empty: the system's); tests set them.
    std::string detailsLocale;
    std::string detailsTimeZone;
    // Shows, hides, enables and titles the source action buttons and fills the notice for the selection.
    void updateSourceActions();
    [[nodiscard]] QLabel* emptyLabel() const { return m_emptyLabel; }

    // The search: its field and results, the project it looks through, and whether results show.
    [[nodiscard]] LibraryPaneSearch& search() const { return *m_search; }

    // The 360° view's toggle and fields of the selected source.
    [[nodiscard]] LibrarySphereFields& sphereFields() const { return *m_sphere; }

    std::function<void()> onAdd;
    std::function<void()> onAdd360;
    // The system beep (a refusal); the editor counts it.
    std::function<void()> onBeep;
    std::function<void(const std::string& assetID)> onRetry;
    // Makes the captions of a source whose transcription failed again.
    std::function<void(const std::string& assetID)> onRetryTranscription;
    std::function<void(const std::string& assetID)> onLocate;
    std::function<void(const std::string& assetID)> onPrepare;
    std::function<void(const std::string& assetID)> onLinkPrepared;
    std::function<void(const std::string& assetID)> onLinkPrepared360;
    std::function<void(const std::string& assetID, const std::string& title)> onRename;
    // Use: the part of the source given, with the 360° view of an equirectangular source, to the end of the reel.
    std::function<void(const std::string& assetID, const model::TimeRange& range,
                       const std::optional<model::SphericalView>& view)>
        onUse;
    // The id of the project the pane shows (tiles drag only with one).
    std::function<std::optional<std::string>()> currentProjectID;
    // The file of a source, for its poster; none when it cannot be found.
    std::function<std::optional<std::filesystem::path>(const Item& item)> sourcePath;
    // The tiles' posters, read off the main thread.
    [[nodiscard]] LibraryPosters& posters() const { return *m_posters; }
    // The editor's own entries of a tile's menu (none for the empty pane's); none when it has nothing to add.
    std::function<std::unique_ptr<QMenu>(const std::optional<std::string>& assetID)> makeContextMenu;

protected:
    // Media over the pane shows its outline (library sources are not taken here).
    void dropTargetDidChange() override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Grid;

    void reloadItems(const std::optional<std::string>& selecting, const std::vector<Item>& previous);
    // The facts line of an item, with its file's size once read (a read starts when it is not known yet).
    void updateFacts(const Item& item);
    // The details tip of the info icon for an item.
    void updateDetails(const Item& item);
    // The footer follows the selection: the name, the 360° view fields (the typed view goes into a draft when
    // another source is shown), and the check of the typed view.
    void refreshFooter();
    void updateCompactLayout();

    std::vector<Item> m_items;
    std::map<std::string, LibraryTranscription> m_transcriptions;
    std::optional<std::string> m_detailsAssetID;  // the source the footer shows
    LibraryInteraction m_interaction;
    LibraryGrid* m_grid;
    LibraryAddButton* m_add;
    LibraryTitles m_titles;           // with the name field, made here so the tab order stays
    LibrarySphereFields* m_sphere;    // the 360° view's toggle and fields, with the drafts of other sources
    LibrarySourceActions* m_actions;  // the notice and the selected source's buttons
    LibraryFactsLine* m_factsLine;    // the facts line and the details icon
    QWidget* m_footerLine;
    QWidget* m_footer;  // the selected source's name, 360° view and message
    QLabel* m_emptyLabel;
    LibrarySearchField* m_searchField;
    LibrarySearchResults* m_searchResults;  // in the grid's place while the field holds a query
    LibraryDropOutline* m_dropOutline;      // over everything while media is dragged over the pane
    LibraryPosters* m_posters;              // a child of the pane
    std::unique_ptr<LibraryPlacement> m_placement;
    std::unique_ptr<LibraryPaneSearch> m_search;
};

}  // namespace tessary::app
