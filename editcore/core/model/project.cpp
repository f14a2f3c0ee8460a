/*
 * Builds the starting project by setting its scalars, caption style and output on a
 * default-constructed value, whose lists and maps are left untouched.
 */
#include "editcore/core/model/project.hpp"

#include "editcore/core/model/random_uuid.hpp"

namespace tessary::timeline {

Project Project::untitled() {
    Project project;
    project.schema_version = 1;
    project.id = random_uuid_v4();
    project.title = "Untitled";
    project.revision = 0;
    project.caption_settings =
        CaptionSettings{.enabled = true, .font_size = 64, .x = 0.5, .y = 0.82, .max_width = 0.84};
    project.output = Output::of(OutputPreset::portrait);
    return project;
}

}  // namespace tessary::timeline
