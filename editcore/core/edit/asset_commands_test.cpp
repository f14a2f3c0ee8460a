/*
 * Drives the asset commands through tables of cases and compares the resulting project or error
 * with the expected one. A case holds a label, an optional setup of the base project, the command,
 * and then either the expected change or an error code and message. Because the setup and the
 * expected change are separate steps, an empty change function states that the command leaves the
 * prepared project as it was. Some expected errors come from validation after the command, not
 * from the command itself.
 */
#include "editcore/core/edit/asset_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "editcore/core/edit/test_edits.hpp"

namespace tessary::edit {
namespace {

using namespace testing;
using timeline::Project;

// Sixty-four lowercase hexadecimal digits, so it passes the form check. Cases that need a
// well-formed but different hash repeat 'c' instead.
const std::string kHash(64, 'b');

// Asset and transcript must carry the same hash: validation refuses a project where they differ,
// as the case of identifying a1 without this setup shows.
void with_hash(Project& project) {
    project.assets[0].content_hash = kHash;
    project.transcripts[0].content_hash = kHash;
}

// The id t2 is new to the base project, so attaching it gets past the id lookup and the generation
// decides.
timeline::Transcript newer_transcript(std::uint64_t generation) {
    return transcript("t2", "a1", generation, {word("x1", span(1, 2))});
}

TEST(AssetCommands, RegisterIdentifyRelink) {
    // Differs from the registered a1 in its name alone, which is enough for a conflict because
    // whole assets are compared.
    timeline::Asset renamed = video_asset("a1");
    renamed.name = "Changed";
    // Has an unused id, so the zero width is the one reason to refuse it.
    timeline::Asset broken = video_asset("a2");
    broken.width = 0;
    const timeline::Locator moved{timeline::LocatorKind::relative, "moved/a1.mov"};
    // Two cases pin the order of checks. Relinking "zz" with the hash "abc" must report the hash
    // form, while "zz" with a good hash reports the unknown asset. Identifying a2 succeeds where
    // a1 fails, since a1 has a transcript without the hash.
    const CommandCase cases[] = {
        {"register a new asset", nullptr, Command{Command::RegisterAsset{video_asset("a2")}},
         [](Project& p) { p.assets.push_back(video_asset("a2")); }},
        {"register an identical asset", nullptr, Command{Command::RegisterAsset{video_asset("a1")}}, [](Project&) {}},
        {"register a changed asset", nullptr, Command{Command::RegisterAsset{renamed}}, nullptr, "asset_conflict",
         "An existing asset ID cannot refer to changed source metadata"},
        {"register a broken asset", nullptr, Command{Command::RegisterAsset{broken}}, nullptr, "invalid_project",
         "Asset dimensions must be positive"},
        {"identify", [](Project& p) { p.assets.push_back(video_asset("a2")); },
         Command{Command::IdentifyAsset{"a2", kHash}}, [](Project& p) { p.assets[1].content_hash = kHash; }},
        {"identify an asset whose transcript has no hash", nullptr, Command{Command::IdentifyAsset{"a1", kHash}},
         nullptr, "stale_transcript", "Transcript content identity does not match the asset"},
        {"identify again with the same hash", with_hash, Command{Command::IdentifyAsset{"a1", kHash}}, [](Project&) {}},
        {"identify with upper case", nullptr, Command{Command::IdentifyAsset{"a1", std::string(64, 'B')}}, nullptr,
         "invalid_project", "contentHash must be lowercase SHA-256 hexadecimal"},
        {"identify unknown", nullptr, Command{Command::IdentifyAsset{"zz", kHash}}, nullptr, "unknown_asset",
         "Asset does not exist"},
        {"identify another hash", with_hash, Command{Command::IdentifyAsset{"a1", std::string(64, 'c')}}, nullptr,
         "asset_conflict", "A measured content identity cannot change silently"},
        {"relink", with_hash, Command{Command::RelinkAsset{"a1", moved, kHash}},
         [&](Project& p) { p.assets[0].locator = moved; }},
        {"relink without a measured hash", nullptr, Command{Command::RelinkAsset{"a1", moved, kHash}}, nullptr,
         "asset_conflict", "Relinking requires the same previously measured content identity"},
        {"relink unknown", nullptr, Command{Command::RelinkAsset{"zz", moved, kHash}}, nullptr, "unknown_asset",
         "Asset does not exist"},
        {"relink bad hash", nullptr, Command{Command::RelinkAsset{"zz", moved, "abc"}}, nullptr, "invalid_project",
         "contentHash must be lowercase SHA-256 hexadecimal"},
        {"relink to a path leaving the project", with_hash,
         Command{Command::RelinkAsset{"a1", {timeline::LocatorKind::relative, "../a1.mov"}, kHash}}, nullptr,
         "invalid_project", "Relative asset paths must stay within the project"},
    };
    run_cases(cases);
}

TEST(AssetCommands, AttachTranscript) {
    // The cut names transcript t1, which makes that transcript count as used and blocks a newer
    // generation for the asset.
    auto with_cut = [](Project& p) { p.main[0].omissions.push_back({"cut-1", span(1, 2), "t1", {"w1"}}); };
    // Keeps the id t1 but raises the generation to 7. It is still refused as immutable, because
    // the id is compared before the generation.
    timeline::Transcript changed = base_project().transcripts[0];
    changed.generation = 7;
    // Generation 1 is refused although its id is new: a transcript must be strictly newer than the
    // current one, so an equal generation counts as stale.
    const CommandCase cases[] = {
        {"newer generation", nullptr, Command{Command::AttachTranscript{newer_transcript(2)}},
         [](Project& p) { p.transcripts.push_back(newer_transcript(2)); }},
        {"identical again", nullptr, Command{Command::AttachTranscript{base_project().transcripts[0]}},
         [](Project&) {}},
        {"same id, other evidence", nullptr, Command{Command::AttachTranscript{changed}}, nullptr,
         "immutable_transcript", "A transcript ID cannot be replaced with different recognition evidence"},
        {"same generation", nullptr, Command{Command::AttachTranscript{newer_transcript(1)}}, nullptr,
         "stale_transcript", "Transcript generation is not newer than the current result"},
        {"current transcript has edits", with_cut, Command{Command::AttachTranscript{newer_transcript(2)}}, nullptr,
         "transcript_has_edits", "Existing source edits depend on this transcript generation"},
    };
    run_cases(cases);
}

TEST(AssetCommands, SetAssetTitle) {
    // A project with titles needs schema level 3, so the setup raises it by hand. The clearing
    // cases expect the titles to go and the level to stay.
    auto titled = [](Project& p) {
        p.schema_version = 3;
        p.asset_titles.insert_or_assign("a1", "Old");
    };
    // The no-break space and the tab are trimmed along with plain spaces. The 257-byte title has
    // nothing to trim and lies one byte over the limit of 256.
    const CommandCase cases[] = {
        {"trims and stores", nullptr, Command{Command::SetAssetTitle{"a1", "\u00a0 Interview \t"}},
         [](Project& p) {
             // The setup is null here, so the command's run has to raise the level itself.
             p.schema_version = 3;
             p.asset_titles.insert_or_assign("a1", "Interview");
         }},
        {"blank clears", titled, Command{Command::SetAssetTitle{"a1", "  "}},
         [](Project& p) { p.asset_titles.clear(); }},
        {"absent clears", titled, Command{Command::SetAssetTitle{"a1", std::nullopt}},
         [](Project& p) { p.asset_titles.clear(); }},
        {"absent without a title", nullptr, Command{Command::SetAssetTitle{"a1", std::nullopt}}, [](Project&) {}},
        {"unknown asset", nullptr, Command{Command::SetAssetTitle{"zz", "T"}}, nullptr, "unknown_asset",
         "Unknown asset: zz"},
        {"too long", nullptr, Command{Command::SetAssetTitle{"a1", std::string(257, 'x')}}, nullptr, "invalid_title",
         "A video title must be 1 to 256 bytes of trimmed text without control characters"},
    };
    run_cases(cases);
}

}  // namespace
}  // namespace tessary::edit
