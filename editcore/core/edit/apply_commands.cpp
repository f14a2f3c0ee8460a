#include "editcore/core/edit/apply_commands.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <map>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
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

// Runs one command of any kind: the clips it changed when it changes nothing but their omissions and pause
// edits, none when it may change more.
Result<std::optional<ChangedClips>> execute_any(Project& project, const Command& command, compile::PlanCache& plans,
                                                const compile::ProjectFacts& known) {
    return std::visit(
        [&](const auto& kind) -> Result<std::optional<ChangedClips>> {
            const auto run = [&] {
                if constexpr (requires { execute(project, kind, plans, known); })
                    return execute(project, kind, plans, known);
                else if constexpr (requires { execute(project, kind, plans); })
                    return execute(project, kind, plans);
                else
                    return execute(project, kind);
            };
            if constexpr (std::is_same_v<decltype(run()), Result<ChangedClips>>)
                return std::optional<ChangedClips>(TRY(run()));
            else {
                TRY_VOID(run());
                return std::optional<ChangedClips>();
            }
        },
        command.value);
}

// True for the kinds of command that never change the project's transcripts, assets or output (adding a clip or
// an overlay may register its asset, so those are not among them).
bool keeps_sources(const Command& command) {
    return std::visit(
        [](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            return std::is_same_v<Kind, Command::Trim> || std::is_same_v<Kind, Command::Split> ||
                   std::is_same_v<Kind, Command::Remove> || std::is_same_v<Kind, Command::Reorder> ||
                   std::is_same_v<Kind, Command::CutUnits> || std::is_same_v<Kind, Command::CutWords> ||
                   std::is_same_v<Kind, Command::RestoreCut> || std::is_same_v<Kind, Command::SetPauseEdge> ||
                   std::is_same_v<Kind, Command::CorrectWords> || std::is_same_v<Kind, Command::ResetWords> ||
                   std::is_same_v<Kind, Command::SetFlags> || std::is_same_v<Kind, Command::SetVolume> ||
                   std::is_same_v<Kind, Command::UpdateOverlay> || std::is_same_v<Kind, Command::AddText> ||
                   std::is_same_v<Kind, Command::SetText> || std::is_same_v<Kind, Command::SetTypewriter> ||
                   std::is_same_v<Kind, Command::SetTextStyle> || std::is_same_v<Kind, Command::SetTransform> ||
                   std::is_same_v<Kind, Command::SetCaptions> || std::is_same_v<Kind, Command::SetCaptionOverride> ||
                   std::is_same_v<Kind, Command::Rename> || std::is_same_v<Kind, Command::SetAssetTitle> ||
                   std::is_same_v<Kind, Command::SetCaptionBreak>;
        },
        command.value);
}

#ifndef NDEBUG
// What keeps_sources promises to leave as it was, for checking the promise in builds with assertions.
struct SourcesBefore {
    explicit SourcesBefore(const Project& project)
        : assets(project.assets), transcripts(project.transcripts), output(project.output) {}
    std::vector<timeline::Asset> assets;
    std::vector<timeline::Transcript> transcripts;
    timeline::Output output;
    bool same_as(const Project& project) const {
        return assets == project.assets && transcripts == project.transcripts && output == project.output;
    }
};

// The size of a project, in transcript atoms and clips, above which a run compares its answers with the whole
// check on a sample only, and the share it compares: on a long project the whole check costs most of each
// command's time in builds with assertions. The property and unit tests' projects are far below it.
constexpr std::size_t kWholeCheckEveryApplyUpTo = 5'000;
constexpr std::size_t kWholeCheckEveryNthApply = 16;

bool is_long(const Project& project) {
    std::size_t size = project.main.size();
    for (const timeline::Transcript& transcript : project.transcripts) size += transcript.atoms.size();
    return size > kWholeCheckEveryApplyUpTo;
}
#endif

}  // namespace

Result<void> CommandRun::apply(const Command& command) {
    const compile::ProjectFacts known = std::exchange(m_known, {});  // nothing is known after a failure
    if (const auto* attach = std::get_if<Command::AttachTranscript>(&command.value);
        attach != nullptr && holds_transcript(m_project, attach->transcript)) {
        m_known = known;
        return ok();
    }
    const bool sources_kept = keeps_sources(command);
#ifndef NDEBUG
    const std::optional<SourcesBefore> sources_before =
        sources_kept ? std::optional<SourcesBefore>(m_project) : std::nullopt;
#endif
    const timeline::Project* kept_before = m_plans.kept_project();
    const std::uint32_t version_before = m_project.schema_version;
    const std::optional<ChangedClips> changed = TRY(execute_any(m_project, command, m_plans, known));
    m_project.schema_version = std::max({version_before, m_project.schema_version, required_schema_level(m_project)});
#ifndef NDEBUG
    assert(!sources_before || sources_before->same_as(m_project));
#endif

    Result<void> checked;
    if (changed && known.valid) {
        checked = m_gate.check(m_project, *changed);
    } else {
        m_gate.forget();
        // The transcript rules read only the transcripts and the assets, which passed and are as they were.
        checked = known.valid && sources_kept
                      ? validate::validate_project(m_project, validate::SourcesOf::valid_project)
                      : validate::validate_project(m_project, m_plans.kept_project());
    }
#ifndef NDEBUG
    // The gate's answer against the whole check's: always on a small project or a refusal; on a long one, for
    // the first command of every kWholeCheckEveryNthApply and, through finish(), the project the run ends with.
    // The whole check takes as passed only the atom lists shared with the cache's kept project, which passed.
    const bool compare = !checked || m_applied % kWholeCheckEveryNthApply == 0 || !is_long(m_project);
    assert(!compare || checked == validate::validate_project(m_project, validate::AtomListsOf::valid_project,
                                                             m_plans.kept_project()));
    m_last_compared = compare;
#endif
    ++m_applied;
    TRY_VOID(checked);
    // Whatever the cache compiled during the command was this project before it changed, with its sources.
    const timeline::Project* kept = m_plans.kept_project();
    m_known = {.valid = true,
               .sources_as_kept = sources_kept && kept != nullptr && (known.sources_as_kept || kept != kept_before)};
    return ok();
}

void CommandRun::finish() const {
    assert((m_last_compared ||
            validate::validate_project(m_project, validate::AtomListsOf::valid_project, m_plans.kept_project())) &&
           "the run's last gate passed an invalid project");
}

Result<void> apply_commands(Project& project, const Command& command, compile::PlanCache& plans) {
    return CommandRun(project, plans).apply(command);
}

Result<void> apply_commands(Project& project, const Command& command) {
    compile::PlanCache plans;
    return apply_commands(project, command, plans);
}

Result<Project> apply_commands(Project project, std::span<const Command> commands) {
    compile::PlanCache plans;
    CommandRun run(project, plans);
    for (const Command& command : commands) TRY_VOID(run.apply(command));
    run.finish();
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
