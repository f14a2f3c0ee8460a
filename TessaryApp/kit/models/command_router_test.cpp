/*
 * Tests routing precedence, the refusal of disabled commands, the round trip of action names and
 * the uniqueness of menu shortcuts. The routing tests use a fake responder with a fixed set of
 * actions and a fixed verdict, which records what it was told to perform. The menu test walks the
 * real menu tree instead.
 */
#include "TessaryApp/kit/models/command_router.hpp"

#include <set>

#include <gtest/gtest.h>

#include "TessaryApp/kit/models/main_menu.hpp"

namespace tessary::app {
namespace {

// Sets a title even when it refuses, so a test can tell a command that reached validation from one
// that found no responder.
class FakeResponder final : public CommandResponder {
public:
    FakeResponder(std::set<Action> actions, bool enabled) : m_actions(std::move(actions)), m_enabled(enabled) {}
    bool respondsTo(Action action) const override { return m_actions.contains(action); }
    bool validate(const Command&, CommandState& state) override {
        state.title = "validated";
        return m_enabled;
    }
    void perform(const Command& command) override { performed.push_back(command.action); }
    std::vector<Action> performed;

private:
    std::set<Action> m_actions;
    bool m_enabled;
};

TEST(CommandRouter, FocusedChainThenEditorThenApplication) {
    FakeResponder field({Action::paste, Action::copy}, true);
    FakeResponder editor({Action::paste, Action::undoEdit}, true);
    FakeResponder app({Action::paste, Action::closeWindow}, true);
    CommandRouter router;
    router.setResponder(CommandTarget::editor, &editor);
    router.setResponder(CommandTarget::application, &app);
    std::vector<CommandResponder*> focused{&field};
    // Captures the vector by reference, so clearing it later changes what the router sees without
    // setting the chain again.
    router.setFocusedChain([&] { return focused; });

    // All three responders accept paste, so this result shows the precedence and not merely who
    // implements the action.
    EXPECT_EQ(router.resolve(CommandTarget::firstResponder, Action::paste), &field);
    // Neither the field nor the editor implements closeWindow, so the search falls through to the
    // application.
    EXPECT_EQ(router.resolve(CommandTarget::firstResponder, Action::closeWindow), &app);
    focused.clear();
    EXPECT_EQ(router.resolve(CommandTarget::firstResponder, Action::paste), &editor);
    // An explicit target is not replaced by the chain.
    EXPECT_EQ(router.resolve(CommandTarget::editor, Action::closeWindow), nullptr);
    // The application responder does not implement this action, so nothing is resolved and the
    // state keeps its default of disabled.
    EXPECT_FALSE(router.validate(CommandTarget::application, {Action::checkForUpdates}).enabled);
}

TEST(CommandRouter, ShortcutOfADisabledCommandDoesNothing) {
    FakeResponder editor({Action::exportProject}, false);
    CommandRouter router;
    router.setResponder(CommandTarget::editor, &editor);
    const CommandState state = router.validate(CommandTarget::editor, {Action::exportProject});
    EXPECT_FALSE(state.enabled);
    // The title shows that the responder was consulted, so the disabled state is its own answer
    // and not the result of a failed lookup.
    EXPECT_EQ(state.title, "validated");
    EXPECT_FALSE(router.perform(CommandTarget::editor, {Action::exportProject}));
    EXPECT_TRUE(editor.performed.empty());
}

TEST(CommandAction, NamesReadBack) {
    // Walks the enumerator values from 0 to the last one, which works because they are contiguous.
    for (int i = 0; i <= static_cast<int>(Action::dismissStatus); ++i) {
        const auto action = static_cast<Action>(i);
        SCOPED_TRACE(action_name(action));
        EXPECT_EQ(action_named(action_name(action)), action);
    }
    EXPECT_EQ(action_name(Action::paste), "paste");
    EXPECT_EQ(action_named("paste:"), std::nullopt);
    EXPECT_EQ(action_named("Paste"), std::nullopt);
}

// Every shortcut of the menu bar is unique, or one would silently shadow another.
TEST(MainMenu, ShortcutsAreUnique) {
    std::set<std::string> seen;
    // Held in a std::function captured by reference so that the lambda can call itself for
    // submenus.
    std::function<void(const std::vector<MenuItemSpec>&)> walk = [&](const std::vector<MenuItemSpec>& items) {
        for (const MenuItemSpec& item : items) {
            walk(item.items);
            if (item.key.empty()) continue;
            const std::string label = ui::shortcut_label(item.key, item.modifiers);
            // Insertion reports false for a label already in the set, so the failure names the
            // second item that uses the shortcut.
            EXPECT_TRUE(seen.insert(label).second) << label << " on " << item.title;
        }
    };
    const auto menu = main_menu();
    walk(menu);
    // An ASSERT stops the test here on a wrong count, before the next line indexes into the menu.
    ASSERT_EQ(menu.size(), 7u);
    EXPECT_EQ(menu[1].items[2].role, MenuItemSpec::Role::openRecent);
}

}  // namespace
}  // namespace tessary::app
