/*
 * Exercises LibraryCatalog against real files in a temporary project folder, looking at
 * library.json itself and not just at what the catalog returns. The fixture's catalog lives for a
 * whole test, so what it cached in one step is still there when a later step changes the file
 * behind it. Refusals are checked by error code or message, and then by what is left on disk.
 */
#include "TessaryProject/import/library_catalog.hpp"

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace tessary::project {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TemporaryFolder;
using test_support::write_file;

// One text answers a foreign project, unparsable JSON, a missing key and an invalid id passed to
// include, so only the setup tells these cases apart.
const std::string kDamaged =
    "The project library is damaged or belongs to a different project. Its files were left unchanged.";

class LibraryCatalogTest : public ::testing::Test {
protected:
    fs::path root() const { return m_folder.path(); }
    fs::path file() const { return root() / "library.json"; }
    // Must stay declared before m_catalog: members are initialised in declaration order, and the
    // catalog's initialiser calls m_folder.path().
    TemporaryFolder m_folder{"tessary-library"};
    LibraryCatalog m_catalog{m_folder.path()};
};

TEST_F(LibraryCatalogTest, IncludesAndLinksWriteOneSortedCompactFileOnlyWhenSomethingChanges) {
    const auto fresh = m_catalog.read("project-1");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, (LibraryManifest{1, "project-1", {}, {}}));
    EXPECT_FALSE(fs::exists(file()));
    // The state folder first appears with an update, which needs it for the lock file; a read
    // leaves the project folder untouched.
    EXPECT_FALSE(fs::exists(root() / ".tessary"));

    ASSERT_TRUE(m_catalog.include({"b", "a", "a"}, "project-1"));
    // The input b, a, a comes out as a, b because the ids pass through a std::set. The exact text
    // also pins the key order and the absence of spaces.
    EXPECT_EQ(read_file(file()), R"({"assetIDs":["a","b"],"prepared":{},"projectID":"project-1","version":1})");
    // Masking with perms::all drops the set-id and sticky bits, leaving only the nine permission
    // bits to compare with 0700.
    EXPECT_EQ(fs::status(root() / ".tessary").permissions() & fs::perms::all, fs::perms::owner_all);
    // A file moved into place by a rename would bring another inode, so equal numbers show that
    // neither the known id nor the empty list caused a replacement.
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    ASSERT_TRUE(m_catalog.include({"a"}, "project-1"));
    ASSERT_TRUE(m_catalog.include({}, "project-1"));
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // nothing rewritten

    ASSERT_TRUE(m_catalog.link("orig", "flat-1", "project-1"));
    ASSERT_TRUE(m_catalog.link("orig", "flat-2", "project-1"));
    // The second link overwrites the value under orig, but flat-1 stays a member: replacing a link
    // takes no id out of the library.
    EXPECT_EQ(read_file(file()), R"({"assetIDs":["a","b","flat-1","flat-2","orig"],"prepared":{"orig":"flat-2"},)"
                                 R"("projectID":"project-1","version":1})");
    EXPECT_EQ(m_catalog.read("project-1")->prepared.at("orig"), "flat-2");

    // Refused links leave the file as it was.
    const std::string kept = read_file(file());
    const auto self = m_catalog.link("orig", "orig", "project-1");
    EXPECT_EQ(self.error().message, "Choose a prepared video, not the camera original.");
    // The file already maps orig to flat-2, so adding flat-2 to orig would close the loop orig,
    // flat-2, orig.
    const auto cycle = m_catalog.link("flat-2", "orig", "project-1");
    ASSERT_FALSE(cycle);
    EXPECT_EQ(cycle.error().code, "invalid_preparation");
    EXPECT_EQ(cycle.error().message, "Prepared video links cannot form a cycle.");
    const auto control = m_catalog.include({"bad\nid"}, "project-1");
    EXPECT_EQ(control.error().message, kDamaged);
    EXPECT_EQ(read_file(file()), kept);
}

TEST_F(LibraryCatalogTest, DamagedOrForeignFilesAreRefusedAndLeftAlone) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string code;
        std::string message;
    };
    // The inner lambda copies the text because it runs in the loop below, long after the parameter
    // of the outer one is gone.
    const auto bytes = [&](std::string text) { return [this, text] { write_file(file(), text); }; };
    const std::vector<Case> cases = {
        {"another project", bytes(R"({"assetIDs":[],"prepared":{},"projectID":"project-2","version":1})"),
         "invalid_library", kDamaged},
        {"not JSON", bytes("{"), "invalid_library", kDamaged},
        {"a key missing", bytes(R"({"assetIDs":[],"projectID":"project-1","version":1})"), "invalid_library", kDamaged},
        {"version 2", bytes(R"({"assetIDs":[],"prepared":{},"projectID":"project-1","version":2})"), "invalid_library",
         kDamaged},
        {"link to a non-member",
         bytes(R"({"assetIDs":["o"],"prepared":{"o":"p"},"projectID":"project-1","version":1})"), "invalid_library",
         kDamaged},
        {"a cycle", bytes(R"({"assetIDs":["o","p"],"prepared":{"o":"p","p":"o"},"projectID":"project-1","version":1})"),
         "invalid_preparation", "Prepared video links cannot form a cycle."},
        {"over 2 MiB", bytes(std::string(LibraryCatalog::maxFileBytes + 1, ' ')), "invalid_library", kDamaged},
        {"a link",
         [this] {
             // The target holds a valid manifest for project-1, so the refusal can only come from
             // library.json being a symbolic link.
             write_file(root() / "elsewhere.json",
                        R"({"assetIDs":[],"prepared":{},"projectID":"project-1","version":1})");
             fs::create_symlink(root() / "elsewhere.json", file());
         },
         "invalid_library", kDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link itself and not its target, and does nothing in the first round, when no
        // file exists yet.
        fs::remove(file());
        c.prepare();
        const std::string before = fs::is_symlink(file()) ? "" : read_file(file());
        const auto read = m_catalog.read("project-1");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, c.code);
        EXPECT_EQ(read.error().message, c.message);
        // An update has to fail as the read does; starting from an empty manifest instead would
        // overwrite the damaged file.
        EXPECT_FALSE(m_catalog.include({"x"}, "project-1"));
        if (!fs::is_symlink(file())) {
            EXPECT_EQ(read_file(file()), before);
        }
    }
}

TEST_F(LibraryCatalogTest, AnotherWriterIsNoticedByTheFileStampAndItsLockMakesUpdatesBusy) {
    ASSERT_TRUE(m_catalog.include({"a"}, "project-1"));
    ASSERT_TRUE(m_catalog.read("project-1"));
    // Another process rewrites the file: the next read sees the new content, not the cached one.
    LibraryCatalog other(root());
    // The second catalog has its own mutex and cache, so the two share nothing but the files. It
    // reads a before adding z, hence both ids below.
    ASSERT_TRUE(other.include({"z"}, "project-1"));
    EXPECT_EQ(m_catalog.read("project-1")->assetIDs, (std::set<std::string>{"a", "z"}));

    // Opened without O_CREAT, so this relies on the earlier include having created the lock file.
    // A flock belongs to the open file description, so it shuts out the catalog even within one
    // process.
    const int lock = ::open((root() / ".tessary" / "library.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::string before = read_file(file());
    const auto busy = m_catalog.include({"b"}, "project-1");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, "project_busy");
    EXPECT_EQ(busy.error().message, "Another library update is finishing. Try again.");
    EXPECT_TRUE(m_catalog.read("project-1"));  // reading takes no lock
    ::close(lock);
    EXPECT_EQ(read_file(file()), before);
    // Closing the descriptor released the lock, so the update refused above now goes through.
    EXPECT_TRUE(m_catalog.include({"b"}, "project-1"));
}

TEST_F(LibraryCatalogTest, TheFoldersMustBeRealFolders) {
    fs::create_directory(root() / "real");
    fs::create_symlink(root() / "real", root() / "linked");
    // The link leads to an ordinary folder, yet the root is refused for being a link, and already
    // on a read.
    const auto linkedRoot = LibraryCatalog(root() / "linked").read("project-1");
    EXPECT_EQ(linkedRoot.error().message, "The project library must remain in an ordinary project folder.");

    fs::create_directory(root() / "project");
    fs::create_symlink(root() / "real", root() / "project" / ".tessary");
    // Here the root is a real folder and only .tessary is a link, which an update must notice
    // before it creates its lock file.
    const auto linkedState = LibraryCatalog(root() / "project").include({"a"}, "project-1");
    EXPECT_EQ(linkedState.error().message, "The project library state must remain inside its folder.");
    // Nothing, not even a lock file, was written through either link.
    EXPECT_TRUE(fs::is_empty(root() / "real"));
}

}  // namespace
}  // namespace tessary::project
