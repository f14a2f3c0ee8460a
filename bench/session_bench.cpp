// Editing a long project through the C interface, as the application does: one cut with its snapshot text,
// a snapshot, an undo, and writing the snapshot JSON alone (the yardstick the cut is measured against).
// BM_ApplyCutParts splits that cut into its parts. BM_SessionMemory applies 100 and 1,000 cuts and reports the
// heap the session then holds.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "editcore/core/compile/compile.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/request/request.hpp"
#include "editcore/core/session/session.hpp"
#include "editcore/core/session/snapshot_json.hpp"
#include "editcore/ffi/tessary_ffi.h"

namespace {

constexpr tessary::bench::ProjectShape kShape{.words = 30'000, .clips = 200};

const std::string& document() {
    static const std::string text = tessary::bench::generate_project_json(kShape);
    return text;
}

std::string project_id() {
    const std::string& text = document();
    const std::size_t start = text.find(R"("id":")") + 6;
    return text.substr(start, text.find('"', start) - start);
}

// The request that cuts the n-th word of the benchmark: every other word, clip by clip in turn, so each
// cut is a new omission in a clip that already has some.
std::string cut_request(std::size_t n, std::size_t revision) {
    static const std::string id = project_id();
    const tessary::bench::WordCut cut = tessary::bench::nth_word_cut(kShape, n);
    return R"({"projectId":")" + id + R"(","expectedRevision":)" + std::to_string(revision) +
           R"(,"operationId":"cut-)" + std::to_string(n) + R"(","commands":[{"type":"cut_words","occurrenceId":")" +
           cut.occurrence_id + R"(","atomIds":[")" + cut.atom_id + R"("]}]})";
}

std::string history_request(std::string_view kind, std::size_t n, std::size_t revision) {
    static const std::string id = project_id();
    return R"({"projectId":")" + id + R"(","expectedRevision":)" + std::to_string(revision) + R"(,"operationId":")" +
           std::string(kind) + "-" + std::to_string(n) + R"(","commands":[{"type":")" + std::string(kind) + R"("}]})";
}

// Applies a request; false (with the error on the state) unless the answer is an ok envelope.
bool apply(benchmark::State& state, TessarySession* session, const std::string& request, std::size_t& bytes) {
    char* answer = tessary_apply(session, request.c_str());
    const std::string_view text(answer);
    const bool ok = text.starts_with(R"({"ok":true)");
    if (!ok) state.SkipWithError(std::string(text.substr(0, 200)).c_str());
    bytes = text.size();
    tessary_buffer_free(answer);
    return ok;
}

void BM_ApplyCut(benchmark::State& state) {
    TessarySession* session = tessary_session_new(document().c_str());
    std::size_t n = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (!apply(state, session, cut_request(n, n), bytes)) break;
        ++n;
    }
    state.counters["snapshot_bytes"] = static_cast<double>(bytes);
    tessary_session_free(session);
}

void BM_Snapshot(benchmark::State& state) {
    TessarySession* session = tessary_session_new(document().c_str());
    for (auto _ : state) {
        char* answer = tessary_snapshot(session);
        benchmark::DoNotOptimize(answer);
        tessary_buffer_free(answer);
    }
    tessary_session_free(session);
}

// Undo of one cut; the redo that makes the next undo possible is not timed.
void BM_Undo(benchmark::State& state) {
    TessarySession* session = tessary_session_new(document().c_str());
    std::size_t bytes = 0;
    std::size_t revision = 0;
    if (!apply(state, session, cut_request(0, revision++), bytes)) return;
    std::size_t n = 0;
    for (auto _ : state) {
        if (!apply(state, session, history_request("undo", n, revision++), bytes)) break;
        state.PauseTiming();
        const bool redone = apply(state, session, history_request("redo", n, revision++), bytes);
        state.ResumeTiming();
        if (!redone) break;
        ++n;
    }
    tessary_session_free(session);
}

// Writing the snapshot JSON of the project once, from a snapshot already made.
void BM_WriteSnapshotJson(benchmark::State& state) {
    auto project = tessary::timeline::Project::from_json(document());
    auto session = tessary::edit::Session::create(std::move(project).value());
    const tessary::edit::Snapshot snapshot = session.value().snapshot().value();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text;
        tessary::edit::append_snapshot_json(text, snapshot);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["snapshot_bytes"] = static_cast<double>(bytes);
}

double thread_seconds() {
    timespec spec{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
    return static_cast<double>(spec.tv_sec) + static_cast<double>(spec.tv_nsec) / 1e9;
}

// One cut through the C interface taken apart, each part as CPU time of the thread: a session that keeps no plan
// between calls applying the cut, the same cut applied by a session that kept the plan of the state it applies to
// (what the cut costs past its first compile), by a session that kept it packed as the C interface's sessions do
// (the same, plus unpacking and packing again), the snapshot text of the answer, and tessary_apply doing all of it
// on a fresh copy of a session that answered a snapshot before. Each is also reported against one whole compile of
// the project, which every iteration times beside the cut through the C interface, in the same state of the
// process and alternating which of the two runs first: x_compile_c_apply is the cut through the C interface
// against it (goal at most 0.3), x_compile_c_apply_median the median of the iterations' own ratios. The cut is the
// call and the least a caller then does, finding where the answer's text ends (a long answer is tens of megabytes);
// x_compile_c_call is the call alone.
void BM_ApplyCutParts(benchmark::State& state) {
    using tessary::edit::Session;
    auto opened = Session::create(tessary::timeline::Project::from_json(document()).value()).value();
    opened.set_plan_keeping(Session::PlanKeeping::forget);
    Session warm = opened;
    warm.set_plan_keeping(Session::PlanKeeping::keep);
    (void)warm.snapshot().value();  // its plan is kept for the cut
    Session packed = opened;
    packed.set_plan_keeping(Session::PlanKeeping::pack);
    (void)packed.snapshot().value();  // its plan is kept packed for the cut
    TessarySession* c_session = tessary_session_new(document().c_str());
    tessary_buffer_free(tessary_snapshot(c_session));  // as the application's first call does
    double compile = 0;
    double held = 0;
    double kept = 0;
    double kept_packed = 0;
    double text = 0;
    double entry = 0;
    double call = 0;
    std::vector<double> ratios;
    std::size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Session cold = opened;
        Session hot = warm;
        Session unpacked = packed;
        auto request = tessary::edit::read_request(cut_request(n, 0));
        auto same = request;
        auto again = request;
        double start = thread_seconds();
        auto answer = cold.apply(std::move(request).value());
        held += thread_seconds() - start;
        start = thread_seconds();
        auto hot_answer = hot.apply(std::move(same).value());
        kept += thread_seconds() - start;
        start = thread_seconds();
        auto packed_answer = unpacked.apply(std::move(again).value());
        kept_packed += thread_seconds() - start;
        if (!answer || !hot_answer || !packed_answer) {
            state.SkipWithError("a cut was refused");
            break;
        }
        start = thread_seconds();
        std::string printed;
        tessary::edit::append_snapshot_json(printed, *answer);
        text += thread_seconds() - start;
        // The cut through the C interface and a whole compile of the same project, one after the other in the
        // same state of the process, in turn first and second.
        TessarySession* fresh = tessary_session_clone(c_session);
        const std::string cut_text = cut_request(n, 0);
        bool ok = true;
        double cut_seconds = 0;
        double call_seconds = 0;
        double compile_seconds = 0;
        const auto time_cut = [&] {
            const double at = thread_seconds();
            char* answer = tessary_apply(fresh, cut_text.c_str());
            call_seconds = thread_seconds() - at;
            // The least a caller does with the answer: finds where its text ends.
            const std::string_view text(answer);
            ok = text.starts_with(R"({"ok":true)");
            if (!ok) state.SkipWithError(std::string(text.substr(0, 200)).c_str());
            tessary_buffer_free(answer);
            cut_seconds = thread_seconds() - at;
        };
        const auto time_compile = [&] {
            const double at = thread_seconds();
            benchmark::DoNotOptimize(tessary::compile::compile(opened.project()));
            compile_seconds = thread_seconds() - at;
        };
        if (n % 2 == 0) {
            time_compile();
            time_cut();
        } else {
            time_cut();
            time_compile();
        }
        tessary_session_free(fresh);
        entry += cut_seconds;
        call += call_seconds;
        compile += compile_seconds;
        ratios.push_back(cut_seconds / compile_seconds);
        state.ResumeTiming();
        if (!ok) break;
        ++n;
    }
    tessary_session_free(c_session);
    if (n == 0) return;
    const auto per_cut_ms = [&](double seconds) { return seconds / static_cast<double>(n) * 1000; };
    std::ranges::sort(ratios);
    state.counters["compile_ms"] = per_cut_ms(compile);
    state.counters["apply_ms"] = per_cut_ms(held);
    state.counters["apply_kept_plan_ms"] = per_cut_ms(kept);
    state.counters["apply_packed_plan_ms"] = per_cut_ms(kept_packed);
    state.counters["first_compile_ms"] = per_cut_ms(held - kept);
    state.counters["text_ms"] = per_cut_ms(text);
    state.counters["c_apply_ms"] = per_cut_ms(entry);
    state.counters["x_compile_apply"] = held / compile;
    state.counters["x_compile_apply_packed"] = kept_packed / compile;
    state.counters["x_compile_c_apply"] = entry / compile;
    state.counters["x_compile_c_call"] = call / compile;
    state.counters["x_compile_c_apply_median"] = ratios[ratios.size() / 2];
}

double heap_in_use_mib() { return static_cast<double>(mallinfo2().uordblks) / (1 << 20); }

// The heap a session holds after the given number of applied cuts (history and operation record included), against the
// session as opened and against one snapshot of the project. The session keeps what its next edit reuses packed
// between calls, as every session behind the C interface (kept_plan_MiB: what that costs, against the same session
// that keeps nothing); one that keeps its last plan as it is holds about 35 MiB more here.
void BM_SessionMemory(benchmark::State& state) {
    (void)document();  // generated before measuring: the text is not the session's
    for (auto _ : state) {
        const double before = heap_in_use_mib();
        auto session =
            tessary::edit::Session::create(tessary::timeline::Project::from_json(document()).value()).value();
        session.set_plan_keeping(tessary::edit::Session::PlanKeeping::pack);
        const double opened = heap_in_use_mib();
        double one_snapshot = 0;
        {
            const tessary::edit::Snapshot snapshot = session.snapshot().value();
            one_snapshot = heap_in_use_mib() - opened;
        }
        const auto cuts = static_cast<std::size_t>(state.range(0));
        for (std::size_t n = 0; n < cuts; ++n) {
            auto request = tessary::edit::read_request(cut_request(n, n));
            if (!request || !session.apply(std::move(*request))) {
                state.SkipWithError("a cut was refused");
                return;
            }
        }
        const double edited = heap_in_use_mib();
        // The same session once it lets go of what it keeps of its plans (a snapshot frees them when it ends).
        session.set_plan_keeping(tessary::edit::Session::PlanKeeping::forget);
        (void)session.snapshot();
        const double kept_plan = edited - heap_in_use_mib();
        state.counters["opened_MiB"] = opened - before;
        state.counters["one_snapshot_MiB"] = one_snapshot;
        state.counters["after_cuts_MiB"] = edited - before;
        state.counters["per_cut_KiB"] = (edited - opened) * 1024 / static_cast<double>(cuts);
        state.counters["operations"] = static_cast<double>(session.operations().size());
        state.counters["kept_plan_MiB"] = kept_plan;
    }
}

}  // namespace

BENCHMARK(BM_ApplyCut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyCutParts)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Undo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSnapshotJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionMemory)->Arg(100)->Arg(1'000)->Iterations(1)->Unit(benchmark::kMillisecond);

TESSARY_BENCHMARK_MAIN();
