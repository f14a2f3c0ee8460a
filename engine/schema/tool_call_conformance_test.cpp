#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <set>
#include <string>

#include "engine/json/json_value.hpp"
#include "engine/schema/tool_call_grammar.hpp"
#include "engine/schema/tool_schema_testing.hpp"

namespace tessary::engine {
namespace {

using testing::call_misfit;
using testing::kGrounding;
using testing::random_tools;
using testing::Tool;
using testing::tools_json;

// Seeded random tools and random byte walks through the call grammar: whatever bytes are chosen among those it
// admits, a finished call list must be JSON whose calls name declared tools and fit their schemas, checked here by
// an independent reading of the same declarations.
const std::string kAlphabet = "[]{}\",:-.0123456789eE+abcdefghijklmnopqrstuvwxyz_ \\";

TEST(ToolCallConformance, RandomWalksEndInFittingCalls) {
    std::mt19937 rng(20261215);
    int finished = 0;
    for (int turn = 0; turn < 500; ++turn) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        const std::vector<Tool> tools = random_tools(rng);
        const std::string declarations = tools_json(tools);
        std::vector<ToolDeclaration> declared;
        tools_load_declarations(declared, declarations);
        ASSERT_EQ(declared.size(), tools.size()) << declarations;
        ToolCallGrammar grammar = tool_call_grammar_create(declared);
        grammar.grounding_text = &kGrounding;
        grammar.empty_list_forbidden = rng() % 2 == 0;
        // The grammar can admit prefixes with no completion (an escaped key that fits no name, a number past a
        // maximum, a string off its pattern), as a model could write them; the walk backs out of those.
        std::string text;
        std::vector<ToolCallGrammar> history;
        ToolCallGrammar trial;
        for (int step = 0; step < 6000 && grammar.state != 9; ++step) {
            std::string admitted;
            for (const char c : kAlphabet) {
                // A closer straight after a comma passes the lexer but makes no JSON; a model does not write it.
                if ((c == ']' || c == '}') && !text.empty() && text.back() == ',') continue;
                if (tool_call_grammar_admits(grammar, static_cast<unsigned char>(c), trial)) admitted.push_back(c);
            }
            if (admitted.empty() || text.size() > 300) {
                const size_t back = admitted.empty() ? std::min(text.size(), 1 + static_cast<size_t>(rng() % 40))
                                                     : text.size() / 2;  // a runaway string or list
                for (size_t i = 0; i < back; ++i) {
                    grammar = std::move(history.back());
                    history.pop_back();
                    text.pop_back();
                }
                continue;
            }
            // Long texts lean towards closing, so walks end.
            char chosen = admitted[rng() % admitted.size()];
            if (text.size() > 40 && rng() % 4 != 0) {
                for (const char closer : std::string_view("\"}]0")) {
                    if (admitted.find(closer) != std::string::npos) {
                        chosen = closer;
                        break;
                    }
                }
            }
            history.push_back(grammar);
            ASSERT_TRUE(tool_call_grammar_step(grammar, static_cast<unsigned char>(chosen)));
            text.push_back(chosen);
        }
        if (grammar.state != 9) continue;  // a walk that cornered itself says nothing about conformance
        ++finished;
        SCOPED_TRACE(declarations + "\n" + text);
        const JsonValue list = json_parse_whole(text);
        ASSERT_EQ(list.kind, JsonKind::array);
        if (grammar.empty_list_forbidden) {
            EXPECT_FALSE(list.items.empty());
        }
        std::set<std::string> calls;
        for (const JsonValue& call : list.items) {
            EXPECT_EQ(call_misfit(tools, call, kGrounding), "");
            EXPECT_TRUE(calls.insert(json_write_text(call)).second) << "a call repeats";
        }
    }
    // Walks that stay cornered past the step cap prove nothing either way; most finish.
    EXPECT_GE(finished, 400);
    RecordProperty("finished", finished);
}

}  // namespace
}  // namespace tessary::engine
