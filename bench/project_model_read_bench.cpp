// Reading the snapshot of a long project into the application's mirror, against the edit core writing that
// snapshot. Goal: the mirror reads a snapshot in at most twice the time the core takes to write it.
// BM_CoreWritesSnapshot is the whole C call (compiling the render plan, then writing the text); the core's
// snapshot writer alone, on a snapshot already made, is bench_session's BM_WriteSnapshotJson on the same project.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "editcore/ffi/tessary_ffi.h"
#include "platform/json/json_value.hpp"
#include "project-model/core_session.hpp"
#include "project-model/model_json.hpp"
#include "project-model/preview_media_key.hpp"
#include "project-model/snapshot.hpp"

namespace {

using namespace tessary::model;

std::string generated_document(const benchmark::State& state) {
    return tessary::bench::generate_project_json(
        {.words = static_cast<std::size_t>(state.range(0)), .clips = static_cast<std::size_t>(state.range(1))});
}

// The core's snapshot of the generated project, or empty when the core gives none.
std::string core_snapshot_envelope(const std::string& project) {
    TessarySession* session = tessary_session_new(project.c_str());
    if (session == nullptr) return {};
    char* text = tessary_snapshot(session);
    std::string envelope = text != nullptr ? text : "";
    tessary_buffer_free(text);
    tessary_session_free(session);
    constexpr std::string_view kOk = "{\"ok\":true,\"value\":";
    if (envelope.rfind(kOk, 0) != 0) return {};
    return envelope.substr(kOk.size(), envelope.size() - kOk.size() - 1);
}

// A snapshot of the project as the core would send it, made on this side: every atom shown as a transcript
// element and projected as a word, one span per clip, a caption for every eight words. Stands in for the
// core's snapshot where the core gives none.
std::string mirror_made_snapshot(const std::string& project_text) {
    Snapshot snapshot;
    snapshot.project = decode<Project>(project_text).value();
    RenderPlan& plan = snapshot.editPlan();
    plan.revision = snapshot.project.revision;
    plan.output = snapshot.project.output;
    plan.assets = snapshot.project.assets;
    MediaTime at = MediaTime::zero;
    for (const MainSegment& segment : snapshot.project.main) {
        const Transcript* transcript = nullptr;
        for (const Transcript& t : snapshot.project.transcripts)
            if (t.assetId == segment.assetId) transcript = &t;
        TimeRange timeline{at, at.adding(segment.source.end.subtracting(segment.source.start).value()).value()};
        plan.clips.push_back(
            {segment.id, segment.occurrenceId, segment.assetId, segment.originalSource, segment.source, timeline, 0});
        plan.spans.push_back({segment.id + "-s", segment.id, segment.occurrenceId, segment.assetId, segment.source,
                              timeline, true, true, 1.0, segment.transform});
        if (transcript != nullptr) {
            std::size_t index = 0;
            for (const Atom& atom : transcript->atoms) {
                TimeRange placed{atom.range.start.subtracting(segment.source.start).value().adding(at).value(),
                                 atom.range.end.subtracting(segment.source.start).value().adding(at).value()};
                ProjectedWord word{
                    atom.id + "-e", segment.occurrenceId, segment.id, transcript->id, {atom.id}, atom.text,
                    atom.kind,      atom.range,           placed,     false};
                TranscriptElement element{word.id,
                                          word.occurrenceId,
                                          word.segmentId,
                                          word.transcriptId,
                                          word.atomIds,
                                          word.text,
                                          word.kind,
                                          word.source,
                                          word.timeline,
                                          false,
                                          std::nullopt,
                                          std::nullopt,
                                          "s" + std::to_string(index / 8)};
                if (atom.kind == "pause") element.pauseBounds = atom.range;
                plan.elements.push_back(element);
                plan.words.push_back(word);
                if (index % 8 == 0)
                    plan.captions.push_back({atom.id + "-c",
                                             {{placed.start, 3}, {placed.end, 9}},
                                             atom.text,
                                             placed,
                                             0.5,
                                             0.82,
                                             64.0,
                                             0.8});
                ++index;
            }
        }
        at = timeline.end;
    }
    plan.duration = at;
    return tessary::platform::write_json(to_json(snapshot), tessary::platform::JsonStyle::compact).value();
}

void set_counters(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_CoreWritesSnapshot(benchmark::State& state) {
    const std::string project = generated_document(state);
    TessarySession* session = tessary_session_new(project.c_str());
    if (session == nullptr) {
        state.SkipWithError("the generated document was refused");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        char* text = tessary_snapshot(session);
        bytes = std::char_traits<char>::length(text);
        if (std::string_view(text, 6) != "{\"ok\":") {
            tessary_buffer_free(text);
            state.SkipWithError("no snapshot from the edit core");
            break;
        }
        tessary_buffer_free(text);
    }
    tessary_session_free(session);
    set_counters(state, bytes);
}

void BM_MirrorReadsCoreSnapshot(benchmark::State& state) {
    const std::string snapshot = core_snapshot_envelope(generated_document(state));
    if (snapshot.empty()) {
        state.SkipWithError("no snapshot from the edit core");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(decode<Snapshot>(snapshot));
    set_counters(state, snapshot.size());
}

// The core's render plan as a snapshot keeps it after an edit, read when first asked for (what the window waits
// for after each edit), against the same text read whole by the record reader. With answer:1 the plan is the one
// kept from the core's answer, as an edit gets it: read where it lies in the answer's copy, after the walk over the
// answer (not timed) found it.
void BM_MirrorReadsKeptPlan(benchmark::State& state) {
    if (state.range(3) != 0) {
        auto session = CoreSession::create(generated_document(state), TESSARY_CORE_LIBRARY_PATH);
        if (!session) {
            state.SkipWithError("the generated document was refused");
            return;
        }
        std::size_t words = 0;
        for (auto _ : state) {
            state.PauseTiming();
            auto snapshot = session->snapshot();
            state.ResumeTiming();
            if (!snapshot) {
                state.SkipWithError("no snapshot from the edit core");
                break;
            }
            benchmark::DoNotOptimize(snapshot->plan().words.size());
            words = snapshot->plan().words.size();
        }
        state.counters["words"] = static_cast<double>(words);
        return;
    }
    const std::string snapshot = core_snapshot_envelope(generated_document(state));
    if (snapshot.empty()) {
        state.SkipWithError("no snapshot from the edit core");
        return;
    }
    const tessary::platform::JsonValue root = tessary::platform::parse_json(snapshot).value();
    const std::string plan =
        tessary::platform::write_json(root.as_object().at("renderPlan"), tessary::platform::JsonStyle::compact).value();
    for (auto _ : state) {
        if (state.range(2) == 0) {
            const LazyRenderPlan kept = LazyRenderPlan::fromText(plan);
            benchmark::DoNotOptimize(kept.get().words.size());
        } else {
            benchmark::DoNotOptimize(decode<RenderPlan>(plan));
        }
    }
    set_counters(state, plan.size());
}

void BM_MirrorReadsMirrorMadeSnapshot(benchmark::State& state) {
    const std::string snapshot = mirror_made_snapshot(generated_document(state));
    for (auto _ : state) benchmark::DoNotOptimize(decode<Snapshot>(snapshot));
    set_counters(state, snapshot.size());
}

void BM_MirrorReadsProjectDocument(benchmark::State& state) {
    const std::string project = generated_document(state);
    for (auto _ : state) benchmark::DoNotOptimize(decode<Project>(project));
    set_counters(state, project.size());
}

// Each text printed into the memory of the one before, as the store prints project.json after every edit: the
// printing alone, without fresh pages to fault in.
void BM_MirrorWritesProjectDocument(benchmark::State& state) {
    const Project project = decode<Project>(generated_document(state)).value();
    std::string room;
    for (auto _ : state) {
        auto text = jsonData(project, room.capacity(), std::move(room));
        benchmark::DoNotOptimize(text);
        room = std::move(text).value();
    }
    set_counters(state, room.size());
}

// The preview's media key of the core's render plan of the project, made after every edit (off the main thread).
void BM_PreviewMediaKey(benchmark::State& state) {
    auto session = CoreSession::create(generated_document(state), TESSARY_CORE_LIBRARY_PATH);
    auto snapshot = session ? session->snapshot() : Result<Snapshot>(std::unexpected(session.error()));
    if (!snapshot) {
        state.SkipWithError("no snapshot from the edit core");
        return;
    }
    const RenderPlan& plan = snapshot->plan();
    for (auto _ : state) benchmark::DoNotOptimize(preview_media_key(plan));
    state.counters["words"] = static_cast<double>(plan.words.size());
}

}  // namespace

BENCHMARK(BM_CoreWritesSnapshot)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorReadsCoreSnapshot)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorReadsKeptPlan)
    ->ArgNames({"words", "clips", "whole", "answer"})
    ->Args({30'000, 200, 0, 0})
    ->Args({30'000, 200, 1, 0})
    ->Args({30'000, 200, 0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorReadsMirrorMadeSnapshot)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorReadsProjectDocument)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirrorWritesProjectDocument)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewMediaKey)->Args({30'000, 200})->Unit(benchmark::kMillisecond);

TESSARY_BENCHMARK_MAIN();
