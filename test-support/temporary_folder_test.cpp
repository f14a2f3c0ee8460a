/*
 * Checks that temporary folders are distinct and vanish even with locked folders inside, and that
 * file contents survive a round trip.
 */
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include "test-support/files.hpp"

namespace tessary::test_support {
namespace {

namespace fs = std::filesystem;

TEST(TemporaryFolder, FreshPerTestAndRemovedWithWhatATestLocked) {
    fs::path kept;
    {
        const TemporaryFolder folder("tessary-support", FolderPlace::memory);
        const TemporaryFolder other("tessary-support");
        EXPECT_NE(folder.path(), other.path());
        EXPECT_TRUE(fs::is_empty(folder.path()));
        // The explicit length 3 keeps the NUL and the "y"; a plain literal would stop after "x".
        const fs::path file = folder.write("a/b/c.txt", std::string_view("x\0y", 3));
        EXPECT_EQ(read_file(file), std::string("x\0y", 3));
        // The inner folder goes first: once "a" has no permissions, an ordinary user can no longer
        // reach "a/b".
        fs::permissions(folder.path() / "a/b", fs::perms::owner_read | fs::perms::owner_exec);
        fs::permissions(folder.path() / "a", fs::perms::none);
        // Copied, to outlive the folder object.
        kept = folder.path();
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(Files, MissingReadsApartFromEmpty) {
    const TemporaryFolder folder;
    write_file(folder.path() / "empty", "");
    EXPECT_EQ(read_file(folder.path() / "empty"), "");
    EXPECT_EQ(read_file(folder.path() / "absent"), "<missing>");
    write_file(folder.path() / "empty", "now");
    EXPECT_EQ(read_file(folder.path() / "empty"), "now");
}

}  // namespace
}  // namespace tessary::test_support
