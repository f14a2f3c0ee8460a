#pragma once

#include <memory>
#include <vector>

#include "editcore/core/model/main_segment.hpp"
#include "editcore/core/model/project.hpp"

// Parts of a project kept by a session's history and operation record. They are immutable and shared
// between the versions in which they are equal, so a long session costs what its edits changed, not a
// whole project per step. Sharing immutable values is indistinguishable from copying them.
namespace tessary::edit {

// The clips of a main sequence, each shared with every other version that holds the same clip.
using SharedClips = std::vector<std::shared_ptr<const timeline::MainSegment>>;

// The clips of `main`, reusing the clip of `previous` with the same id wherever it is equal.
[[nodiscard]] SharedClips share_clips(const std::vector<timeline::MainSegment>& main, const SharedClips& previous);
// The clips as plain values again, in order.
[[nodiscard]] std::vector<timeline::MainSegment> unshare_clips(const SharedClips& clips);

// One list of a project's records as a block shared by every version that holds an equal list.
template <class List> using SharedList = std::shared_ptr<const List>;

// `list` as `previous` itself when they are equal, else as a new block.
template <class List> [[nodiscard]] SharedList<List> share_list(const List& list, const SharedList<List>& previous) {
    if (previous != nullptr && *previous == list) return previous;
    return std::make_shared<const List>(list);
}

// The authored record lists that are not clips: what an edit of the clips leaves unchanged and a history
// entry or operation record therefore shares with the versions before it.
struct SharedLists {
    SharedList<std::vector<timeline::Overlay>> overlays;
    SharedList<std::vector<timeline::Correction>> corrections;
    SharedList<timeline::CaptionOverrides> caption_overrides;
    SharedList<timeline::CaptionBreaks> caption_breaks;

    // The lists of `project`, each shared with the same list of `previous` wherever it is equal.
    [[nodiscard]] static SharedLists share(const timeline::Project& project, const SharedLists& previous);
    // Copies the lists over the same fields of `project`.
    void restore(timeline::Project& project) const;
};

// The evidence recorded about a project's sources, which only metadata edits change and undo never does.
struct Sources {
    std::vector<timeline::Asset> assets;
    std::vector<timeline::Transcript> transcripts;
};

// The sources of `project`: `previous` itself when they are equal (or when `unchanged` says so), else a
// new copy.
enum class SourcesKnownUnchanged { no, yes };
[[nodiscard]] std::shared_ptr<const Sources> share_sources(const timeline::Project& project,
                                                           std::shared_ptr<const Sources> previous,
                                                           SourcesKnownUnchanged unchanged);

// A whole project kept with its clips and sources shared.
struct StoredProject {
    timeline::Project rest;  // every field but the shared ones below, which are left empty
    SharedClips main;
    SharedLists lists;
    std::shared_ptr<const Sources> sources;

    // The project as it was stored.
    [[nodiscard]] timeline::Project unpack() const;
};

// Stores `project`, sharing what it has in common with the session's current clips, lists and sources.
[[nodiscard]] StoredProject store_project(const timeline::Project& project, const SharedClips& clips,
                                          const SharedLists& lists, std::shared_ptr<const Sources> sources);

}  // namespace tessary::edit
