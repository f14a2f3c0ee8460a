/*
 * Exercises ProjectOwner on real folders: taking ownership, refusing folders that cannot be owned,
 * resolving links, and losing ownership when the process ends. Folders are built inside a
 * TemporaryFolder and passed to acquire, whose refusals are compared by exact code and message.
 * After a close or the end of a process, project_lockable_from_outside tells whether the folder is
 * free again.
 */
#include "TessaryProject/project_owner.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

namespace fs = std::filesystem;
using test_support::project_lockable_from_outside;
using test_support::TemporaryFolder;
using test_support::write_file;

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    // lstat describes a link itself, not its target. The struct starts zeroed, so after a failed
    // call the function returns 0 and the caller's mode comparison fails too. ASSERT cannot be
    // used in a function that returns a value.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 0777;
}

TEST(ProjectOwner, CreatesMetadataAndExcludesASecondOwnerUntilClosed) {
    TemporaryFolder temp;
    const fs::path folder = temp.path() / "nested" / "New.tessary";
    auto first = ProjectOwner::acquire(folder, true);
    ASSERT_TRUE(first) << first.error().log_line();
    EXPECT_EQ(mode_of(folder / ".tessary"), 0700u);
    EXPECT_EQ(mode_of(folder / ".tessary" / "owner.lock"), 0600u);
    EXPECT_FALSE(project_lockable_from_outside(folder));

    // No project.json was written here, so getting as far as project_owned with create off shows
    // that the .tessary folder alone passes the project check.
    auto second = ProjectOwner::acquire(folder, false);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "project_owned");
    EXPECT_EQ(second.error().message, "This project is open in another Tessary process.");
    EXPECT_TRUE((*first)->isHeld());

    (*first)->close();
    (*first)->close();  // a second close does nothing
    EXPECT_FALSE((*first)->isHeld());
    EXPECT_TRUE(project_lockable_from_outside(folder));
    EXPECT_TRUE(ProjectOwner::acquire(folder, false));
}

TEST(ProjectOwner, RefusesUnsafeOrMissingFolders) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        bool create;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"empty folder opened", [](const fs::path& p) { fs::create_directories(p); }, false, "missing_project",
         "This folder does not contain a Tessary project."},
        {"missing folder opened", [](const fs::path&) {}, false, "missing_folder",
         "Tessary can’t find this project’s folder. It may have been moved, renamed or deleted; open it from where it "
         "is now."},
        {"metadata is a link to a directory",
         [](const fs::path& p) {
             // The target is a real directory and project.json exists, which leaves the link
             // itself as the reason for the refusal.
             fs::create_directories(p / "elsewhere");
             write_file(p / "project.json", "{}");
             fs::create_directory_symlink(p / "elsewhere", p / ".tessary");
         },
         false, "unsafe_path", "Project metadata must use a real directory."},
        {"lock is a link to a user file",
         [](const fs::path& p) {
             fs::create_directories(p / ".tessary");
             write_file(p / "target", "");
             fs::create_symlink(p / "target", p / ".tessary" / "owner.lock");
         },
         false, "owner_lock", "The project owner lock could not be opened."},
        {"lock is a directory", [](const fs::path& p) { fs::create_directories(p / ".tessary" / "owner.lock"); }, false,
         "owner_lock", "The project owner lock could not be opened."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temp;
        const fs::path folder = temp.path() / "P";
        c.prepare(folder);
        auto owner = ProjectOwner::acquire(folder, c.create);
        // A wrongly accepted folder ends the whole test here, because error() must not be read
        // from a success.
        ASSERT_FALSE(owner);
        EXPECT_EQ(owner.error().code, c.code);
        EXPECT_EQ(owner.error().message, c.message);
    }
}

TEST(ProjectOwner, ResolvesLinksAndIsFreedWhenTheProcessEnds) {
    TemporaryFolder temp;
    const fs::path real = temp.path() / "Real";
    fs::create_directories(real);
    write_file(real / "project.json", "{}");
    fs::create_directory_symlink(real, temp.path() / "Link");
    {
        auto owner = ProjectOwner::acquire(temp.path() / "Link" / ".", false);
        ASSERT_TRUE(owner);
        // The expected side is made canonical too, since the temporary folder's own path may run
        // through a link.
        EXPECT_EQ((*owner)->directory(), fs::canonical(real));
    }
    // A child that takes the lock and ends without closing it leaves the folder free.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips destructors and the test runner's exit steps, so the lock goes only with the
    // process.
    if (child == 0) {
        auto owner = ProjectOwner::acquire(real, false);
        ::_exit(owner ? (owner->release(), 0) : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 1 would mean the child never got the lock, and the check below would then prove
    // nothing.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(project_lockable_from_outside(real));
}

}  // namespace
}  // namespace tessary::project
