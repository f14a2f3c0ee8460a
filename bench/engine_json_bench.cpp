// The engine's own JSON reader on a 1 MiB tools list against simdjson's DOM parse of the same text (goal: at
// most 4x), and the preparation of 60 declared tools: prompt names, canonical text and compiled schemas.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "bench/bench_main.hpp"
#include "engine/json/canonical_json.hpp"
#include "engine/json/json_document.hpp"
#include "engine/json/json_value.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/schema/schema_normalize.hpp"

namespace {

using namespace tessary::engine;

// One declared tool in the styles callers use: camelCase names, language type names, enums, a nested object,
// an array of strings, a reference into the tool's definitions.
std::string tool_text(int index) {
    const std::string n = std::to_string(index);
    return R"({"name": "setDevice)" + n + R"(", "description": "Sets device )" + n +
           R"( to a mode, one of \"eco\" or \"comfort\"", "parameters": {"type": "object", "properties": {)"
           R"("deviceName": {"type": "String", "description": "The device's name as the user says it"},)"
           R"("targetTemperature": {"type": "number", "minimum": 5, "maximum": 30.5},)"
           R"("unit": {"type": "string", "enum": ["celsius", "fahrenheit"]},)"
           R"("mode": {"type": "string", "description": "Mode, one of \"eco\" or \"comfort\""},)"
           R"("scheduleTimes": {"type": "List<String>", "items": {"type": "string", "format": "time"}},)"
           R"("location": {"$ref": "#/$defs/Place"}, "retryCount": {"type": "int"}},)"
           R"("required": ["deviceName", "mode"], "$defs": {"Place": {"type": "object", "properties": {)"
           R"("roomName": {"type": "string", "pattern": "^[A-Za-z ]{1,40}$"}, "floor": {"type": ["integer", "null"]}}}}}})";
}

std::string tools_list(size_t min_bytes) {
    std::string text = "[\n";
    for (int i = 0; text.size() < min_bytes; ++i) {
        text += (i ? ",\n  " : "  ") + tool_text(i);
    }
    return text + "\n]";
}

// The engine's reader into one document block: what read-only callers use.
void BM_EngineJsonRead(benchmark::State& state) {
    const std::string text = tools_list(1 << 20);
    for (auto _ : state) {
        JsonDocument document = JsonDocument::read(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_EngineJsonRead)->Unit(benchmark::kMillisecond);

// The owned tree that callers who change what they read get: a value per node.
void BM_EngineJsonReadTree(benchmark::State& state) {
    const std::string text = tools_list(1 << 20);
    for (auto _ : state) {
        JsonValue value = json_parse_whole(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_EngineJsonReadTree)->Unit(benchmark::kMillisecond);

// The document, then the owned tree copied from it.
void BM_EngineJsonReadDocumentToTree(benchmark::State& state) {
    const std::string text = tools_list(1 << 20);
    for (auto _ : state) {
        JsonValue value = json_value_of(JsonDocument::read(text).root());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_EngineJsonReadDocumentToTree)->Unit(benchmark::kMillisecond);

// Yardstick: simdjson's DOM parse of the same text.
void BM_SimdjsonDomRead(benchmark::State& state) {
    const std::string text = tools_list(1 << 20);
    const simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson refused the tools list");
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SimdjsonDomRead)->Unit(benchmark::kMillisecond);

// What initialisation does with 60 declared tools: read, give prompt names, write, canonicalise, compile.
void BM_NormaliseAndCompile60Tools(benchmark::State& state) {
    std::string text = "[";
    for (int i = 0; i < 60; ++i) {
        text += (i ? "," : "") + tool_text(i);
    }
    text += "]";
    for (auto _ : state) {
        JsonValue tools = json_parse_whole(text);
        std::vector<ToolNameMap> maps;
        for (JsonValue& tool : tools.items) {
            ToolNameMap& map = maps.emplace_back();
            if (JsonValue* parameters = tool.find("parameters")) {
                schema_normalize(*parameters, map, {}, true);
            }
            remove_trigger_members(tool);
        }
        const std::string normalised = json_write_text(tools);
        size_t position = 0;
        std::string canonical;
        if (!json_normalize_value(normalised, position, canonical)) {
            state.SkipWithError("the normalised tools list has no canonical form");
        }
        std::vector<ToolDeclaration> declarations;
        tools_load_declarations(declarations, canonical);
        benchmark::DoNotOptimize(declarations);
    }
}
BENCHMARK(BM_NormaliseAndCompile60Tools)->Unit(benchmark::kMicrosecond);

}  // namespace

TESSARY_BENCHMARK_MAIN();
