#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QUuid>
#include <QWidget>

#include "TessaryApp/core/incoming_media.hpp"
#include "project-model/asset.hpp"

class QLabel;
class QListWidget;
class QToolButton;

namespace tessary::app {

class LibrarySearchField;
class LibrarySearchResults;

// The library pane until the full library view exists: the project's library sources in a list, an add button
// with its 360° variant, the camera-original actions in each item's context menu, and a line under the list
// for the outcome of an item's action. It never changes the project: everything leaves through callbacks.
class LibraryView : public QWidget {
    Q_OBJECT
public:
    // One source of the library and its state ("ready", "missing", ...).
    struct Item {
        model::Asset asset;
        std::string state;
        friend bool operator==(const Item&, const Item&) = default;
    };
    // An action on one item while it runs: the item shows as busy until it ends.
    struct SourceAction {
        std::string assetID;
        QUuid token;
    };

    explicit LibraryView(QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<Item>& items() const { return m_items; }
    // Shows the items, keeping the selection where the item is still there.
    void setItems(std::vector<Item> items);
    [[nodiscard]] std::optional<std::string> selectedAssetID() const;
    // Selects and scrolls to the item of the asset; false when the pane does not show it.
    bool select(const std::string& assetID);

    // Whether media may be added now (no panel up, no project opening or closing); the add buttons follow.
    bool canImportMedia = false;
    void updateAddButtons();

    // Begins an action on the asset when it is the selected item; none otherwise.
    [[nodiscard]] std::optional<SourceAction> beginSourceAction(const std::string& assetID);
    // Ends the action when it is still the current one, showing the message under the list (none clears it).
    void finishSourceAction(const SourceAction& action, const std::optional<std::string>& message);
    [[nodiscard]] const std::optional<SourceAction>& sourceAction() const { return m_action; }
    [[nodiscard]] QString message() const;

    [[nodiscard]] QListWidget* grid() const { return m_grid; }
    [[nodiscard]] QToolButton* addButton() const { return m_add; }
    [[nodiscard]] LibrarySearchField* searchField() const { return m_searchField; }
    [[nodiscard]] LibrarySearchResults* searchResults() const { return m_searchResults; }

    std::function<void()> onAdd;
    std::function<void()> onAdd360;
    std::function<void(const std::string& assetID)> onPrepare;
    std::function<void(const std::string& assetID)> onLinkPrepared;
    std::function<void(const std::string& assetID)> onLinkPrepared360;
    std::function<void(const IncomingMedia& incoming)> onDrop;
    // Use: the whole source added to the end of the reel.
    std::function<void(const std::string& assetID, const model::TimeRange& range)> onUse;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void showContextMenu(const QPoint& position);

    std::vector<Item> m_items;
    std::optional<SourceAction> m_action;
    QListWidget* m_grid;
    QToolButton* m_add;
    QLabel* m_message;
    LibrarySearchField* m_searchField;
    LibrarySearchResults* m_searchResults;  // in the grid's place while the field holds a query
};

}  // namespace tessary::app
