/*
 * Describes the whole menu bar as a tree of plain values. Small helpers fill in one entry each,
 * and mainMenu() gathers them into a list per menu and wraps the lists in submenus. Nothing is
 * carried out here: an entry holds only the name of its action and the target meant to receive it.
 * Submenus whose content isn't fixed are left empty and marked with a role.
 */
#include "TessaryApp/core/main_menu.hpp"

#include <utility>

namespace tessary::app {

namespace {

using Kind = MenuItemSpec::Kind;
using Role = MenuItemSpec::Role;
constexpr CommandTarget kEditor = CommandTarget::editor;
constexpr CommandTarget kFirst = CommandTarget::firstResponder;
constexpr CommandTarget kApp = CommandTarget::application;
// Modifiers that are not named in these initialisers keep their default value.
constexpr ui::ShortcutModifiers kNone{};
constexpr ui::ShortcutModifiers kCtrl{.ctrl = true};
constexpr ui::ShortcutModifiers kCtrlShift{.ctrl = true, .shift = true};
constexpr ui::ShortcutModifiers kCtrlAlt{.ctrl = true, .alt = true};
constexpr ui::ShortcutModifiers kCtrlMeta{.ctrl = true, .meta = true};

// Leaves `kind`, `role` and `indentation` at their defaults. An empty `key` means no shortcut, and
// `tag` tells apart entries that share one action.
MenuItemSpec item(std::string title, std::string key, ui::ShortcutModifiers modifiers, std::string action,
                  CommandTarget target, int tag = 0) {
    MenuItemSpec spec;
    spec.title = std::move(title);
    spec.key = std::move(key);
    spec.modifiers = modifiers;
    spec.action = std::move(action);
    spec.target = target;
    spec.tag = tag;
    return spec;
}

MenuItemSpec separator() {
    MenuItemSpec spec;
    spec.kind = Kind::separator;
    return spec;
}

// `items` may be empty, as for "Open Recent" and "Format"; the role then is what marks the submenu
// for whoever fills it.
MenuItemSpec submenu(std::string title, std::vector<MenuItemSpec> items, Role role = Role::none) {
    MenuItemSpec spec;
    spec.kind = Kind::submenu;
    spec.title = std::move(title);
    spec.items = std::move(items);
    spec.role = role;
    return spec;
}

}  // namespace

// Builds a fresh tree on each call. No pair of key and modifiers occurs twice across the menus,
// and a new shortcut should keep it so: F, for example, is already used with Ctrl, Ctrl+Alt and
// Ctrl+Meta.
std::vector<MenuItemSpec> mainMenu() {
    // Linux has no application-wide hiding, so the application menu keeps only a Hide that minimises the window.
    std::vector<MenuItemSpec> application{
        item("About Tessary", "", kNone, "orderFrontStandardAboutPanel:", kApp),
        item("Check for Updates…", "", kNone, "checkForUpdates:", CommandTarget::updates),
        separator(),
        item("Hide Tessary", "h", kCtrl, "hide:", kApp),
        separator(),
        item("Quit Tessary", "q", kCtrl, "terminate:", kApp),
    };
    // "Close" goes to the application, while the project commands around it go to the editor.
    // Action names must match what their target understands, including the colon at the end of
    // some.
    std::vector<MenuItemSpec> file{
        item("New Project…", "n", kCtrl, "newProject", kEditor),
        item("Open Project…", "o", kCtrl, "openProject", kEditor),
        submenu("Open Recent", {}, Role::openRecent),
        separator(),
        item("Close", "w", kCtrl, "closeWindow:", kApp),
        separator(),
        item("Import Media…", "i", kCtrl, "importMedia", kEditor),
        item("Add 360° Video to Library…", "", kNone, "add360VideoToLibrary", kEditor),
        item("Collect Assets", "", kNone, "collectAssets", kEditor),
        item("Locate Missing Media…", "", kNone, "locateMedia", kEditor),
        item("Show in File Manager", "r", kCtrlShift, "showProjectFolder", kEditor),
        separator(),
        item("Export…", "e", kCtrl, "exportProject", kEditor),
    };
    // All four entries send the same action, so the tag is the only thing that tells the receiver
    // which search command was chosen.
    std::vector<MenuItemSpec> find{
        item("Find…", "f", kCtrl, "performTextFinderAction:", kFirst, kShowFindInterface),
        item("Find and Replace…", "f", kCtrlAlt, "performTextFinderAction:", kFirst, kShowReplaceInterface),
        item("Find Next", "g", kCtrl, "performTextFinderAction:", kFirst, kNextMatch),
        item("Find Previous", "g", kCtrlShift, "performTextFinderAction:", kFirst, kPreviousMatch),
    };
    // Built apart from the list because item() has no parameter for the indentation. The entry
    // must stay right after "Tighten Pauses" below, since the indent shows it as belonging to that
    // command.
    MenuItemSpec include_silence = item("Include Silence", "", kNone, "toggleTightenSilence:", kEditor);
    include_silence.indentation = 1;
    // Clipboard, caption and selection commands go to the first responder, so they act on whatever
    // has the focus. Undo, redo and the clip commands go to the editor regardless of focus.
    std::vector<MenuItemSpec> edit{
        item("Undo", "z", kCtrl, "undoEdit", kEditor),
        item("Redo", "z", kCtrlShift, "redoEdit", kEditor),
        separator(),
        item("Cut", "x", kCtrl, "cut:", kFirst),
        item("Copy", "c", kCtrl, "copy:", kFirst),
        item("Paste", "v", kCtrl, "paste:", kFirst),
        item("Select All", "a", kCtrl, "selectAll:", kFirst),
        item("Restore Deleted Words", "", kNone, "restoreDeletedWords:", kFirst),
        separator(),
        item("Edit Caption…", "e", kCtrlShift, "editCaption:", kFirst),
        item("Use Original Caption", "", kNone, "revertCaption:", kFirst),
        item("Hide from Captions", "h", kCtrlShift, "toggleHideInCaptions:", kFirst),
        item("Select Sentence", "l", kCtrl, "selectSentence:", kFirst),
        submenu("Find", std::move(find)),
        separator(),
        item("Add Text", "t", kCtrl, "addText", kEditor),
        item("Split Clip", "b", kCtrl, "splitClip", kEditor),
        item("Tighten Pauses", "", kNone, "tightenPauses:", kEditor),
        std::move(include_silence),
        item("Make Rough Reel from Library", "", kNone, "makeRoughReel:", kEditor),
    };
    // "Format" has no entries here, only its role. The zoom commands act on the timeline through
    // the editor, unlike "Zoom" in the Window menu, which goes to the first responder.
    std::vector<MenuItemSpec> view{
        item("Transcript", "1", kCtrl, "showTranscriptPane", kEditor),
        item("Library", "2", kCtrl, "showLibraryPane", kEditor),
        separator(),
        item("Zoom In", "+", kCtrl, "zoomTimelineIn", kEditor),
        item("Zoom Out", "-", kCtrl, "zoomTimelineOut", kEditor),
        item("Zoom to Fit", "0", kCtrl, "zoomTimelineToFit", kEditor),
        separator(),
        submenu("Format", {}, Role::format),
        item("Show Captions", "c", kCtrlShift, "toggleCaptions", kEditor),
        item("Show Chat", "k", kCtrl, "toggleChat:", kEditor),
        item("Clear Chat", "k", kCtrlAlt, "clearChat:", kEditor),
        item("Clear Agent Marks", "", kNone, "clearAgentMarks:", kEditor),
        separator(),
        item("Enter Full Screen", "f", kCtrlMeta, "toggleFullScreen:", kFirst),
    };
    // These shortcuts have no modifier, so they use the same keys as typing a space or moving the
    // caret in a text field. "Home" and "End" are written as words, not as the special key
    // characters that editor_style_text.hpp defines.
    std::vector<MenuItemSpec> playback{
        item("Play", " ", kNone, "togglePlayback", kEditor),
        item("Go to Beginning", "Home", kNone, "goToBeginning", kEditor),
        item("Go to End", "End", kNone, "goToEnd", kEditor),
    };
    std::vector<MenuItemSpec> window{
        item("Minimize", "m", kCtrl, "performMiniaturize:", kFirst),
        item("Zoom", "", kNone, "performZoom:", kFirst),
    };
    std::vector<MenuItemSpec> help{
        item("Use with Coding Agents…", "", kNone, "showAgentSetup:", kApp),
    };
    // The order here is the order of the menu bar. Each list is moved into its submenu and must
    // not be used afterwards. Only the Window and Help menus carry a role at this level.
    return {
        submenu("Tessary", std::move(application)),
        submenu("File", std::move(file)),
        submenu("Edit", std::move(edit)),
        submenu("View", std::move(view)),
        submenu("Playback", std::move(playback)),
        submenu("Window", std::move(window), Role::windows),
        submenu("Help", std::move(help), Role::help),
    };
}

}  // namespace tessary::app
