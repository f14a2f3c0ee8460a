/*
 * Builds a fixed row of editor controls and keeps their state in step with the command router. The
 * constructor makes the widgets, files each under a string identifier and ends with a first
 * `validate()`. A button click performs its action through the router and then validates again, so
 * an effect such as a new undo title shows at once. `validate()` walks the identifier-to-action
 * map and hands changed titles to `retitle()`, which rebuilds the tip from the stored shortcut.
 * The maps share their keys, so an identifier that has an action must also have a widget.
 */
#include "TessaryApp/shell/editor_toolbar.hpp"

#include <QLayout>
#include <QPainter>

#include "QuorvelUI/core/shortcut_text.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/kit/output_format_item.hpp"
#include "TessaryApp/kit/title_header.hpp"

namespace tessary::app {

namespace {

// A row is read only while the constructor runs. The maps copy what must last, so the raw pointers
// need no owner beyond the string literals.
struct ItemSpec {
    const char* identifier;
    const char* label;
    ui::NativeIcon icon;
    const char* help;
    const char* key;
    ui::ShortcutModifiers modifiers;
    Action action;
};

constexpr ui::ShortcutModifiers kCtrl{.ctrl = true};
constexpr ui::ShortcutModifiers kCtrlShift{.ctrl = true, .shift = true};

}  // namespace

const std::vector<std::string>& EditorToolbar::itemIdentifiers() {
    // This order repeats the order of the `addWidget` calls in the constructor; a new item has to
    // be entered in both places.
    static const std::vector<std::string> identifiers{"title", "flexibleSpace", "undo",   "redo", "new",
                                                      "open",  "format",        "export", "chat"};
    return identifiers;
}

EditorToolbar::EditorToolbar(TitleHeader* header, const CommandRouter& router, CommandResponder* editor,
                             QWidget* parent)
    : QToolBar(parent), m_router(router) {
    setObjectName("TessaryEditor");
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);  // no customisation
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(16, 16));
    setContentsMargins(8, 4, 8, 4);
    layout()->setSpacing(6);

    addWidget(header);
    m_items["title"] = header;
    // An empty expanding widget takes up the spare width, so the items added after it sit at the
    // far end.
    auto* space = new QWidget(this);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(space);
    m_items["flexibleSpace"] = space;

    auto add_button = [&](const ItemSpec& spec) {
        const QString tip = QString::fromStdString(ui::tooltip_text(spec.help, spec.key, spec.modifiers));
        auto factory = ui::NativeStyle::button("", spec.icon, ui::NativeButtonPresentation::iconOnly,
                                               QString(spec.label), tip, nullptr);
        auto* button = new ui::HoverButton(*factory, this);
        if (!button->image()) button->setText(spec.label);  // no icon could be made: show the label instead
        // Copied out because the click handler runs long after the table row behind `spec` is
        // gone.
        const Action action = spec.action;
        button->set_action([this, action] {
            m_router.perform(CommandTarget::editor, Command{action});
            validate();
        });
        addWidget(button);
        m_items[spec.identifier] = button;
        // This entry makes `validate()` cover the button; the shortcut entry lets `retitle()`
        // rebuild the tip with the same key.
        m_actions[spec.identifier] = spec.action;
        m_shortcuts[spec.identifier] = {spec.key, spec.modifiers};
    };
    const ItemSpec buttons[] = {
        {"undo", "Undo", ui::NativeIcon::restore, "Undo", "z", kCtrl, Action::undoEdit},
        {"redo", "Redo", ui::NativeIcon::redo, "Redo", "z", kCtrlShift, Action::redoEdit},
        {"new", "New project", ui::NativeIcon::newDocument, "New project", "n", kCtrl, Action::newProject},
        {"open", "Open project", ui::NativeIcon::openFolder, "Open project", "o", kCtrl, Action::openProject},
    };
    for (const ItemSpec& spec : buttons) add_button(spec);

    m_format = new OutputFormatToolbarItem(editor, this);
    addWidget(m_format);
    m_items["format"] = m_format;

    // Made apart from `add_button`, which always asks for an icon-only button. It gets no
    // `m_shortcuts` entry, which holds as long as `validate()` never retitles the export action.
    auto export_factory = ui::NativeStyle::button(
        "Export", ui::NativeIcon::exportFile, ui::NativeButtonPresentation::labelOnly, QString("Export"),
        QString::fromStdString(ui::tooltip_text("Export video", "e", kCtrl)), nullptr);
    auto* export_button = new ui::HoverButton(*export_factory, this);
    export_button->set_bordered(true);
    export_button->set_action([this] {
        m_router.perform(CommandTarget::editor, Command{Action::exportProject});
        validate();
    });
    addWidget(export_button);
    m_items["export"] = export_button;
    m_actions["export"] = Action::exportProject;

    add_button({"chat", "Show Chat", ui::NativeIcon::sidebarTrailing, "Show Chat", "k", kCtrl, Action::toggleChat});
    // Has to come last: it dereferences `m_format` and looks up the widget of each registered
    // action.
    validate();
}

QWidget* EditorToolbar::item(const std::string& identifier) const {
    const auto found = m_items.find(identifier);
    return found == m_items.end() ? nullptr : found->second;
}

void EditorToolbar::validate() {
    for (const auto& [identifier, action] : m_actions) {
        const CommandState state = m_router.validate(CommandTarget::editor, Command{action});
        m_items[identifier]->setEnabled(state.enabled);
        // Only these three follow the router's title. A title returned for another action is
        // ignored and its first tip stays.
        if (state.title && (action == Action::undoEdit || action == Action::redoEdit || action == Action::toggleChat))
            retitle(identifier, action, *state.title);
    }
    m_format->validate();
}

void EditorToolbar::retitle(const std::string& identifier, Action action, const std::string& title) {
    // The tip follows the menu item's title ("Undo Cut", "Hide Chat"); the chat item also takes the title as its
    // label and spoken name.
    auto* button = static_cast<ui::HoverButton*>(m_items[identifier]);
    const auto& [key, modifiers] = m_shortcuts[identifier];
    const QString tip = QString::fromStdString(ui::tooltip_text(title, key, modifiers));
    // Comparing first leaves the button untouched when a validation changes nothing, which is
    // common since each click validates all items.
    if (button->tip() != tip) button->set_tip(tip);
    if (action != Action::toggleChat) return;
    const QString name = QString::fromStdString(title);
    if (!button->image() && button->text() != name) button->setText(name);
    if (button->accessibleName() != name) button->setAccessibleName(name);
}

void EditorToolbar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ui::EditorColors::chromeBackground().resolve(this));
    // Painted after the background so it stays visible: a one-pixel line on the last row, at y =
    // 39 for a height of 40.
    painter.fillRect(QRect(0, height() - 1, width(), 1), ui::EditorColors::separator().resolve(this));
}

}  // namespace tessary::app
