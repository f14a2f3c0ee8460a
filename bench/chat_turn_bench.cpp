// One chat turn on the 30,000-word project: the planner with the server program's stand-in answering at once
// (3 rounds, 4 tool calls, then a reply in words), against the same agent requests made directly on one
// edit-core session made from the project (outline, schema, the four growing compiles, prose, the final compile
// and the preview on a fork). Goal: the turn takes at most 1.3x the requests alone; what is left is the request
// bodies with the outline, the loopback HTTP and the stream parsing. The first request of a fresh session
// compiles its render plan, which both sides pay (reported apart below).
// Also the plan context a send right after an edit waits for, on the chat panel's project: read anew from the
// project's value, against made on a copy of the session that applied the edit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "QuorvelModels/testing/stand_in_script.hpp"
#include "TessaryApp/core/chat/chat_planner.hpp"
#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "project-model/edit_request.hpp"
#include "project-model/model_json.hpp"

namespace {

using namespace tessary;
using chat::AgentCompile;
using chat::ChatToolCall;
using model_store::testing::sse_chunk;
using platform::JsonValue;
namespace fs = std::filesystem;

constexpr bench::ProjectShape kChatShape{.words = 30'000, .clips = 200};

const ChatToolCall kCalls[] = {{"cut", R"({"target":"s1"})"},
                               {"cut", R"({"target":"s3"})"},
                               {"tighten_pauses", R"({"max":0.5})"},
                               {"restore", R"({"target":"s1"})"}};

std::string call_round_part(size_t first) {
    JsonValue::Array fragments;
    for (size_t i = 0; i < 2; ++i) {
        const ChatToolCall& call = kCalls[first + i];
        fragments.emplace_back(JsonValue::Object{
            {"index", JsonValue(static_cast<int>(i))},
            {"id", JsonValue("call-" + std::to_string(first + i))},
            {"function",
             JsonValue(JsonValue::Object{{"name", JsonValue(call.name)}, {"arguments", JsonValue(call.arguments)}})}});
    }
    return sse_chunk({{"tool_calls", JsonValue(std::move(fragments))}});
}

JsonValue round_of(std::string part, const char* finish) {
    return model_store::testing::stream_round(
        {JsonValue(std::move(part)), JsonValue(sse_chunk({}, finish)), JsonValue("data: [DONE]\n\n")});
}

bool same_requests(const model::Project& project);

struct Fixture {
    model::Project project;
    fs::path folder;
    std::shared_ptr<model_store::LlamaServerSupervisor> supervisor;
    std::unique_ptr<chat::LlamaServerTransport> transport;

    Fixture() {
        auto session = model::CoreSession::create(bench::generate_project_json(kChatShape));
        if (!session) return;
        project = session->snapshot().value().project;
        folder = fs::temp_directory_path() / ("tessary-chat-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const JsonValue::Array rounds{round_of(call_round_part(0), "tool_calls"),
                                      round_of(call_round_part(2), "tool_calls"),
                                      round_of(sse_chunk({{"content", JsonValue("Done.")}}), "stop")};
        const fs::path model = model_store::testing::write_script(
            folder, {{"rounds", JsonValue(rounds)}, {"cycleRounds", JsonValue(true)}});
        fs::remove(folder / "journal.jsonl");
        model_store::LlamaServerConfiguration configuration(TESSARY_CHAT_STAND_IN, folder / "store" / ".servers");
        configuration.pollInterval = std::chrono::milliseconds(20);
        supervisor = std::make_shared<model_store::LlamaServerSupervisor>(configuration);
        if (!supervisor->ensureRunning(model)) return;
        transport = std::make_unique<chat::LlamaServerTransport>(supervisor, model);
        // One untimed turn and one untimed pass of the requests alone: the first pass in a process pays for
        // growing its memory (snapshots of the long project), which would count against whichever runs first.
        chat::ChatPlanner planner{*transport, 5, 3500};
        chat::ChatStreamBox box;
        (void)planner.plan("warm up", project, std::nullopt, box, {});
        (void)same_requests(project);
    }
    ~Fixture() {
        if (supervisor) supervisor->shutdown();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void BM_ChatTurn(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.transport) {
        state.SkipWithError("no stand-in server");
        return;
    }
    chat::ChatPlanner planner{*f.transport, 5, 3500};
    size_t calls = 0;
    for (auto _ : state) {
        chat::ChatStreamBox box;
        auto plan = planner.plan("tidy the start", f.project, std::nullopt, box, {});
        if (!plan) {
            state.SkipWithError(plan.error().description().c_str());
            return;
        }
        calls = plan->calls.size();
    }
    state.counters["planned calls"] = static_cast<double>(calls);
}

// The requests of a turn made directly on one session made from the project; false when it was refused.
bool same_requests(const model::Project& project) {
    // As in a turn, the project is encoded once into the session that serves every request.
    auto session = AgentCompile::scratchSession(project);
    if (!session) return false;
    auto outline = AgentCompile::text(*session, "outline", std::nullopt);
    auto schema = AgentCompile::run(*session, {{"method", JsonValue("schema")}}, std::nullopt);
    benchmark::DoNotOptimize(outline);
    benchmark::DoNotOptimize(schema);
    std::vector<ChatToolCall> accepted;
    for (const ChatToolCall& call : kCalls) {
        std::vector<ChatToolCall> candidates = accepted;
        candidates.push_back(call);
        auto compiled = AgentCompile::compile(*session, candidates, "bench", std::nullopt);
        if (compiled && compiled->ok) accepted = std::move(candidates);
    }
    auto prose = AgentCompile::prose(*session, "Done.");
    benchmark::DoNotOptimize(prose);
    auto compiled = AgentCompile::compile(*session, accepted, "bench", std::nullopt);
    if (compiled && compiled->request) {
        auto fork = session->fork();
        if (fork) benchmark::DoNotOptimize(chat::ChatChanges::previewOn(*fork, *compiled->request));
    }
    return true;
}

void BM_SameAgentRequestsOnOneSession(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!same_requests(f.project)) {
            state.SkipWithError("the generated project was refused");
            return;
        }
    }
}

// The part of a turn the requests alone do not pay: the scratch session made from the project, and its first
// request, which compiles the session's render plan.
void BM_ScratchSessionAndOutline(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto session = AgentCompile::scratchSession(f.project);
        if (session) benchmark::DoNotOptimize(AgentCompile::text(*session, "outline", std::nullopt));
    }
}

// The outline alone on a session that has answered before.
void BM_OutlineOnAWarmSession(benchmark::State& state) {
    Fixture& f = fixture();
    auto session = AgentCompile::scratchSession(f.project);
    if (!session) return;
    for (auto _ : state) benchmark::DoNotOptimize(AgentCompile::text(*session, "outline", std::nullopt));
}

BENCHMARK(BM_ChatTurn)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SameAgentRequestsOnOneSession)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScratchSessionAndOutline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OutlineOnAWarmSession)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The chat panel's project (3,000 words, 20 clips) right after an edit, in the session that applied it.
struct Edited {
    std::optional<model::CoreSession> session;
    model::Project project;

    Edited() {
        auto made = model::CoreSession::create(bench::generate_project_json({.words = 3'000, .clips = 20}));
        if (!made) return;
        const model::Project first = made->snapshot().value().project;
        const model::EditRequest rename{first.id,
                                        first.revision,
                                        "bench-rename",
                                        {{{"type", JsonValue("rename")}, {"title", JsonValue("Bench")}}},
                                        {},
                                        {}};
        auto after = made->apply(platform::write_json(model::to_json(rename), platform::JsonStyle::compact).value());
        if (!after) return;
        project = std::move(after->project);
        session = std::move(*made);
    }
};

// The plan context of that project as a send right after the edit makes it: read from the project's value into a
// new session (without an open store, or when the store has moved on), against made on a copy of the edited
// session as the open project's store hands it out, with the schema an earlier context asked for.
void BM_PlanContextAfterAnEdit(benchmark::State& state) {
    static Edited edited;
    if (!edited.session) return state.SkipWithError("the generated project was refused");
    model::CoreSession& session = *edited.session;
    const auto earlier = chat::ChatPlanContext::make(edited.project);
    if (!earlier) return state.SkipWithError(earlier.error().description().c_str());
    const bool copied = state.range(0) == 1;
    for (auto _ : state) {
        auto made = copied ? chat::ChatPlanContext::of(session.fork().value(), earlier->tools)
                           : chat::ChatPlanContext::make(edited.project);
        if (!made || made->outline != earlier->outline) return state.SkipWithError("another context was made");
    }
}
BENCHMARK(BM_PlanContextAfterAnEdit)->ArgName("copied")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

TESSARY_BENCH_MAIN(bench_chat_turn) {
    if (std::getenv("TESSARY_CORE_LIBRARY") == nullptr) ::setenv("TESSARY_CORE_LIBRARY", TESSARY_CORE_LIBRARY_PATH, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
