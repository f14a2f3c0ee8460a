#include "editcore/core/edit/caption_commands.hpp"

#include <algorithm>

#include "base/try.hpp"
#include "editcore/core/edit/font_size_bound.hpp"
#include "editcore/core/order/orderings.hpp"
#include "editcore/core/validate/placement_checks.hpp"

namespace tessary::edit {

using namespace timeline;

bool has_caption_break(std::span<const CaptionBreak> breaks, std::string_view transcript_id, std::string_view atom_id) {
    return std::ranges::any_of(breaks, [&](const CaptionBreak& entry) {
        return entry.transcript_id == transcript_id && entry.atom_id == atom_id;
    });
}

Result<void> execute(Project& project, const Command::SetCaptions& command) {
    TRY_VOID(validate::check_caption_settings(command.settings));
    double size = command.settings.font_size;
    if (size > font_size_bound(project.output) && size != project.caption_settings.font_size)
        return fail("invalid_project",
                    "Caption size must be at most " + font_size_bound_text(project.output) + " for this output");
    project.caption_settings = command.settings;
    return ok();
}

Result<void> execute(Project& project, const Command::SetCaptionOverride& command) {
    const CaptionOverride& override = command.override;
    std::erase_if(project.caption_overrides, [&](const CaptionOverride& entry) { return entry.key == override.key; });
    if (override.x || override.y || override.hidden) project.caption_overrides.push_back(override);
    return ok();
}

Result<void> execute(Project& project, const Command::SetCaptionBreak& command) {
    auto transcript = std::ranges::find(project.transcripts, command.transcript_id, &Transcript::id);
    if (transcript == project.transcripts.end())
        return fail("unknown_transcript", "This project has no such transcript");
    bool is_word = std::ranges::any_of(
        transcript->atoms, [&](const Atom& atom) { return atom.id == command.atom_id && atom.kind == AtomKind::word; });
    if (!is_word) return fail("unknown_atom", "A caption break goes before a recognized word");
    CaptionBreak pair{command.transcript_id, command.atom_id};
    if (!command.enabled) {
        std::erase(project.caption_breaks, pair);
        return ok();
    }
    if (!has_caption_break(project.caption_breaks, pair.transcript_id, pair.atom_id)) {
        project.caption_breaks.push_back(std::move(pair));
        std::ranges::stable_sort(project.caption_breaks, order::caption_break);
    }
    return ok();
}

}  // namespace tessary::edit
