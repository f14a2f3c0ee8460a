#pragma once

// The compiled pieces of one clip and the steps that place them on the timeline, shared by the whole-project
// compiler and the plan cache, and nothing else.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "editcore/core/compile/detail/stages.hpp"
#include "editcore/core/compile/render_plan.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/hashed_index.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/model/transcript_index.hpp"

namespace tessary::compile::detail {

// Everything one compilation looks up repeatedly, built once so the pass over the clips stays linear. Borrows
// the project.
struct Lookups {
    explicit Lookups(const timeline::Project& project);
    // The same, with the clips' colours as project.clip_colors() gives them.
    Lookups(const timeline::Project& project, timeline::AssetColors clip_colors);

    [[nodiscard]] const timeline::Asset* asset(std::string_view id) const;

    timeline::TranscriptIndex transcripts;
    CorrectionTable corrections;
    timeline::AssetColors colors;
    timeline::HashedIndex<const timeline::Asset*> assets;
    std::unordered_map<std::string_view, std::vector<const timeline::Overlay*>> overlays_by_parent;
    mutable SentenceTables sentences;  // filled as clips need them
};

// One clip compiled at one timeline instant (`clip.timeline.start`).
struct ClipPieces {
    RenderClip clip;  // colour index 0: colours are the project's, set when the plan is put together
    std::vector<RenderSpan> spans;
    std::vector<ProjectedWord> words;
    std::vector<TranscriptElement> elements;  // with their sentence ids
    std::vector<RenderText> texts;
    std::vector<RenderOverlay> overlays;
};

// Compiles one clip starting at timeline instant `start`. The errors of compile for this clip. With `earlier`, the
// units of the clip's earlier form (as EarlierUnits describes it: the same clip id, occurrence, asset and original
// source, compiled against the same transcripts), the units whose inputs did not change are taken over from it.
[[nodiscard]] Result<ClipPieces> compile_clip(const timeline::MainSegment& segment, time::MediaTime start,
                                              const timeline::Project& project, const Lookups& lookups,
                                              const UnitRecords* earlier = nullptr);

// Reserves room in an empty plan for the project's clips.
void reserve_plan(const timeline::Project& project, RenderPlan& plan);

// Appends the pieces of the next clip to the plan where they were compiled, with the clip's colour.
void append_pieces(RenderPlan& plan, ClipPieces pieces, const Lookups& lookups);
// Appends the next clip's record alone, with its colour: for units the plan shares.
void append_clip(RenderPlan& plan, RenderClip clip, const Lookups& lookups);

// The project-wide passes once every clip is in: overlay and text order, captions, sentences and the plan's
// own fields. time_overflow from the captions. With `reuse`, the passes go clip by clip and take over what the
// plan before kept of its kept clips; with `next`, they keep what the plan after this one can take over.
[[nodiscard]] Result<void> finish_plan(RenderPlan& plan, const timeline::Project& project, time::MediaTime duration,
                                       const Lookups& lookups, const PassReuse* reuse = nullptr,
                                       PassMemo* next = nullptr);

}  // namespace tessary::compile::detail
