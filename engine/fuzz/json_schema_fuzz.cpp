// Feeds arbitrary bytes to the engine's JSON readers, its pattern compiler, its tool-schema normaliser and
// compiler, and the checking of generated tool calls, as a caller's tools list, a user's words or a generated call
// reach them. Each either refuses or keeps its promises: a value read and written reads back to the same text, a
// canonical text is its own canonical form, a pattern program stays within its state limit with every successor
// inside it, and a validated call list is the text unchanged or a compact JSON array.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/canonical_json.hpp"
#include "engine/json/json_document.hpp"
#include "engine/json/json_value.hpp"
#include "engine/schema/pattern.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/schema/schema_normalize.hpp"
#include "engine/toolcheck/name_restore.hpp"
#include "engine/toolcheck/validate.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using namespace tessary::engine;
using tessary::fuzz::require;

namespace {

void check_tree(std::string_view text) {
    const JsonValue value = json_parse_whole(text);
    const JsonDocument document = JsonDocument::read(text);
    require(document.root().kind() == value.kind, "the document and the tree read the text as different kinds");
    if (value.kind == JsonKind::invalid) {
        return;
    }
    const std::string written = json_write_text(value);
    std::string from_document;
    json_write_value(from_document, document.root());
    require(from_document == written, "the document and the tree write different texts");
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

// Tools that reach most rules: states, places, trips, names, phones, temperatures, dates, MIME types, defaults.
constexpr std::string_view kTools =
    R"([{"name":"turn_on_light","description":"Light","parameters":{"type":"object","properties":{)"
    R"("room":{"type":"string","description":"Room name"},"state":{"type":"string","enum":["on","off"]},)"
    R"("level":{"type":"integer","default":5},"is_on":{"type":"boolean"}},"required":["room","level"]}},)"
    R"({"name":"turn_off_light","parameters":{"type":"object","properties":{"room":{"type":"string"}}}},)"
    R"({"name":"book_ride","description":"Trips on the map","parameters":{"type":"object","properties":{)"
    R"("pickup_location":{"type":"string"},"destination":{"type":"string"},"from":{"type":"string"},)"
    R"("to":{"type":"string"},"query":{"type":"string"}},"required":["destination"]}},)"
    R"({"name":"add_contact","parameters":{"type":"object","properties":{"first_name":{"type":"string"},)"
    R"("last_name":{"type":"string"},"phone_number":{"type":"string"},"email":{"type":"string"},)"
    R"("temperature_c":{"type":"number"},"start_date":{"type":"string"},"title":{"type":"string"},)"
    R"("mime_type":{"type":"string"},"values":{"type":"array","items":{"type":"number"}}}}}])";

// The bytes before the first 0x01 are the user's words, the rest the generated call list.
void check_validation(std::string_view text) {
    const size_t split = text.find('\x01');
    ValidationRequest request;
    request.user_text = std::string(text.substr(0, split == std::string_view::npos ? 0 : split));
    request.system_text = "date: 2026-03-11";
    request.tools_json = std::string(kTools);
    request.checks_enabled = true;
    const std::string_view calls = split == std::string_view::npos ? text : text.substr(split + 1);
    bool doubtful = false;
    bool refused = false;
    const std::string out = validate_tool_calls(calls, request, doubtful, refused);
    require(!refused || doubtful, "calls refused without being doubtful");
    if (out != calls) {
        const JsonValue list = json_parse_whole(out);
        require(list.kind == JsonKind::array, "a validated call list is not an array");
        require(json_write_text(list) == out, "a validated call list is not compact");
    }
    const std::vector<ToolNameMap> maps{{"turn_on_light", "turnOnLight", {{{}, "room", "roomName"}}}};
    const std::string restored = restore_tool_call_names(calls, maps);
    require(restored == calls || json_parse_whole(restored).kind == JsonKind::array, "restored names left no array");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tessary::fuzz::AllocationBudget budget(size, 512, 1 << 20);
    check_tree(text);
    check_canonical(text);
    check_pattern(text);
    check_validation(text);
    // The loader reads position by position; it must stay in bounds on any text, canonical or not.
    std::vector<ToolDeclaration> tools;
    tools_load_declarations(tools, text);
    budget.check();
    return 0;
}
