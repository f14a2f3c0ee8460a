#pragma once

#include <optional>
#include <string>

#include "project-model/caption.hpp"
#include "project-model/command_dictionary.hpp"
#include "project-model/project.hpp"
#include "project-model/transform.hpp"

// The one edit a finished drag in the preview becomes: a new placement for the dragged clip or overlay, or new
// caption settings for the captions. The drag's steps only change what the preview shows.
namespace tessary::app {

// What a preview drag moves: a main segment, an overlay, or the captions.
struct PreviewSelection {
    enum class Kind { clip, overlay, captions };
    Kind kind = Kind::clip;
    std::string id;  // empty for the captions

    [[nodiscard]] static PreviewSelection clip(std::string id) { return {Kind::clip, std::move(id)}; }
    [[nodiscard]] static PreviewSelection overlay(std::string id) { return {Kind::overlay, std::move(id)}; }
    [[nodiscard]] static PreviewSelection captions() { return {Kind::captions, {}}; }
    friend bool operator==(const PreviewSelection&, const PreviewSelection&) = default;
};

// The caption size after a resize by `scale` (relative to the drag's start): never below the smaller of the
// size and 16, never above the output's long edge; unchanged for a scale that is not finite and positive, or 1.
[[nodiscard]] double resized_caption_font_size(double fontSize, double scale, const model::Output& output);

// The command of a finished drag: set_captions with the new position and size (the other settings kept), or
// set_transform with the whole placement.
[[nodiscard]] model::CommandDictionary preview_transform_command(const PreviewSelection& selection,
                                                                 const model::Transform& transform,
                                                                 const model::Project& project);

}  // namespace tessary::app
