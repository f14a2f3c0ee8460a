/*
 * Runs publishExport against a real store in a temporary folder and judges each call by its error
 * and by the bytes left on disk. The fixture commits one asset and then edits project.json behind
 * the store's back, so the committed project and the file on disk differ when a test begins. The
 * tests lean on that difference, and reach the moments between publishExport's steps through fault
 * hooks that rewrite files, fail or call back into the store. A refused call must leave the
 * temporary export where it was; a successful one moves its content to the destination.
 */
#include <gtest/gtest.h>

#include "TessaryProject/project_store.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/store_json.hpp"
#include "TessaryProject/testing/store_test_support.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

using namespace store_tests;

// The arguments are pasted into the JSON text as they are, so an id, kind or path holding a quote
// or a backslash would not come through unchanged.
platform::JsonValue asset_json(const std::string& id, const std::string& kind, const std::string& path) {
    return platform::parse_json(R"({"duration":{"timescale":30,"value":1},"hasAudio":false,"height":800,"id":")" + id +
                                R"(","kind":"video","locator":{"kind":")" + kind + R"(","path":")" + path +
                                R"("},"name":"take.mov","width":800})")
        .value();
}

const std::string kIsSource = "That file is used by this project. Choose another export filename.";

// A project whose committed version holds assets/take1.mov and whose project.json on disk was edited by hand
// (same id) to hold also an outside recording that only the file on disk refers to.
class PublishExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so no test touches the still empty m_store.
        if (test_core().empty()) GTEST_SKIP() << "run through ctest: the stand-in core's path is in its environment";
        auto store = ProjectStore::open(project(), true, std::nullopt, test_core());
        ASSERT_TRUE(store) << store.error().message;
        m_store.emplace(std::move(*store));
        fs::create_directories(project() / "assets");
        write_file(project() / "assets/take1.mov", "take one");
        write_file(outside(), "outside take");
        const model::CommandDictionary add{{"type", platform::JsonValue("register_asset")},
                                           {"asset", asset_json("a1", "relative", "assets/take1.mov")}};
        ASSERT_TRUE(m_store->apply({add}, "add"));

        // The edit starts from the text the store has just saved, which keeps the id and a1 and
        // adds a2. The store is not told, so its snapshot still lists a1 alone under the old
        // title.
        platform::JsonValue edited = platform::parse_json(read_file(project() / "project.json")).value();
        edited.as_object()["assets"].as_array().push_back(asset_json("a2", "external", outside().string()));
        edited.as_object()["title"] = "Edited by hand";
        write_file(project() / "project.json", write_compact(edited).value());
        write_file(temporary(), "new export");
    }

    fs::path project() const { return m_folder.path() / "Film"; }
    // Lies beside the Film folder, so protecting the folder does not cover it; only the asset list
    // read from disk does.
    fs::path outside() const { return m_folder.path() / "outside.mov"; }
    fs::path temporary() const { return m_folder.path() / ".Export.mp4.tmp"; }
    media::MediaExportPublication publication(fs::path destination, bool replacing = false) const {
        return {"export-1", temporary(), std::move(destination), {}, replacing, {}};
    }

    // Declared before the store so that it is destroyed after it: the folder still exists while
    // the store closes.
    TemporaryFolder m_folder{"tessary-store", FolderPlace::memory};
    std::optional<ProjectStore> m_store;
};

TEST_F(PublishExportTest, ProtectsTheFolderAndTheAssetsOfBothVersionsAndPublishesElsewhere) {
    write_file(m_folder.path() / "old.mp4", "old export");
    struct Case {
        const char* name;
        fs::path destination;
        std::string code, message;
    };
    const Case cases[] = {
        {"the committed project's asset", project() / "assets/take1.mov", "export_is_source", kIsSource},
        {"an asset only the file on disk refers to", outside(), "export_is_source", kIsSource},
        {"the project folder", project(), "export_is_source", kIsSource},
        {"a new file inside the project folder", project() / "Exports/Export.mp4", "export_is_source", kIsSource},
        {"an existing export", m_folder.path() / "old.mp4", "export_exists",
         "Choose a new export filename; the existing file will be preserved."},
    };
    // Every case is refused and leaves the files alone, so the cases can share one store and one
    // temporary export.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing is allowed for the source cases, so their refusal cannot come from the
        // destination already existing. For old.mp4 it is off, which is what yields export_exists.
        auto result = m_store->publishExport(publication(c.destination, c.code == "export_is_source"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(read_file(temporary()), "new export");
    }
    EXPECT_EQ(read_file(project() / "assets/take1.mov"), "take one");
    EXPECT_EQ(read_file(outside()), "outside take");
    EXPECT_EQ(read_file(m_folder.path() / "old.mp4"), "old export");

    // The hand edit kept the project's id, so it does not stop the publication; the store's state is untouched.
    const std::string diskHash = m_store->diskHash();
    auto published = m_store->publishExport(publication(m_folder.path() / "Export.mp4"));
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_EQ(published->id, "export-1");
    EXPECT_EQ(read_file(m_folder.path() / "Export.mp4"), "new export");
    EXPECT_FALSE(fs::exists(temporary()));
    EXPECT_EQ(m_store->diskHash(), diskHash);
    // publishExport parsed the hand-edited file into a snapshot of its own; the old title shows
    // that this did not replace the committed one.
    EXPECT_EQ(m_store->snapshot().project.title, "Untitled");

    // The first publication used up the temporary file, so the second needs a new one. With
    // replacing on, the same old.mp4 that was refused above is overwritten.
    write_file(temporary(), "second export");
    ASSERT_TRUE(m_store->publishExport(publication(m_folder.path() / "old.mp4", true)));
    EXPECT_EQ(read_file(m_folder.path() / "old.mp4"), "second export");
}

TEST_F(PublishExportTest, RefusesWhenProjectJsonHoldsAnotherProjectOrChangesDuringTheCheck) {
    const std::string mine = read_file(project() / "project.json");
    platform::JsonValue other = platform::parse_json(mine).value();
    // Nothing but the id differs from the file the store accepts elsewhere in these tests, so the
    // refusal can only come from the identity check.
    other.as_object()["id"] = "another-project";
    write_file(project() / "project.json", write_compact(other).value());
    auto refused = m_store->publishExport(publication(m_folder.path() / "Export.mp4"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "external_change");
    EXPECT_EQ(refused.error().message,
              "The project identity changed before the export could be saved. Your previous file is preserved.");

    // With the original bytes back, the identity check passes again. The hook then runs between
    // the two reads of project.json and adds a newline, which changes no JSON value; the refusal
    // therefore shows that the digests of the bytes are compared, not the parsed projects.
    write_file(project() / "project.json", mine);
    m_store->setFaultHook([&](StoreFaultPoint at) -> Result<void> {
        if (at == StoreFaultPoint::beforeExportPublication) write_file(project() / "project.json", mine + "\n");
        return {};
    });
    auto changed = m_store->publishExport(publication(m_folder.path() / "Export.mp4"));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().code, "external_change");
    EXPECT_EQ(changed.error().message,
              "The project changed while the export destination was being checked. Your previous file is preserved.");
    EXPECT_EQ(read_file(temporary()), "new export");
    EXPECT_FALSE(fs::exists(m_folder.path() / "Export.mp4"));
}

// A failing fault hook ends the call with its error and gives the write lock back, so the next call succeeds.
TEST_F(PublishExportTest, AFaultBeforePublicationReleasesTheLock) {
    m_store->setFaultHook([](StoreFaultPoint at) -> Result<void> {
        if (at == StoreFaultPoint::beforeExportPublication)
            return std::unexpected(StoreError{"disk_gone", "The disk went away."});
        return {};
    });
    auto failed = m_store->publishExport(publication(m_folder.path() / "Export.mp4"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "disk_gone");
    EXPECT_EQ(read_file(temporary()), "new export");
    EXPECT_FALSE(fs::exists(m_folder.path() / "Export.mp4"));
    // Taking the lock from here works only if the failed call has released its own. The lock is a
    // temporary dropped at the end of the statement, so the publication below can take it again.
    EXPECT_TRUE(ProjectLock::acquire(project()));

    // An empty hook removes the fault. The call that follows also needs the busy flag cleared,
    // which BusyGuard does on the error return too.
    m_store->setFaultHook({});
    ASSERT_TRUE(m_store->publishExport(publication(m_folder.path() / "Export.mp4")));
    EXPECT_EQ(read_file(m_folder.path() / "Export.mp4"), "new export");
}

TEST_F(PublishExportTest, IsRefusedWhileAnEditRunsAndWhenCancelled) {
    ASSERT_TRUE(m_store->synchronizeExternalEdit());  // the hand edit adopted, so the next edit can commit
    // The outer optional tells a hook that was never reached from a call that returned an error;
    // both are checked after the edit.
    std::optional<Result<media::MediaExportPublication::Result>> during;
    m_store->setFaultHook([&](StoreFaultPoint at) -> Result<void> {
        // Called from inside apply, while the store is marked busy. publishExport returns before
        // it builds a BusyGuard, so the nested call does not clear the flag that belongs to the
        // running edit, and the edit still commits.
        if (at == StoreFaultPoint::beforeJournal)
            during = m_store->publishExport(publication(m_folder.path() / "Export.mp4"));
        return {};
    });
    const model::CommandDictionary title{{"type", platform::JsonValue("set_title")},
                                         {"title", platform::JsonValue("Cut")}};
    ASSERT_TRUE(m_store->apply({title}, "cut"));
    ASSERT_TRUE(during && !*during);
    EXPECT_EQ(during->error().code, "project_busy");
    EXPECT_EQ(during->error().message, "Another edit is finishing. Try again.");
    m_store->setFaultHook({});

    std::stop_source stop;
    // The stop is requested before the call, so publishExport returns ahead of taking the lock or
    // reading project.json.
    stop.request_stop();
    auto cancelled = m_store->publishExport(publication(m_folder.path() / "Export.mp4"), stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, "cancelled");
    EXPECT_EQ(read_file(temporary()), "new export");
    EXPECT_FALSE(fs::exists(m_folder.path() / "Export.mp4"));
}

TEST_F(PublishExportTest, RunsThroughTheStoreActor) {
    // Closes the fixture's store first, so the actor opens the folder afresh and loads the
    // hand-edited file as its committed project.
    m_store.reset();
    auto actor = ProjectStoreActor::open(project(), false, std::nullopt, test_core());
    ASSERT_TRUE(actor) << actor.error().message;
    auto refused = (*actor)->publishExport(publication(outside(), true));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "export_is_source");  // the opened project is the hand-edited one
    auto published = (*actor)->publishExport(publication(m_folder.path() / "Export.mp4"));
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_EQ(read_file(m_folder.path() / "Export.mp4"), "new export");
}

}  // namespace
}  // namespace tessary::project
