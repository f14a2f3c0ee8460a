#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/model/project.hpp"
#include "editcore/core/session/shared_parts.hpp"

namespace tessary::edit {

// The authored part of a project at one moment, with the name of the step shown for undo or redo. It never
// holds the project's identity, schema version, revision, assets or transcripts: undo and redo change none
// of them, so sources registered after a step survive its undo.
struct HistoryEntry {
    std::string title;
    SharedClips main;
    SharedLists lists;  // overlays, corrections, caption overrides and caption breaks
    std::string action_name;
    timeline::CaptionSettings caption_settings;
    timeline::AssetTitles asset_titles;
    timeline::AssetColors asset_colors;
    timeline::Output output;

    // The authored fields of `project`, with an empty action name; its clips and lists are shared with
    // `clips` and `lists` wherever they are equal.
    [[nodiscard]] static HistoryEntry capture(const timeline::Project& project, const SharedClips& clips = {},
                                              const SharedLists& lists = {});
    // Copies this entry's fields over the same fields of `project`, leaving all others as they are.
    void restore(timeline::Project& project) const;
    // True when a correction of this entry, or an omission or pause edit of one of its clips, names the
    // transcript.
    [[nodiscard]] bool refers_to_transcript(std::string_view transcript_id) const;
};

}  // namespace tessary::edit
