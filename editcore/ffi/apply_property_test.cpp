// Random requests of every command kind, undo, redo and repeated operation ids on generated talks, applied
// one after another to one long-lived session, whose plans come from what it kept of the plan before: after
// every step the answer's plan equals a whole compile of the answer's project and its snapshot text the text
// of that fresh snapshot; a refused request is refused as a fresh session over the same project refuses it.
// Seeded, so a failing case reruns alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "editcore/core/compile/compile.hpp"
#include "editcore/core/session/session.hpp"
#include "editcore/core/session/snapshot_json.hpp"
#include "editcore/ffi/test_talks.hpp"

namespace {

using namespace tessary;
using namespace tessary::timeline::testing;
using edit::Command;
using time::MediaTime;
using time::TimeRange;

constexpr std::size_t kCommandKinds = std::variant_size_v<Command::Value>;

// A point inside the range: its start, its middle or its end.
MediaTime point_in(Draw& draw, const TimeRange& range) {
    switch (draw.below(3)) {
    case 0: return range.start;
    case 1: return range.end;
    default: {
        auto half = MediaTime::div(MediaTime::sub(range.end, range.start).value(), 2);
        return MediaTime::add(range.start, half.value()).value();
    }
    }
}

std::string hex64(Draw& draw) {
    std::string text;
    for (int i = 0; i < 64; ++i) text.push_back("0123456789abcdef"[draw.below(16)]);
    return text;
}

// Builds random commands from what the current snapshot shows.
class Requests {
public:
    explicit Requests(Draw& draw) : m_draw(draw) {}

    Command command_of_kind(std::size_t kind, const edit::Snapshot& now) {
        const timeline::Project& project = now.project;
        const compile::RenderPlan& plan = now.render_plan;
        const std::string n = std::to_string(++m_counter);
        const auto any_clip = [&]() -> const timeline::MainSegment* {
            return project.main.empty() ? nullptr : &m_draw.pick(project.main);
        };
        const auto placement_id = [&]() -> std::string {
            if (!project.overlays.empty() && m_draw.chance(40)) return m_draw.pick(project.overlays).id;
            const timeline::MainSegment* clip = any_clip();
            return clip == nullptr ? "none" : clip->id;
        };
        switch (kind) {
        case 0: return Command{Command::RegisterAsset{video_asset("r" + n, m_draw.between(5, 40))}};
        case 1: {
            Command::Append append{
                project.assets.empty() || m_draw.chance(50) ? video_asset("x" + n, 20) : m_draw.pick(project.assets),
                "s" + n, "occ" + n, std::nullopt, std::nullopt};
            if (append.asset.kind == timeline::AssetKind::image) append.still_duration = at(3);
            if (m_draw.chance(50)) append.index = m_draw.below(project.main.size() + 1);
            return Command{std::move(append)};
        }
        case 2: {
            const timeline::MainSegment* clip = any_clip();
            if (clip == nullptr) break;
            TimeRange source{point_in(m_draw, {clip->original_source.start, clip->source.start}),
                             point_in(m_draw, {clip->source.end, clip->original_source.end})};
            if (m_draw.chance(50)) {
                if (const auto* word = a_word(plan, clip->id)) source.start = word->source.start;
            }
            return Command{Command::Trim{clip->id, source}};
        }
        case 3: {
            const auto* word = a_word(plan, "");
            if (word == nullptr) break;
            return Command{Command::Split{word->segment_id, point_in(m_draw, word->source), "sp" + n}};
        }
        case 4: return Command{Command::Remove{placement_id()}};
        case 5: {
            const timeline::MainSegment* clip = any_clip();
            if (clip == nullptr) break;
            return Command{Command::Reorder{clip->id, m_draw.below(project.main.size())}};
        }
        case 6: {
            std::vector<std::string> ids;
            for (const auto* word : a_run(plan)) ids.push_back(word->id);
            if (ids.empty()) break;
            return Command{Command::CutUnits{std::move(ids)}};
        }
        case 7:
        case 10: {
            const auto run = a_run(plan);
            if (run.empty()) break;
            std::vector<std::string> atoms;
            for (const auto* word : run) atoms.insert(atoms.end(), word->atom_ids.begin(), word->atom_ids.end());
            if (kind == 7) return Command{Command::CutWords{run.front()->occurrence_id, std::move(atoms)}};
            return Command{Command::CorrectWords{run.front()->occurrence_id, std::move(atoms),
                                                 m_draw.chance(15) ? "" : std::string(m_draw.pick(kWords))}};
        }
        case 8: {
            std::vector<const compile::TranscriptElement*> cuts;
            for (const compile::Placed<compile::TranscriptElement> element : plan.elements())
                if (element->cut_id) cuts.push_back(element.unit);
            if (cuts.empty()) break;
            const auto* cut = m_draw.pick(cuts);
            return Command{Command::RestoreCut{cut->segment_id, *cut->cut_id}};
        }
        case 9: {
            std::vector<const compile::TranscriptElement*> pauses;
            for (const compile::Placed<compile::TranscriptElement> element : plan.elements())
                if (element->pause_bounds) pauses.push_back(element.unit);
            if (pauses.empty()) break;
            const auto* pause = m_draw.pick(pauses);
            return Command{Command::SetPauseEdge{pause->segment_id, pause->transcript_id, pause->atom_ids.front(),
                                                 m_draw.chance(50) ? edit::PauseEdge::left : edit::PauseEdge::right,
                                                 point_in(m_draw, *pause->pause_bounds)}};
        }
        case 11: {
            if (!project.corrections.empty() && m_draw.chance(70)) {
                const auto& correction = m_draw.pick(project.corrections);
                return Command{Command::ResetWords{correction.transcript_id.str(), correction.atom_ids}};
            }
            const auto* word = a_word(plan, "");
            if (word == nullptr) break;
            return Command{Command::ResetWords{word->transcript_id, word->atom_ids}};
        }
        case 12: return Command{Command::SetFlags{placement_id(), m_draw.chance(70), m_draw.chance(70)}};
        case 13: return Command{Command::SetVolume{placement_id(), m_draw.chance(50) ? 0.5 : 2.0}};
        case 14: {
            const auto* word = a_word(plan, "");
            if (word == nullptr) break;
            const TimeRange anchor{word->source.start, m_draw.chance(50)
                                                           ? word->source.end
                                                           : clip_of(project, word->segment_id).source.end};
            if (anchor.start == anchor.end) break;
            if (m_draw.chance(50))
                return Command{Command::AddOverlay{
                    std::nullopt, text_overlay("ov" + n, word->segment_id, anchor, std::string(m_draw.pick(kWords)))}};
            return Command{Command::AddOverlay{image_asset("img" + n),
                                               media_overlay("ov" + n, word->segment_id, anchor, "img" + n)}};
        }
        case 15: {
            if (project.overlays.empty()) break;
            timeline::Overlay overlay = m_draw.pick(project.overlays);
            overlay.transform.x = m_draw.chance(50) ? 0.25 : 0.75;
            if (m_draw.chance(50)) overlay.anchor.end = point_in(m_draw, overlay.anchor);
            return Command{Command::UpdateOverlay{std::move(overlay)}};
        }
        case 16: {
            const compile::PlanUnits<compile::ProjectedWord> words = plan.words();
            if (words.empty()) break;
            const auto first = words[m_draw.below(words.size())];
            const auto last = words[m_draw.below(words.size())];
            TimeRange reel{std::min(first.timeline.start, last.timeline.start),
                           std::max(first.timeline.end, last.timeline.end)};
            timeline::OverlayContent content{
                timeline::OverlayContent::Text{std::string(m_draw.pick(kWords)), 64, 1, MediaTime{}, std::nullopt}};
            return Command{Command::AddText{"tx" + n, reel, std::move(content), {}}};
        }
        case 17:
        case 18:
        case 19: {
            const std::string id = a_text_overlay(project);
            if (id.empty()) break;
            if (kind == 17) return Command{Command::SetText{id, std::string(m_draw.pick(kWords)) + " " + n}};
            if (kind == 18)
                return Command{
                    Command::SetTypewriter{id, m_draw.chance(50) ? std::optional<double>(12) : std::nullopt}};
            return Command{Command::SetTextStyle{id, m_draw.chance(50) ? std::optional<double>(48) : std::nullopt,
                                                 m_draw.chance(50) ? std::optional<double>(0.5) : std::nullopt}};
        }
        case 20: {
            timeline::Transform transform;
            transform.scale = m_draw.chance(50) ? 1.5 : 1;
            transform.y = m_draw.chance(50) ? 0.25 : 0.5;
            return Command{Command::SetTransform{placement_id(), transform}};
        }
        case 21: {
            timeline::CaptionSettings settings = project.caption_settings;
            settings.enabled = m_draw.chance(80);
            settings.font_size = m_draw.chance(50) ? 48 : 72;
            return Command{Command::SetCaptions{settings}};
        }
        case 22: return Command{Command::SetOutput{static_cast<timeline::OutputPreset>(m_draw.below(4))}};
        case 23: {
            if (plan.captions.empty()) break;
            timeline::CaptionOverride override{plan.captions[m_draw.below(plan.captions.size())].id, std::nullopt,
                                               std::nullopt, std::nullopt};
            if (m_draw.chance(50)) override.x = 0.3;
            if (m_draw.chance(50)) override.hidden = m_draw.chance(50);
            return Command{Command::SetCaptionOverride{std::move(override)}};
        }
        case 24: {
            if (project.transcripts.empty()) break;
            timeline::Transcript transcript = m_draw.pick(project.transcripts);
            transcript.id = transcript.id.str() + "-v" + n;
            transcript.generation += 1;
            if (!transcript.atoms.empty()) {
                timeline::Atom& atom = transcript.atoms.edit()[m_draw.below(transcript.atoms.size())];
                if (atom.kind == timeline::AtomKind::word) atom.text = "changed.";
            }
            return Command{Command::AttachTranscript{std::move(transcript)}};
        }
        case 25:
        case 26: {
            if (project.assets.empty()) break;
            // Identities go to assets without a transcript (a transcript carries its asset's identity), and
            // relinks mostly to assets that have one.
            const timeline::Asset* asset = &m_draw.pick(project.assets);
            for (const auto& other : project.assets) {
                const bool transcribed = std::ranges::any_of(
                    project.transcripts, [&](const timeline::Transcript& t) { return t.asset_id == other.id; });
                if ((kind == 25 ? !transcribed : other.content_hash.has_value()) && m_draw.chance(70)) asset = &other;
            }
            if (kind == 25) return Command{Command::IdentifyAsset{asset->id.str(), hex64(m_draw)}};
            // A relink keeps the measured identity; an asset without one is refused.
            return Command{Command::RelinkAsset{asset->id.str(),
                                                {timeline::LocatorKind::relative, "media/moved" + n + ".mp4"},
                                                asset->content_hash ? asset->content_hash->str() : hex64(m_draw)}};
        }
        case 27: {
            timeline::Project outside = project;
            outside.title = "From outside " + n;
            if (!outside.main.empty() && m_draw.chance(50)) outside.main.pop_back();
            return Command{Command::AdoptExternal{std::move(outside)}};
        }
        case 28: return Command{Command::Rename{"Talk " + n}};
        case 29: {
            if (project.assets.empty()) break;
            return Command{
                Command::SetAssetTitle{m_draw.pick(project.assets).id.str(),
                                       m_draw.chance(70) ? std::optional<std::string>("Take " + n) : std::nullopt}};
        }
        case 30: {
            const auto* word = a_word(plan, "");
            if (word == nullptr) break;
            return Command{Command::SetCaptionBreak{word->transcript_id, word->atom_ids.front(), m_draw.chance(70)}};
        }
        case 31: return Command{Command::Undo{}};
        case 32: return Command{Command::Redo{}};
        default: break;
        }
        return Command{Command::Rename{"Talk " + n}};
    }

private:
    const compile::ProjectedWord* a_word(const compile::RenderPlan& plan, std::string_view segment_id) {
        std::vector<const compile::ProjectedWord*> words;
        for (const compile::Placed<compile::ProjectedWord> word : plan.words())
            if (word->kind == timeline::AtomKind::word && (segment_id.empty() || word->segment_id == segment_id))
                words.push_back(word.unit);
        return words.empty() ? nullptr : m_draw.pick(words);
    }

    // One to eight consecutive units of one occurrence, sometimes a long run.
    std::vector<const compile::ProjectedWord*> a_run(const compile::RenderPlan& plan) {
        std::vector<const compile::ProjectedWord*> run;
        const compile::PlanUnits<compile::ProjectedWord> words = plan.words();
        if (words.empty()) return run;
        std::size_t at = m_draw.below(words.size());
        const std::size_t length = m_draw.chance(10) ? 40 : 1 + m_draw.below(8);
        for (; at < words.size() && run.size() < length; ++at) {
            if (!run.empty() && words[at]->occurrence_id != run.front()->occurrence_id) break;
            run.push_back(words[at].unit);
        }
        return run;
    }

    static const timeline::MainSegment& clip_of(const timeline::Project& project, std::string_view id) {
        return *std::ranges::find(project.main, id, &timeline::MainSegment::id);
    }

    std::string a_text_overlay(const timeline::Project& project) {
        std::vector<std::string> ids;
        for (const auto& overlay : project.overlays)
            if (overlay.content.is_text()) ids.push_back(overlay.id);
        return ids.empty() ? std::string() : m_draw.pick(ids);
    }

    Draw& m_draw;
    std::uint64_t m_counter = 0;
};

// Prints into `text`, whose room is kept from the last print: a print grows to hundreds of kilobytes, and
// growing it afresh each time costs more under the sanitizers than printing does.
void print_snapshot(std::string& text, const edit::Snapshot& snapshot) {
    text.clear();
    edit::append_snapshot_json(text, snapshot);
}

bool is_history(const edit::Request& request) {
    return request.commands.size() == 1 &&
           (request.commands.front().holds<Command::Undo>() || request.commands.front().holds<Command::Redo>());
}

// Per command kind, how many requests holding it were applied.
using KindCounts = std::array<std::size_t, kCommandKinds>;

// One session for each way of keeping plans, given the same requests (drawn from what the first one shows): the
// answers are the same whatever a session keeps, so one whole compile and one print of it serve them all.
void check_apply_case(std::uint64_t seed, std::size_t steps, KindCounts& applied_kinds,
                      std::initializer_list<edit::Session::PlanKeeping> keepings) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Draw draw(seed);
    const timeline::Project talk = generate_talk(draw);
    std::vector<edit::Session> sessions;
    for (const edit::Session::PlanKeeping keeping : keepings) {
        auto session = edit::Session::create(talk);
        ASSERT_TRUE(session);
        session->set_plan_keeping(keeping);
        sessions.push_back(std::move(*session));
    }
    std::vector<std::optional<edit::Snapshot>> answers(sessions.size());
    std::vector<std::string> answered(sessions.size());
    std::string expected_text;
    // Every answer against a whole compile of the first one's project, which each answer's project equals.
    // Each is printed before anything else reads it: the clips a packed session left as they were are printed
    // from their packed form, which comparing the plans would make into records.
    const auto expect_fresh = [&](std::string_view step) {
        SCOPED_TRACE(std::string(step));
        for (std::size_t i = 0; i < answers.size(); ++i) print_snapshot(answered[i], *answers[i]);
        const edit::Snapshot& first = *answers.front();
        auto fresh = compile::compile(first.project);
        ASSERT_TRUE(fresh) << fresh.error().code << ": " << fresh.error().message;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            SCOPED_TRACE("session " + std::to_string(i));
            EXPECT_TRUE(answers[i]->project == first.project);
            EXPECT_TRUE(*fresh == answers[i]->render_plan);
        }
        edit::Snapshot expected{first.project,  std::move(*fresh), first.can_undo,
                                first.can_redo, first.undo_action, first.redo_action};
        print_snapshot(expected_text, expected);
        for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answered[i], expected_text) << "session " << i;
    };
    for (std::size_t i = 0; i < sessions.size(); ++i) answers[i] = sessions[i].snapshot().value();
    expect_fresh("start");
    edit::Snapshot now = std::move(*answers.front());
    Requests requests(draw);
    std::vector<edit::Request> applied;
    for (std::size_t step = 0; step < steps; ++step) {
        const std::string where = "step " + std::to_string(step);
        edit::Request request;
        if (!applied.empty() && draw.chance(8)) {
            request = draw.pick(applied);  // a retry of an earlier operation answers as it did
        } else if (!applied.empty() && applied.back().commands.front().holds<Command::Undo>() && draw.chance(50)) {
            request = edit::Request{
                now.project.id, now.project.revision, "redo-" + std::to_string(step), {Command{Command::Redo{}}},
                std::nullopt,   std::nullopt};
        } else {
            request.project_id = now.project.id;
            request.expected_revision = now.project.revision;
            request.operation_id = "op-" + std::to_string(seed) + "-" + std::to_string(step);
            const std::size_t count = draw.chance(20) ? 2 + draw.below(4) : 1;
            for (std::size_t i = 0; i < count; ++i) {
                // Word edits come often, as they do in use; every kind comes now and then.
                const std::size_t kind = draw.chance(40) ? std::array<std::size_t, 5>{6, 7, 8, 9, 10}[draw.below(5)]
                                                         : draw.below(kCommandKinds);
                request.commands.push_back(requests.command_of_kind(kind, now));
            }
            if (draw.chance(15)) request.undo_group = "group-" + std::to_string(draw.below(2));
        }
        auto answer = sessions.front().apply(request);
        for (std::size_t i = 1; i < sessions.size(); ++i) {
            auto other = sessions[i].apply(request);
            ASSERT_EQ(other.has_value(), answer.has_value()) << where << ", session " << i;
            if (other) {
                answers[i] = std::move(*other);
            } else {
                EXPECT_EQ(other.error(), answer.error()) << where << ", session " << i;
            }
        }
        if (!answer) {
            if (is_history(request) || answer.error().code == "transcript_has_edits" ||
                answer.error().code == "operation_conflict" || answer.error().code == "stale_revision")
                continue;
            // The same request on a fresh session over the same project, whose plans are compiled whole.
            auto fresh = edit::Session::create(sessions.front().project());
            ASSERT_TRUE(fresh);
            auto refused = fresh->apply(request);
            ASSERT_FALSE(refused) << where;
            EXPECT_EQ(answer.error(), refused.error()) << where;
            continue;
        }
        answers.front() = std::move(*answer);
        expect_fresh(where);
        for (const Command& command : request.commands) ++applied_kinds[command.value.index()];
        applied.push_back(request);
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            edit::Snapshot shown = sessions[i].snapshot().value();
            EXPECT_TRUE(shown.render_plan == answers[i]->render_plan ||
                        shown.project.revision != answers[i]->project.revision)
                << where << ", session " << i;
            if (i == 0) now = std::move(shown);
        }
    }
}

void expect_every_kind_applied(const KindCounts& applied_kinds) {
    // Every kind of command was applied, so every kind's effect on the kept plans was compared.
    for (std::size_t kind = 0; kind < kCommandKinds; ++kind) {
        SCOPED_TRACE("command kind " + std::to_string(kind));
        EXPECT_GT(applied_kinds[kind], 0u);
    }
}

// A session that keeps its plan and one that packs what it keeps after every call (as the C interface's sessions
// do) answer alike: the packed one reads the clips of the last plan from their packed form and compiles only what
// its commands changed, also after a refused request and a snapshot, which pack too.
TEST(ApplyProperty, KeptAndPackedPlansEqualWholeCompiles) {
    KindCounts applied_kinds{};
    for (std::uint64_t seed = 1; seed <= 40; ++seed)
        check_apply_case(seed, 40, applied_kinds, {edit::Session::PlanKeeping::keep, edit::Session::PlanKeeping::pack});
    expect_every_kind_applied(applied_kinds);
}

// A session that frees its plan after every call answers alike: within a call the plan of the state a command
// reads is reused for the result, and the answer takes the plan over.
TEST(ApplyProperty, SessionsWithoutKeptPlansEqualWholeCompiles) {
    KindCounts applied_kinds{};
    for (std::uint64_t seed = 101; seed <= 110; ++seed)
        check_apply_case(seed, 40, applied_kinds, {edit::Session::PlanKeeping::forget});
}

}  // namespace
