// Feeds arbitrary bytes to the engine's JSON readers, its pattern compiler and its tool-schema normaliser and
// compiler, as a caller's tools list or a generated call reaches them. Each either refuses or keeps its promises:
// a value read and written reads back to the same text, a canonical text is its own canonical form, a pattern
// program stays within its state limit with every successor inside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text/canonical_json.hpp"
#include "engine/text/json_value.hpp"
#include "engine/text/pattern.hpp"
#include "engine/text/schema_compile.hpp"
#include "engine/text/schema_normalize.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using namespace tessary::engine;
using tessary::fuzz::require;

namespace {

void check_tree(std::string_view text) {
    const JsonValue value = json_parse_whole(text);
    if (value.kind == JsonKind::invalid) {
        return;
    }
    const std::string written = json_write_text(value);
    const JsonValue again = json_parse_whole(written);
    require(again.kind == value.kind, "a written value reads as another kind");
    require(json_write_text(again) == written, "a written value does not read back to the same text");

    JsonValue schema = value;
    ToolNameMap map;
    schema_normalize(schema, map, {}, true);
    require(json_parse_whole(json_write_text(schema)).kind == JsonKind::object || schema.kind != JsonKind::object,
            "a normalised schema is no longer one object");
}

void check_canonical(std::string_view text) {
    size_t position = 0;
    std::string out;
    if (!json_normalize_value(text, position, out)) {
        return;
    }
    require(position <= text.size(), "the canonical reader moved past the end");
    size_t again_position = 0;
    std::string again;
    require(json_normalize_value(out, again_position, again), "a canonical text is refused");
    require(again == out, "a canonical text is not its own canonical form");

    std::vector<ToolDeclaration> tools;
    tools_load_declarations(tools, "[{\"name\":\"t\",\"parameters\":" + out + "}]");
    require(tools.size() == 1, "a named tool is not declared");
}

void check_pattern(std::string_view text) {
    const CompiledPattern pattern = pattern_compile(text);
    if (!pattern.valid) {
        require(pattern.states.empty(), "an invalid pattern keeps states");
        return;
    }
    require(!pattern.states.empty() && pattern.states.size() <= kPatternMaxStates, "a program outside its limit");
    require(pattern.states.back().op == PatternState::match, "a program without its match state last");
    for (const PatternState& state : pattern.states) {
        if (state.op == PatternState::split || state.op == PatternState::jump) {
            require(state.next <= pattern.states.size() && state.alternative <= pattern.states.size(),
                    "a successor outside the program");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tessary::fuzz::AllocationBudget budget(size, 512, 1 << 20);
    check_tree(text);
    check_canonical(text);
    check_pattern(text);
    // The loader reads position by position; it must stay in bounds on any text, canonical or not.
    std::vector<ToolDeclaration> tools;
    tools_load_declarations(tools, text);
    budget.check();
    return 0;
}
