/*
 * Runs command batches against a small base project and checks what comes back: the changed
 * project, or an error code with its exact message. Most tests go through the run helper and read
 * its returned project; the transcript and relink tests call the in-place functions on their own
 * copies. Together they fix the rules of a batch: commands apply in order, the first failure
 * decides the error, and the schema level is raised by features but not lowered again.
 */
#include "editcore/core/edit/apply_commands.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "editcore/core/edit/test_edits.hpp"

namespace tessary::edit {
namespace {

using namespace testing;
using timeline::Project;

// Leaving the square output again keeps level 6, so the level records what was once used, not what
// is in use now.
TEST(ApplyCommands, SchemaLevelRisesAndNeverFalls) {
    Project project = base_project();
    Project square = run(project, {Command{Command::SetOutput{timeline::OutputPreset::square}}}).value();
    EXPECT_EQ(square.schema_version, 6u);
    EXPECT_EQ(square.output, timeline::Output::of(timeline::OutputPreset::square));
    Project back = run(square, {Command{Command::SetOutput{timeline::OutputPreset::portrait}}}).value();
    EXPECT_EQ(back.schema_version, 6u);
    // Starts again from the base project, not from the square one, so level 3 comes from the title
    // alone.
    Project titled = run(project, {Command{Command::SetAssetTitle{"a1", "Interview"}}}).value();
    EXPECT_EQ(titled.schema_version, 3u);
}

TEST(ApplyCommands, InputUntouchedAndFirstFailureWins) {
    const Project project = base_project();
    const Project copy = project;
    // The second command succeeds on its own but leaves a project that validation refuses (the asset's
    // hash no longer matches its transcript's); the third would fail with another error.
    Result<Project> result =
        run(project, {Command{Command::Rename{"New"}}, Command{Command::IdentifyAsset{"a1", std::string(64, 'a')}},
                      Command{Command::Remove{"nope"}}});
    // Getting this code rather than an unknown placement error for "nope" shows that the batch
    // stopped at the second command.
    expect_failure(result, "stale_transcript", "Transcript content identity does not match the asset");
    EXPECT_EQ(project, copy);
}

TEST(ApplyCommands, EachCommandIsValidatedOnTheStateItLeaves) {
    // The second trim would repair the first, but the first already leaves the clip outside its domain.
    expect_failure(
        run(base_project(), {Command{Command::Trim{"c1", span(0, 61)}}, Command{Command::Trim{"c1", span(0, 60)}}}),
        "invalid_project", "Clip source must fit its recoverable original source domain");
    // Later commands see what earlier ones did.
    Result<Project> chained = run(base_project(), {Command{Command::Split{"c1", at(30), "c2"}},
                                                   Command{Command::Reorder{"c2", 0}}, Command{Command::Remove{"c1"}}});
    // The split at 30 turns c1 (0 to 60) into c1 (0 to 30) and c2 (30 to 60). The reorder then
    // puts c2 first, and the removal takes c1 away from index 1, which leaves c2 alone.
    ASSERT_TRUE(chained.has_value()) << chained.error().message;
    ASSERT_EQ(chained->main.size(), 1u);
    EXPECT_EQ(chained->main[0].id, "c2");
    EXPECT_EQ(chained->main[0].source, span(30, 60));
}

TEST(ApplyCommands, UndoAndRedoInsideABatch) {
    // The rename in front makes the batch two commands long, so the history command is not a
    // standalone request.
    for (const Command& history : {Command{Command::Undo{}}, Command{Command::Redo{}}}) {
        SCOPED_TRACE(history.kind_word());
        expect_failure(run(base_project(), {Command{Command::Rename{"x"}}, history}), "invalid_command",
                       "Undo and redo must be a standalone request");
    }
}

TEST(ApplyCommands, AttachingAPresentTranscriptSkipsTheFrame) {
    Project project = base_project();
    // A project that would fail validation as it stands: the frame must not run for an unchanged attach.
    project.schema_version = 1;
    project.asset_titles.insert_or_assign("a1", "Title");
    // The snapshot is taken after the schema level and title are set, so the comparison would also
    // notice a repaired schema level.
    Project same = project;
    timeline::Project result = project;
    ASSERT_TRUE(apply_commands(result, Command{Command::AttachTranscript{project.transcripts[0]}}).has_value());
    EXPECT_EQ(result, same);
}

TEST(ApplyRelinkBatch, RelinksByIdThenValidatesOnce) {
    Project project = base_project();
    const std::string hash(64, 'a');
    project.assets[0].content_hash = hash;
    project.transcripts[0].content_hash = hash;
    // a0 is appended behind a1, so the asset list is not in id order and the relinks must find
    // their targets by id.
    project.assets.push_back(video_asset("a0"));
    project.assets.back().content_hash = hash;
    std::vector<Command> commands{
        Command{Command::RelinkAsset{"a1", {timeline::LocatorKind::relative, "moved/a1.mov"}, hash}},
        Command{Command::RelinkAsset{"a0", {timeline::LocatorKind::external, "/media/a0.mov"}, hash}}};
    Project relinked = project;
    ASSERT_TRUE(apply_relink_batch(relinked, commands).has_value());
    EXPECT_EQ(relinked.assets[0].locator.path, "moved/a1.mov");
    EXPECT_EQ(relinked.assets[1].locator.path, "/media/a0.mov");

    // A valid rename is enough to refuse the batch: the kind of command matters here, not whether
    // it would succeed.
    commands.push_back(Command{Command::Rename{"x"}});
    Project other = project;
    auto refused = apply_relink_batch(other, commands);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "A large metadata batch may contain only distinct-asset relinks");

    // The rename has to go first, or its refusal would hide the unknown asset error expected
    // below.
    commands.pop_back();
    commands.push_back(Command{Command::RelinkAsset{"missing", {}, hash}});
    Project missing = project;
    auto unknown = apply_relink_batch(missing, commands);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().code, "unknown_asset");
}

}  // namespace
}  // namespace tessary::edit
