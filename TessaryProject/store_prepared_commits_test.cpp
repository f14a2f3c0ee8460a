/*
 * Exercises commits whose request was built from an earlier snapshot of a project, against a real
 * store in a temporary folder. The fixture keeps that snapshot in m_planned and request() writes
 * its id and revision into the text, so a test ages a plan by applying another command to the
 * store first. The outcome is read from the error code, the returned snapshot, the files on disk
 * and the texts handed to m_record. The last test sends plain requests through the store's actor
 * instead.
 */
#include <gtest/gtest.h>

#include "TessaryProject/project_store.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "TessaryProject/store_json.hpp"
#include "TessaryProject/testing/store_test_support.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

using namespace store_tests;

// The id and path are spliced in unescaped, so a quote or backslash in either would break or alter
// the JSON. All other members are fixed: two assets made with the same id can differ only in their
// path.
platform::JsonValue prepared_asset_json(const std::string& id, const std::string& path) {
    return platform::parse_json(R"({"duration":{"timescale":30,"value":1},"hasAudio":false,"height":800,"id":")" + id +
                                R"(","kind":"image","locator":{"kind":"external","path":")" + path +
                                R"("},"name":"logo.png","width":800})")
        .value();
}

model::CommandDictionary prepared_command(const char* type,
                                          std::initializer_list<std::pair<const char*, platform::JsonValue>> members) {
    model::CommandDictionary result{{"type", platform::JsonValue(type)}};
    for (const auto& [key, value] : members) result.emplace(key, value);
    return result;
}

// A project at revision 1 holding asset a1 (no content hash): the state an import or collection was planned at.
class PreparedCommitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips instead of failing when no edit core is given, since the store below is opened
        // with it.
        if (test_core().empty()) GTEST_SKIP() << "run through ctest";
        auto store = ProjectStore::open(m_folder.path() / "P", true, std::nullopt, test_core());
        ASSERT_TRUE(store);
        m_store.emplace(std::move(*store));
        ASSERT_TRUE(m_store->apply(
            {prepared_command("register_asset", {{"asset", prepared_asset_json("a1", "/m/a1.png")}})}, "reg"));
        // Taken after the registration, so requests built from it expect revision 1 and already
        // know a1.
        m_planned = m_store->snapshot().project;
    }
    // Uses m_planned, not the store's current project, so expectedRevision stays at the planned
    // revision after later edits until a test reassigns m_planned.
    std::string request(std::vector<model::CommandDictionary> commands, const std::string& operation) {
        return ProjectStore::requestData(m_planned, commands, operation).value();
    }
    ProjectStore& store() { return *m_store; }
    // Declared before m_store, so it is destroyed after it: the store is gone before its folder
    // is.
    TemporaryFolder m_folder{"tessary-store", FolderPlace::memory};
    std::optional<ProjectStore> m_store;
    model::Project m_planned;
    std::vector<std::string> m_recorded;
    // Keeps a copy of the text, since the view need not outlive the call, and reports success so
    // that recording is never what stops a commit.
    ProjectStore::RecordRequest m_record = [this](std::string_view text) {
        m_recorded.emplace_back(text);
        return Result<void>{};
    };
};

TEST_F(PreparedCommitTest, AnImportMovesOntoARevisionThatOnlyBackgroundWorkMade) {
    // Takes the store to revision 2 while m_planned stays at revision 1 with no hash on a1.
    ASSERT_TRUE(
        store().apply({prepared_command("set_content_hash", {{"assetId", "a1"}, {"contentHash", "9f2c"}})}, "hash"));
    // One asset is new and the other is already in the project with the same path, so the import
    // has to accept a1 again without losing the hash it gained.
    const auto text = request({prepared_command("register_asset", {{"asset", prepared_asset_json("a2", "/m/a2.png")}}),
                               prepared_command("register_asset", {{"asset", prepared_asset_json("a1", "/m/a1.png")}})},
                              "import-1");
    int checks = 0;
    auto result = store().commitImport(text, m_planned, m_record, [&] {
        ++checks;
        return Result<void>{};
    });
    ASSERT_TRUE(result) << result.error().message;
    // Registration made revision 1, the hash 2 and the import 3.
    EXPECT_EQ(result->snapshot->project.revision, 3u);
    EXPECT_EQ(checks, 1);
    ASSERT_EQ(m_recorded.size(), 1u);
    const auto recorded = platform::parse_json(m_recorded[0]).value();
    // The text was built for revision 1, so it was rewritten for the current revision before being
    // recorded.
    EXPECT_EQ(recorded.find("expectedRevision")->as_uint64(), 2u);
    // The committed asset, content hash included, replaced the inspected one.
    EXPECT_EQ(result->snapshot->project.assets[0].contentHash, "9f2c");
}

TEST_F(PreparedCommitTest, AnImportRefusesOtherChangesMismatchedSourcesAndMalformedRequests) {
    // The project is still as planned here. The refusal comes from a1 being registered again with
    // a different path.
    auto mismatched = store().commitImport(
        request({prepared_command("register_asset", {{"asset", prepared_asset_json("a1", "/m/other.png")}})}, "i"),
        m_planned, m_record, [] { return Result<void>{}; });
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error().code, "asset_conflict");

    const std::string id = m_planned.id;
    // Each value goes in as raw JSON: a boolean, a fraction, a negative number and a string. The
    // quoted 1 is refused although its digit is the planned revision, so the type counts as well
    // as the value.
    for (const std::string revision : {"true", "3.5", "-1", "\"1\""}) {
        SCOPED_TRACE(revision);
        // Written by hand because requestData takes the revision from a project and could not
        // produce these values.
        const std::string text = R"({"commands":[{"type":"register_asset","asset":{"id":"a9"}}],"expectedRevision":)" +
                                 revision + R"(,"operationId":"bad","projectId":")" + id + "\"}";
        EXPECT_EQ(store().commitImport(text, m_planned, m_record, [] { return Result<void>{}; }).error().code,
                  "invalid_request");
    }
    EXPECT_EQ(store()
                  .commitImport(request({prepared_command("set_captions", {})}, "c"), m_planned, m_record,
                                [] { return Result<void>{}; })
                  .error()
                  .code,
              "invalid_request");

    // Drops anything the attempts above recorded, so the single entry expected below belongs to
    // the late import.
    m_recorded.clear();
    // A title edit also makes revision 2, but unlike a content hash it is not a change an import
    // may move over.
    ASSERT_TRUE(store().apply({prepared_command("set_title", {{"title", "Cut"}})}, "cut"));
    const auto text =
        request({prepared_command("register_asset", {{"asset", prepared_asset_json("a2", "/m/a2.png")}})}, "late");
    auto stale = store().commitImport(text, m_planned, m_record, [] { return Result<void>{}; });
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "stale_revision");
    ASSERT_EQ(m_recorded.size(), 1u);
    // The refused import was still recorded, with its text unchanged and so still expecting
    // revision 1.
    EXPECT_EQ(m_recorded[0], text);
}

TEST_F(PreparedCommitTest, AFailedSourceCheckWritesNothing) {
    // The whole file is compared as bytes afterwards, so even a rewrite that kept the revision
    // would show.
    const std::string before = test_support::read_file(m_folder.path() / "P" / "project.json");
    auto result = store().commitImport(
        request({prepared_command("register_asset", {{"asset", prepared_asset_json("a2", "/m/a2.png")}})}, "i"),
        m_planned, m_record, [] {
            return Result<void>{std::unexpect, StoreError{"source_changed", "Changed."}};
        });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "source_changed");
    EXPECT_EQ(test_support::read_file(m_folder.path() / "P" / "project.json"), before);
    // With a receipt on disk, the store would answer a retry under this operation id as already
    // committed.
    EXPECT_FALSE(std::filesystem::exists(receipt_path(m_folder.path() / "P", "i")));
}

TEST_F(PreparedCommitTest, ACollectionCommitsOnlyRelinksOnAnUnchangedProject) {
    const platform::JsonValue locator = platform::parse_json(R"({"kind":"relative","path":"assets/a1.png"})").value();
    // Built before the hash edit below, so it expects revision 1.
    const auto relink =
        request({prepared_command("relink_asset", {{"assetId", "a1"}, {"locator", locator}})}, "collect");
    // The project has not moved yet, so the kind of command alone causes this refusal.
    EXPECT_EQ(
        store()
            .commitCollection(request({prepared_command("set_title", {{"title", "x"}})}, "x"), m_planned, m_record)
            .error()
            .code,
        "invalid_request");
    ASSERT_TRUE(
        store().apply({prepared_command("set_content_hash", {{"assetId", "a1"}, {"contentHash", "ab"}})}, "hash"));
    // A content hash is not background work for a collection: only revision and transcripts may differ.
    auto stale = store().commitCollection(relink, m_planned, m_record);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "stale_revision");
    // Neither refusal reached m_record, whereas a stale import is recorded before it is refused.
    EXPECT_TRUE(m_recorded.empty());

    // Planning again from the current snapshot removes the difference that made the first relink
    // stale.
    m_planned = store().snapshot().project;
    const auto current =
        request({prepared_command("relink_asset", {{"assetId", "a1"}, {"locator", locator}})}, "collect-2");
    auto result = store().commitCollection(current, m_planned, m_record);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->snapshot->project.assets[0].locator.path, "assets/a1.png");
    EXPECT_EQ(m_recorded.size(), 1u);
}

TEST(ProjectStoreActor, RunsTheStoreOnItsExecutorForCollectAssets) {
    if (test_core().empty()) GTEST_SKIP() << "run through ctest";
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    auto actor = ProjectStoreActor::open(folder.path() / "P", true, "Shared", test_core());
    ASSERT_TRUE(actor) << actor.error().message;
    CollectionStore& store = **actor;
    const model::Project project = store.committedSnapshot().project;
    EXPECT_EQ(project.title, "Shared");
    const auto text =
        ProjectStore::requestData(project, {prepared_command("set_title", {{"title", "Renamed"}})}, "rename").value();
    auto applied = store.apply(text, {});
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(applied->project.title, "Renamed");
    // The same text is answered from the first apply's receipt, so the revision stays 1 instead of
    // rising to 2, and the old expectedRevision of 0 is not refused as stale.
    auto replayed = store.apply(text, {});
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->project.revision, 1u);
}

}  // namespace
}  // namespace tessary::project
