/*
 * Copies the authored fields of a project into a history entry and back, and tells whether an
 * entry still depends on a transcript. Capture and restore must cover the same fields, or an undo
 * would leave part of a step in place.
 */
#include "editcore/core/session/history_entry.hpp"

#include <algorithm>

namespace tessary::edit {

HistoryEntry HistoryEntry::capture(const timeline::Project& project, const SharedClips& clips,
                                   const SharedLists& lists) {
    // `action_name` stays empty here; the session fills it in when it pushes the entry.
    HistoryEntry entry;
    entry.title = project.title;
    entry.main = share_clips(project.main, clips);
    entry.lists = SharedLists::share(project, lists);
    entry.caption_settings = project.caption_settings;
    entry.asset_titles = project.asset_titles;
    entry.asset_colors = project.asset_colors;
    entry.output = project.output;
    return entry;
}

void HistoryEntry::restore(timeline::Project& project) const {
    project.title = title;
    project.main = unshare_clips(main);
    lists.restore(project);
    project.caption_settings = caption_settings;
    project.asset_titles = asset_titles;
    project.asset_colors = asset_colors;
    project.output = output;
}

bool HistoryEntry::refers_to_transcript(std::string_view transcript_id) const {
    // One test serves corrections, omissions and pauses, since each record carries a
    // `transcript_id`.
    const auto names = [&](const auto& record) { return record.transcript_id == transcript_id; };
    if (std::ranges::any_of(*lists.corrections, names)) return true;
    return std::ranges::any_of(main, [&](const auto& clip) {
        return std::ranges::any_of(clip->omissions, names) || std::ranges::any_of(clip->pauses, names);
    });
}

}  // namespace tessary::edit
