#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema/argument_lexer.hpp"
#include "engine/schema/schema_check.hpp"
#include "engine/schema/schema_compile.hpp"

namespace tessary::engine {

// Counts the elements of one open array of the arguments, so a runaway list or repetition can be cut off.
struct ArrayGuard {
    uint64_t depth = 0;   // lexer depth of the array
    int32_t count = 0;    // elements counted
    int32_t repeats = 0;  // how many times in a row the last element equalled the one before it
    std::string previous;
    std::string current;
};

// An array inside the arguments takes at most this many counted elements...
inline constexpr int32_t kArgumentArrayMaxElements = 64;
// ...and at most this many equal counted elements in a row after the first.
inline constexpr int32_t kArgumentArrayMaxRepeats = 6;

// The byte automaton of one answer's call list, [{"name":"N","arguments":{...}},...] without whitespace outside
// strings: N a permitted declared name, the arguments an object that fits the tool's schema, no call twice. A value:
// the candidate test copies it once per examined token. `tools` and `grounding_text` must outlive every copy.
struct ToolCallGrammar {
    const std::vector<ToolDeclaration>* tools = nullptr;
    int32_t state = 0;  // 0 before "[", 1 after it, 2 name key, 3 name, 4 arguments key, 5 arguments, 6 "}", 7 after
                        // a call, 8 after ",", 9 finished
    std::string_view literal;
    int32_t literal_position = 0;
    std::string name;
    JsonArgumentLexer lexer;
    bool arguments_opened = false;
    const ToolDeclaration* selected_tool = nullptr;
    std::vector<std::string> emitted_calls;  // name + "|" + canonical arguments of each completed call
    std::vector<ArrayGuard> array_guards;    // innermost last
    std::string arguments_text;
    // The same arguments with every string written in the engine's one escaping: two spellings of one key or
    // value ("p" and "\u0070") are one text here, for the repeated-call and unique-item tests.
    std::string canonical_arguments;
    bool empty_list_forbidden = false;
    std::vector<std::string> allowed_names;  // when not empty, only these declared names may be called
    const std::string* grounding_text = nullptr;
    ArgumentValueText value;
    SchemaAlternatives schema;
};

// Creates the grammar of one answer over the turn's tools.
[[nodiscard]] ToolCallGrammar tool_call_grammar_create(const std::vector<ToolDeclaration>& tools);
// Accepts or rejects one byte and advances; a rejected byte may leave the grammar changed, so test on a copy.
[[nodiscard]] bool tool_call_grammar_step(ToolCallGrammar& grammar, unsigned char byte);
// False when the grammar would reject `byte` next, found without changing or copying it; true when it may take it.
// Exact outside the arguments; inside them only the lexer is asked (on a copy of its few bytes), not the schema.
[[nodiscard]] bool tool_call_grammar_may_take(const ToolCallGrammar& grammar, unsigned char byte);
// Whether the grammar would take `byte` next, leaving it unchanged. A byte that passes the cheap test above inside
// the arguments is stepped on `trial`, assigned from the grammar: the caller keeps it so its storage is reused.
[[nodiscard]] bool tool_call_grammar_admits(const ToolCallGrammar& grammar, unsigned char byte, ToolCallGrammar& trial);
// Whether every byte of the text is accepted in order (the grammar advances as far as it got).
[[nodiscard]] bool tool_call_grammar_accepts(ToolCallGrammar& grammar, std::string_view text);
// The text without leading and trailing space, tab, line feed and carriage return.
[[nodiscard]] std::string trim_ascii_whitespace(std::string_view text);

}  // namespace tessary::engine
