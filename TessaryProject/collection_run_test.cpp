/*
 * Runs a real collector against a fake store to check which thread the work happens on and what a
 * cancel does. Both tests use the onCompanionsRead hook to act from inside the run, and set it
 * before constructing the run, because the constructor starts the thread.
 */
#include "TessaryProject/collection_run.hpp"

#include "TessaryProject/fake_collection_store.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <latch>

namespace tessary::project {
namespace {

using test_support::TemporaryFolder;
using testing::FakeCollectionStore;

class CollectionRunTest : public ::testing::Test {
protected:
    CollectionRunTest() {
        std::filesystem::create_directory(m_root.path() / ".tessary");
        model::Project project;
        project.id = "P";
        model::Asset asset;
        asset.id = "a";
        asset.locator = {"external", m_sources.write("clip.mov", "movie").string()};
        // Matches the content written to the source file above.
        asset.contentHash = digest("movie");
        project.assets = {asset};
        m_store.emplace(m_root.path(), std::move(project));
    }
    TemporaryFolder m_root;
    TemporaryFolder m_sources;
    // Optional because the store takes the finished project, which the constructor's body has to
    // build first.
    std::optional<FakeCollectionStore> m_store;
};

TEST_F(CollectionRunTest, RunsOffTheCallersThread) {
    AssetCollector collector(*m_store);
    // Written on the run's thread and read here after wait, whose future orders the two accesses.
    std::thread::id ranOn;
    collector.onCompanionsRead = [&](const std::filesystem::path&) -> Result<void> {
        ranOn = std::this_thread::get_id();
        return {};
    };
    CollectionRun run(collector, "op", std::nullopt);
    const auto result = run.wait();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->project.assets[0].locator.kind, "relative");
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST_F(CollectionRunTest, CancelStopsBeforeTheCommit) {
    AssetCollector collector(*m_store);
    std::latch cancelled(1);
    collector.onCompanionsRead = [&](const std::filesystem::path&) -> Result<void> {
        cancelled.wait();  // holds the run until the caller has cancelled it
        return {};
    };
    CollectionRun run(collector, "op", std::nullopt);
    // The stop request must come before the latch opens; the other way round, the run could reach
    // its commit first.
    run.cancel();
    cancelled.count_down();
    EXPECT_EQ(run.wait().error().code, "cancelled");
    EXPECT_EQ(m_store->commitCalls, 0);
}

}  // namespace
}  // namespace tessary::project
