/*
 * Offers the output presets as a combo box and as a menu, both of which send the same command
 * carrying the preset's raw value. Neither keeps its own idea of the current preset: the combo
 * asks its editor and the menu asks the router, preset by preset, which one is checked and whether
 * choosing is allowed. Both rely on item order matching kOutputPresetAllCases, since an index is
 * the link between an item and its preset.
 */
#include "TessaryApp/kit/output_format_item.hpp"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include "TessaryApp/kit/qt_text.hpp"

namespace tessary::app {

OutputFormatToolbarItem::OutputFormatToolbarItem(CommandResponder* editor, QWidget* parent)
    : QComboBox(parent), m_editor(editor) {
    for (model::OutputPreset preset : model::kOutputPresetAllCases) {
        addItem(qt(title(preset)), qt(model::rawValue(preset)));
        setItemData(count() - 1, QString::fromStdString(choice_tool_tip(preset)), Qt::ToolTipRole);
    }
    // Wide enough for the widest title, so the toolbar does not shift as the choice changes.
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The size hint depends on the items, so it is read after they have been added.
    setMinimumWidth(sizeHint().width());
    setCurrentIndex(0);
    setToolTip("Output format");
    setAccessibleName("Format");
    setAccessibleDescription("Choose the size of the exported video.");
    // Qt emits `activated` for a user's choice and not for setCurrentIndex, so updating the shown
    // item does not send a command.
    connect(this, &QComboBox::activated, this, &OutputFormatToolbarItem::choose);
    setEnabled(m_editor != nullptr);
}

std::optional<model::OutputPreset> OutputFormatToolbarItem::preset(const Command& command) {
    if (!command.representedObject) return std::nullopt;
    return model::output_preset_from_raw_value(*command.representedObject);
}

Command OutputFormatToolbarItem::command(model::OutputPreset preset) {
    Command command{Action::chooseOutputFormat, std::string(model::rawValue(preset)), 0, std::string(title(preset))};
    return command;
}

void OutputFormatToolbarItem::choose(int index) {
    if (!m_editor || m_validating || index < 0 || index >= static_cast<int>(model::kOutputPresetAllCases.size()))
        return;
    const Command chosen = command(model::kOutputPresetAllCases[static_cast<std::size_t>(index)]);
    CommandState state;
    // The editor is asked again at the moment of choice, because its answer may have changed since
    // the last validate().
    if (m_editor->validate(chosen, state)) m_editor->perform(chosen);
    validate();  // shows the project's preset again when the choice made no change
}

void OutputFormatToolbarItem::validate() {
    if (!m_editor) {
        setEnabled(false);
        return;
    }
    bool enabled = false;
    std::optional<int> current;
    for (std::size_t i = 0; i < model::kOutputPresetAllCases.size(); ++i) {
        CommandState state;
        // The call stands left of `||` so that it runs for every preset; the other way round, the
        // first enabled preset would stop the calls and later checked states would be missed.
        enabled = m_editor->validate(command(model::kOutputPresetAllCases[i]), state) || enabled;
        if (state.checked.value_or(false)) current = static_cast<int>(i);  // the last one on wins
    }
    // When no preset is reported as checked, the previous selection and tool tip stay.
    if (current) {
        // While the flag is set choose() returns at once, so showing the editor's preset cannot be
        // taken for a new choice.
        m_validating = true;
        if (currentIndex() != *current) setCurrentIndex(*current);
        m_validating = false;
        const model::OutputPreset shown = model::kOutputPresetAllCases[static_cast<std::size_t>(*current)];
        const QString tip = "Output format: " + qt(title(shown)) + ", " + QString::fromStdString(size_text(shown));
        if (toolTip() != tip) setToolTip(tip);
    }
    setEnabled(enabled);
}

QMenu* OutputFormatToolbarItem::formatMenu(const CommandRouter& router, QWidget* parent) {
    auto* menu = new QMenu("Format", parent);
    for (model::OutputPreset preset : model::kOutputPresetAllCases) {
        QAction* action = menu->addAction(qt(title(preset)));
        action->setCheckable(true);
        action->setToolTip(QString::fromStdString(choice_tool_tip(preset)));
        // The router is captured by reference and must outlive the menu; the preset is copied,
        // since the loop variable ends with each pass.
        QObject::connect(action, &QAction::triggered, menu,
                         [&router, preset] { router.perform(CommandTarget::editor, command(preset)); });
    }
    // States are refreshed each time the menu is about to open. That also corrects the check mark
    // a checkable action toggles by itself when clicked, even if the command changed nothing.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, &router] {
        const auto actions = menu->actions();
        for (std::size_t i = 0; i < model::kOutputPresetAllCases.size() && i < static_cast<std::size_t>(actions.size());
             ++i) {
            const CommandState state = router.validate(CommandTarget::editor, command(model::kOutputPresetAllCases[i]));
            actions[static_cast<qsizetype>(i)]->setEnabled(state.enabled);
            actions[static_cast<qsizetype>(i)]->setChecked(state.checked.value_or(false));
        }
    });
    return menu;
}

}  // namespace tessary::app
