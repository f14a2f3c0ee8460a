/*
 * Picks the label of an undo step from the commands behind it. A request is first tested for the
 * combinations that have a label of their own; otherwise each command is named by itself through a
 * visitor, and the request takes that name only when all agree. Flag and typewriter commands are
 * compared with the project's current values, so the project passed in must be the one from before
 * the commands ran. The returned views point at string literals and stay valid after the call.
 */
#include "editcore/core/edit/action_name.hpp"

#include <algorithm>

namespace tessary::edit {
namespace {

using namespace timeline;

// Finds the placement a set_flags names: the first clip with the id, else the first overlay.
std::string_view flags_name(const Command::SetFlags& command, const Project& project) {
    // Compares the placement's present flags with the requested ones. With both on and a command
    // asking for false and true, only the picture differs, giving "Picture"; when both or neither
    // differ, the combined name is returned.
    auto name = [&](bool show_video, bool play_audio) -> std::string_view {
        bool picture = show_video != command.show_video;
        bool sound = play_audio != command.play_audio;
        if (picture && !sound) return "Picture";
        if (sound && !picture) return "Sound";
        return "Picture and Sound";
    };
    auto clip = std::ranges::find(project.main, command.id, &MainSegment::id);
    if (clip != project.main.end()) return name(clip->show_video, clip->play_audio);
    auto overlay = std::ranges::find(project.overlays, command.id, &Overlay::id);
    if (overlay != project.overlays.end()) return name(overlay->show_video, overlay->play_audio);
    // With no placement of that id there are no old values to compare, so the combined name is
    // used.
    return "Picture and Sound";
}

// Compares only whether a speed is set before and after. Going from none to 12 or from 12 to none
// is "Animate"; going from 12 to 20 is "Typing Speed", as is an unknown id or an overlay that is
// not text. The is_text test comes first so that text() is reached only for text content.
std::string_view typewriter_name(const Command::SetTypewriter& command, const Project& project) {
    auto overlay = std::ranges::find(project.overlays, command.id, &Overlay::id);
    if (overlay != project.overlays.end() && overlay->content.is_text() &&
        command.characters_per_second.has_value() != overlay->content.text().typewriter_cps.has_value())
        return "Animate";
    return "Typing Speed";
}

// One overload per command kind, chosen by std::visit. The visit must compile for every
// alternative of the variant, so a new kind needs an overload here. The project is held by
// reference, which suffices because a Namer lives only for one visit.
struct Namer {
    const Project& project;

    std::string_view operator()(const Command::Append&) const { return "Add Clip"; }
    std::string_view operator()(const Command::Trim&) const { return "Trim"; }
    std::string_view operator()(const Command::Split&) const { return "Split"; }
    std::string_view operator()(const Command::Remove&) const { return "Delete"; }
    std::string_view operator()(const Command::Reorder&) const { return "Move Clip"; }
    // Sharing a name with CutWords lets a request that mixes the two kinds still be called "Cut".
    std::string_view operator()(const Command::CutUnits&) const { return "Cut"; }
    std::string_view operator()(const Command::CutWords&) const { return "Cut"; }
    std::string_view operator()(const Command::RestoreCut&) const { return "Restore Words"; }
    std::string_view operator()(const Command::SetPauseEdge&) const { return "Pause Length"; }
    std::string_view operator()(const Command::CorrectWords&) const { return "Edit Caption"; }
    std::string_view operator()(const Command::ResetWords&) const { return "Revert Caption"; }
    std::string_view operator()(const Command::SetFlags& command) const { return flags_name(command, project); }
    std::string_view operator()(const Command::SetVolume&) const { return "Volume"; }
    std::string_view operator()(const Command::AddOverlay&) const { return "Add Overlay"; }
    std::string_view operator()(const Command::UpdateOverlay&) const { return "Overlay Timing"; }
    std::string_view operator()(const Command::AddText&) const { return "Add Text"; }
    std::string_view operator()(const Command::SetText&) const { return "Text"; }
    std::string_view operator()(const Command::SetTypewriter& command) const {
        return typewriter_name(command, project);
    }
    std::string_view operator()(const Command::SetTextStyle&) const { return "Text Style"; }
    std::string_view operator()(const Command::SetTransform&) const { return "Position"; }
    std::string_view operator()(const Command::SetCaptions&) const { return "Captions"; }
    std::string_view operator()(const Command::SetOutput&) const { return "Format"; }
    std::string_view operator()(const Command::SetCaptionOverride&) const { return "Caption Style"; }
    std::string_view operator()(const Command::AdoptExternal&) const { return "External Edit"; }
    std::string_view operator()(const Command::Rename&) const { return "Rename"; }
    std::string_view operator()(const Command::SetAssetTitle&) const { return "Rename Video"; }
    std::string_view operator()(const Command::SetCaptionBreak& command) const {
        return command.enabled ? "Add Caption Break" : "Remove Caption Break";
    }
    // Metadata and history commands make no step of their own; "Edit" is their name in a mixed list.
    std::string_view operator()(const Command::RegisterAsset&) const { return "Edit"; }
    std::string_view operator()(const Command::AttachTranscript&) const { return "Edit"; }
    std::string_view operator()(const Command::IdentifyAsset&) const { return "Edit"; }
    std::string_view operator()(const Command::RelinkAsset&) const { return "Edit"; }
    std::string_view operator()(const Command::Undo&) const { return "Edit"; }
    std::string_view operator()(const Command::Redo&) const { return "Edit"; }
};

// True when each command is one of the listed kinds. It also holds for an empty list and for a
// list with just one of the kinds, so callers pair it with any_of_kind.
template <class... Kinds> bool all_of_kinds(std::span<const Command> commands) {
    return std::ranges::all_of(commands, [](const Command& command) { return (command.holds<Kinds>() || ...); });
}

template <class Kind> bool any_of_kind(std::span<const Command> commands) {
    return std::ranges::any_of(commands, [](const Command& command) { return command.holds<Kind>(); });
}

}  // namespace

std::string_view command_action_name(const Command& command, const Project& project) {
    return std::visit(Namer{project}, command.value);
}

std::string_view default_action_name(std::span<const Command> commands, const Project& project) {
    // One append anywhere decides the name, whatever else the request holds, such as an asset
    // registration that would be "Edit" by itself.
    if (any_of_kind<Command::Append>(commands)) return "Add Clip";
    // The first test requires a real overlay: a list of transforms alone passes the second one,
    // and goes on to be named "Position" below.
    if (any_of_kind<Command::AddOverlay>(commands) &&
        all_of_kinds<Command::AddOverlay, Command::SetTransform>(commands))
        return "Add Overlay";
    if (any_of_kind<Command::SetTextStyle>(commands) &&
        all_of_kinds<Command::SetTextStyle, Command::SetTransform>(commands))
        return "Text Style";
    // Must precede front(), which is undefined on an empty span.
    if (commands.empty()) return "Edit";
    std::string_view first = command_action_name(commands.front(), project);
    // Names are compared, not kinds, and each against the same unchanged project. Two flag
    // commands, one changing the picture and one the sound, therefore give "Edit".
    for (const Command& command : commands.subspan(1)) {
        if (command_action_name(command, project) != first) return "Edit";
    }
    return first;
}

}  // namespace tessary::edit
