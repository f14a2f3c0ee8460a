#include "TessaryApp/kit/launched_programs.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "TessaryApp/shell/test_support.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;

// The children of this process that are alive or not reaped yet: their process states ('Z' for a zombie).
std::vector<char> children_states() {
    std::vector<char> states;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream file(entry.path() / "stat");
        std::string line;
        if (!std::getline(file, line)) continue;
        // pid (comm) state ppid ...: the command may hold spaces and parentheses, so read after the last ')'.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) states.push_back(state);
    }
    return states;
}

// A desktop application the window opens is its child only while it runs: it is reaped as soon as it ends, and
// one still running when the window goes is stopped and reaped then. A program that cannot be found says so.
TEST(LaunchedPrograms, AnApplicationIsReapedWhenItEndsAndStoppedWithTheWindow) {
    const std::size_t before = children_states().size();
    auto launched = std::make_unique<LaunchedPrograms>();
    ASSERT_TRUE(launched->launch({"sh", "-c", "exit 3"}));
    EXPECT_EQ(launched->running(), 1u);
    ASSERT_TRUE(wait_until([&] { return launched->running() == 0; }));
    EXPECT_EQ(children_states().size(), before) << "no zombie left";

    ASSERT_TRUE(launched->launch({"/bin/sleep", "30"}));
    EXPECT_EQ(children_states().size(), before + 1);
    launched.reset();
    EXPECT_EQ(children_states().size(), before) << "stopped and reaped with its owner";

    LaunchedPrograms programs;
    auto missing = programs.launch({"tessary-no-such-studio", "/tmp/VID.insv"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "launch_failed");
    EXPECT_EQ(programs.running(), 0u);
}

}  // namespace
}  // namespace tessary::app
