/*
 * Checks readCommandLine on its own, with no process or server: one test compares the Invocation
 * built from accepted lines, the other goes through lines that must give a UsageError. Params are
 * compared as whole JSON values, so a wrong type, an extra key or a lost key fails as a wrong
 * value does.
 */
#include "tessary-cli/command_line.hpp"

#include <gtest/gtest.h>

namespace tessary::cli {
namespace {
using platform::JsonValue;

// The list's array lives until the end of the calling expression. That is long enough, because
// both result types own their strings and paths rather than view the arguments.
std::variant<Invocation, UsageError> read(std::initializer_list<std::string_view> arguments) {
    return readCommandLine(std::span<const std::string_view>(arguments.begin(), arguments.size()));
}

TEST(CommandLine, FlagsBecomeTheMethodsParams) {
    const auto read_apply = read({"--project", "/p/Talk.tessary", "import", "--projectId", "5d0f-7a", "--paths",
                                  R"(["/a.mp4"])", "--expectedRevision", "3", "--wait", "false", "--index", "1.5"});
    // A fatal assertion, since std::get on the other alternative would throw and hide which line
    // was refused.
    ASSERT_TRUE(std::holds_alternative<Invocation>(read_apply));
    const Invocation& invocation = std::get<Invocation>(read_apply);
    EXPECT_EQ(invocation.project, std::filesystem::path("/p/Talk.tessary"));
    EXPECT_EQ(invocation.command, "import");
    // Each value shows one reading: 3 and 1.5 become numbers, false a Boolean, the bracketed text
    // an array, and 5d0f-7a, which is no JSON value, stays a string.
    const JsonValue::Object expected{{"projectId", "5d0f-7a"},
                                     {"paths", JsonValue::Array{"/a.mp4"}},
                                     {"expectedRevision", 3},
                                     {"wait", false},
                                     {"index", 1.5}};
    EXPECT_EQ(JsonValue(invocation.params), JsonValue(expected));

    // --params gives them all at once; a later flag overrides one of them.
    const auto given = read({"apply", "--params", R"({"operationId":"op","commands":[]})", "--operationId", "\"7\""});
    ASSERT_TRUE(std::holds_alternative<Invocation>(given));
    // The quoted 7 must arrive as a string, and commands must survive from --params beside the
    // replaced operationId.
    EXPECT_EQ(JsonValue(std::get<Invocation>(given).params),
              JsonValue(JsonValue::Object{{"operationId", "7"}, {"commands", JsonValue::Array{}}}));

    // A Boolean option alone is true; given a value, it takes it.
    const auto shows = read({"search", "--shows", "--query", "green", "--wait"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(shows));
    // The flag --shows stands before another flag and --wait ends the line: the two places where a
    // Boolean option counts as alone.
    EXPECT_EQ(JsonValue(std::get<Invocation>(shows).params),
              JsonValue(JsonValue::Object{{"shows", true}, {"query", "green"}, {"wait", true}}));
    const auto hidden = read({"search", "--query", "green", "--shows", "false"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(hidden));
    EXPECT_EQ(JsonValue(std::get<Invocation>(hidden).params),
              JsonValue(JsonValue::Object{{"query", "green"}, {"shows", false}}));

    const auto edit = read({"edit", "--dry-run", "--ops", "--operation-id", "x", "--file", "v.tessary.ts"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(edit));
    EXPECT_TRUE(std::get<Invocation>(edit).dryRun);
    EXPECT_TRUE(std::get<Invocation>(edit).ops);
    EXPECT_EQ(std::get<Invocation>(edit).operationId, "x");
    EXPECT_EQ(std::get<Invocation>(edit).file, std::filesystem::path("v.tessary.ts"));
    EXPECT_TRUE(std::get<Invocation>(read({"view", "--outline"})).outline);
    // As the view text tells: tessary edit <project> --file <this file>.
    const auto named = read({"edit", "/p/Talk.tessary", "--file", "v.tessary.ts"});
    ASSERT_TRUE(std::holds_alternative<Invocation>(named));
    EXPECT_EQ(std::get<Invocation>(named).project, std::filesystem::path("/p/Talk.tessary"));
}

TEST(CommandLine, WhatCannotRunIsAUsageError) {
    // Some cases differ by one detail: "[]" is valid JSON but no object, "{" is not JSON at all,
    // and --dry-run belongs to edit, not to view. The last two each name a second project.
    const std::vector<std::vector<std::string_view>> refused = {
        {},
        {"--project"},
        {"--project", "/p"},
        {"Inspect"},
        {"inspect", "--limit"},
        {"inspect", "positional"},
        {"inspect", "--params", "[]"},
        {"inspect", "--params", "{"},
        {"view", "--dry-run"},
        {"edit", "--file"},
        {"mcp", "--project"},
        {"--verbose", "inspect"},
        {"--project", "/p", "edit", "/q"},
        {"edit", "/p", "/q"},
    };
    for (const auto& arguments : refused) {
        // The trace shows only the first argument, so the cases that begin with the same word look
        // alike in a failure.
        SCOPED_TRACE(arguments.empty() ? std::string("(none)") : std::string(arguments.front()));
        EXPECT_TRUE(std::holds_alternative<UsageError>(readCommandLine(arguments)));
    }
}

}  // namespace
}  // namespace tessary::cli
