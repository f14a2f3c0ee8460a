// Five hundred seeded chat turns through libtarsel.so over random tools that use every schema feature: whatever the
// weights, every answer is JSON, and every call it returns or withholds names a declared tool, fits that tool's
// schema by an independent reading of the declarations, and is not repeated.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/chat/chat_model_testing.hpp"
#include "engine/json/json_value.hpp"
#include "engine/schema/tool_schema_testing.hpp"
#include "engine/tarsel.h"

namespace tessary::engine {
namespace {

const char* const kRequests[] = {
    "please call anna at 42 about abc",
    "set it to 7 and call anna about abc",
    "use red or grey, 2026-12-15, anna, 42",
    "abc abc 42 anna",
};

// The tools list with, at random, triggers that match every request: the answer must then hold calls.
std::string declarations(const std::vector<testing::Tool>& tools, bool triggered) {
    std::string text = testing::tools_json(tools);
    if (!triggered) return text;
    std::string out;
    for (size_t at = 0;;) {
        const size_t name = text.find(R"({"name":)", at);
        if (name == std::string::npos) {
            out += text.substr(at);
            return out;
        }
        out += text.substr(at, name - at) + R"({"triggers":["."],"name":)";
        at = name + 8;
    }
}

TEST(TarselChatConformance, SeededTurnsAnswerWithFittingCalls) {
    std::mt19937 rng(20261216);
    int turns = 0, calls_seen = 0;
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        testing::TextShape shape;
        shape.seed = seed;
        shape.d = 64;
        shape.head_dim = 32;
        shape.value_head_dim = 32;
        shape.ffn = 64;
        shape.layers = 1;
        shape.max_context = 1024;
        const std::vector<uint8_t> image = testing::chat_image(shape).build();
        ASSERT_EQ(tarsel_load(image.data(), image.size()), 0) << tarsel_last_error();
        // Ten tool sets a model, five turns a set, each turn on a fresh conversation over the set's prefix.
        for (int set = 0; set < 10; ++set) {
            const std::vector<testing::Tool> tools = testing::random_tools(rng);
            const std::string text = declarations(tools, rng() % 5 != 0);
            SCOPED_TRACE(text);
            ASSERT_GT(tarsel_init("", text.c_str(), nullptr), 0) << tarsel_last_error();
            for (int t = 0; t < 5; ++t, ++turns) {
                SCOPED_TRACE("turn " + std::to_string(turns));
                tarsel_reset();
                const char* request = kRequests[rng() % std::size(kRequests)];
                char out[16384];
                const int result = tarsel_complete(request, nullptr, 0, 34 + int(rng() % 8), out, sizeof out);
                ASSERT_GE(result, 0) << out;
                const JsonValue answer = json_parse_whole(out);
                ASSERT_EQ(answer.kind, JsonKind::object) << out;
                // (Seeded models reason until 33 steps are left, so the call list gets about 30 tokens.)
                // The grounding text is the conversation: an empty context and this one request.
                const std::string grounding = std::string("\n") + request;
                std::set<std::string> seen;
                for (const char* list : {"function_calls", "suppressed_calls"}) {
                    const JsonValue* calls = answer.find(list);
                    ASSERT_NE(calls, nullptr) << out;
                    ASSERT_EQ(calls->kind, JsonKind::array) << out;
                    for (const JsonValue& call : calls->items) {
                        ++calls_seen;
                        EXPECT_EQ(testing::call_misfit(tools, call, grounding), "") << out;
                        EXPECT_TRUE(seen.insert(json_write_text(call)).second) << "a call repeats: " << out;
                    }
                }
            }
        }
    }
    EXPECT_EQ(turns, 500);
    RecordProperty("calls", calls_seen);
    EXPECT_GT(calls_seen, 0);
}

}  // namespace
}  // namespace tessary::engine
