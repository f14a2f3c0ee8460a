/*
 * Runs LibraryCacheFolder against real temporary folders: making the folder chain, refusing one
 * broken by a link or a file, reading records of awkward kinds, and replacing records within a
 * limit. Each test prepares its cache folder from a project of its own, then checks both the
 * returned error and what is left on disk. Where links are planted they point into a second
 * temporary folder, so anything done through a link would show up there.
 */
#include "TessaryProject/library/library_cache_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// Sixty-four letters make one plain folder name, so prepare can take it as the last component;
// "../escape" further down is the counterpart it refuses.
const std::string kCacheKey(64, 'a');

TEST(LibraryCacheFolder, CreatesThePrivateChainOnceAndAgain) {
    TemporaryFolder project("library-cache");
    auto folder = LibraryCacheFolder::prepare(project.path(), kCacheKey);
    ASSERT_TRUE(folder) << folder.error().log_line();
    EXPECT_EQ(folder->path(), project.path() / ".tessary/cache/library" / kCacheKey);
    for (const fs::path& part : {fs::path(".tessary"), fs::path(".tessary/cache"), fs::path(".tessary/cache/library"),
                                 fs::path(".tessary/cache/library") / kCacheKey}) {
        SCOPED_TRACE(part.string());
        struct stat status {};
        // lstat reports a link as a link, so a component replaced by one would fail the S_ISDIR
        // check instead of being followed.
        ASSERT_EQ(::lstat((project.path() / part).c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        // The outermost folder only has to be a folder; the three below it must have mode 0700
        // exactly. The 0777 mask drops the file type bits before comparing.
        if (part != ".tessary") {
            EXPECT_EQ(status.st_mode & 0777, 0700U);
        }
    }
    // A second owner of the same source finds the chain made and shares it.
    ASSERT_TRUE(folder->write("audio.json", "{}", kAudioRecordLimit));
    auto again = LibraryCacheFolder::prepare(project.path(), kCacheKey);
    ASSERT_TRUE(again) << again.error().log_line();
    auto bytes = again->read("audio.json", kAudioRecordLimit);
    ASSERT_TRUE(bytes) << bytes.error().log_line();
    EXPECT_EQ(*bytes, std::optional<std::string>("{}"));
}

TEST(LibraryCacheFolder, RefusesAChainThatLeavesTheProject) {
    // One obstacle per row: `arrange` plants it before prepare runs. The lambdas capture nothing,
    // which is what lets them convert to a plain function pointer.
    struct Case {
        const char* name;
        void (*arrange)(const fs::path& project, const fs::path& elsewhere);
        const char* code;
    };
    const Case cases[] = {
        {"linked cache folder",
         [](const fs::path& project, const fs::path& elsewhere) {
             // The first component is a real folder, so the walk gets past it and meets the link
             // at the second.
             fs::create_directories(project / ".tessary");
             fs::create_symlink(elsewhere, project / ".tessary/cache");
         },
         "unsafe_path"},
        {"linked metadata folder",
         [](const fs::path& project, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere, project / ".tessary");
         },
         "unsafe_path"},
        {"file in place of the library folder",
         [](const fs::path& project, const fs::path&) {
             // The obstacle is an ordinary file at the third component, where the walk needs a
             // folder.
             test_support::write_file(project / ".tessary/cache/library", "not a folder");
         },
         "unsafe_path"},
        {"linked source folder",
         [](const fs::path& project, const fs::path& elsewhere) {
             fs::create_directories(project / ".tessary/cache/library");
             // Here the chain is sound down to the last component, and the key's own folder is the
             // link.
             fs::create_symlink(elsewhere, project / ".tessary/cache/library" / kCacheKey);
         },
         "unsafe_path"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Fresh folders for each row, so one row's obstacle cannot influence the next.
        TemporaryFolder project("library-cache");
        TemporaryFolder elsewhere("library-elsewhere");
        item.arrange(project.path(), elsewhere.path());
        auto folder = LibraryCacheFolder::prepare(project.path(), kCacheKey);
        ASSERT_FALSE(folder);
        EXPECT_EQ(folder.error().code, item.code);
        EXPECT_EQ(folder.error().message, "The library index must remain inside this project.");
        EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "nothing is made through the link";
    }
    // The parent exists but "no-project" does not: prepare makes the folders below a project, not
    // the project folder itself.
    TemporaryFolder parent("library-cache");
    auto missing = LibraryCacheFolder::prepare(parent.path() / "no-project", kCacheKey);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "unsafe_path");
    // The project folder is fine here, so the refusal comes from the key, which is not a single
    // folder name.
    auto escaping = LibraryCacheFolder::prepare(parent.path(), "../escape");
    ASSERT_FALSE(escaping);
    EXPECT_EQ(escaping.error().code, "unsafe_path");
}

TEST(LibraryCacheFolder, UnsafeRecordsReadAsAbsentAndStayInPlace) {
    constexpr std::size_t kLimit = 64;
    TemporaryFolder project("library-cache");
    TemporaryFolder elsewhere("library-elsewhere");
    const fs::path outside = elsewhere.write("outside.json", "{\"secret\":1}");
    auto folder = LibraryCacheFolder::prepare(project.path(), kCacheKey);
    ASSERT_TRUE(folder) << folder.error().log_line();
    const fs::path& dir = folder->path();
    fs::create_symlink(outside, dir / "link.json");
    // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test;
    // reaching the checks below shows that the read does not wait.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.json");
    test_support::write_file(dir / "over.json", std::string(kLimit + 1, 'x'));
    test_support::write_file(dir / "exact.json", std::string(kLimit, 'y'));

    struct Case {
        const char* name;
        bool refused;  // an error rather than a plain absence
        std::optional<std::string> want;
    };
    // Only the link is an error. The 65-byte file counts as absent, while the one of exactly 64
    // bytes is returned whole, so the limit is inclusive.
    const Case cases[] = {
        {"missing.json", false, std::nullopt}, {"link.json", true, std::nullopt},
        {"fifo.json", false, std::nullopt},    {"folder.json", false, std::nullopt},
        {"over.json", false, std::nullopt},    {"exact.json", false, std::string(kLimit, 'y')},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        auto bytes = folder->read(item.name, kLimit);
        if (item.refused) {
            ASSERT_FALSE(bytes);
            EXPECT_EQ(bytes.error().code, "library_cache");
            EXPECT_EQ(bytes.error().message, "The library index could not be opened safely.");
        } else {
            ASSERT_TRUE(bytes) << bytes.error().log_line();
            EXPECT_EQ(*bytes, item.want);
        }
        // Here an error becomes nullopt too, which is why the link's row can share the `want`
        // column although `read` refuses it.
        EXPECT_EQ(folder->read_if_sound(item.name, kLimit), item.want);
    }
    // Nothing was followed, emptied or deleted.
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(test_support::read_file(outside), "{\"secret\":1}");
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.json"));
    EXPECT_TRUE(fs::is_directory(dir / "folder.json"));
    // Still 65 bytes: an oversized record is passed over, not truncated to the limit.
    EXPECT_EQ(fs::file_size(dir / "over.json"), kLimit + 1);
}

TEST(LibraryCacheFolder, WritesWholeRecordsWithinTheirLimit) {
    TemporaryFolder project("library-cache");
    auto folder = LibraryCacheFolder::prepare(project.path(), kCacheKey);
    ASSERT_TRUE(folder) << folder.error().log_line();
    ASSERT_TRUE(folder->write("shots.json", "old", 8));
    // Nine bytes against a limit of eight. The refusal must leave the three bytes of "old" in
    // place, and the eight-byte write after it must succeed.
    auto refused = folder->write("shots.json", "123456789", 8);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "library_limit");
    EXPECT_EQ(refused.error().message, "Source analysis exceeded its storage limit.");
    EXPECT_EQ(test_support::read_file(folder->path() / "shots.json"), "old");
    ASSERT_TRUE(folder->write("shots.json", "12345678", 8));
    EXPECT_EQ(test_support::read_file(folder->path() / "shots.json"), "12345678");
    // No temporary file is left beside the record.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder->path()), fs::directory_iterator()), 1);
}

TEST(LibraryCacheFolder, WritesStayInTheHeldFolder) {
    TemporaryFolder project("library-cache");
    TemporaryFolder elsewhere("library-elsewhere");
    const fs::path outside = elsewhere.write("outside.json", "{\"secret\":1}");
    auto folder = LibraryCacheFolder::prepare(project.path(), kCacheKey);
    ASSERT_TRUE(folder) << folder.error().log_line();
    // This is only a name: after the rename below it leads to the planted link, while `folder`
    // keeps holding the directory it opened.
    const fs::path dir = folder->path();

    // A record that is a link or a folder is refused and left as it is; nothing is written through it.
    fs::create_symlink(outside, dir / "audio.json");
    fs::create_directory(dir / "shots.json");
    for (const char* name : {"audio.json", "shots.json"}) {
        SCOPED_TRACE(name);
        auto refused = folder->write(name, "{}", kAudioRecordLimit);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "unsafe_path");
        // The code matches that of a broken chain but the message differs, since here the record
        // is at fault and not a folder above it.
        EXPECT_EQ(refused.error().message, "Project files must be ordinary files, not links or directories.");
    }
    EXPECT_TRUE(fs::is_symlink(dir / "audio.json"));
    EXPECT_TRUE(fs::is_directory(dir / "shots.json"));
    EXPECT_EQ(test_support::read_file(outside), "{\"secret\":1}");

    // The folder swapped for a link to another one after it was opened: the record still goes into the folder
    // that was opened, never through the link.
    const fs::path moved = dir.parent_path() / "moved";
    // Renaming changes the directory's name, not the directory, so the descriptor held by `folder`
    // now refers to "moved".
    fs::rename(dir, moved);
    fs::create_symlink(elsewhere.path(), dir);
    ASSERT_TRUE(folder->write("analysis.json", "{}", kAnalysisRecordLimit));
    EXPECT_EQ(test_support::read_file(moved / "analysis.json"), "{}");
    EXPECT_FALSE(fs::exists(elsewhere.path() / "analysis.json"));
}

}  // namespace
}  // namespace tessary::project
