#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "editcore/core/compile/render_plan.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"

namespace tessary::compile {
namespace detail {
class ChosenIds;
}

// What a caller knows of a project it hands to a cache, so that the cache need not find it out again. Each fact
// must hold when given: a wrong one gives wrong plans.
struct ProjectFacts {
    bool valid = false;            // the project passed validate_project as it is
    bool sources_as_kept = false;  // its transcripts, assets and output equal those of the cache's kept project
};

// What compiling one project keeps for compiling the next, so that an edit costs what it changed: the last
// plan and, per clip, what its pieces were compiled from. Invisible in results: every plan it gives is the
// value compile() gives for the same project. A copy shares the kept state, which is immutable; one cache
// must not be used by two threads at once, copies may.
class PlanCache {
public:
    // The plan of `project`, equal to compile(project), or compile's error for it. The last plan itself when
    // the project equals the last one compiled; otherwise the pieces of every clip whose inputs are unchanged
    // (the clip, the corrections of its words, its overlays, the sources and the output) are shared with the
    // last plan and placed along the timeline, the other clips are compiled, and the project-wide passes
    // (captions, sentences, overlay order) run again. After a failure nothing is kept.
    [[nodiscard]] Result<std::shared_ptr<const RenderPlan>> compile(const timeline::Project& project);
    // The same for a project the caller shares: the cache keeps the project itself rather than a copy of it. The
    // checks `facts` answer are not made again.
    [[nodiscard]] Result<std::shared_ptr<const RenderPlan>> compile(std::shared_ptr<const timeline::Project> project,
                                                                    const ProjectFacts& facts = {});

    // The words of the plan of `project` that `wanted` accepts, in plan order: equal to those compile(project)
    // holds, or compile's error for it. `wanted` must not read the words' timeline times. Clips whose inputs are
    // unchanged since the last plan kept are only measured, unless the kept plan holds a wanted word of theirs;
    // the clips it compiles are kept for the next look-up and the next compile of the same sources. When given,
    // `may_hold` says of a clip whether any word of it can be wanted: a clip it refuses holds none, and its words
    // are not looked at. The checks `facts` answer are not made again.
    using WordFilter = std::function<bool(const ProjectedWord&)>;
    using ClipFilter = std::function<bool(const timeline::MainSegment&)>;
    [[nodiscard]] Result<std::vector<ProjectedWord>> words(const timeline::Project& project, const WordFilter& wanted,
                                                           const ClipFilter& may_hold = {},
                                                           const ProjectFacts& facts = {});
    // The words of the plan of `project` whose ids `ids` holds, in plan order: what words() gives for a filter that
    // accepts exactly those ids. Each clip keeps an index of its units' ids, made when it is compiled: a kept clip
    // whose index holds none of `ids` is only measured, so that a look-up of a few chosen units reads the units of
    // the clips that hold them, not every word of the project.
    using IdSet = std::unordered_set<std::string_view>;
    [[nodiscard]] Result<std::vector<ProjectedWord>> words_with_ids(const timeline::Project& project, const IdSet& ids,
                                                                    const ProjectFacts& facts = {});

    // Forgets what was kept and starts from `project`, which passed validation, with no clip compiled yet: the
    // next look-up compiles each clip once, and the compile after it takes over every clip the look-up
    // compiled whose inputs are unchanged. What a caller holding no plan gives before its first look-up, so
    // that the look-up need not put a whole plan together, nor copy and validate the project again.
    void start_from(std::shared_ptr<const timeline::Project> project);

    // The project of the plan kept, or the one started from (it passed validation), or none.
    [[nodiscard]] const timeline::Project* kept_project() const;

    // A plan this cache gave, as a value: moved out when `plan` is its last owner (the cache cleared or moved
    // on), copied otherwise. Every plan compile() gives is built as a changeable value for this.
    [[nodiscard]] static RenderPlan take(std::shared_ptr<const RenderPlan> plan);

    // Whether hand_over lets go of the plan it hands over (off by default). Either way the cache keeps each clip's
    // units, which its plans share; letting go of the plan lets it move to its caller, and the next compile of
    // the same project puts it together again from the clips kept.
    void set_keeps_pieces_apart(bool apart) noexcept { m_apart = apart; }

    // take(plan), for a plan this cache gave last: when it keeps its pieces apart, it lets go of the plan first,
    // so that the plan moves.
    [[nodiscard]] RenderPlan hand_over(std::shared_ptr<const RenderPlan> plan);

    // Packs every clip kept into its frozen form (FrozenUnits) and lets go of the plan and the clips' units, so
    // that a cache waiting for its next use holds a tenth of what they take. The next compile reads the kept
    // clips from their frozen form: the plan it gives makes records of a clip's words and elements only where
    // they are read (the project-wide passes take what they need from their memo, and printing the plan reads
    // the frozen form in place); a look-up reads those of the clips it may want. Clips compiled since the last
    // pack are packed once; the others keep the frozen form they have.
    void pack();
    // Makes the units of every packed clip again from its frozen form (their records made when first read), so
    // that each compile and look-up after it reads records; nothing when nothing is packed.
    void unpack();

    struct State;      // what is kept, defined with the cache's code
    struct FreshClip;  // a clip a look-up compiled
    using FreshClips = std::unordered_map<std::string, std::shared_ptr<const FreshClip>>;  // by clip id

private:
    // words(), with `chosen` (may be null) the ids of words_with_ids.
    [[nodiscard]] Result<std::vector<ProjectedWord>> look_up(const timeline::Project& project, const WordFilter& wanted,
                                                             const ClipFilter& may_hold,
                                                             const detail::ChosenIds* chosen,
                                                             const ProjectFacts& facts);

    std::shared_ptr<const State> m_state;
    // The clips look-ups compiled since the kept plan, for the look-ups after them in the same request.
    FreshClips m_fresh;
    bool m_apart = false;
    bool m_looked_up = false;  // a look-up through every clip ran since the last compile or pack
};

}  // namespace tessary::compile
