#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "TessaryProject/project_store.hpp"
#include "TessaryProject/testing/store_test_support.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

using namespace store_tests;

// Atomic writes killed between creating their temporary file and renaming it leave the temporary behind;
// opening the project removes those of the store's own files, and nothing that merely looks like them.
TEST(StaleTemporaries, OpeningRemovesTheStoresOwnLeftoversOnly) {
    if (test_core().empty()) GTEST_SKIP() << "run through ctest: the stand-in core's path is in its environment";
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    const fs::path project = folder.path() / "Film";
    ASSERT_TRUE(ProjectStore::open(project, true, std::nullopt, test_core()));
    const std::string uuid = ".0F3C2B1A-9D4E-4C5B-8A7F-112233445566.tmp";
    const std::string hex(64, 'a');

    const fs::path leftovers[] = {
        project / (".project.json" + uuid),
        project / (".tessary/.pending.json" + uuid),
        project / (".tessary/receipts/." + hex + ".json" + uuid),
        project / (".tessary/conflicts/.local-" + hex + ".json" + uuid),
        project / (".tessary/backups/.schema-5-" + hex + ".json" + uuid),
        project / (".tessary/import-sources/." + hex + ".json" + uuid),  // an import killed while recording
        // A prepared import killed while it wrote its record: its operation's lock is free now.
        project / (".tessary/operations/." + std::string(64, 'c') + ".json" + uuid),
    };
    fs::create_directories(project / ".tessary/operations");
    fs::create_directories(project / ".tessary/cache/library");
    fs::create_directories(project / ".tessary/import-sources");
    const fs::path kept[] = {
        project / (".notes.txt" + uuid),                                     // not a file of the store
        project / (".project.json" + uuid + "~"),                            // not a temporary's name
        project / (".tessary/.speech-upgrades.json" + uuid),                 // the import coordinator's
        project / (".tessary/receipts/." + hex.substr(1) + ".json" + uuid),  // not a receipt's name
        project / (".tessary/operations/." + hex + ".json" + uuid),          // written under an operation's own lock
        project / (".tessary/cache/library/.catalogue.json" + uuid),         // the source library's
        project / "assets.json.tmp",
        project / (".tessary/import-sources/.notes.json" + uuid),  // not a record's name
    };
    for (const fs::path& path : leftovers) write_file(path, "partial");
    write_file(project / (".tessary/operations/" + std::string(64, 'c') + ".lock"), "");
    for (const fs::path& path : kept) write_file(path, "keep");
    // A link with a temporary's name is left alone, and so is the file it points to.
    write_file(folder.path() / "outside.json", "outside");
    const fs::path link = project / (".project.json.11111111-2222-4333-8444-555555555555.tmp");
    fs::create_symlink(folder.path() / "outside.json", link);

    auto reopened = ProjectStore::open(project, false, std::nullopt, test_core());
    ASSERT_TRUE(reopened) << reopened.error().message;
    for (const fs::path& path : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const fs::path& path : kept) EXPECT_EQ(read_file(path), "keep") << path;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(folder.path() / "outside.json"), "outside");
}

// An import of another process recording sources right now holds the folder's shared lock: its temporary is its
// own until it is done.
TEST(StaleTemporaries, AnImportRecordingNowKeepsItsTemporary) {
    if (test_core().empty()) GTEST_SKIP() << "run through ctest: the stand-in core's path is in its environment";
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    const fs::path project = folder.path() / "Film";
    ASSERT_TRUE(ProjectStore::open(project, true, std::nullopt, test_core()));
    fs::create_directories(project / ".tessary/import-sources");
    const fs::path writing = project / (".tessary/import-sources/." + std::string(64, 'b') +
                                        ".json.0F3C2B1A-9D4E-4C5B-8A7F-112233445566.tmp");
    write_file(writing, "partial");
    const int records = ::open((project / ".tessary/import-sources").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(records, 0);
    ASSERT_EQ(::flock(records, LOCK_SH), 0);
    ASSERT_TRUE(ProjectStore::open(project, false, std::nullopt, test_core()));
    EXPECT_EQ(read_file(writing), "partial");
    ::close(records);
    ASSERT_TRUE(ProjectStore::open(project, false, std::nullopt, test_core()));
    EXPECT_FALSE(fs::exists(writing));
}

}  // namespace
}  // namespace tessary::project
