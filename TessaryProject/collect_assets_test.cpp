/*
 * Drives AssetCollector::collectAll over real files in temporary folders, then checks the returned
 * snapshot, the calls seen by a fake store and the entries under assets. A test writes its
 * sources, builds the store from asset records, and gives that store to a collector. Passing
 * std::nullopt as the revision leads to counted commits, while passing a number leads to counted
 * applies and a plan that can be replayed under the same operation ID.
 */
#include "TessaryProject/collect_assets.hpp"

#include "TessaryProject/adopted_copies.hpp"
#include "TessaryProject/fake_collection_store.hpp"
#include "platform/directory_listing.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <map>

namespace tessary::project {
namespace {

using test_support::TemporaryFolder;
using testing::FakeCollectionStore;

// The digest comes from `bytes`, not from reading the file, so a test must pass the same text it
// wrote there; any other text makes collect refuse the source as changed.
model::Asset external_asset(std::string id, const std::filesystem::path& file, std::string_view bytes,
                            std::string kind = "video") {
    model::Asset asset;
    asset.id = std::move(id);
    asset.name = file.filename().string();
    asset.kind = std::move(kind);
    asset.locator = {"external", file.string()};
    asset.contentHash = digest(bytes);
    return asset;
}

// Every entry of the assets folder with its inode and content, to show that a run changed nothing.
std::map<std::string, std::pair<ino_t, std::string>> folder_state(const std::filesystem::path& folder) {
    std::map<std::string, std::pair<ino_t, std::string>> state;
    const std::vector<std::string> names = platform::list_directory(folder).value();
    for (const std::string& name : names) {
        // lstat reports the entry itself, even for a link. With the inode in the state, a file
        // replaced by another with equal bytes still shows up as a difference.
        struct stat status {};
        ::lstat((folder / name).c_str(), &status);
        state[name] = {status.st_ino, test_support::read_file(folder / name)};
    }
    return state;
}

class CollectAssets : public ::testing::Test {
protected:
    CollectAssets() { std::filesystem::create_directory(m_root.path() / ".tessary"); }

    // Builds a new store in place of the last one, so a reference from an earlier call must not be
    // used any more. Files under the project root stay. A commit on the default revision 3 gives
    // 4.
    FakeCollectionStore& storeWith(std::vector<model::Asset> assets, std::uint64_t revision = 3) {
        model::Project project;
        project.id = "P";
        project.revision = revision;
        project.assets = std::move(assets);
        m_store.emplace(m_root.path(), std::move(project));
        return *m_store;
    }
    std::filesystem::path assets() const { return m_root.path() / "assets"; }

    TemporaryFolder m_root;
    TemporaryFolder m_sources;
    std::optional<FakeCollectionStore> m_store;
};

TEST_F(CollectAssets, RelinksEveryAssetAndASecondRunChangesNothing) {
    const auto a = m_sources.write("A001.MOV", "first");
    const auto b = m_sources.write("take.mp4", "second");
    // Sharing the stem of take.mp4 makes this its companion, so asset b gets a name carrying a
    // subtitle fingerprint while asset a keeps the plain digest name.
    m_sources.write("take.srt", "subtitle");
    FakeCollectionStore& store = storeWith({external_asset("a", a, "first"), external_asset("b", b, "second")});
    const AssetCollector collector(store);

    const model::Snapshot first = collector.collectAll("op-1", std::nullopt, {}).value();
    EXPECT_EQ(first.project.revision, 4u);
    ASSERT_EQ(store.requests.size(), 2u);
    EXPECT_EQ(store.requests[0].find("assetId")->as_string(), "a");
    EXPECT_EQ(store.requests[1].find("assetId")->as_string(), "b");
    EXPECT_EQ(first.project.assets[0].locator, (model::Locator{"relative", "assets/" + digest("first") + ".mov"}));
    EXPECT_EQ(first.project.assets[1].locator.path,
              "assets/" + digest("second") + "-metadata-" + companion_fingerprint(digest("subtitle")) + ".mp4");
    // The editor's plan is recorded by the store during its commit.
    EXPECT_TRUE(std::filesystem::exists(m_root.path() / ".tessary/operations" / (digest("op-1") + ".json")));

    const auto state = folder_state(assets());
    // A new operation ID makes this a fresh collection and not a replay. The content is found
    // under its digest name and verified, so no inode changes; the project, revision included,
    // stays equal.
    const model::Snapshot second = collector.collectAll("op-2", std::nullopt, {}).value();
    EXPECT_EQ(second.project, first.project);
    EXPECT_EQ(folder_state(assets()), state);
    ASSERT_EQ(store.requests.size(), 4u);
    EXPECT_EQ(store.requests[2], store.requests[0]);
    EXPECT_EQ(store.requests[3], store.requests[1]);
    EXPECT_EQ(test_support::read_file(a), "first");
}

TEST_F(CollectAssets, NeverOverwritesAFileInAssets) {
    const auto a = m_sources.write("clip.mov", "movie");
    FakeCollectionStore& store = storeWith({external_asset("a", a, "movie")});
    // The name promises the digest of "movie" but the bytes differ. The collector finds the name,
    // hashes the file and stops; relying on the name alone would link the project to the wrong
    // content.
    m_root.write("assets/" + digest("movie") + ".mov", "impostor");
    m_root.write("assets/unrelated.mov", "mine");
    const auto state = folder_state(assets());
    auto result = AssetCollector(store).collectAll("op", std::nullopt, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "collection_verification");
    EXPECT_EQ(folder_state(assets()), state);
    EXPECT_EQ(store.commitCalls, 0);
}

TEST_F(CollectAssets, RefusalsBeforeCopying) {
    const auto a = m_sources.write("clip.mov", "movie");
    model::Asset unverified = external_asset("a", a, "movie");
    unverified.contentHash.reset();
    {
        FakeCollectionStore& store = storeWith({unverified});
        auto result = AssetCollector(store).collectAll("op", std::nullopt, {});
        EXPECT_EQ(result.error().code, "asset_verification_pending");
        EXPECT_FALSE(std::filesystem::exists(assets()));
    }
    {
        FakeCollectionStore& store = storeWith({external_asset("a", a, "movie")}, 7);
        auto result = AssetCollector(store).collectAll("op-stale", 6, {});
        EXPECT_EQ(result.error().code, "stale_revision");
        EXPECT_EQ(result.error().message, "The project changed. Inspect it again before collecting assets.");
        EXPECT_FALSE(std::filesystem::exists(assets()));
    }
    {
        // This case comes last because the link makes assets() exist, which would break the checks
        // above. Its target is a real directory inside the project and is still refused.
        std::filesystem::create_directory(m_root.path() / "elsewhere");
        std::filesystem::create_directory_symlink(m_root.path() / "elsewhere", assets());
        FakeCollectionStore& store = storeWith({external_asset("a", a, "movie")});
        auto result = AssetCollector(store).collectAll("op-link", std::nullopt, {});
        EXPECT_EQ(result.error().code, "unsafe_path");
        EXPECT_EQ(result.error().message, "The assets folder must be an ordinary directory inside the project.");
    }
}

TEST_F(CollectAssets, ProjectWithoutAssetsCommitsNothing) {
    FakeCollectionStore& store = storeWith({});
    // An empty asset list still creates the folder but leaves revision 3 alone, with no commit and
    // no plan file.
    const model::Snapshot result = AssetCollector(store).collectAll("op", std::nullopt, {}).value();
    EXPECT_EQ(result.project.revision, 3u);
    EXPECT_EQ(store.commitCalls, 0);
    EXPECT_TRUE(std::filesystem::is_directory(assets()));
    EXPECT_FALSE(std::filesystem::exists(m_root.path() / ".tessary/operations" / (digest("op") + ".json")));
}

TEST_F(CollectAssets, AgentRetryReplaysTheRecordedPlanWithoutCopying) {
    const auto a = m_sources.write("clip.mov", "movie");
    FakeCollectionStore& store = storeWith({external_asset("a", a, "movie")}, 5);
    store.failCommits = true;  // the process "dies" after recording its plan
    EXPECT_FALSE(AssetCollector(store).collectAll("X", 5, {}));
    // The plan for X was recorded with expected revision 5; the same ID with 4 is a different
    // request, so it is refused and not replayed.
    EXPECT_EQ(AssetCollector(store).collectAll("X", 4, {}).error().code, "operation_conflict");

    std::filesystem::remove(a);  // a replay needs only the recorded copies
    store.failCommits = false;
    store.busyAnswers = 2;  // and waits out a busy store
    const model::Snapshot replayed = AssetCollector(store).collectAll("X", 5, {}).value();
    EXPECT_EQ(replayed.project.assets[0].locator.path, "assets/" + digest("movie") + ".mov");
    // One call came from the failed run and three from the replay: two busy answers, then the
    // success. The conflicting request added none.
    EXPECT_EQ(store.applyCalls, 4);

    // A recorded file that changed since makes the replay refuse.
    std::filesystem::remove(assets() / (digest("movie") + ".mov"));
    m_root.write("assets/" + digest("movie") + ".mov", "changed");
    EXPECT_EQ(AssetCollector(store).collectAll("X", 5, {}).error().code, "collection_verification");
}

TEST_F(CollectAssets, ABusyStoreIsTriedFortyTimes) {
    const auto a = m_sources.write("clip.mov", "movie");
    FakeCollectionStore& store = storeWith({external_asset("a", a, "movie")});
    // Far more busy answers than attempts, so the count of 40 below shows the collector's own
    // limit and not the store giving way.
    store.busyAnswers = 1000;
    auto result = AssetCollector(store).collectAll("op", std::nullopt, {});
    EXPECT_EQ(result.error().code, "project_busy");
    EXPECT_EQ(store.commitCalls, 40);
}

TEST_F(CollectAssets, FinalRecheckAndCancellation) {
    const auto a = m_sources.write("a.mov", "one");
    const auto b = m_sources.write("b.mov", "two");
    FakeCollectionStore& store = storeWith({external_asset("a", a, "one"), external_asset("b", b, "two")});
    AssetCollector collector(store);
    // Runs once the copies are ready and before the commit. The new a.srt has the stem of a.mov,
    // so the last companion check finds a changed set of candidates.
    collector.afterCopiesPrepared = [&]() -> Result<void> {
        m_sources.write("a.srt", "late subtitle");
        return {};
    };
    EXPECT_EQ(collector.collectAll("op", std::nullopt, {}).error().code, "collection_companion_changed");
    EXPECT_EQ(store.commitCalls, 0);

    std::filesystem::remove(m_sources.path() / "a.srt");
    std::stop_source stop;
    collector.afterCopiesPrepared = nullptr;
    collector.onCompanionsRead = [&](const std::filesystem::path& source) -> Result<void> {
        if (source == b) stop.request_stop();
        return {};
    };
    EXPECT_EQ(collector.collectAll("op-2", std::nullopt, stop.get_token()).error().code, "cancelled");
    EXPECT_EQ(store.commitCalls, 0);
    // Cancelling does not clear the folder: content placed under its digest name stays and can be
    // reused by a later run.
    EXPECT_TRUE(std::filesystem::exists(assets() / (digest("one") + ".mov")));
}

class AdoptedCopies : public CollectAssets {
protected:
    // A pasted picture adopted into the folder, marked for `markedFor` (none: unmarked).
    model::Asset adoptedPicture(std::optional<std::string> markedFor) {
        const auto file = m_root.write("assets/Pasted 1.png", "picture");
        // The mark is an extended attribute holding a project ID. Some file systems do not accept
        // these, so a failure is noted here and the test skips itself.
        if (markedFor &&
            ::setxattr(file.c_str(), AdoptedCopy::kAttribute, markedFor->data(), markedFor->size(), 0) != 0)
            m_unsupported = true;
        model::Asset asset;
        asset.id = "img";
        asset.kind = "image";
        asset.locator = {"relative", "assets/Pasted 1.png"};
        asset.contentHash = digest("picture");
        return asset;
    }
    bool m_unsupported = false;
};

TEST_F(AdoptedCopies, OnlyTheProjectsOwnMarkedCopyIsRemoved) {
    // storeWith names the project "P", so only the first mark is its own. An unmarked file or one
    // marked "Q" must survive although its content was copied.
    const std::pair<std::optional<std::string>, bool> cases[] = {{"P", true}, {std::nullopt, false}, {"Q", false}};
    for (const auto& [mark, removed] : cases) {
        SCOPED_TRACE(mark.value_or("unmarked"));
        std::filesystem::remove_all(assets());
        FakeCollectionStore& store = storeWith({adoptedPicture(mark)});
        if (m_unsupported) GTEST_SKIP() << "no user extended attributes here";
        // The mark doubles as operation ID, because plans from earlier cases remain under .tessary
        // and a repeated ID would meet them.
        const model::Snapshot after = AssetCollector(store).collectAll(mark.value_or("none"), std::nullopt, {}).value();
        EXPECT_EQ(after.project.assets[0].locator.path, "assets/" + digest("picture") + ".png");
        EXPECT_TRUE(std::filesystem::exists(assets() / (digest("picture") + ".png")));
        EXPECT_EQ(std::filesystem::exists(assets() / "Pasted 1.png"), !removed);
    }
}

TEST(CollectedFileName, Shapes) {
    // Only a single name directly below assets counts: a deeper path, an empty name, ".." or
    // another folder gives no value.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"assets/a.png", "a.png"}, {"assets/sub/a.png", std::nullopt}, {"../a.png", std::nullopt},
        {"assets/", std::nullopt}, {"assets/..", std::nullopt},        {"media/a.png", std::nullopt}};
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(collectedFileName(path), want);
    }
}

}  // namespace
}  // namespace tessary::project
