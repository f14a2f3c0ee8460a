#pragma once

#include <map>
#include <optional>
#include <string>

#include <QString>

#include "QuorvelUI/inline_title_editor.hpp"
#include "TessaryApp/library/models/library_items.hpp"
#include "project-model/asset.hpp"

class QLineEdit;

namespace tessary::app {

class LibraryView;

// The names the library pane shows for its sources, and their renaming: the project's custom titles (a source
// without one shows its file's name), the title field laid over a tile's name, and the footer's name field of the
// source the footer shows. A typed name leaves through the pane's `onRename` only when it stands for another
// custom title; the file keeps its name either way.
class LibraryTitles {
public:
    // Makes the footer's name field, a child of `pane`.
    explicit LibraryTitles(LibraryView& pane);

    // The custom titles by asset id; the tiles and the name field show them in place of the file names.
    void setAssetTitles(std::map<std::string, std::string> titles);
    // The title shown for an asset: its custom title, else its file's display name.
    [[nodiscard]] QString title(const model::Asset& asset) const;
    [[nodiscard]] bool hasCustomTitle(const std::string& assetID) const { return m_titles.contains(assetID); }

    // Lays the title field over the name of the tile at the index; false when that tile is not on screen.
    bool beginRowRename(int index);
    [[nodiscard]] ui::InlineTitleEditor& rowTitleEditor() { return m_rowTitleEditor; }
    // A typed title for the asset: reported through the pane's `onRename` when it stands for another custom title;
    // an asset the pane does not list is left alone.
    void applyTitle(const std::string& assetID, const QString& text);

    [[nodiscard]] QLineEdit* nameField() const { return m_name; }
    // The footer now shows `item` (none: no source): the name field shows its title, unless it is being typed in.
    void showSource(const project::LibraryItem* item);
    // Ends both renames unheard and forgets the titles, before another project's sources arrive.
    void reset();

private:
    void commitName();

    LibraryView& m_pane;
    std::map<std::string, std::string> m_titles;
    std::optional<std::string> m_shownAssetID;  // the source the name field shows
    bool m_nameCancelled = false;               // the name field's edit ends without renaming
    ui::InlineTitleEditor m_rowTitleEditor;
    QLineEdit* m_name;
};

}  // namespace tessary::app
