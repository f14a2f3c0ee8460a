#pragma once

#include <optional>

#include <QComboBox>
#include <QPointer>

#include "TessaryApp/kit/models/command_router.hpp"
#include "TessaryApp/kit/models/output_format_text.hpp"

class QAction;
class QMenu;

namespace tessary::app {

// The toolbar's output format pop-up: the four output presets, sent to the editor controller as
// `Action::chooseOutputFormat` with the preset's raw value. It shows the project's preset as the editor's validation
// reports it (the choice whose state is on) and is disabled when the editor disables every choice.
class OutputFormatToolbarItem : public QComboBox {
    Q_OBJECT
public:
    // `editor` may be null: the item is then made but stays disabled.
    OutputFormatToolbarItem(CommandResponder* editor, QWidget* parent = nullptr);

    // Re-asks the editor which choice is on and whether choosing is possible now.
    void validate();

    // The preset a command names through its represented object (an exact raw value), or none.
    [[nodiscard]] static std::optional<model::OutputPreset> preset(const Command& command);
    // The command a choice of `preset` sends.
    [[nodiscard]] static Command command(model::OutputPreset preset);

    // The "Format" submenu of the main menu: the four choices, each routed as the command of its preset.
    [[nodiscard]] static QMenu* formatMenu(const CommandRouter& router, QWidget* parent);

private:
    void choose(int index);

    CommandResponder* m_editor;
    bool m_validating = false;
};

}  // namespace tessary::app
