/*
 * Covers the rough reel from the choice of videos to the summary line. The tests of refusal() and
 * sources() run on small projects built by the helpers below, with a Placeable of their own, so
 * each rule can be met alone. The request test goes through the edit core with a project from the
 * test data and applies what it gets, which shows that the compiled text is an edit the core
 * accepts.
 */
#include "TessaryApp/library/models/library_rough_reel.hpp"

#include <gtest/gtest.h>

#include "platform/json/json_value.hpp"
#include "project-model/core_session.hpp"
#include "test-support/files.hpp"

namespace tessary::app {
namespace {

// One clip "a1" on the reel, its transcript "Hello big (pause) wide world. Good bye.".
const char* const kTourProject = "../../project-model/testdata/edit-tour-project.json";

// By default a plain video without projection, which gets past refusal()'s kind and projection
// tests.
model::Asset library_asset(std::string id, std::string kind = "video", std::optional<std::string> projection = {}) {
    model::Asset asset;
    asset.id = id;
    asset.name = id + ".mov";
    asset.kind = std::move(kind);
    asset.projection = std::move(projection);
    return asset;
}

// Without `captured` the row has no analysis at all, and sources() has to treat it as undated.
project::LibraryItem item(const model::Asset& asset, std::optional<std::string> captured = {}) {
    project::LibraryItem row;
    row.asset = asset;
    row.state = "ready";
    if (captured) {
        row.analysis.emplace();
        row.analysis->metadata.creationDate.emplace();
        row.analysis->metadata.creationDate->value.iso8601UTC = std::move(captured);
    }
    return row;
}

// Each entry of `kinds` becomes one atom. has_speech() looks for the kind "word", so {"pause"}
// makes a transcript without speech.
model::Transcript transcript(std::string assetID, std::uint64_t generation, std::vector<std::string> kinds) {
    model::Transcript transcript;
    transcript.id = assetID + "-t" + std::to_string(generation);
    transcript.assetId = std::move(assetID);
    transcript.generation = generation;
    for (const std::string& kind : kinds) transcript.atoms.push_back({kind + "1", kind, {}, kind});
    return transcript;
}

// summary() searches text made for reading, so the cases vary what stands around the counts:
// different lead-ins, quoted takes after them, or no counts at all.
TEST(RoughReel, SummaryReadsTheKeptAndDroppedCounts) {
    const std::pair<const char*, const char*> cases[] = {
        {"make_rough_reel: kept 1 sentence(s)", "Rough reel added: 1 sentence kept"},
        {"Added a 4.0 s rough reel from a: kept 3 sentence(s); dropped 1 earlier take(s): “Hi”",
         "Rough reel added: 3 sentences kept, 1 earlier take left out"},
        {"x: kept 3 sentence(s); dropped 2 earlier take(s)",
         "Rough reel added: 3 sentences kept, 2 earlier takes left out"},
        {"x: kept 3 sentence(s); dropped 0 earlier take(s)", "Rough reel added: 3 sentences kept"},
        {"Added the reel, all of it", "Rough reel added"},
        {"", "Rough reel added"},
        {"x: kept 99999999999999999999 sentence(s)", "Rough reel added"},                        // beyond 64 bits
        {"x: kept 0 sentence(s); y: kept 5 sentence(s)", "Rough reel added: 0 sentences kept"},  // the first match
    };
    for (const auto& [message, want] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(RoughReel::summary(message), want);
    }
}

TEST(RoughReel, EachItemIsRefusedByTheFirstRuleItMeets) {
    model::Project project;
    project.assets = {library_asset("talk"),
                      library_asset("photo", "image"),
                      library_asset("raw", "video", "insta360_dual_fisheye"),
                      library_asset("sphere", "video", "equirectangular"),
                      library_asset("gone"),
                      library_asset("silent"),
                      library_asset("mumbles")};
    // photo, raw and gone hold a word, so lack of speech cannot be what refuses them. sphere and
    // silent have no transcript, yet sphere gets the 360° sentence because its projection is
    // tested first.
    project.transcripts = {transcript("talk", 1, {"word"}),    transcript("photo", 1, {"word"}),
                           transcript("raw", 1, {"word"}),     transcript("gone", 1, {"word"}),
                           transcript("mumbles", 1, {"word"}), transcript("mumbles", 2, {"pause"})};
    const RoughReel::Placeable placeable = [](const std::string& id) { return id != "gone" && id != "raw"; };
    struct Case {
        model::Asset asset;
        std::optional<std::string> want;
    };
    // `new` is the one asset here that the project does not hold, which is what gives "still being
    // added".
    const Case cases[] = {
        {library_asset("talk"), std::nullopt},
        {library_asset("photo", "image"), "Only videos with speech can make a rough reel"},
        // The project's record wins over the item's own.
        {library_asset("photo"), "Only videos with speech can make a rough reel"},
        // Asked before the placeable test, which refuses it too.
        {library_asset("raw", "video", "insta360_dual_fisheye"),
         "Link a prepared video before using this camera original"},
        {library_asset("sphere", "video", "equirectangular"), "Add 360° videos by hand, so you can choose their view"},
        {library_asset("gone"), "Locate this video before using it"},
        {library_asset("new"), "This video is still being added"},
        {library_asset("silent"), "This video has no transcribed speech yet"},
        // The newest transcript has no word, the older one's words do not count.
        {library_asset("mumbles"), "This video has no transcribed speech yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asset.id + " " + c.asset.kind);
        EXPECT_EQ(RoughReel::refusal(item(c.asset), project, placeable), c.want);
    }
}

TEST(RoughReel, TheLibraryGivesItsUnusedVideosDatedFirst) {
    model::Project project;
    project.assets = {library_asset("early"),    library_asset("late"), library_asset("undated1"),
                      library_asset("undated2"), library_asset("used"), library_asset("photo", "image")};
    // photo gets no transcript, but its kind refuses it before speech is asked for.
    for (const char* id : {"early", "late", "undated1", "undated2", "used"})
        project.transcripts.push_back(transcript(id, 1, {"word"}));
    // A segment with only its asset id is enough, since sources() reads nothing else of the reel.
    project.main.push_back({});
    project.main.back().assetId = "used";
    const RoughReel::Placeable placeable = [](const std::string&) { return true; };
    // The pane order puts late before early and an undated clip first, so the wanted order can
    // come only from sorting by date while leaving undated1 ahead of undated2.
    const std::vector<project::LibraryItem> items = {item(library_asset("undated1")),
                                                     item(library_asset("late"), "2024-05-02T09:00:00Z"),
                                                     item(library_asset("used")),
                                                     item(library_asset("photo", "image")),
                                                     item(library_asset("early"), "2024-05-01T09:00:00.5Z"),
                                                     item(library_asset("undated2"))};

    using Sources = RoughReel::Sources;
    // early has fractional seconds in its time and must still be read as dated; taken as undated
    // it would fall behind late.
    EXPECT_EQ(RoughReel::sources(items, &project, std::nullopt, placeable),
              (Sources{{"early", "late", "undated1", "undated2"}, std::nullopt}));
    // A chosen video may go in again; one gone from the pane cannot.
    EXPECT_EQ(RoughReel::sources(items, &project, "used", placeable), (Sources{{"used"}, std::nullopt}));
    EXPECT_EQ(RoughReel::sources(items, &project, "elsewhere", placeable),
              (Sources{{}, "This video is no longer in the Library"}));
    // A chosen item goes through refusal() as well, and its own sentence comes back instead of the
    // library-wide one.
    EXPECT_EQ(RoughReel::sources(items, &project, "photo", placeable),
              (Sources{{}, "Only videos with speech can make a rough reel"}));
    EXPECT_EQ(RoughReel::sources(items, nullptr, std::nullopt, placeable), (Sources{{}, "Open a project first"}));
    EXPECT_EQ(RoughReel::sources({}, &project, std::nullopt, placeable),
              (Sources{{}, "Add videos to the Library first"}));
    EXPECT_EQ(RoughReel::sources({item(library_asset("photo", "image"))}, &project, std::nullopt, placeable),
              (Sources{{}, "No library video has transcribed speech yet"}));
    // One item more than the call before: photo alone leaves no usable video, while used is usable
    // and only then removed for being on the reel, so the answer changes.
    EXPECT_EQ(RoughReel::sources({item(library_asset("used")), item(library_asset("photo", "image"))}, &project,
                                 std::nullopt, placeable),
              (Sources{{},
                       "Every library video with speech is already in the reel. Right-click a video to use it "
                       "again."}));
}

// Compiles with the edit core itself and applies the result to the session whose snapshot it was
// made from, then asks for a source that does not exist.
TEST(RoughReel, TheRequestAddsTheVideoAsMakeRoughReel) {
    auto session = model::CoreSession::create(test_support::read_file(kTourProject));
    ASSERT_TRUE(session);
    // Taken before the edit, so its segment count is the baseline for the comparison after apply.
    const model::Project project = session->snapshot().value().project;

    auto planned = RoughReel::request({"a1"}, project);
    // On failure the variant's index tells a store error (0) from nothing added (1) and a chat
    // failure (2).
    ASSERT_TRUE(planned) << planned.error().index();
    auto request = platform::parse_json(planned->request);
    ASSERT_TRUE(request && request->is_object());
    EXPECT_EQ(request->find("actionName")->as_string(), "Make Rough Reel");
    ASSERT_TRUE(request->find("commands") && !request->find("commands")->as_array().empty());
    // ": kept " begins the phrase summary() searches for, so this ties the core's real wording to
    // that pattern; were it reworded, summary() would lose its counts without an error.
    EXPECT_NE(planned->message.find(": kept "), std::string::npos) << planned->message;
    // The request applies to the project as one edit.
    auto after = session->apply(planned->request);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_GT(after->project.main.size(), project.main.size());

    // A source the core does not know: its refusal, under the rough reel's code.
    auto unknown = RoughReel::request({"nowhere"}, project);
    ASSERT_FALSE(unknown);
    // The refusal must be the StoreError alternative, not NothingAdded, which would tell the user
    // that the step went well but had no effect.
    const auto* failure = std::get_if<project::StoreError>(&unknown.error());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->code, "rough_reel_failed");
    EXPECT_FALSE(failure->message.empty());
}

}  // namespace
}  // namespace tessary::app
