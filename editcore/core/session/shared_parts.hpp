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
    timeline::Project rest;  // every field but `assets`, `main` and `transcripts`, which are left empty
    SharedClips main;
    std::shared_ptr<const Sources> sources;

    // The project as it was stored.
    [[nodiscard]] timeline::Project unpack() const;
};

// Stores `project`, sharing what it has in common with the session's current clips and sources.
[[nodiscard]] StoredProject store_project(const timeline::Project& project, const SharedClips& clips,
                                          std::shared_ptr<const Sources> sources);

}  // namespace tessary::edit
