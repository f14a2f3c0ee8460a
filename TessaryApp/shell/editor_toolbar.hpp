#pragma once

#include <map>
#include <string>
#include <vector>

#include <QToolBar>

#include "QuorvelUI/core/shortcut_text.hpp"
#include "TessaryApp/kit/models/command_router.hpp"

namespace tessary::ui {
class HoverButton;
}

namespace tessary::app {

class TitleHeader;
class OutputFormatToolbarItem;

// The editor window's toolbar: the title header, then undo, redo, new, open, the output format, export and
// the chat toggle. Icon-only items show their label when their icon cannot be made; it cannot be customised.
// Every item sends its action to the editor controller through the command router and is enabled as the
// editor's validation says (`validate`).
class EditorToolbar : public QToolBar {
    Q_OBJECT
public:
    // `editor` may be null: the items are made, and the format item stays disabled.
    EditorToolbar(TitleHeader* header, const CommandRouter& router, CommandResponder* editor,
                  QWidget* parent = nullptr);

    // The item identifiers in order: "title", flexible space, "undo", "redo", "new", "open", "format", "export",
    // "chat".
    [[nodiscard]] static const std::vector<std::string>& itemIdentifiers();
    // The widget of an item, or null for an unknown identifier.
    [[nodiscard]] QWidget* item(const std::string& identifier) const;

    // Re-asks the editor which items are enabled and how the undo, redo and chat items are titled (and the
    // format item's current choice).
    void validate();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const CommandRouter& m_router;
    std::map<std::string, QWidget*> m_items;
    void retitle(const std::string& identifier, Action action, const std::string& title);

    std::map<std::string, Action> m_actions;                                           // identifier → action
    std::map<std::string, std::pair<std::string, ui::ShortcutModifiers>> m_shortcuts;  // identifier → key
    OutputFormatToolbarItem* m_format = nullptr;
};

}  // namespace tessary::app
