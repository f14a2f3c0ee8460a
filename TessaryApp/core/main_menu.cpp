#include "TessaryApp/core/main_menu.hpp"

#include <utility>

namespace tessary::app {

namespace {

using Kind = MenuItemSpec::Kind;
using Role = MenuItemSpec::Role;
constexpr CommandTarget kEditor = CommandTarget::editor;
constexpr CommandTarget kFirst = CommandTarget::firstResponder;
constexpr CommandTarget kApp = CommandTarget::application;

MenuItemSpec item(std::string title, std::string key, Modifiers modifiers, std::string action, CommandTarget target, int tag = 0) {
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

MenuItemSpec submenu(std::string title, std::vector<MenuItemSpec> items, Role role = Role::none) {
    MenuItemSpec spec;
    spec.kind = Kind::submenu;
    spec.title = std::move(title);
    spec.items = std::move(items);
    spec.role = role;
    return spec;
}

}  // namespace

std::vector<MenuItemSpec> mainMenu() {
    // Linux has no application-wide hiding, so the application menu keeps only a Hide that minimises the window.
    std::vector<MenuItemSpec> application{
        item("About Tessary", "", kNoModifier, "orderFrontStandardAboutPanel:", kApp),
        item("Check for Updates…", "", kNoModifier, "checkForUpdates:", CommandTarget::updates),
        separator(),
        item("Hide Tessary", "h", kCommand, "hide:", kApp),
        separator(),
        item("Quit Tessary", "q", kCommand, "terminate:", kApp),
    };
    std::vector<MenuItemSpec> file{
        item("New Project…", "n", kCommand, "newProject", kEditor),
        item("Open Project…", "o", kCommand, "openProject", kEditor),
        submenu("Open Recent", {}, Role::openRecent),
        separator(),
        item("Close", "w", kCommand, "closeWindow:", kApp),
        separator(),
        item("Import Media…", "i", kCommand, "importMedia", kEditor),
        item("Add 360° Video to Library…", "", kNoModifier, "add360VideoToLibrary", kEditor),
        item("Collect Assets", "", kNoModifier, "collectAssets", kEditor),
        item("Locate Missing Media…", "", kNoModifier, "locateMedia", kEditor),
        item("Show in File Manager", "r", kShift | kCommand, "showProjectFolder", kEditor),
        separator(),
        item("Export…", "e", kCommand, "exportProject", kEditor),
    };
    std::vector<MenuItemSpec> find{
        item("Find…", "f", kCommand, "performTextFinderAction:", kFirst, kShowFindInterface),
        item("Find and Replace…", "f", kOption | kCommand, "performTextFinderAction:", kFirst, kShowReplaceInterface),
        item("Find Next", "g", kCommand, "performTextFinderAction:", kFirst, kNextMatch),
        item("Find Previous", "g", kShift | kCommand, "performTextFinderAction:", kFirst, kPreviousMatch),
    };
    MenuItemSpec include_silence = item("Include Silence", "", kNoModifier, "toggleTightenSilence:", kEditor);
    include_silence.indentation = 1;
    std::vector<MenuItemSpec> edit{
        item("Undo", "z", kCommand, "undoEdit", kEditor),
        item("Redo", "z", kShift | kCommand, "redoEdit", kEditor),
        separator(),
        item("Cut", "x", kCommand, "cut:", kFirst),
        item("Copy", "c", kCommand, "copy:", kFirst),
        item("Paste", "v", kCommand, "paste:", kFirst),
        item("Select All", "a", kCommand, "selectAll:", kFirst),
        item("Restore Deleted Words", "", kNoModifier, "restoreDeletedWords:", kFirst),
        separator(),
        item("Edit Caption…", "e", kShift | kCommand, "editCaption:", kFirst),
        item("Use Original Caption", "", kNoModifier, "revertCaption:", kFirst),
        item("Hide from Captions", "h", kShift | kCommand, "toggleHideInCaptions:", kFirst),
        item("Select Sentence", "l", kCommand, "selectSentence:", kFirst),
        submenu("Find", std::move(find)),
        separator(),
        item("Add Text", "t", kCommand, "addText", kEditor),
        item("Split Clip", "b", kCommand, "splitClip", kEditor),
        item("Tighten Pauses", "", kNoModifier, "tightenPauses:", kEditor),
        std::move(include_silence),
        item("Make Rough Reel from Library", "", kNoModifier, "makeRoughReel:", kEditor),
    };
    std::vector<MenuItemSpec> view{
        item("Transcript", "1", kCommand, "showTranscriptPane", kEditor),
        item("Library", "2", kCommand, "showLibraryPane", kEditor),
        separator(),
        item("Zoom In", "+", kCommand, "zoomTimelineIn", kEditor),
        item("Zoom Out", "-", kCommand, "zoomTimelineOut", kEditor),
        item("Zoom to Fit", "0", kCommand, "zoomTimelineToFit", kEditor),
        separator(),
        submenu("Format", {}, Role::format),
        item("Show Captions", "c", kShift | kCommand, "toggleCaptions", kEditor),
        item("Show Chat", "k", kCommand, "toggleChat:", kEditor),
        item("Clear Chat", "k", kOption | kCommand, "clearChat:", kEditor),
        item("Clear Agent Marks", "", kNoModifier, "clearAgentMarks:", kEditor),
        separator(),
        item("Enter Full Screen", "f", kControl | kCommand, "toggleFullScreen:", kFirst),
    };
    std::vector<MenuItemSpec> playback{
        item("Play", " ", kNoModifier, "togglePlayback", kEditor),
        item("Go to Beginning", std::string(kHomeKey), kNoModifier, "goToBeginning", kEditor),
        item("Go to End", std::string(kEndKey), kNoModifier, "goToEnd", kEditor),
    };
    std::vector<MenuItemSpec> window{
        item("Minimize", "m", kCommand, "performMiniaturize:", kFirst),
        item("Zoom", "", kNoModifier, "performZoom:", kFirst),
    };
    std::vector<MenuItemSpec> help{
        item("Use with Coding Agents…", "", kNoModifier, "showAgentSetup:", kApp),
    };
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
