#include "editcore/agent/plan/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editcore/core/json/value.hpp"

namespace tessary::agent::plan {
namespace {

// Whatever messages are added, and however they are split into pieces, the list hands back each one as it
// was and prints the JSON list of them as strings.
TEST(MessageList, HandsBackAndPrintsEveryMessageAsAdded) {
    std::string long_rest;  // escapes on both sides of where a long rest is cut for escaping
    for (int i = 0; i < 2000; ++i) long_rest += "a\"\\\n\x01\xc3\xa9";
    const std::string huge_rest(std::size_t{3} << 20, 'x');  // more than a huge page, kept and grown past
    // Long and plain but for escapes on both sides of where it is cut into runs of 64 KiB, and in a later run.
    std::string mostly_plain(std::size_t{200} << 10, 'x');
    mostly_plain[(std::size_t{64} << 10) - 1] = '"';
    mostly_plain[std::size_t{64} << 10] = '\n';
    mostly_plain[(std::size_t{192} << 10) + 5] = '\x01';
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"line 1: there is no sentence s1", "line 2: there is no sentence s1", "line 3: there is no sentence s1"},
        {"line 7: a", "b", "line 7: a", "line 8: b", "b"},
        {"line 0: x", "line 01: x", "line -1: x", "line +1: x", "line 1:x", "line : x", "line 1", "line ", "line"},
        {"line 4294967295: x", "line 4294967296: x", "line 99999999999999999999: x", "Line 1: x", " line 1: x"},
        {"line 5: ", "line 5: ", "line 6: line 6: nested"},
        {"\"quoted\"\n\t\x1f", "caf\xc3\xa9 \xf0\x9f\x98\x80", std::string("nul\0byte", 8)},
        {"line 3: " + long_rest, "line 4: " + long_rest, long_rest, "short"},
        {"line 12: " + mostly_plain, mostly_plain + "\\"},
        {"short", "line 9: " + huge_rest, "line 10: " + huge_rest, "line 11: " + huge_rest + "y", "z"},
    };
    for (const auto& messages : cases) {
        SCOPED_TRACE(messages.empty() ? "none" : messages.front().substr(0, 40));
        MessageList whole;
        MessageList pieces;
        json::Array strings;
        for (const std::string& message : messages) {
            whole.push_back(message);
            // The same message cut in three, the cuts within where "line N: " would be.
            const std::string_view text = message;
            const std::size_t first = std::min<std::size_t>(3, text.size());
            const std::size_t second = std::min<std::size_t>(9, text.size());
            pieces.push_back({text.substr(0, first), text.substr(first, second - first), text.substr(second)});
            strings.emplace_back(message);
        }
        ASSERT_EQ(whole.size(), messages.size());
        EXPECT_EQ(whole.empty(), messages.empty());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(whole[i], messages[i]);
            EXPECT_EQ(pieces[i], messages[i]);
        }
        EXPECT_TRUE(whole == pieces);
        std::string printed;
        whole.print([&](std::string_view piece) { printed += piece; });
        EXPECT_EQ(printed, json::print(json::Value(strings)));
        EXPECT_EQ(whole.printed_size(), printed.size());
    }
    EXPECT_FALSE((MessageList{"line 1: a"}) == (MessageList{"line 2: a"}));
    EXPECT_FALSE((MessageList{"a"}) == (MessageList{"a", "a"}));
}

}  // namespace
}  // namespace tessary::agent::plan
