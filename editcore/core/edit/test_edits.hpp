#pragma once

// Shared fixtures of the edit command tests: a small valid project and a check of an expected failure.

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string_view>

#include "editcore/core/edit/apply_commands.hpp"
#include "editcore/core/model/test_project.hpp"

namespace tessary::edit::testing {

using namespace timeline::testing;

// One 60 s video "a1" with transcript "t1" (words w1 [1,2), w2 [2,3), pause p1 [3,5), word w3 [5,6)) and one
// clip "c1" of all of it.
inline timeline::Project base_project() {
    timeline::Project project = empty_project();
    project.assets.push_back(video_asset("a1"));
    project.transcripts.push_back(transcript("t1", "a1", 1,
                                             {word("w1", span(1, 2), "Hello"), word("w2", span(2, 3), "big"),
                                              pause("p1", span(3, 5)), word("w3", span(5, 6), "world")}));
    project.main.push_back(clip("c1", "a1", span(0, 60)));
    return project;
}

// Runs the commands on a copy of the project and returns the result.
inline Result<timeline::Project> run(const timeline::Project& project, std::initializer_list<Command> commands) {
    return apply_commands(project, std::span<const Command>(commands.begin(), commands.size()));
}

inline void expect_failure(const Result<timeline::Project>& result, std::string_view code, std::string_view message) {
    ASSERT_FALSE(result.has_value()) << "expected " << code << ": " << message;
    EXPECT_EQ(result.error().code, code);
    EXPECT_EQ(result.error().message, message);
}

// A command on the base project after `setup`: either it fails with code and message, or the result equals
// the set-up project changed by `want`.
struct CommandCase {
    const char* name;
    std::function<void(timeline::Project&)> setup;
    Command command;
    std::function<void(timeline::Project&)> want;  // null when the command must fail
    std::string_view code = {};
    std::string_view message = {};
};

inline void run_cases(std::span<const CommandCase> cases) {
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        timeline::Project project = base_project();
        if (c.setup) c.setup(project);
        Result<timeline::Project> result = run(project, {c.command});
        if (!c.want) {
            expect_failure(result, c.code, c.message);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error().code << ": " << result.error().message;
        timeline::Project expected = project;
        c.want(expected);
        EXPECT_EQ(*result, expected);
    }
}

}  // namespace tessary::edit::testing
