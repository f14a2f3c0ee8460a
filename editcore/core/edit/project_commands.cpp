/*
 * Carries out the commands that replace the project, its title or its output, checking before
 * writing where a check is needed.
 */
#include "editcore/core/edit/project_commands.hpp"

#include "base/try.hpp"
#include "editcore/core/validate/field_rules.hpp"
#include "editcore/core/validate/validate_project.hpp"

namespace tessary::edit {

using timeline::Project;

Result<void> execute(Project& project, const Command::AdoptExternal& command) {
    const Project& external = command.project;
    // Identity and revision come before validation, so a document of another project reports
    // wrong_project even if it is also invalid.
    if (external.id != project.id) return fail("wrong_project", "External project identity does not match");
    if (external.revision != project.revision)
        return fail("stale_revision", "External project revision does not match");
    TRY_VOID(validate::validate_project(external));
    if (external.assets != project.assets || external.transcripts != project.transcripts ||
        external.output != project.output)
        return fail("immutable_evidence",
                    "External adoption cannot change assets, recognition evidence, or output; import through typed "
                    "commands");
    // Copies the whole document, including its schema version, over the working project.
    project = external;
    return ok();
}

Result<void> execute(Project& project, const Command::Rename& command) {
    TRY_VOID(validate::check_label_text(command.title, "Project title"));
    project.title = command.title;
    return ok();
}

Result<void> execute(Project& project, const Command::SetOutput& command) {
    // Overlays are not touched, so a text sized for a larger output keeps its size;
    // check_text_font_size lets it stay.
    project.output = timeline::Output::of(command.preset);
    return ok();
}

}  // namespace tessary::edit
