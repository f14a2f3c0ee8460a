#include "editcore/core/edit/apply_commands.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string_view>
#include <variant>

#include "base/try.hpp"
#include "editcore/core/edit/asset_commands.hpp"
#include "editcore/core/edit/caption_commands.hpp"
#include "editcore/core/edit/clip_commands.hpp"
#include "editcore/core/edit/overlay_commands.hpp"
#include "editcore/core/edit/project_commands.hpp"
#include "editcore/core/edit/schema_level.hpp"
#include "editcore/core/edit/text_pieces.hpp"
#include "editcore/core/edit/word_commands.hpp"
#include "editcore/core/order/orderings.hpp"
#include "editcore/core/validate/validate_project.hpp"

namespace tessary::edit {
namespace {

using timeline::Project;

Result<void> refuse_history() { return fail("invalid_command", "Undo and redo must be a standalone request"); }

Result<void> execute(Project&, const Command::Undo&) { return refuse_history(); }
Result<void> execute(Project&, const Command::Redo&) { return refuse_history(); }

struct ByIdentifier {
    bool operator()(std::string_view a, std::string_view b) const { return order::identifier(a, b); }
};

}  // namespace

Result<void> apply_commands(Project& project, const Command& command, compile::PlanCache& plans) {
    const std::uint32_t version_before = project.schema_version;
    if (const auto* attach = std::get_if<Command::AttachTranscript>(&command.value);
        attach != nullptr && holds_transcript(project, attach->transcript))
        return ok();
    TRY_VOID(std::visit(
        [&](const auto& kind) -> Result<void> {
            if constexpr (requires { execute(project, kind, plans); })
                return execute(project, kind, plans);
            else
                return execute(project, kind);
        },
        command.value));
    project.schema_version = std::max({version_before, project.schema_version, required_schema_level(project)});
    return validate::validate_project(project, plans.kept_project());
}

Result<void> apply_commands(Project& project, const Command& command) {
    compile::PlanCache plans;
    return apply_commands(project, command, plans);
}

Result<Project> apply_commands(Project project, std::span<const Command> commands) {
    compile::PlanCache plans;
    for (const Command& command : commands) TRY_VOID(apply_commands(project, command, plans));
    return project;
}

Result<void> apply_relink_batch(Project& project, std::span<const Command> commands) {
    std::map<std::string_view, std::size_t, ByIdentifier> positions;
    for (std::size_t index = 0; index < project.assets.size(); ++index)
        positions.try_emplace(project.assets[index].id, index);
    for (const Command& command : commands) {
        const auto* relink = std::get_if<Command::RelinkAsset>(&command.value);
        if (relink == nullptr)
            return fail("invalid_request", "A large metadata batch may contain only distinct-asset relinks");
        auto found = positions.find(relink->asset_id);
        timeline::Asset* asset = found == positions.end() ? nullptr : &project.assets[found->second];
        TRY_VOID(relink_asset(asset, relink->locator, relink->content_hash));
    }
    return validate::validate_project(project);
}

}  // namespace tessary::edit
