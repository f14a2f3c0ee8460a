/*
 * Builds the whole menu bar as a tree of plain MenuItemSpec values. Three small builders make
 * commands, separators and submenus, one function per larger menu lists its entries in display
 * order, and main_menu joins them under their top-level titles. An entry does nothing itself: it
 * names an action and the target that should receive it. Each call builds a new tree, so filling
 * the empty submenus of one result does not affect another.
 */
#include "TessaryApp/kit/models/main_menu.hpp"

#include <utility>

namespace tessary::app {

namespace {

using MenuKind = MenuItemSpec::Kind;
using Role = MenuItemSpec::Role;
// Short names keep each menu row on one line. The target is part of the command's meaning: Cut
// goes to the first responder, while Undo goes to the editor.
constexpr CommandTarget kEditor = CommandTarget::editor;
constexpr CommandTarget kFirst = CommandTarget::firstResponder;
constexpr CommandTarget kApp = CommandTarget::application;
// Designated initializers must follow the order in which the struct declares its members, so
// reordering ShortcutModifiers can stop these from compiling.
constexpr ui::ShortcutModifiers kNone{};
constexpr ui::ShortcutModifiers kCtrl{.ctrl = true};
constexpr ui::ShortcutModifiers kCtrlShift{.ctrl = true, .shift = true};
constexpr ui::ShortcutModifiers kCtrlAlt{.ctrl = true, .alt = true};

// Builds a command entry; kind and role keep their defaults of item and none. An empty key means
// no shortcut, and those rows pass kNone as well. The tag matters only where several entries share
// one action, as in the Find submenu.
MenuItemSpec item(std::string title, std::string key, ui::ShortcutModifiers modifiers, Action action,
                  CommandTarget target, int tag = 0) {
    MenuItemSpec spec;
    spec.title = std::move(title);
    spec.key = std::move(key);
    spec.modifiers = modifiers;
    spec.action = action;
    spec.target = target;
    spec.tag = tag;
    return spec;
}

// Only the kind is set. The action keeps its default, dismissStatus, so code walking the tree must
// check the kind before using the action.
MenuItemSpec separator() {
    MenuItemSpec spec;
    spec.kind = MenuKind::separator;
    return spec;
}

// The role marks a submenu that other code needs to find without relying on its title. Open Recent
// and Format are passed with no items and only a role, so dropping the role would leave their
// owners nothing but the title to go by. Action and target stay at their defaults here too.
MenuItemSpec submenu(std::string title, std::vector<MenuItemSpec> items, Role role = Role::none) {
    MenuItemSpec spec;
    spec.kind = MenuKind::submenu;
    spec.title = std::move(title);
    spec.items = std::move(items);
    spec.role = role;
    return spec;
}

// The application menu.
std::vector<MenuItemSpec> application_items() {
    // Linux has no application-wide hiding, so the application menu keeps only a Hide that minimises the window.
    return {
        item("About Tessary", "", kNone, Action::showAbout, kApp),
        // Debian's package manager installs new versions, so no responder takes this and it stays disabled.
        item("Check for Updates…", "", kNone, Action::checkForUpdates, kApp),
        separator(),
        item("Hide Tessary", "h", kCtrl, Action::hide, kApp),
        separator(),
        item("Quit Tessary", "q", kCtrl, Action::quit, kApp),
    };
}

// The File menu.
std::vector<MenuItemSpec> file_items() {
    // No two entries in the whole menu bar share both key and modifiers. Keep it so when adding
    // one: Ctrl+E is Export here, while Ctrl+Shift+E is Edit Caption in the Edit menu.
    return {
        item("New Project…", "n", kCtrl, Action::newProject, kEditor),
        item("Open Project…", "o", kCtrl, Action::openProject, kEditor),
        submenu("Open Recent", {}, Role::openRecent),
        separator(),
        item("Close", "w", kCtrl, Action::closeWindow, kApp),
        separator(),
        item("Import Media…", "i", kCtrl, Action::importMedia, kEditor),
        item("Add 360° Video to Library…", "", kNone, Action::add360VideoToLibrary, kEditor),
        item("Collect Assets", "", kNone, Action::collectAssets, kEditor),
        item("Locate Missing Media…", "", kNone, Action::locateMedia, kEditor),
        item("Show in File Manager", "r", kCtrlShift, Action::showProjectFolder, kEditor),
        separator(),
        item("Export…", "e", kCtrl, Action::exportProject, kEditor),
    };
}

// The Find submenu of Edit.
std::vector<MenuItemSpec> find_items() {
    // All four entries send the same action, so the receiver can tell them apart only by tag.
    // Ctrl+G carries kNextMatch, which is 2, and Ctrl+Shift+G carries kPreviousMatch, which is 3.
    return {
        item("Find…", "f", kCtrl, Action::performTextFinderAction, kFirst, kShowFindInterface),
        item("Find and Replace…", "f", kCtrlAlt, Action::performTextFinderAction, kFirst, kShowReplaceInterface),
        item("Find Next", "g", kCtrl, Action::performTextFinderAction, kFirst, kNextMatch),
        item("Find Previous", "g", kCtrlShift, Action::performTextFinderAction, kFirst, kPreviousMatch),
    };
}

// The Edit menu.
std::vector<MenuItemSpec> edit_items() {
    // Built ahead of the list because item() takes no indentation. One level sets it under Tighten
    // Pauses, the row before it, so the two should stay adjacent.
    MenuItemSpec include_silence = item("Include Silence", "", kNone, Action::toggleTightenSilence, kEditor);
    include_silence.indentation = 1;
    return {
        item("Undo", "z", kCtrl, Action::undoEdit, kEditor),
        item("Redo", "z", kCtrlShift, Action::redoEdit, kEditor),
        separator(),
        item("Cut", "x", kCtrl, Action::cut, kFirst),
        item("Copy", "c", kCtrl, Action::copy, kFirst),
        item("Paste", "v", kCtrl, Action::paste, kFirst),
        item("Select All", "a", kCtrl, Action::selectAll, kFirst),
        item("Restore Deleted Words", "", kNone, Action::restoreDeletedWords, kFirst),
        separator(),
        item("Edit Caption…", "e", kCtrlShift, Action::editCaption, kFirst),
        item("Use Original Caption", "", kNone, Action::revertCaption, kFirst),
        item("Hide from Captions", "h", kCtrlShift, Action::toggleHideInCaptions, kFirst),
        item("Select Sentence", "l", kCtrl, Action::selectSentence, kFirst),
        submenu("Find", find_items()),
        separator(),
        item("Add Text", "t", kCtrl, Action::addText, kEditor),
        item("Split Clip", "b", kCtrl, Action::splitClip, kEditor),
        item("Tighten Pauses", "", kNone, Action::tightenPauses, kEditor),
        std::move(include_silence),
        item("Make Rough Reel from Library", "", kNone, Action::makeRoughReel, kEditor),
    };
}

// The View menu.
std::vector<MenuItemSpec> view_items() {
    // Related commands share a key and differ by modifier: Ctrl+K shows the chat, and Ctrl+Alt+K
    // clears it.
    return {
        item("Transcript", "1", kCtrl, Action::showTranscriptPane, kEditor),
        item("Library", "2", kCtrl, Action::showLibraryPane, kEditor),
        separator(),
        item("Zoom In", "+", kCtrl, Action::zoomTimelineIn, kEditor),
        item("Zoom Out", "-", kCtrl, Action::zoomTimelineOut, kEditor),
        item("Zoom to Fit", "0", kCtrl, Action::zoomTimelineToFit, kEditor),
        separator(),
        submenu("Format", {}, Role::format),
        item("Show Captions", "c", kCtrlShift, Action::toggleCaptions, kEditor),
        item("Show Chat", "k", kCtrl, Action::toggleChat, kEditor),
        item("Clear Chat", "k", kCtrlAlt, Action::clearChat, kEditor),
        item("Choose Chat Model File…", "", kNone, Action::chooseChatModel, kEditor),
        item("Clear Agent Marks", "", kNone, Action::clearAgentMarks, kEditor),
        separator(),
        // The desktop's own key for full screen.
        item("Enter Full Screen", "F11", kNone, Action::toggleFullScreen, kFirst),
    };
}

}  // namespace

std::vector<MenuItemSpec> main_menu() {
    // The key for Play is a single space, which is a real shortcut and not the empty string that
    // stands for none. These three keys carry no modifier, so they are the same keys a user
    // presses while typing text.
    std::vector<MenuItemSpec> playback{
        item("Play", " ", kNone, Action::togglePlayback, kEditor),
        item("Go to Beginning", "Home", kNone, Action::goToBeginning, kEditor),
        item("Go to End", "End", kNone, Action::goToEnd, kEditor),
    };
    std::vector<MenuItemSpec> window{
        item("Minimize", "m", kCtrl, Action::minimize, kFirst),
        item("Zoom", "", kNone, Action::zoomWindow, kFirst),
    };
    std::vector<MenuItemSpec> help{
        item("Use with Coding Agents…", "", kNone, Action::showAgentSetup, kApp),
    };
    // The order here is the order in the menu bar. Window and Help carry a role as well as items,
    // unlike Open Recent and Format, whose role comes with an empty list.
    return {
        submenu("Tessary", application_items()),
        submenu("File", file_items()),
        submenu("Edit", edit_items()),
        submenu("View", view_items()),
        submenu("Playback", std::move(playback)),
        submenu("Window", std::move(window), Role::windows),
        submenu("Help", std::move(help), Role::help),
    };
}

}  // namespace tessary::app
