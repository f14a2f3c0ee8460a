// A project folder that refuses the store (read-only, its disk full, gone) is told with why and what to do, on
// opening and on saving an edit: the child process opens the project as the window does, as a user who may not
// write the folder (the tests run as root, for whom nothing is read-only) or in a mount namespace of its own with
// a small disk.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryProject/project_store.hpp"
#include "TessaryProject/testing/store_test_support.hpp"
#include "platform/child_process.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

using namespace store_tests;

constexpr uid_t kNobody = 65534;

// What the child printed: "ok", or the refusal's code and sentence.
struct Answer {
    std::string code;
    std::string message;
};

Answer run_refusal_child(std::vector<std::string> arguments, bool asNobody, bool ownDisk = false) {
    const char* child = std::getenv("TESSARY_STORE_FOLDER_CHILD");
    if (child == nullptr) return {"no child", ""};
    platform::SpawnRequest request;
    std::vector<std::string> command{child, test_core().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (ownDisk) {
        // The disk is a tmpfs of the child's own mount namespace (as root of a user namespace of its own), which
        // the shell fills with the project first; the arguments' first one is that shell's script.
        request.program = platform::find_on_path("unshare").value_or("/usr/bin/unshare");
        request.arguments = {"-rm", "sh", "-c", arguments.front() + " && exec \"$@\"", "sh"};
        command.erase(command.begin() + 2);
        request.arguments.insert(request.arguments.end(), command.begin(), command.end());
    } else if (asNobody && ::getuid() == 0) {
        request.program = platform::find_on_path("setpriv").value_or("/usr/bin/setpriv");
        request.arguments = {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                             "--clear-groups"};
        request.arguments.insert(request.arguments.end(), command.begin(), command.end());
    } else {
        request.program = command.front();
        request.arguments.assign(command.begin() + 1, command.end());
    }
    std::string output;
    auto ran = platform::run_to_end(request, &output);
    if (!ran) return {"not run", ran.error().message()};
    while (!output.empty() && output.back() == '\n') output.pop_back();
    const std::size_t tab = output.find('\t');
    if (tab == std::string::npos) return {output, ""};
    return {output.substr(0, tab), output.substr(tab + 1)};
}

// Gives the folder and everything in it to `user`.
void give(const fs::path& folder, uid_t user) {
    ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
}

TEST(StoreFolderRefusals, AReadOnlyFolderAFullDiskAndAMissingFolderSayWhyAndWhatToDo) {
    if (test_core().empty()) GTEST_SKIP() << "run through ctest: the stand-in core's path is in its environment";
    test_support::TemporaryFolder scratch{"tessary-folders"};
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);  // another user reaches the projects below it
    const auto make_project = [&](const std::string& name) {
        const fs::path folder = scratch.path() / name;
        EXPECT_TRUE(ProjectStore::open(folder, true, std::nullopt, test_core()));
        return folder;
    };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool asNobody;
        bool ownDisk;
        const char* code;
        const char* message;
    };
    const char* const readOnlyOpening =
        "Tessary can’t open this project because its folder is read-only. Make the folder writable, or copy the "
        "project to a folder you can change, then open it again.";
    const char* const readOnlySaving =
        "Tessary can’t save to this project because its folder is read-only. Make the folder writable, then try "
        "again.";

    // Read-only on opening: another user's folder, with no metadata yet (the lock is made there).
    const fs::path theirs = make_project("Theirs.tessary");
    fs::remove_all(theirs / ".tessary");
    // Read-only on saving: the user's own metadata, in a folder no one may write.
    const fs::path locked = make_project("Locked.tessary");
    ASSERT_NO_FATAL_FAILURE(give(locked, kNobody));
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const fs::path moving = make_project("Moving.tessary");
    const fs::path full = make_project("Full.tessary");
    const std::string disk = (scratch.path() / "disk").string();
    fs::create_directories(disk);
    const Case cases[] = {
        {"read-only folder, opening", {"open", theirs.string()}, true, false, "read_only_folder", readOnlyOpening},
        {"read-only folder, saving", {"edit", locked.string()}, true, false, "read_only_folder", readOnlySaving},
        {"missing folder, opening",
         {"open", (scratch.path() / "Gone.tessary").string()},
         false,
         false,
         "missing_folder",
         "Tessary can’t find this project’s folder. It may have been moved, renamed or deleted; open it from where "
         "it is now."},
        {"missing folder, saving",
         {"edit", moving.string(), "--move-to", (scratch.path() / "Elsewhere.tessary").string()},
         false,
         false,
         "missing_folder",
         "Tessary can’t save to this project because its folder is gone. Put it back where it was, or open it again "
         "from where it is now."},
        {"full disk, opening",
         {"mount -t tmpfs -o size=1m,nr_inodes=3 tmpfs " + disk + " && mkdir " + disk + "/P && cp " +
              (full / "project.json").string() + " " + disk + "/P/",
          "open", disk + "/P"},
         false,
         true,
         "disk_full",
         "Tessary can’t open this project because its disk is full. Free some space, then open it again."},
        {"full disk, saving",
         {"mount -t tmpfs -o size=256k tmpfs " + disk + " && cp -r " + full.string() + " " + disk + "/P", "edit",
          disk + "/P", "--fill", disk + "/filler"},
         false,
         true,
         "disk_full",
         "Tessary can’t save to this project because its disk is full. Free some space, then try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = run_refusal_child(c.arguments, c.asNobody, c.ownDisk);
        if (c.ownDisk && answer.code == "not run") GTEST_SKIP() << "no user namespaces here: " << answer.message;
        EXPECT_EQ(answer.code, c.code) << answer.message;
        EXPECT_EQ(answer.message, c.message);
    }
    // The refused edit changed nothing it could not save; the folder moved away is whole where it went.
    EXPECT_TRUE(fs::exists(scratch.path() / "Elsewhere.tessary" / "project.json"));
    ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
}

}  // namespace
}  // namespace tessary::project
