// Crash safety for real: a child process commits edits in a loop and is killed with SIGKILL at random instants;
// after every kill the folder must open to the state before or after the interrupted edit. The children are forks
// of one launcher program, which kills each at the instant the test draws.
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "TessaryProject/operation_receipt.hpp"
#include "TessaryProject/project_store.hpp"
#include "TessaryProject/testing/store_test_support.hpp"
#include "platform/child_process.hpp"
#include "platform/directory_listing.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

using namespace store_tests;

// The core a child edits with, and the word of its title command.
struct Core {
    std::filesystem::path library;
    std::string titleCommand;
};

// The launcher of the children (testing/crash_child.cpp): one for the whole run, each child a fork of it.
platform::SpawnedChild spawn_launcher(const std::filesystem::path& folder, const Core& core) {
    platform::SpawnRequest request;
    request.program = std::getenv("TESSARY_STORE_CRASH_CHILD");
    request.arguments = {folder.string(), core.library.string(), core.titleCommand};
    request.group = platform::ProcessGroup::inherit;
    request.errors = platform::ErrorOutput::inherit;
    auto launcher = platform::ChildProcess::spawn(request);
    if (!launcher) return platform::SpawnedChild();
    return std::move(*launcher);
}

// Reads the whole lines a child reported, up to the launcher's "ended" (false when the launcher's output ended first).
bool read_report(int fd, std::string& pending, std::vector<std::string>& lines) {
    char buffer[512];
    for (;;) {
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (line == "ended") return true;
            lines.push_back(std::move(line));
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

// Kills `kills` children at random instants and checks the folder after each; the children together must commit
// more than `progress` edits.
void kill_children_while_they_commit(const Core& core, int kills, std::uint64_t progress) {
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    const auto project = folder.path() / "Crash.tessary";
    platform::SpawnedChild launcher = spawn_launcher(project, core);
    ASSERT_TRUE(launcher.process);
    std::string pending;
    std::mt19937 random(20261213);
    std::uint64_t committed = 0;  // the highest revision a child reported as committed
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        // A child opens the folder (recovering the previous kill) and commits; after a random number of its
        // reports and a random number of microseconds more it is killed: anywhere in opening, in recovery or
        // inside a commit.
        const auto wanted = std::uniform_int_distribution<std::size_t>(0, 3)(random);
        const auto microseconds = std::uniform_int_distribution<int>(0, 3000)(random);
        const std::string request = std::to_string(wanted) + " " + std::to_string(microseconds) + "\n";
        ASSERT_EQ(::write(launcher.input.get(), request.data(), request.size()), ssize_t(request.size()));
        std::vector<std::string> lines;
        ASSERT_TRUE(read_report(launcher.output.get(), pending, lines)) << "the launcher ended";
        for (const std::string& line : lines) {
            ASSERT_NE(line.rfind("error", 0), 0u) << line;
            if (line.rfind("committed ", 0) == 0)
                committed = std::max<std::uint64_t>(committed, std::stoull(line.substr(10)));
        }
        if (!std::filesystem::exists(project / "project.json") && committed == 0) continue;  // killed before creating

        auto store = ProjectStore::open(project, false, std::nullopt, core.library);
        ASSERT_TRUE(store) << store.error().code << ": " << store.error().message;
        const model::Project& state = store->snapshot().project;
        ASSERT_GE(state.revision, committed) << "a committed edit was lost";
        ASSERT_LE(state.revision, committed + 1) << "more than the interrupted edit appeared";
        EXPECT_EQ(state.title, state.revision == 0 ? "Untitled" : "title-" + std::to_string(state.revision));
        EXPECT_FALSE(std::filesystem::exists(project / ".tessary" / "pending.json"));
        // Every committed operation has its receipt, naming exactly its revision, and no other receipt exists.
        std::size_t receipts = 0;
        const auto names = platform::list_directory(project / ".tessary" / "receipts");
        ASSERT_TRUE(names);
        for (const std::string& name : *names) {
            if (name.size() == 69 && name.ends_with(".json")) ++receipts;
        }
        EXPECT_EQ(receipts, state.revision);
        for (std::uint64_t revision = 1; revision <= state.revision; ++revision) {
            auto receipt = readReceipt(receipt_path(project, "edit-" + std::to_string(revision)));
            ASSERT_TRUE(receipt) << "revision " << revision << ": " << receipt.error().message;
            EXPECT_EQ(receipt->committedRevision, revision);
        }
        committed = state.revision;
    }
    EXPECT_GT(committed, progress) << "the children should have made progress";
    launcher.input.reset();  // the end of its requests ends the launcher
    EXPECT_EQ(launcher.process->wait(), 0);
}

TEST(CrashSafety, KilledCommitsRecoverToTheStateBeforeOrAfterTheEdit) {
    if (test_core().empty() || std::getenv("TESSARY_STORE_CRASH_CHILD") == nullptr) GTEST_SKIP() << "run through ctest";
    kill_children_while_they_commit({test_core(), "set_title"}, 200, 20);
}

// The same with the real edit core, whose documents, revisions and replies the journal and recovery then carry.
TEST(CrashSafety, KilledCommitsThroughTheRealCoreRecoverToo) {
    const char* library = std::getenv("TESSARY_TEST_CORE_LIBRARY");
    if (library == nullptr || std::getenv("TESSARY_STORE_CRASH_CHILD") == nullptr)
        GTEST_SKIP() << "no edit-core library built";
    kill_children_while_they_commit({library, "rename"}, 50, 5);
}

}  // namespace
}  // namespace tessary::project
