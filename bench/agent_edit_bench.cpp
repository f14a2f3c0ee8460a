// The agent's "edit" method on the 30,000-word project: its view sent back with 200 words deleted, spread
// evenly over the video, against the "view" method that writes that text. Both run the agent entry on the
// session's snapshot, as tessary_agent does.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>
#include <string>

#include "bench/bench_main.hpp"
#include "bench/core_project.hpp"
#include "editcore/agent/lib/entry.hpp"
#include "editcore/core/json/value.hpp"
#include "editcore/core/session/session.hpp"

namespace {

using namespace tessary;
using namespace tessary::agent;

constexpr std::size_t kDeletions = 200;

// The snapshot of a session over the generated project, or an error on the state.
std::optional<edit::Snapshot> loaded_snapshot(benchmark::State& state) {
    timeline::Project project;
    if (!bench::load_project(state, project)) return std::nullopt;
    auto session = edit::Session::create(std::move(project));
    if (!session) {
        state.SkipWithError(("the generated project makes no session: " + session.error().message).c_str());
        return std::nullopt;
    }
    auto snapshot = session->snapshot();
    if (!snapshot) {
        state.SkipWithError(snapshot.error().message.c_str());
        return std::nullopt;
    }
    return std::move(*snapshot);
}

// The view text with the first word of `count` say lines of two words or more, spread evenly, deleted.
std::string with_deletions(const std::string& view, std::size_t count) {
    std::size_t lines = 0;
    for (std::size_t at = view.find("say(\""); at != std::string::npos; at = view.find("say(\"", at + 1)) ++lines;
    const std::size_t every = lines / count;
    std::string out;
    std::size_t from = 0;
    std::size_t index = 0;
    std::size_t deleted = 0;
    for (std::size_t at = view.find("say(\""); at != std::string::npos && deleted < count;
         at = view.find("say(\"", at + 1), ++index) {
        if (index % every != 0) continue;
        const std::size_t words = view.find("\", \"", at) + 4;
        const std::size_t space = view.find(' ', words);
        if (space > view.find("\")", words)) {  // a sentence of one word: the next line takes its turn
            --index;
            continue;
        }
        out += view.substr(from, words - from);
        from = space + 1;
        ++deleted;
    }
    return out + view.substr(from);
}

json::Value request(std::string method, std::optional<std::string> source = std::nullopt) {
    json::Value value = json::Value::object();
    value.set("method", std::move(method));
    if (source) value.set("source", std::move(*source));
    return value;
}

void BM_AgentViewAlone(benchmark::State& state) {
    const auto snapshot = loaded_snapshot(state);
    if (!snapshot) return;
    const json::Value view = request("view");
    for (auto _ : state) benchmark::DoNotOptimize(lib::handle_request(*snapshot, view));
}

void BM_AgentEditScatteredDeletions(benchmark::State& state) {
    const auto snapshot = loaded_snapshot(state);
    if (!snapshot) return;
    const json::Value edit = request("edit", with_deletions(lib::view_text(*snapshot), kDeletions));
    std::size_t commands = 0;
    for (auto _ : state) {
        auto answer = lib::handle_request(*snapshot, edit);
        const json::Value* made = answer ? answer->find("request") : nullptr;
        if (made == nullptr) {
            state.SkipWithError(answer ? json::print(*answer).substr(0, 400).c_str() : answer.error().c_str());
            return;
        }
        commands = made->find("commands")->as_array().size();
    }
    state.counters["commands"] = static_cast<double>(commands);
}

}  // namespace

BENCHMARK(BM_AgentViewAlone)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentEditScatteredDeletions)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
TESSARY_BENCHMARK_MAIN();
