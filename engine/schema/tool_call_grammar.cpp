/*
 * Reads a model's list of tool calls one byte at a time and refuses the first byte that breaks its
 * fixed shape. `tool_call_grammar_step` switches on `state`: fixed text goes through
 * `literal_step`, names through `name_step`, and argument objects through `arguments_step`, which
 * combines the JSON lexer, array limits, schema and repeated-call test. `start_call` and
 * `start_arguments` reset what one call uses, while `emitted_calls` lasts for the whole list.
 * `tool_call_grammar_may_take` mirrors the step without changing anything, so the two switches
 * must be kept in agreement. `tool_call_grammar_admits` adds a trial step where that mirror is
 * only approximate.
 */
#include "engine/schema/tool_call_grammar.hpp"

#include <algorithm>

#include "engine/json/json_value.hpp"

namespace tessary::engine {
namespace {

constexpr std::string_view kNameKey = "\"name\":\"";
constexpr std::string_view kArgumentsKey = ",\"arguments\":";

bool permitted(const ToolCallGrammar& g, const ToolDeclaration& tool) {
    return g.allowed_names.empty() ||
           std::find(g.allowed_names.begin(), g.allowed_names.end(), tool.name) != g.allowed_names.end();
}

// The position moves only on a match, so a refused byte leaves the literal where it was. The
// callers compare the position with the literal's size to see when it is complete.
bool literal_step(ToolCallGrammar& g, unsigned char byte) {
    if (static_cast<size_t>(g.literal_position) >= g.literal.size() ||
        static_cast<unsigned char>(g.literal[g.literal_position]) != byte) {
        return false;
    }
    ++g.literal_position;
    return true;
}

void start_call(ToolCallGrammar& g) {
    g.state = 2;
    g.literal = kNameKey;
    g.literal_position = 0;
}

// Nothing from an earlier call's arguments may survive here: old decoded text, guards or schema
// alternatives would be applied to the new object. Checking starts from a single alternative
// holding one frame at depth 1, the depth of the outer object.
void start_arguments(ToolCallGrammar& g) {
    g.state = 5;
    g.lexer = JsonArgumentLexer{};
    g.arguments_opened = false;
    g.arguments_text.clear();
    g.canonical_arguments.clear();
    g.value = ArgumentValueText{};
    g.array_guards.clear();
    g.schema.current.clear();
    if (g.selected_tool != nullptr) {
        g.schema.current.emplace_back();
        schema_push_frame(g.schema.current.back(), 1, g.selected_tool->schema);
    }
}

bool name_step(ToolCallGrammar& g, unsigned char byte) {
    if (byte == '"') {
        for (const ToolDeclaration& tool : *g.tools) {
            // The closing quote needs full equality, because a prefix is enough only while the
            // name is still growing: with "get_time" declared, `get_` passes byte by byte but
            // cannot be closed.
            if (permitted(g, tool) && tool.name == g.name) {
                g.selected_tool = &tool;
                g.state = 4;
                g.literal = kArgumentsKey;
                g.literal_position = 0;
                return true;
            }
        }
        return false;
    }
    // The byte is appended before the prefix test, so a refused byte stays in `name`.
    g.name.push_back(static_cast<char>(byte));
    for (const ToolDeclaration& tool : *g.tools) {
        if (permitted(g, tool) && tool.name.starts_with(g.name)) return true;
    }
    return false;
}

bool arguments_step(ToolCallGrammar& g, unsigned char byte) {
    if (!g.arguments_opened) {
        if (byte != '{') return false;
        g.arguments_opened = true;
    }
    JsonArgumentLexer& lexer = g.lexer;
    // Depth, mode and expectation are saved before the lexer moves. The guard, canonical text and
    // schema steps below all judge the byte by the state it arrived in.
    const size_t depth_before = lexer.depth();
    const LexerMode mode_before = lexer.mode;
    const LexerExpect expect_before = lexer.expect;
    const bool expected_next_before = expect_before == LexerExpect::array_next;
    ArrayGuard* top = g.array_guards.empty() ? nullptr : &g.array_guards.back();
    const bool at_top_level = top != nullptr && depth_before == top->depth && mode_before == LexerMode::structural;
    const bool separator = at_top_level && byte == ',' && expected_next_before;
    // The limits act on the comma rather than on the element, so a full array can still be closed.
    // After seven equal strings `repeats` is 6 and an eighth cannot be started.
    if (separator && (top->repeats >= kArgumentArrayMaxRepeats || top->count >= kArgumentArrayMaxElements)) {
        return false;
    }
    if (!json_lexer_step(lexer, byte)) return false;

    if (byte == '[' && mode_before == LexerMode::structural && lexer.depth() == depth_before + 1) {
        g.array_guards.emplace_back();
        g.array_guards.back().depth = lexer.depth();
    } else if (top != nullptr) {
        const bool closes_top = at_top_level && byte == ']';
        // Separators stay out of `current`; otherwise the second of two equal elements would carry
        // a leading comma and never compare equal to the first.
        if (!separator && !closes_top) top->current.push_back(static_cast<char>(byte));
        const bool expects_next = lexer.depth() == top->depth && lexer.mode == LexerMode::structural &&
                                  lexer.expect == LexerExpect::array_next;
        // An element is counted on the byte that brings the lexer to waiting for a comma or
        // bracket at this array's depth, such as a string's closing quote. Testing the earlier
        // state as well prevents a second count while it stays there.
        if (expects_next &&
            !(expected_next_before && depth_before == top->depth && mode_before == LexerMode::structural)) {
            // For "a","a","b" `repeats` goes 0, 1, 0. The `count > 0` test keeps the first element
            // from being compared with a `previous` that holds no element yet.
            top->repeats = top->count > 0 && top->current == top->previous ? top->repeats + 1 : 0;
            ++top->count;
            top->previous = std::move(top->current);
            top->current.clear();
        }
        if (closes_top) g.array_guards.pop_back();
    }

    // The length is taken before tracking, so whatever lies past it afterwards is what this byte
    // decoded. The clamp below keeps `substr` from throwing if the tracked text became shorter.
    const size_t decoded_before = g.value.text.size();
    argument_value_track(g.value, mode_before, lexer, byte);
    std::string canonical_piece;
    const auto in_string = [](LexerMode m) {
        return m == LexerMode::string || m == LexerMode::escape || m == LexerMode::unicode;
    };
    if (in_string(mode_before)) {
        // Growth of the decoded string, escaped byte by byte (the escaping looks at one byte at a time).
        const std::string_view grown =
            std::string_view(g.value.text).substr(std::min(decoded_before, g.value.text.size()));
        if (!grown.empty()) {
            // The writer returns a quoted string, so its first and last characters are cut off.
            // Bytes of an escape that do not yet lengthen the decoded text add nothing to the
            // canonical form.
            json_write_string(canonical_piece, grown);
            canonical_piece = canonical_piece.substr(1, canonical_piece.size() - 2);
        }
        if (!in_string(lexer.mode)) canonical_piece.push_back('"');
    } else {
        canonical_piece.push_back(static_cast<char>(byte));
    }
    // The schema sees the canonical text as it stood before this byte, since the piece is appended
    // only after the check. A tool without parameters skips the check and takes any object the
    // lexer and guards allow.
    if (g.selected_tool != nullptr && g.selected_tool->has_parameters) {
        const SchemaStepInput input{.mode_before = mode_before,
                                    .expect_before = expect_before,
                                    .depth_before = depth_before,
                                    .value = &g.value,
                                    .arguments_text = g.canonical_arguments,
                                    .grounding_text = g.grounding_text};
        if (!schema_alternatives_step(g.schema, input, byte)) return false;
    }
    g.arguments_text.push_back(static_cast<char>(byte));
    g.canonical_arguments += canonical_piece;
    if (lexer.done) {
        // A repeat is known only once the arguments are complete, so it is refused at their
        // closing brace: a second `get_time|{}` fails on its `}`, before the state moves on.
        std::string key = g.name + "|" + g.canonical_arguments;
        if (std::find(g.emitted_calls.begin(), g.emitted_calls.end(), key) != g.emitted_calls.end()) return false;
        g.emitted_calls.push_back(std::move(key));
        g.state = 6;
    }
    return true;
}

}  // namespace

ToolCallGrammar tool_call_grammar_create(const std::vector<ToolDeclaration>& tools) {
    ToolCallGrammar grammar;
    grammar.tools = &tools;
    return grammar;
}

// A refused byte changes nothing in the states handled by the switch itself or by `literal_step`;
// `name_step` and `arguments_step` may already have modified the grammar when they return false.
bool tool_call_grammar_step(ToolCallGrammar& g, unsigned char byte) {
    switch (g.state) {
    case 0:
        if (byte != '[') return false;
        g.state = 1;
        return true;
    case 1:
        if (byte == '{') {
            start_call(g);
            return true;
        }
        if (byte == ']' && !g.empty_list_forbidden) {
            g.state = 9;
            return true;
        }
        return false;
    case 2:
        if (!literal_step(g, byte)) return false;
        if (static_cast<size_t>(g.literal_position) == g.literal.size()) {
            g.state = 3;
            // Cleared for every call, because `name_step` only appends and the previous call's
            // name is still held until here.
            g.name.clear();
        }
        return true;
    case 3: return name_step(g, byte);
    case 4:
        if (!literal_step(g, byte)) return false;
        if (static_cast<size_t>(g.literal_position) == g.literal.size()) start_arguments(g);
        return true;
    case 5: return arguments_step(g, byte);
    case 6:
        if (byte != '}') return false;
        g.state = 7;
        return true;
    case 7:
        if (byte == ']') {
            g.state = 9;
            return true;
        }
        if (byte == ',') {
            g.state = 8;
            return true;
        }
        return false;
    case 8:
        // After a comma only another call may follow, so unlike state 1 this one cannot end the
        // list, and a trailing comma is impossible.
        if (byte != '{') return false;
        start_call(g);
        return true;
    default: return false;
    }
}

bool tool_call_grammar_may_take(const ToolCallGrammar& g, unsigned char byte) {
    const auto literal_next = [&g, byte] {
        return static_cast<size_t>(g.literal_position) < g.literal.size() &&
               static_cast<unsigned char>(g.literal[size_t(g.literal_position)]) == byte;
    };
    switch (g.state) {
    case 0: return byte == '[';
    case 1: return byte == '{' || (byte == ']' && !g.empty_list_forbidden);
    case 2:
    case 4: return literal_next();
    case 3:
        for (const ToolDeclaration& tool : *g.tools) {
            if (!permitted(g, tool) || !tool.name.starts_with(g.name)) continue;
            // A quote fits only where a name is fully written; any other byte must be the next one
            // of a permitted name that continues the prefix.
            if (byte == '"' ? tool.name.size() == g.name.size()
                            : tool.name.size() > g.name.size() &&
                                  static_cast<unsigned char>(tool.name[g.name.size()]) == byte) {
                return true;
            }
        }
        return false;
    case 5: {
        if (!g.arguments_opened) return byte == '{';
        JsonArgumentLexer lexer = g.lexer;
        return json_lexer_step(lexer, byte);
    }
    case 6: return byte == '}';
    case 7: return byte == ']' || byte == ',';
    case 8: return byte == '{';
    default: return false;
    }
}

bool tool_call_grammar_admits(const ToolCallGrammar& grammar, unsigned char byte, ToolCallGrammar& trial) {
    if (!tool_call_grammar_may_take(grammar, byte)) return false;
    // Outside the arguments the cheap test is already exact, so the copy is avoided. Inside them
    // the schema, the array limits or the repeated-call test can still refuse what the lexer
    // takes.
    if (grammar.state != 5) return true;
    trial = grammar;
    return tool_call_grammar_step(trial, byte);
}

bool tool_call_grammar_accepts(ToolCallGrammar& grammar, std::string_view text) {
    for (const char c : text) {
        if (!tool_call_grammar_step(grammar, static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string trim_ascii_whitespace(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && json_is_whitespace(text[begin])) {
        ++begin;
    }
    while (end > begin && json_is_whitespace(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace tessary::engine
