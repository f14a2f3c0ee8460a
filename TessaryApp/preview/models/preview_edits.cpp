/*
 * Turns a finished preview drag into a single edit command, with captions taking the drag's scale
 * as a font size and clips and overlays taking the whole transform.
 */
#include "TessaryApp/preview/models/preview_edits.hpp"

#include "project-model/edit_command.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::app {

double resized_caption_font_size(double fontSize, double scale, const model::Output& output) {
    // Scale 1 returns before any clamping, so a pure move leaves even a size beyond the output's
    // long edge alone.
    if (!std::isfinite(scale) || scale <= 0 || scale == 1) return fontSize;
    const double largest = static_cast<double>(std::max(output.width, output.height));
    // The floor is applied last: 64 at scale 0.1 gives 6.4 and is raised to 16, while 10 at 0.5
    // gives 5 and returns to 10.
    return std::max(std::min(fontSize, 16.0), std::min(fontSize * scale, largest));
}

model::CommandDictionary preview_transform_command(const PreviewSelection& selection, const model::Transform& transform,
                                                   const model::Project& project) {
    if (selection.kind == PreviewSelection::Kind::captions) {
        model::CaptionSettings settings = project.captionSettings;
        settings.fontSize = resized_caption_font_size(settings.fontSize, transform.scale, project.output);
        settings.x = transform.x;
        settings.y = transform.y;
        return model::to_command(model::commands::SetCaptions{settings});
    }
    return model::to_command(model::commands::SetTransform{selection.id, transform});
}

}  // namespace tessary::app
