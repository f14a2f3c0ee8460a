// What one edit costs against one whole compile of the same project, measured in the same run: a one-word
// cut applied without snapshot text, a cut of a 32,000-word clip in one command, a split of a clip holding 50,000
// pause edits, 128 cut_words in one request and 44 caption corrections in one request through the C
// interface. Each benchmark reports `x_compile`, its time per edit over the time of one whole compile of its
// project, both as CPU time of the thread. BM_EditMemory reports what a session holds per edit on a project with 2,000
// corrections and 1,000 text overlays.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "editcore/core/codec/project_document.hpp"
#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/compile/compile.hpp"
#include "editcore/core/request/request.hpp"
#include "editcore/core/session/session.hpp"
#include "editcore/ffi/tessary_ffi.h"

namespace {

using namespace tessary;

// The CPU time of this thread, so that the ratios hold on a busy machine too.
struct ThreadClock {
    using time_point = double;
    static double now() {
        timespec spec{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
        return static_cast<double>(spec.tv_sec) + static_cast<double>(spec.tv_nsec) / 1e9;
    }
};

constexpr bench::ProjectShape kLong{.words = 30'000, .clips = 200};

timeline::Project read_generated(const bench::ProjectShape& shape) {
    return codec::read_project_document(bench::generate_project_json(shape)).value();
}

const timeline::Project& long_project() {
    static const timeline::Project project = read_generated(kLong);
    return project;
}

double seconds_since(ThreadClock::time_point start) { return ThreadClock::now() - start; }

// The fastest of three whole compiles of the project, in seconds.
double whole_compile(const timeline::Project& project) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = ThreadClock::now();
        auto plan = compile::compile(project);
        benchmark::DoNotOptimize(plan);
        best = std::min(best, seconds_since(start));
    }
    return best;
}

edit::Request request_of(const timeline::Project& project, std::string operation_id,
                         std::vector<edit::Command> commands) {
    edit::Request request;
    request.project_id = project.id;
    request.expected_revision = project.revision;
    request.operation_id = std::move(operation_id);
    request.commands = std::move(commands);
    return request;
}

// Times `edit` (one request on the session, each iteration on a fresh copy made untimed) and reports it
// against one whole compile of the session's project.
template <class MakeRequest>
void run_edits(benchmark::State& state, const edit::Session& start, MakeRequest make_request) {
    const double compile_seconds = whole_compile(start.project());
    double total = 0;
    std::size_t edits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edit::Session session = start;
        edit::Request request = make_request(session.project(), edits);
        state.ResumeTiming();
        const auto begin = ThreadClock::now();
        auto answer = session.apply(std::move(request));
        total += seconds_since(begin);
        if (!answer) {
            state.SkipWithError((answer.error().code + ": " + answer.error().message).c_str());
            return;
        }
        ++edits;
        state.PauseTiming();
        answer = {};
        session = start;  // freed untimed
        state.ResumeTiming();
    }
    state.counters["compile_ms"] = compile_seconds * 1000;
    state.counters["x_compile"] = total / static_cast<double>(edits) / compile_seconds;
}

// A session over the long project that has already compiled it, as after any earlier edit.
const edit::Session& warm_session() {
    static const edit::Session session = [] {
        edit::Session made = edit::Session::create(long_project()).value();
        (void)made.snapshot().value();  // compiled once: the state every later edit starts from
        return made;
    }();
    return session;
}

// Word unit n of occurrence `clip` (from 1) in the long project's plan.
const compile::ProjectedWord& word_of(std::size_t clip, std::size_t n) {
    static const compile::RenderPlan plan = compile::compile(long_project()).value();
    char occurrence[32];
    std::snprintf(occurrence, sizeof occurrence, "occurrence-%04zu", clip);
    std::size_t seen = 0;
    for (const compile::Placed<compile::ProjectedWord> word : plan.words()) {
        if (word->occurrence_id != occurrence || word->kind != timeline::AtomKind::word) continue;
        if (seen++ == n) return *word;
    }
    return *plan.words().front();
}

void BM_OneWordCut(benchmark::State& state) {
    run_edits(state, warm_session(), [](const timeline::Project& project, std::size_t n) {
        const auto& word = word_of(1 + n % kLong.clips, 3);
        return request_of(project, "cut-" + std::to_string(n),
                          {edit::Command{edit::Command::CutWords{word.occurrence_id, word.atom_ids}}});
    });
}

// One clip of 32,000 words, every unit of it cut by one cut_units.
void BM_CutOf32000Units(benchmark::State& state) {
    static const edit::Session start = [] {
        edit::Session made = edit::Session::create(read_generated({.words = 32'000, .clips = 1})).value();
        (void)made.snapshot().value();
        return made;
    }();
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> made;
        const edit::Snapshot snapshot = start.snapshot().value();
        for (const compile::Placed<compile::ProjectedWord> word : snapshot.render_plan.words())
            made.push_back(word->id);
        return made;
    }();
    run_edits(state, start, [](const timeline::Project& project, std::size_t n) {
        return request_of(project, "cut-all-" + std::to_string(n), {edit::Command{edit::Command::CutUnits{ids}}});
    });
}

void BM_128CutWords(benchmark::State& state) {
    run_edits(state, warm_session(), [](const timeline::Project& project, std::size_t n) {
        std::vector<edit::Command> commands;
        for (std::size_t i = 0; i < 128; ++i) {
            const auto& word = word_of(1 + i % kLong.clips, 2 + 2 * (i / kLong.clips));
            commands.push_back(edit::Command{edit::Command::CutWords{word.occurrence_id, word.atom_ids}});
        }
        return request_of(project, "cuts-" + std::to_string(n), std::move(commands));
    });
}

// One clip of 50,000 words with a pause after each, every pause shortened by a pause edit; split in the middle.
void BM_SplitAmong50000PauseEdits(benchmark::State& state) {
    static const edit::Session start = [] {
        timeline::Project project = read_generated({.words = 50'000, .clips = 1, .words_per_pause = 1});
        timeline::MainSegment& clip = project.main.front();
        for (const auto& atom : project.transcripts.front().atoms) {
            if (atom.kind == timeline::AtomKind::pause)
                clip.pauses.push_back({project.transcripts.front().id.str(), atom.id, atom.range});
        }
        edit::Session made = edit::Session::create(std::move(project)).value();
        (void)made.snapshot().value();
        return made;
    }();
    run_edits(state, start, [](const timeline::Project& project, std::size_t n) {
        const timeline::MainSegment& clip = project.main.front();
        const auto half = time::MediaTime::div(clip.source.end, 2).value();
        return request_of(project, "split-" + std::to_string(n),
                          {edit::Command{edit::Command::Split{clip.id, half, "half-" + std::to_string(n)}}});
    });
}

// 44 caption corrections of single words in one request, through tessary_apply, against one whole compile.
void BM_44CorrectionsThroughApply(benchmark::State& state) {
    const std::string document = codec::to_canonical_json(long_project());
    std::string commands;
    for (std::size_t i = 0; i < 44; ++i) {
        const auto& word = word_of(1 + i * 4, 5);
        if (i > 0) commands += ',';
        commands += R"({"type":"correct_words","occurrenceId":")" + word.occurrence_id + R"(","atomIds":[")" +
                    word.atom_ids.front() + R"("],"text":"fixed )" + std::to_string(i) + R"("})";
    }
    const double compile_seconds = whole_compile(long_project());
    double total = 0;
    std::size_t edits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TessarySession* session = tessary_session_new(document.c_str());
        char* first = tessary_snapshot(session);  // as an open project has been shown once
        tessary_buffer_free(first);
        const std::string request = R"({"projectId":")" + long_project().id + R"(","expectedRevision":)" +
                                    std::to_string(long_project().revision) + R"(,"operationId":"fix-)" +
                                    std::to_string(edits) + R"(","commands":[)" + commands + "]}";
        state.ResumeTiming();
        const auto begin = ThreadClock::now();
        char* answer = tessary_apply(session, request.c_str());
        total += seconds_since(begin);
        const bool ok = std::string_view(answer).starts_with(R"({"ok":true)");
        if (!ok) state.SkipWithError(std::string(std::string_view(answer).substr(0, 300)).c_str());
        tessary_buffer_free(answer);
        state.PauseTiming();
        tessary_session_free(session);
        state.ResumeTiming();
        if (!ok) return;
        ++edits;
    }
    state.counters["compile_ms"] = compile_seconds * 1000;
    state.counters["x_compile"] = total / static_cast<double>(edits) / compile_seconds;
}

// Heap chunks in use plus blocks mapped on their own: large vectors move between the two as the allocator
// raises its mapping threshold, so counting only one of them shows growth that is not there.
double heap_in_use_kib() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / 1024;
}

// The long project with 2,000 corrections and 1,000 text overlays, then 100 one-word cuts: the heap the
// session holds per cut.
void BM_EditMemory(benchmark::State& state) {
    timeline::Project project = long_project();
    const compile::RenderPlan plan = compile::compile(project).value();
    for (std::size_t i = 0; i < 2'000; ++i) {
        const compile::ProjectedWord& word = *plan.words()[(i * 15) % plan.words().size()];
        if (word.kind != timeline::AtomKind::word) continue;
        project.corrections.push_back({"fix-" + std::to_string(i), word.transcript_id, word.atom_ids, "fixed"});
    }
    for (std::size_t i = 0; i < 1'000; ++i) {
        const compile::ProjectedWord& word = *plan.words()[(i * 31 + 7) % plan.words().size()];
        timeline::Overlay overlay;
        overlay.id = "text-" + std::to_string(i);
        overlay.parent_id = word.segment_id;
        overlay.anchor = word.source;
        overlay.content.value = timeline::OverlayContent::Text{"Note " + std::to_string(i), 64, 1, {}, std::nullopt};
        project.overlays.push_back(std::move(overlay));
    }
    (void)word_of(1, 0);  // the plan the cut words are read from is made before measuring
    for (auto _ : state) {
        const double before = heap_in_use_kib();
        edit::Session session = edit::Session::create(project).value();
        (void)session.snapshot().value();
        const double opened = heap_in_use_kib();
        constexpr std::size_t kCuts = 100;
        for (std::size_t n = 0; n < kCuts; ++n) {
            const auto& word = word_of(1 + n % kLong.clips, 4 + 2 * (n / kLong.clips));
            auto answer =
                session.apply(request_of(session.project(), "cut-" + std::to_string(n),
                                         {edit::Command{edit::Command::CutWords{word.occurrence_id, word.atom_ids}}}));
            if (!answer) {
                state.SkipWithError((answer.error().code + ": " + answer.error().message).c_str());
                return;
            }
        }
        const double edited = heap_in_use_kib();
        state.counters["opened_MiB"] = (opened - before) / 1024;
        state.counters["per_edit_KiB"] = (edited - opened) / static_cast<double>(kCuts);
    }
}

}  // namespace

BENCHMARK(BM_OneWordCut)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CutOf32000Units)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_128CutWords)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SplitAmong50000PauseEdits)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_44CorrectionsThroughApply)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EditMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

TESSARY_BENCHMARK_MAIN();
