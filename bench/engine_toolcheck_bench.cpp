// Validating 10 generated calls against 60 declared tools, against reading and writing the same call text with
// the engine's JSON (goal: at most 30x). The tools' parameter views are built once, as initialisation does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_main.hpp"
#include "engine/json/json_value.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/toolcheck/validate.hpp"

namespace {

using namespace tessary::engine;

// One declared tool as initialisation leaves it: prompt names, canonical text.
std::string declared_tool(int index) {
    const std::string n = std::to_string(index);
    return R"({"name":"set_device_)" + n + R"(","description":"Sets device )" + n +
           R"( to a mode in a room","parameters":{"type":"object","properties":{)"
           R"("device_name":{"type":"string","description":"The device's name as the user says it"},)"
           R"("room":{"type":"string","description":"Room of the device"},)"
           R"("target_temperature_c":{"type":"number","minimum":5,"maximum":30.5},)"
           R"("mode":{"type":"string","enum":["eco","comfort","off"]},)"
           R"("start_date":{"type":"string","description":"When to start"},)"
           R"("level":{"type":"integer","default":3},"contact_phone":{"type":"string"},)"
           R"("note":{"type":"string"}},"required":["device_name","mode"]}})";
}

std::string call_text(int index) {
    const std::string n = std::to_string(index * 6);
    return R"({"name":"set_device_)" + n +
           R"(","arguments":{"device_name":"heater","room":"kitchen",)"
           R"("target_temperature_c":68,"mode":"eco","start_date":"2026-01-01T07:00","level":3,)"
           R"("contact_phone":"555-1234","note":"morning warm up"}})";
}

struct Fixture {
    std::string tools;
    std::vector<ToolDeclaration> declarations;
    std::vector<ToolParamView> views;
    std::string calls;
    ValidationRequest request;

    Fixture() {
        tools = "[";
        for (int i = 0; i < 60; ++i) {
            tools += (i ? "," : "") + declared_tool(i);
        }
        tools += "]";
        tools_load_declarations(declarations, tools);
        views = build_tool_param_views(tools);
        calls = "[";
        for (int i = 0; i < 10; ++i) {
            calls += (i ? "," : "") + call_text(i);
        }
        calls += "]";
        request.user_text =
            "Please switch the kitchen heater to eco at 68 degrees F from tomorrow, and call +1 (415) 555-1234 "
            "about the \"morning warm up\", but not in the garage";
        request.system_text = "You control the house.\ndate: 2026-03-11 Wed";
        request.history_text = "turn on the lights in the hall";
        request.tools_json = tools;
        request.declarations = &declarations;
        request.tool_views = &views;
        request.checks_enabled = true;
    }
};

// Validates the fixture's calls, with views kept beside the tools text or read from it each time.
void run_validation(benchmark::State& state, bool keep_views) {
    Fixture fixture;
    if (!keep_views) {
        fixture.request.tool_views = nullptr;
    }
    for (auto _ : state) {
        bool doubtful = false;
        bool refused = false;
        std::string out = validate_tool_calls(fixture.calls, fixture.request, doubtful, refused);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.calls.size()));
}

void BM_Validate10CallsAgainst60Tools(benchmark::State& state) { run_validation(state, true); }
BENCHMARK(BM_Validate10CallsAgainst60Tools)->Unit(benchmark::kMicrosecond);

// The same validation for a caller that keeps no views: the 60 tools' text is read for each one.
void BM_Validate10CallsReadingTools(benchmark::State& state) { run_validation(state, false); }
BENCHMARK(BM_Validate10CallsReadingTools)->Unit(benchmark::kMicrosecond);

// Yardstick: reading the same call text into a tree and writing it back.
void BM_ReadWrite10Calls(benchmark::State& state) {
    const Fixture fixture;
    for (auto _ : state) {
        std::string out = json_write_text(json_parse_whole(fixture.calls));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.calls.size()));
}
BENCHMARK(BM_ReadWrite10Calls)->Unit(benchmark::kMicrosecond);

}  // namespace

TESSARY_BENCHMARK_MAIN();
