/*
 * Edits three caption fields of a working project: the style, the overrides by cue key and the
 * forced breaks. The style is checked and replaced whole, an override is removed and appended
 * again, and breaks are rebuilt as a sorted list. Errors are returned before the field concerned
 * is written.
 */
#include "editcore/core/edit/caption_commands.hpp"

#include <algorithm>
#include <vector>

#include "base/try.hpp"
#include "editcore/core/edit/font_size_bound.hpp"
#include "editcore/core/order/orderings.hpp"
#include "editcore/core/validate/placement_checks.hpp"

namespace tessary::edit {

using namespace timeline;

bool has_caption_break(const CaptionBreaks& breaks, std::string_view transcript_id, std::string_view atom_id) {
    return std::ranges::any_of(breaks, [&](const CaptionBreakView entry) {
        return entry.transcript_id == transcript_id && entry.atom_id == atom_id;
    });
}

Result<void> execute(Project& project, const Command::SetCaptions& command) {
    TRY_VOID(validate::check_caption_settings(command.settings));
    // A size of 1500 on a square output (bound 1080) is refused as a new value but passes if the
    // captions already have 1500. Otherwise a project switched to a smaller output could not even
    // have its captions moved.
    double size = command.settings.font_size;
    if (size > font_size_bound(project.output) && size != project.caption_settings.font_size)
        return fail("invalid_project",
                    "Caption size must be at most " + font_size_bound_text(project.output) + " for this output");
    project.caption_settings = command.settings;
    return ok();
}

Result<void> execute(Project& project, const Command::SetCaptionOverride& command) {
    const CaptionOverride& override = command.override;
    // Removing first means a key appears once at most afterwards, and a replaced override moves to
    // the end of the list.
    timeline::erase_if(project.caption_overrides,
                       [&](const CaptionOverrideView& entry) { return entry.key == override.key; });
    // Tests whether a value is present, not what it is: an x of 0 is still stored.
    if (override.x || override.y || override.hidden) project.caption_overrides.push_back(override);
    return ok();
}

Result<void> execute(Project& project, const Command::SetCaptionBreak& command) {
    auto transcript = std::ranges::find(project.transcripts, command.transcript_id, &Transcript::id);
    if (transcript == project.transcripts.end())
        return fail("unknown_transcript", "This project has no such transcript");
    // Applies to removal as well, so disabling a break before a pause or an unknown atom fails.
    bool is_word = std::ranges::any_of(
        transcript->atoms, [&](const Atom& atom) { return atom.id == command.atom_id && atom.kind == AtomKind::word; });
    if (!is_word) return fail("unknown_atom", "A caption break goes before a recognized word");
    const CaptionBreakView pair{command.transcript_id, command.atom_id};
    if (!command.enabled) {
        timeline::erase_if(project.caption_breaks, [&](const CaptionBreakView entry) { return entry == pair; });
        return ok();
    }
    // Adding a break that is already there changes nothing, not even the order of the list.
    if (!has_caption_break(project.caption_breaks, pair.transcript_id, pair.atom_id)) {
        // The list is kept in break order: sorted as views, then built again.
        std::vector<CaptionBreakView> sorted(project.caption_breaks.begin(), project.caption_breaks.end());
        sorted.push_back(pair);
        std::ranges::stable_sort(sorted, order::caption_break);
        // The sorted views still refer to text held by the old list, so the new list is filled
        // completely before it replaces that one.
        CaptionBreaks breaks;
        breaks.reserve(sorted.size());
        for (const CaptionBreakView caption_break : sorted) breaks.push_back(caption_break);
        project.caption_breaks = std::move(breaks);
    }
    return ok();
}

}  // namespace tessary::edit
