#include "editcore/agent/plan/plan.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "editcore/agent/plan/test_plan_projects.hpp"
#include "editcore/core/digest/sha256.hpp"

namespace tessary::agent::plan {
namespace {

using edit::Command;
using namespace testing;

Plan plan_of(const timeline::Project& project) {
    auto plan = Plan::create(snapshot_of(project));
    EXPECT_TRUE(plan.has_value());
    return std::move(*plan);
}

std::vector<Command> single_cuts(const std::vector<std::string>& ids) {
    std::vector<Command> commands;
    for (const auto& id : ids) commands.push_back(Command{Command::CutUnits{{id}}});
    return commands;
}

TEST(Plan, TagDependsOnlyOnProjectIdAndRevision) {
    const auto project = talk_project(2, 3);
    Plan first = plan_of(project);
    Plan second = plan_of(project);
    const std::string want = digest::hex_digest(digest::sha256("project-1:3")).substr(0, 8);
    EXPECT_EQ(first.tag(), want);
    EXPECT_EQ(second.tag(), want);
    EXPECT_EQ(first.project_id(), "project-1");
    EXPECT_EQ(first.base_revision(), 3u);
}

TEST(Plan, VideoAtTheStart) {
    // Two sentences of two words; the first word of sentence 2 cut, so its span starts at its second word.
    auto project = talk_project(2, 2);
    auto start = plan_of(project);
    ASSERT_TRUE(start.commit({Command{Command::CutWords{"A-occurrence", {"w2_1"}}}}).has_value());
    project = start.snapshot().project;
    Plan plan = plan_of(project);

    ASSERT_EQ(plan.live_sentences().size(), 2u);
    EXPECT_EQ(plan.live_sentences()[0], (view::SentenceKey{"A-occurrence", 0}));
    ASSERT_EQ(plan.live_spans().size(), 2u);
    EXPECT_DOUBLE_EQ(plan.live_spans()[0].start, 0);
    EXPECT_DOUBLE_EQ(plan.live_spans()[0].end, 0.6);
    EXPECT_DOUBLE_EQ(plan.live_spans()[1].start, 1.1);  // 0.6 + pause 0.5
    EXPECT_DOUBLE_EQ(plan.live_spans()[1].end, 1.4);
    EXPECT_DOUBLE_EQ(plan.video_length(), 1.9);

    const auto& pieces = plan.timeline_pieces();
    ASSERT_EQ(pieces.size(), 5u);  // w1_1 w1_2 p1 w2_2 p2
    ASSERT_TRUE(std::holds_alternative<PausePiece>(pieces[2]));
    const auto& pause = std::get<PausePiece>(pieces[2]);
    EXPECT_EQ(pause.atom_id, "p1");
    EXPECT_DOUBLE_EQ(pause.start, 0.6);
    EXPECT_DOUBLE_EQ(pause.end, 1.1);
    for (std::size_t i = 1; i < pieces.size(); ++i)
        EXPECT_LE(std::visit([](const auto& p) { return p.start; }, pieces[i - 1]),
                  std::visit([](const auto& p) { return p.start; }, pieces[i]));
}

TEST(Plan, CommitsInChunksOfTheEditCoreLimit) {
    const auto project = talk_project(60, 5);  // 300 words
    Plan plan = plan_of(project);
    const auto ids = word_unit_ids(plan.refresh());
    ASSERT_EQ(ids.size(), 300u);

    ASSERT_TRUE(plan.commit(single_cuts(ids)).has_value());
    const std::string prefix = "plan-" + plan.tag() + "-";
    EXPECT_EQ(plan.applied_ids(), (std::vector<std::string>{prefix + "1", prefix + "2", prefix + "3"}));
    EXPECT_EQ(plan.snapshot().project.revision, 6u);  // three requests on revision 3
    EXPECT_EQ(plan.new_id("text"), "text-agent-" + plan.tag() + "-4");

    // The plan answers the three requests it applied, in order and in one undo group, each expecting the
    // revision the one before leaves; applied in turn they give the plan's project as one step of the user's.
    ASSERT_EQ(plan.commands().size(), 300u);
    const auto requests = plan.final_requests("op");
    ASSERT_EQ(requests.size(), 3u);
    auto session = edit::Session::create(project);
    ASSERT_TRUE(session.has_value());
    const std::size_t sizes[] = {128, 128, 44};
    for (std::size_t k = 0; k < requests.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(requests[k].commands.size(), sizes[k]);
        EXPECT_EQ(requests[k].expected_revision, 3u + k);
        EXPECT_EQ(requests[k].operation_id, "op-" + std::to_string(k + 1) + "-of-3");
        EXPECT_EQ(requests[k].undo_group, "op");
        EXPECT_EQ(requests[k].action_name, "Agent Edit");
        ASSERT_TRUE(session->apply(requests[k]).has_value());
    }
    EXPECT_EQ(session->project().main, plan.snapshot().project.main);
    EXPECT_EQ(session->undo_stack().size(), 1u);
    ASSERT_TRUE(session->apply(edit::Request{"project-1", 6, "undo", {Command{Command::Undo{}}}, {}, {}}));
    EXPECT_EQ(session->project().main, project.main) << "undone as one";
}

// The parts of a plan's answer end where its commits ended, so that a part that takes back what it did (a cut
// and its restore) is known to change nothing: it is left out, and the parts after it expect the revision the
// ones before really leave. A plan whose every commit is taken back answers no request at all.
TEST(Plan, PartsThatChangeNothingAreLeftOut) {
    const auto project = talk_project(100, 2);
    Plan plan = plan_of(project);
    const auto ids = word_unit_ids(plan.refresh());
    const std::vector<std::string> first(ids.begin(), ids.begin() + 60);
    ASSERT_TRUE(plan.commit(single_cuts(first)).has_value());
    std::vector<Command> restores;
    for (const auto& clip : plan.snapshot().project.main)
        for (const auto& omission : clip.omissions)
            restores.push_back(Command{Command::RestoreCut{clip.id, omission.id}});
    ASSERT_EQ(restores.size(), 60u);
    ASSERT_TRUE(plan.commit(restores).has_value());
    EXPECT_TRUE(plan.final_requests("op").empty()) << "cut and restored in one part";

    // A further commit that does not fit the part closes it: that part is left out, the new one kept.
    ASSERT_TRUE(plan.commit(single_cuts({ids.begin() + 60, ids.begin() + 100})).has_value());
    EXPECT_EQ(plan.commands().size(), 160u);
    auto requests = plan.final_requests("op");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].commands.size(), 40u);
    EXPECT_EQ(requests[0].expected_revision, 3u);
    EXPECT_EQ(requests[0].operation_id, "op") << "one request: named as the plan, no undo group";
    EXPECT_EQ(requests[0].undo_group, std::nullopt);
    // And two that change something, around the one that does not, expect revisions one apart.
    ASSERT_TRUE(plan.commit(single_cuts({ids.begin() + 100, ids.begin() + 190})).has_value());
    requests = plan.final_requests("op");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].expected_revision, 4u);
    auto session = edit::Session::create(project);
    ASSERT_TRUE(session.has_value());
    for (const auto& request : requests) ASSERT_TRUE(session->apply(request).has_value());
    EXPECT_EQ(session->project().main, plan.snapshot().project.main);
    // Finishing hands the same requests over, the part left out and the open one included.
    const auto outcome = std::move(plan).finish({}, {}, "op");
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.request, std::nullopt);
    EXPECT_EQ(outcome.requests, requests);
}

TEST(Plan, FailingSecondChunkKeepsTheFirst) {
    Plan plan = plan_of(talk_project(30, 5));
    auto commands = single_cuts(word_unit_ids(plan.refresh()));
    commands.resize(128);
    commands.push_back(Command{Command::CutUnits{{"no-such-unit"}}});

    auto result = plan.commit(commands);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "A selected timed unit is not visible in the current project (unknown_unit)");
    EXPECT_EQ(plan.snapshot().project.revision, 4u);
    EXPECT_TRUE(plan.commands().empty());
}

TEST(Plan, CommitAndNewIdShareOneCounter) {
    Plan plan = plan_of(talk_project(2, 2));
    const auto ids = word_unit_ids(plan.refresh());
    ASSERT_TRUE(plan.commit(single_cuts({ids[0]})).has_value());
    EXPECT_EQ(plan.applied_ids(), (std::vector<std::string>{"plan-" + plan.tag() + "-1"}));
    EXPECT_EQ(plan.new_id("text"), "text-agent-" + plan.tag() + "-2");
    EXPECT_TRUE(plan.commit({}).has_value());  // nothing to apply: no counter
    EXPECT_EQ(plan.new_id("clip"), "clip-agent-" + plan.tag() + "-3");
}

// Moving both edges of every pause in by 0.1 s: two commands a pause, none of which can be merged.
std::vector<Command> pause_edits(const std::vector<view::PauseUnit>& pauses) {
    std::vector<Command> commands;
    for (const auto& pause : pauses) {
        commands.push_back(
            Command{Command::SetPauseEdge{pause.segment_id, pause.transcript_id, pause.atom_id, edit::PauseEdge::left,
                                          *time::MediaTime::add(pause.source.start, at(1, 10))}});
        commands.push_back(
            Command{Command::SetPauseEdge{pause.segment_id, pause.transcript_id, pause.atom_id, edit::PauseEdge::right,
                                          *time::MediaTime::sub(pause.source.end, at(1, 10))}});
    }
    return commands;
}

// Commits beyond one request's commands are kept whole, in parts that end where a commit ended, one part per
// chunk of a commit larger than a request; past the most one answer holds, nothing is applied.
TEST(Plan, CommitsBeyondOneRequestAnswerInParts) {
    struct Case {
        const char* name;
        std::vector<std::size_t> commits;  // pauses edited per commit, in order
        std::vector<std::size_t> parts;    // commands per request of the answer
    };
    const Case cases[] = {{"65 pauses at once", {65}, {128, 2}},
                          {"64 then 1", {64, 1}, {128, 2}},
                          {"30, 30, then 5", {30, 30, 5}, {120, 10}},
                          {"30 then 34", {30, 34}, {128}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plan plan = plan_of(talk_project(120, 1));
        const auto pauses = pause_units(plan.refresh());
        std::size_t next = 0;
        for (const std::size_t count : c.commits) {
            const std::vector<view::PauseUnit> some(pauses.begin() + static_cast<std::ptrdiff_t>(next),
                                                    pauses.begin() + static_cast<std::ptrdiff_t>(next + count));
            next += count;
            ASSERT_TRUE(plan.commit(pause_edits(some)).has_value());
        }
        std::vector<std::size_t> parts;
        for (const auto& request : plan.final_requests("op")) parts.push_back(request.commands.size());
        EXPECT_EQ(parts, c.parts);
    }

    Plan plan = plan_of(talk_project(2, 2));
    const auto before = plan.snapshot();
    const std::vector<Command> too_many(kMaxPlanCommands + 1, Command{Command::Rename{"x"}});
    const auto refused = plan.commit(too_many);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "This change needs more than 65,536 edits, the most one answer holds (512 requests of 128); do it in "
              "parts, each part in an edit of its own, one after another.");
    EXPECT_EQ(plan.snapshot(), before);
    EXPECT_TRUE(plan.commands().empty());
}

TEST(Plan, CheckpointPutsSessionAndCommandsBack) {
    const auto project = talk_project(100, 2);
    Plan plan = plan_of(project);
    const auto ids = word_unit_ids(plan.refresh());
    ASSERT_TRUE(plan.commit(single_cuts({ids.begin(), ids.begin() + 100})).has_value());
    const auto outer = plan.checkpoint();
    const auto before = plan.snapshot();
    const auto requests_before = plan.final_requests("op");
    // Crossing 128 starts a second part; the checkpoint still holds the list and its parts as they were.
    ASSERT_TRUE(plan.commit(single_cuts({ids.begin() + 100, ids.begin() + 150})).has_value());
    const auto inner = plan.checkpoint();
    const auto middle = plan.snapshot();
    const auto requests_middle = plan.final_requests("op");
    ASSERT_EQ(requests_middle.size(), 2u);
    // Checkpoints inside one another are put back innermost first; the commands after the inner one go, those
    // before it stay as they were, and commits after a restore start from there.
    ASSERT_TRUE(plan.commit(single_cuts({ids.begin() + 150, ids.begin() + 190})).has_value());
    ASSERT_EQ(plan.commands().size(), 190u);
    plan.restore(inner);
    EXPECT_EQ(plan.commands().size(), 150u);
    EXPECT_EQ(plan.final_requests("op"), requests_middle);
    EXPECT_EQ(plan.snapshot(), middle);
    ASSERT_TRUE(plan.commit(single_cuts({ids[160]})).has_value());
    plan.restore(outer);
    EXPECT_EQ(plan.commands().size(), 100u);
    EXPECT_EQ(plan.final_requests("op"), requests_before);
    EXPECT_EQ(plan.snapshot(), before);
    // The inner checkpoint saw commands the plan no longer holds: it cannot be put back now.
    EXPECT_THROW(plan.restore(inner), std::logic_error);
    ASSERT_TRUE(plan.commit(single_cuts({ids.begin() + 100, ids.begin() + 150})).has_value());
    EXPECT_EQ(plan.final_requests("op"), requests_middle) << "the same commits give the same answer again";
}

TEST(Plan, RefreshKeepsAliases) {
    // Clips A (sentences s1-s3) and B (s4, s5). B moves to the front, A is split inside its second sentence
    // and a clip is appended: old clips keep c1 and c2, new ones take c3 and c4 in timeline order, and
    // sentences keep their numbers with the letter of their part.
    auto project = talk_project(3, 2);
    project.assets.push_back(video_asset("b1", 10));
    project.transcripts.push_back(
        transcript("t2", "b1", 1,
                   {word("v1", span(0, 1), "One."), word("v2", span(1, 2), "Two"), word("v3", span(2, 3), "more.")}));
    project.main.push_back(clip("B", "b1", span(0, 3)));
    Plan plan = plan_of(project);
    const std::string split_id = plan.new_id("clip");
    ASSERT_TRUE(
        plan.commit({Command{Command::Reorder{"B", 0}}, Command{Command::Split{"A", at(14, 10), split_id}},
                     Command{Command::Append{video_asset("c9", 5), "D", "D-occurrence", std::nullopt, std::nullopt}}})
            .has_value());

    const auto view = plan.refresh();
    std::vector<std::string> clips;
    std::vector<std::string> sentences;
    for (const auto& clip : view.clips) {
        clips.push_back(clip.alias);
        for (const auto& sentence : clip.sentences) sentences.push_back(sentence.alias);
    }
    EXPECT_EQ(clips, (std::vector<std::string>{"c2", "c1", "c3", "c4"}));
    EXPECT_EQ(view.clips[2].segment_id, split_id);
    EXPECT_EQ(sentences, (std::vector<std::string>{"s4", "s5", "s1", "s2a", "s2b", "s3"}));
}

TEST(Plan, FinishWritesRequestOnlyWhenAllSucceeded) {
    const auto project = talk_project(2, 2);
    {
        Plan plan = plan_of(project);
        auto outcome = std::move(plan).finish({{"noop()", "Nothing to do.", true}}, {}, "op");
        EXPECT_TRUE(outcome.ok);
        EXPECT_FALSE(outcome.request.has_value());
        ASSERT_TRUE(outcome.after.has_value());
        EXPECT_DOUBLE_EQ(outcome.length_before, 2.2);
    }
    {
        Plan plan = plan_of(project);
        ASSERT_TRUE(plan.commit(single_cuts({word_unit_ids(plan.refresh())[0]})).has_value());
        auto request = plan.final_request("op-1");
        EXPECT_EQ(request.operation_id, "op-1");
        EXPECT_EQ(request.expected_revision, 3u);
        EXPECT_EQ(request.action_name, "Agent Edit");
        EXPECT_FALSE(request.undo_group.has_value());
        auto failed =
            std::move(plan).finish({{"cut(\"s9\")", "No sentence s9.", false}}, {"cut(\"s9\"): No sentence s9."}, "op");
        EXPECT_FALSE(failed.ok);
        EXPECT_FALSE(failed.request.has_value());
        EXPECT_FALSE(failed.after.has_value());
    }
}

TEST(Plan, ViewAfterEachCommitEqualsOneMadeWhole) {
    // A plan whose last view is still held makes its next view whole; a plan whose last view nobody holds
    // makes it from that view's unchanged clips. Both must show the same after every change.
    auto project = talk_project(6, 3);
    project.main.push_back(clip("B", "a1", span(30, 48, 10)));
    project.main.push_back(clip("C", "a1", span(0, 9, 10)));
    Plan reused = plan_of(project);
    Plan whole = plan_of(project);
    const std::vector<Command> commits[] = {
        {Command{Command::CutWords{"A-occurrence", {"w2_1"}}}},
        {Command{Command::CutWords{"B-occurrence", {"w4_2"}}}},
        {Command{Command::Reorder{"C", 0}}},
        {Command{Command::CorrectWords{"A-occurrence", {"w1_2"}, "words"}}},
        {Command{Command::SetCaptionBreak{"t1", "w3_2", true}}},
        {Command{Command::Split{"A", at(7), "A2"}}},
        {Command{Command::CutWords{"A-occurrence", {"w5_1", "w5_2", "w5_3"}}}},
        {Command{Command::CutWords{"C-occurrence", {"w1_1"}}}, Command{Command::Remove{"B"}}},
    };
    for (std::size_t k = 0; k < std::size(commits); ++k) {
        SCOPED_TRACE("commit " + std::to_string(k));
        const auto held = whole.shared_view();
        ASSERT_TRUE(reused.commit(commits[k]).has_value());
        ASSERT_TRUE(whole.commit(commits[k]).has_value());
        EXPECT_EQ(*reused.shared_view(), *whole.shared_view());
    }
    // Back to a checkpoint taken before the last two commits.
    auto checkpoint_reused = reused.checkpoint();
    auto checkpoint_whole = whole.checkpoint();
    ASSERT_TRUE(reused.commit({Command{Command::CutWords{"A-occurrence", {"w6_1"}}}}).has_value());
    ASSERT_TRUE(whole.commit({Command{Command::CutWords{"A-occurrence", {"w6_1"}}}}).has_value());
    (void)reused.shared_view();
    const auto held = whole.shared_view();
    reused.restore(std::move(checkpoint_reused));
    whole.restore(std::move(checkpoint_whole));
    EXPECT_EQ(*reused.shared_view(), *whole.shared_view());

    // A newer transcript of the clip's asset changes what its words say: a command that changes transcripts.
    Plan respoken = plan_of(project);
    Plan respoken_whole = plan_of(project);
    (void)respoken.shared_view();
    const auto held_respoken = respoken_whole.shared_view();
    auto newer = project.transcripts.front();
    newer.id = "t2";
    newer.generation = 2;
    for (auto& atom : newer.atoms.edit())
        if (atom.kind == timeline::AtomKind::word) atom.text = "said";
    const std::vector<Command> attach = {Command{Command::AttachTranscript{newer}}};
    ASSERT_TRUE(respoken.commit(attach).has_value());
    ASSERT_TRUE(respoken_whole.commit(attach).has_value());
    EXPECT_EQ(*respoken.shared_view(), *respoken_whole.shared_view());
}

}  // namespace
}  // namespace tessary::agent::plan
