// The generated project open on its store and served on its agent socket, as the editor serves it:
// - "inspect" by socket (the client's whole round trip: the outside-edit check, the reply text, the transfer)
//   against the edit core's snapshot alone (the core writing it, the mirror reading it): goal at most 1x. With
//   plan_read 0 nothing has read the committed plan; with 1 it was read, as the window reads it. The reply holds
//   the project without its render plan, which an agent asks for only when it wants it.
// - The inspect reply's size against the 32 MiB a socket message may have, answered in the process (no socket),
//   on projects of up to 60,000 words, beside the project document's size.
// - One agent edit of one word (the view with a word deleted, through the text commands over the socket, as
//   `tessary edit` sends it) against the same edit made in the window (its one-word cut as the editor sends it to
//   the store), both committed through the same store in turns: goal at most 3x (x_window_edit, and
//   x_window_edit_median the median of the iterations' own ratios, which a stall of one edit moves less). The view
//   is taken outside the times measured; the parts of the agent's edit are counted too: the endpoint planning it on
//   a copy of its session (plan_ms), the apply (apply_ms), and the rest, the caller's (local_ms).
// - `tessary inspect` of the project, a process of its own: its peak memory against the project document it
//   prints (the reply's size), less the peak of the same command on a one-clip project: goal at most 2x.
// - An edit of the view (one word deleted) as an MCP tools/call over HTTP (libcurl, a fresh connection as the
//   server closes each) against the same edit by the text commands over the socket: goal at most 1.1x.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "TessaryProject/agent/client/agent_client.hpp"
#include "TessaryProject/agent/client/agent_connection.hpp"
#include "TessaryProject/agent/client/agent_text_commands.hpp"
#include "TessaryProject/agent/mcp_server.hpp"
#include "TessaryProject/project_store.hpp"
#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "bench/served_long_project.hpp"
#include "platform/child_process.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/core_session.hpp"

namespace {

using namespace tessary;
using platform::JsonValue;
namespace fs = std::filesystem;

constexpr double kReplyLimit = 32.0 * 1024 * 1024;

double since_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The generated project of the benchmark's first argument in words, served; the state skips when it is not.
struct ServedLongProject : bench::ServedLongProject {
    explicit ServedLongProject(benchmark::State& state)
        : bench::ServedLongProject(static_cast<std::size_t>(state.range(0)), TESSARY_CORE_LIBRARY_PATH) {
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
};

void BM_InspectBySocketAgainstCoreSnapshot(benchmark::State& state) {
    ServedLongProject served(state);
    if (!served.ready()) return;
    if (state.range(1) != 0) (void)served.store->committedSnapshot().plan();  // copies share the reading
    auto core = model::CoreSession::create(served.text, fs::path(TESSARY_CORE_LIBRARY_PATH));
    if (!core) {
        state.SkipWithError(core.error().message.c_str());
        return;
    }
    double inspect_ms = 0, snapshot_ms = 0;
    std::size_t reply_bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::string reply = agent::AgentClient::sendToEndpointAt(R"({"method":"inspect"})", served.socket());
        const double inspected = since_ms(start);
        if (!reply.starts_with(R"({"ok":true)")) {
            state.SkipWithError(reply.substr(0, 200).c_str());
            return;
        }
        reply_bytes = reply.size();
        // Used, its room is kept for the next reply, as a client that runs on does (the text commands).
        agent::keepMessageRoom(std::move(reply));
        start = std::chrono::steady_clock::now();
        const auto snapshot = core->snapshot();
        const double snapshotted = since_ms(start);
        if (!snapshot) {
            state.SkipWithError(snapshot.error().message.c_str());
            return;
        }
        inspect_ms += inspected;
        snapshot_ms += snapshotted;
        state.SetIterationTime(inspected / 1000);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["core_snapshot_ms"] = snapshot_ms / runs;
    state.counters["x_core_snapshot"] = snapshot_ms > 0 ? inspect_ms / snapshot_ms : 0;
    state.counters["reply_share_of_limit"] = static_cast<double>(reply_bytes) / kReplyLimit;
}
BENCHMARK(BM_InspectBySocketAgainstCoreSnapshot)
    ->ArgNames({"words", "plan_read"})
    ->Args({30'000, 0})
    ->Args({30'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

void BM_InspectReplyAgainstLimit(benchmark::State& state) {
    ServedLongProject served(state);
    if (!served.ready()) return;
    std::size_t reply_bytes = 0;
    for (auto _ : state) {
        const std::string reply = served.session->handle(R"({"method":"inspect"})", {});
        if (!reply.starts_with(R"({"ok":true)")) {
            state.SkipWithError(reply.substr(0, 200).c_str());
            return;
        }
        reply_bytes = reply.size();
    }
    state.counters["reply_bytes"] = static_cast<double>(reply_bytes);
    state.counters["reply_share_of_limit"] = static_cast<double>(reply_bytes) / kReplyLimit;
    state.counters["project_bytes"] = static_cast<double>(served.text.size());
    // Asked for, the plan is copied from the core's text; written from the read records it must be the same bytes.
    constexpr std::string_view kWithPlan = R"({"method":"inspect","params":{"renderPlan":true}})";
    const std::string copied = served.session->handle(kWithPlan, {});
    state.counters["with_plan_bytes"] = static_cast<double>(copied.size());
    (void)served.store->committedSnapshot().plan();
    if (served.session->handle(kWithPlan, {}) != copied)
        state.SkipWithError("the reply copied from the core's plan text differs from the one written from records");
}
BENCHMARK(BM_InspectReplyAgainstLimit)
    ->ArgName("words")
    ->Arg(30'000)
    ->Arg(60'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The say lines of a view, where each begins.
std::vector<std::size_t> say_lines(const std::string& view) {
    std::vector<std::size_t> lines;
    for (std::size_t at = view.find("say(\""); at != std::string::npos; at = view.find("say(\"", at + 1))
        lines.push_back(at);
    return lines;
}

// The view with the first word of the `sentence`-th say line that has two words or more deleted, counting from
// the first line, or with `from_end` from the last one.
std::optional<std::string> without_a_word(std::string view, std::size_t sentence, bool from_end = false) {
    std::vector<std::size_t> lines = say_lines(view);
    if (from_end) std::ranges::reverse(lines);
    std::size_t seen = 0;
    for (const std::size_t at : lines) {
        const std::size_t words = view.find("\", \"", at) + 4;
        const std::size_t space = view.find(' ', words);
        const bool two_words = space < view.find("\")", words);
        const bool plain = view[words] != '~' && view[words] != '(' && view[words] != '{';
        if (!two_words || !plain || seen++ < sentence) continue;
        view.erase(words, space + 1 - words);
        return view;
    }
    return std::nullopt;
}

// One agent edit of one word against the same edit made in the window, both through the store, in turns: the
// window's cuts take words from the first clips on, the agent's from the last sentences back, so neither meets
// the other's.
void BM_AgentEditAgainstWindowEdit(benchmark::State& state) {
    ServedLongProject served(state);
    if (!served.ready()) return;
    const agent::AgentTextCommands::Send send = served.send();
    const bench::ProjectShape shape{.words = static_cast<std::size_t>(state.range(0))};
    double agent_ms = 0, window_ms = 0, inspect_ms = 0, plan_ms = 0, apply_ms = 0;
    std::vector<double> ratios;  // of each iteration's two edits
    std::size_t edit = 0;
    for (auto _ : state) {
        // The window: the one-word cut the transcript's Delete sends, on the store's thread.
        const bench::WordCut cut = bench::nth_word_cut(shape, edit);
        auto start = std::chrono::steady_clock::now();
        auto windowed = served.store
                            ->submit([&](project::ProjectStore& store, std::stop_token) {
                                const model::CommandDictionary command{
                                    {"type", JsonValue("cut_words")},
                                    {"occurrenceId", JsonValue(cut.occurrence_id)},
                                    {"atomIds", JsonValue(JsonValue::Array{JsonValue(cut.atom_id)})}};
                                return store.apply({command}, "window-" + std::to_string(edit));
                            })
                            .get();
        const double window_edit_ms = since_ms(start);
        if (!windowed) {
            state.SkipWithError((windowed.error().code + ": " + windowed.error().message).c_str());
            break;
        }
        // The agent: its view with a word deleted, sent back as `tessary edit` sends it.
        const auto view = agent::AgentTextCommands::view(false, send);
        const auto edited = view ? without_a_word(*view, edit, true) : std::nullopt;
        if (!edited) {
            state.SkipWithError("no view to edit");
            break;
        }
        // The parts: what the agent's edit asks of the endpoint, timed as it asks.
        const agent::AgentTextCommands::Send timed = [&](std::string_view method, const JsonValue::Object& params) {
            const auto asked = std::chrono::steady_clock::now();
            auto reply = send(method, params);
            if (method == "inspect") inspect_ms += since_ms(asked);
            if (method == "agent") plan_ms += since_ms(asked);
            if (method == "apply") apply_ms += since_ms(asked);
            return reply;
        };
        start = std::chrono::steady_clock::now();
        const auto applied = agent::AgentTextCommands::edit(*edited, false, false, std::nullopt, timed);
        const double agent_edit_ms = since_ms(start);
        if (!applied || applied->find(R"("changed":true)") == std::string::npos) {
            state.SkipWithError(applied ? applied->substr(0, 300).c_str() : applied.error().message.c_str());
            break;
        }
        agent_ms += agent_edit_ms;
        window_ms += window_edit_ms;
        ratios.push_back(agent_edit_ms / window_edit_ms);
        state.SetIterationTime(agent_edit_ms / 1000);
        ++edit;
    }
    const auto runs = static_cast<double>(edit);
    if (edit == 0) return;
    state.counters["window_edit_ms"] = window_ms / runs;
    state.counters["x_window_edit"] = window_ms > 0 ? agent_ms / window_ms : 0;
    std::ranges::sort(ratios);
    state.counters["x_window_edit_median"] = ratios[ratios.size() / 2];
    state.counters["inspect_ms"] = inspect_ms / runs;
    state.counters["plan_ms"] = plan_ms / runs;
    state.counters["apply_ms"] = apply_ms / runs;
    state.counters["local_ms"] = (agent_ms - inspect_ms - plan_ms - apply_ms) / runs;
}
BENCHMARK(BM_AgentEditAgainstWindowEdit)
    ->ArgName("words")
    ->Arg(30'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

void BM_EditByMCPOverHTTPAgainstTextCommands(benchmark::State& state) {
    ServedLongProject served(state);
    if (!served.ready()) return;
    // As the application's MCP server: requests go to the project's server without a socket in between.
    agent::MCPServer mcp("bench", [&served](std::string_view request, std::stop_token stop) {
        return served.server->handle(request, std::move(stop));
    });
    if (!mcp.start()) {
        state.SkipWithError("the MCP server did not start");
        return;
    }
    const agent::AgentTextCommands::Send send = served.send();
    double mcp_ms = 0, text_ms = 0;
    std::size_t sentence = 0;
    // The view with the next sentence's first word deleted, taken outside the times measured.
    const auto next_edit = [&]() -> std::optional<std::string> {
        const auto view = agent::AgentTextCommands::view(false, send);
        if (!view) return std::nullopt;
        return without_a_word(*view, sentence++);
    };
    for (auto _ : state) {
        const auto by_mcp = next_edit();
        if (!by_mcp) {
            state.SkipWithError("no view to edit");
            break;
        }
        auto start = std::chrono::steady_clock::now();
        const auto called = bench::call_tool(mcp, "edit", {{"source", *by_mcp}});
        const double called_ms = since_ms(start);
        if (!called || called->find(R"("isError":false)") == std::string::npos) {
            state.SkipWithError(called ? called->substr(0, 300).c_str() : "the HTTP transfer failed");
            break;
        }
        const auto by_text = next_edit();
        if (!by_text) {
            state.SkipWithError("no view to edit");
            break;
        }
        start = std::chrono::steady_clock::now();
        const auto edited = agent::AgentTextCommands::edit(*by_text, false, false, std::nullopt, send);
        const double edited_ms = since_ms(start);
        if (!edited || edited->find(R"("changed":true)") == std::string::npos) {
            state.SkipWithError(edited ? edited->substr(0, 300).c_str() : edited.error().message.c_str());
            break;
        }
        mcp_ms += called_ms;
        text_ms += edited_ms;
        state.SetIterationTime(called_ms / 1000);
    }
    mcp.stopAndWait();
    const auto runs = static_cast<double>(state.iterations());
    state.counters["text_commands_ms"] = runs > 0 ? text_ms / runs : 0;
    state.counters["x_text_commands"] = text_ms > 0 ? mcp_ms / text_ms : 0;
}
BENCHMARK(BM_EditByMCPOverHTTPAgainstTextCommands)
    ->ArgName("words")
    ->Arg(30'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The peak resident memory of one `tessary --project <folder> inspect` in bytes (GNU time's, of that process
// alone), and its reply's size; the project's server answers at the folder's own socket, as an open project's does.
struct InspectRun {
    double peak = 0;
    double reply = 0;
};
std::optional<InspectRun> run_tessary_inspect(const fs::path& folder) {
    const fs::path peak_file = folder.parent_path() / "peak.txt";
    std::string reply;
    platform::SpawnRequest request;
    request.program = "/usr/bin/time";
    request.arguments = {"-f",     "%M", "-o", peak_file.string(), TESSARY_CLI_PROGRAM, "--project", folder.string(),
                         "inspect"};
    const auto status = platform::run_to_end(request, &reply);
    std::ifstream peak(peak_file);
    double kibibytes = 0;
    if (!status || *status != 0 || !(peak >> kibibytes)) return std::nullopt;
    return InspectRun{kibibytes * 1024, static_cast<double>(reply.size())};
}

void BM_TessaryInspectMemory(benchmark::State& state) {
    // A runtime folder of this benchmark's own, where the servers' sockets and the command meet.
    const fs::path runtime = fs::temp_directory_path() / ("tessary-bench-runtime-" + std::to_string(::getpid()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const auto served_at_folder = [](bench::ServedLongProject& served) {
        auto server = std::make_unique<agent::AgentServer>([&served](std::string_view request, std::stop_token stop) {
            return served.session->handle(request, stop);
        });
        return server->start(nullptr, served.project()) ? std::move(server) : nullptr;
    };
    {
        // The constant: the same command on the smallest project.
        bench::ServedLongProject small(10, TESSARY_CORE_LIBRARY_PATH);
        auto small_server = small.ready() ? served_at_folder(small) : nullptr;
        const auto base = small_server ? run_tessary_inspect(small.project()) : std::nullopt;
        if (small_server) small_server->stop();
        ServedLongProject served(state);
        auto server = served.ready() ? served_at_folder(served) : nullptr;
        if (!base || !server) {
            state.SkipWithError("the projects could not be served, or tessary inspect failed");
        } else {
            std::optional<InspectRun> run;
            for (auto _ : state) run = run_tessary_inspect(served.project());
            if (!run) {
                state.SkipWithError("tessary inspect failed");
            } else {
                state.counters["peak_MiB"] = run->peak / (1 << 20);
                state.counters["constant_MiB"] = base->peak / (1 << 20);
                state.counters["document_MiB"] = run->reply / (1 << 20);
                state.counters["x_document"] = (run->peak - base->peak) / run->reply;
            }
            server->stop();
        }
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    fs::remove_all(runtime, ignored);
}
BENCHMARK(BM_TessaryInspectMemory)
    ->ArgName("words")
    ->Arg(30'000)
    ->Arg(60'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

TESSARY_BENCHMARK_MAIN();
