// Hostile requests of exactly 32 MiB (the most the C interface reads) through tessary_apply and tessary_agent:
// peak memory and time until the request is refused. Each case runs in child processes of its own, so each peak
// is one call's alone. The counters:
// - peak_MiB, peak_x_text: the child's peak resident memory less what it held before building the request, in
//   MiB and as a multiple of the request's size (the request text itself counts once). The call is the child's
//   first, so this also counts the code and read-only data of the library and of those it uses (libstdc++,
//   libcrypto, ICU) paged in from their files for the first time, and any one-time initialisation: 2-4 MiB of a
//   1 KiB request's peak, nearly all of it such pages.
// - file_MiB: of that same call, the pages backed by files that became resident from before the request was
//   built to the call's return: how much of peak_MiB is code and data read from files, not memory allocated.
// - peak_x_text_warm: in a second child the same shape runs first at kWarmUpBytes; what that call freed goes
//   back to the system, the peak restarts, then the full-size call is measured as above. Code pages and one-time
//   initialisation are then resident already, so this counts what the request's text costs: the text and what
//   the call allocates for it. Buffers on huge pages count in whole 2 MiB pages, so up to 2 MiB of it can be
//   the front page of one being filled.
// The goal is at most 8x the text. The time is the first child's call. BM_HeldRead is the yardstick for time:
// the bare reader parsing the same text whole into its held form, in this process.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/bench_main.hpp"
#include "editcore/core/json/text_reader.hpp"
#include "editcore/ffi/tessary_ffi.h"

namespace {

// TESSARY_HOSTILE_BYTES sets a smaller size for a quick look at a case that takes gigabytes at the full one.
std::size_t request_bytes() {
    const char* given = std::getenv("TESSARY_HOSTILE_BYTES");
    return given != nullptr ? std::stoul(given) : 33'554'432;
}
const std::size_t kRequestBytes = request_bytes();
// The size of the warm-up call: the same shape, large enough for every case's fixed head and tail.
constexpr std::size_t kWarmUpBytes = 4096;

// `head`, then `element` repeated (`separator` between) and white space until exactly `bytes`, then `tail`.
std::string filled(std::size_t bytes, std::string_view head, std::string_view element, std::string_view tail,
                   std::string_view separator = ",") {
    std::string text(head);
    text.reserve(bytes);
    const std::size_t room = bytes - head.size() - tail.size();
    const std::size_t count = (room + separator.size()) / (element.size() + separator.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += separator;
        text += element;
    }
    text.append(bytes - text.size() - tail.size(), ' ');
    text += tail;
    return text;
}

constexpr std::string_view kRequestHead = R"({"projectId":"p","expectedRevision":0,"operationId":"o","commands":[)";

enum class Entry { apply, agent };

struct Shape {
    Entry entry;
    std::string (*text)(std::size_t bytes);
    const char* project = nullptr;  // the session's project text; none: an untitled project
};

// The case of the report: a cut whose atom ids are 16 million zeros, held until the command's tag is known.
std::string apply_numbers(std::size_t bytes) {
    return filled(bytes, std::string(kRequestHead) + R"({"type":"cut_words","occurrenceId":"c","atomIds":[)", "0",
                  "]}]}");
}
// The same zeros under a member no command has.
std::string apply_unknown_member(std::size_t bytes) {
    return filled(bytes, std::string(kRequestHead) + R"({"type":"undo","padding":[)", "0", "]}]}");
}
// Objects of empty keys: two held values per five bytes.
std::string apply_keys(std::size_t bytes) {
    return filled(bytes, std::string(kRequestHead) + R"({"type":"undo","padding":{)", R"("":0)", "}}]}");
}
// Eight million one-letter atom ids: a well-formed command, read whole and refused by the edit.
std::string apply_strings(std::size_t bytes) {
    return filled(bytes, std::string(kRequestHead) + R"({"type":"cut_words","occurrenceId":"c","atomIds":[)", R"("a")",
                  "]}]}");
}
// Three million caption overrides of an adopted project, each a one-key object: held whole as project records
// before the project is refused.
std::string apply_overrides(std::size_t bytes) {
    return filled(bytes, std::string(kRequestHead) + R"({"type":"adopt_external","project":{"captionOverrides":[)",
                  R"({"key":""})", "]}}]}");
}
// Six million caption overrides in their positional form, a key alone in five bytes of text each.
std::string apply_positional_overrides(std::size_t bytes) {
    return filled(bytes, std::string(kRequestHead) + R"({"type":"adopt_external","project":{"captionOverrides":[)",
                  R"([""])", "]}}]}");
}
// The project of the session the next case edits, and that case: a whole project adopted with three million
// overrides of one key, read, fingerprinted and applied before validation refuses the repeated key.
constexpr const char* kSessionProject =
    R"({"schemaVersion":1,"id":"p","title":"T","revision":0,"assets":[],"main":[],"overlays":[],"transcripts":[],)"
    R"("corrections":[],"captionSettings":{"enabled":true,"fontSize":64.0,"x":0.5,"y":0.82,"maxWidth":0.84},)"
    R"("captionOverrides":[],"output":{"width":1080,"height":1920,"fps":30,"audioSampleRate":48000}})";
std::string apply_adopted_overrides(std::size_t bytes) {
    const std::string_view project(kSessionProject);
    const std::size_t list = project.find(R"("captionOverrides":[])") + 20;
    return filled(
        bytes,
        std::string(kRequestHead) + R"({"type":"adopt_external","project":)" + std::string(project.substr(0, list)),
        R"({"key":"k"})", std::string(project.substr(list)) + "}]}");
}
// Four million caption breaks in their positional form: seven bytes of text each, a record of two ids held.
std::string apply_breaks(std::size_t bytes) {
    return filled(bytes, std::string(kRequestHead) + R"({"type":"adopt_external","project":{"captionBreaks":[)",
                  R"(["",""])", "]}}]}");
}
// One correction naming eight million atoms, which the project's rules refuse past 24.
std::string apply_correction(std::size_t bytes) {
    return filled(
        bytes,
        std::string(kRequestHead) +
            R"({"type":"adopt_external","project":{"corrections":[{"id":"c","transcriptId":"t","text":"","atomIds":[)",
        R"("a")", "]}]}}]}");
}
// One cut inside a clip naming eight million atoms, which the project's rules refuse past eight.
std::string apply_omission(std::size_t bytes) {
    return filled(
        bytes,
        std::string(kRequestHead) +
            R"({"type":"adopt_external","project":{"main":[{"omissions":[{"id":"o","source":[[0,1],[0,1]],"transcriptId":"t","atomIds":[)",
        R"("a")", "]}]}]}}]}");
}
// An attached transcript of a million atoms in their positional form, timed as exact pairs.
std::string apply_atoms(std::size_t bytes) {
    return filled(
        bytes,
        std::string(kRequestHead) +
            R"({"type":"attach_transcript","transcript":{"id":"t","assetId":"a","generation":1,"engine":"e","model":"m","boundaryPolicy":"b","language":"l","atoms":[)",
        R"(["","",[[0,1],[0,1]],"word"])", "]}}]}");
}
// Records in their positional form, each list standing first in a whole project adopted by the session of
// kSessionProject (in place of its empty member of the same key): `read` cases are read whole and refused by
// the fingerprint's length or by validation, `late` cases by a reader fault in the list's last element. The
// elements are the shortest each record allows, so each stands for the most record per byte of text.
std::string adopted(std::size_t bytes, std::string_view key, std::string_view open, std::string_view element,
                    std::string_view close, std::string_view fault) {
    std::string rest(std::string_view(kSessionProject).substr(1));
    const std::string empty = std::string("\"").append(key).append("\":[],");
    if (const std::size_t at = rest.find(empty); at != std::string::npos) rest.erase(at, empty.size());
    return filled(bytes,
                  std::string(kRequestHead) + R"({"type":"adopt_external","project":{")" + std::string(key) +
                      "\":" + std::string(open),
                  element, std::string(fault) + std::string(close) + "," + rest + "}]}");
}
// A clip in its positional form, its cuts and pause edits given by the caller.
constexpr std::string_view kClipHead = R"(["c","o","a",[[0,1],[1,1]],[[0,1],[1,1]],)";
constexpr std::string_view kClipTail = R"(,true,true,1,[0.5,0.5,1,"fit"]])";
// The positional elements.
constexpr std::string_view kCorrection = R"(["","",[],""])";
constexpr std::string_view kClip = R"(["","","",[[0,1],[0,1]],[[0,1],[0,1]],[],[],true,true,1,[0,0,1,"fit"]])";
constexpr std::string_view kOmission = R"(["",[[0,1],[0,1]],"",[]])";
constexpr std::string_view kPause = R"(["","",[[0,1],[0,1]]])";
constexpr std::string_view kTextOverlay = R"(["","",[[0,1],[0,1]],["text","",0,0,[0,1]],true,false,1,[0,0,1,"fit"]])";
constexpr std::string_view kImageOverlay = R"(["","",[[0,1],[0,1]],["media","",[0,1]],true,false,1,[0,0,1,"fit"]])";
constexpr std::string_view kAsset = R"(["","","image",["relative",""],[0,1],0,0,false])";
constexpr std::string_view kTranscript = R"(["","",0,null,"","","","",[]])";
// A list's elements in a project, read whole or with its last element of the wrong kind.
#define TESSARY_ADOPTED(name, key, element)                                                                 \
    std::string apply_read_##name(std::size_t bytes) { return adopted(bytes, key, "[", element, "]", ""); } \
    std::string apply_late_##name(std::size_t bytes) { return adopted(bytes, key, "[", element, "]", ",0"); }
TESSARY_ADOPTED(corrections, "corrections", kCorrection)
TESSARY_ADOPTED(clips, "main", kClip)
TESSARY_ADOPTED(text_overlays, "overlays", kTextOverlay)
TESSARY_ADOPTED(image_overlays, "overlays", kImageOverlay)
TESSARY_ADOPTED(assets, "assets", kAsset)
TESSARY_ADOPTED(transcripts, "transcripts", kTranscript)
#undef TESSARY_ADOPTED
// One clip holding the list of cuts or of pause edits: `before` opens the clip's lists up to the one filled,
// `after` closes them.
std::string in_clip(std::size_t bytes, std::string_view before, std::string_view element, std::string_view after,
                    std::string_view fault) {
    return adopted(bytes, "main", "[" + std::string(kClipHead) + std::string(before), element,
                   std::string(after) + std::string(kClipTail) + "]", fault);
}
std::string apply_read_omissions(std::size_t bytes) { return in_clip(bytes, "[", kOmission, "],[]", ""); }
std::string apply_late_omissions(std::size_t bytes) { return in_clip(bytes, "[", kOmission, "],[]", ",0"); }
std::string apply_read_pauses(std::size_t bytes) { return in_clip(bytes, "[],[", kPause, "]", ""); }
std::string apply_late_pauses(std::size_t bytes) { return in_clip(bytes, "[],[", kPause, "]", ",0"); }
// The project's maps keyed by asset id, each key given once: `"<key>":<value>` for keys counted up in base 62.
std::string distinct_keys(std::size_t bytes, std::string_view key, std::string_view value, std::string_view fault) {
    static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string rest(std::string_view(kSessionProject).substr(1));
    rest.replace(rest.find(R"("schemaVersion":1)"), 17, R"("schemaVersion":5)");
    // Built in place in one buffer of the final size, like `filled`: a text grown by doubling and copied at the
    // end would leave the child's allocator holding freed copies of it, counted in every counter below.
    std::string text =
        std::string(kRequestHead) + R"({"type":"adopt_external","project":{")" + std::string(key) + "\":{";
    text.reserve(bytes);
    const std::string tail = std::string(fault) + "}," + rest + "}]}";
    std::string entry;
    for (std::size_t i = 0;; ++i) {
        entry.assign(i == 0 ? "\"" : ",\"");
        for (std::size_t n = i; entry.push_back(kDigits[n % kDigits.size()]), n >= kDigits.size();) n /= kDigits.size();
        entry += "\":";
        entry += value;
        if (text.size() + entry.size() + tail.size() > bytes) break;
        text += entry;
    }
    text.append(bytes - text.size() - tail.size(), ' ');
    text += tail;
    return text;
}
std::string apply_read_titles(std::size_t bytes) { return distinct_keys(bytes, "assetTitles", R"("")", ""); }
std::string apply_late_titles(std::size_t bytes) { return distinct_keys(bytes, "assetTitles", R"("")", R"(,"":0)"); }
std::string apply_read_colors(std::size_t bytes) { return distinct_keys(bytes, "assetColors", "0", ""); }
std::string apply_late_colors(std::size_t bytes) { return distinct_keys(bytes, "assetColors", "0", R"(,"":"")"); }
// Two million undo commands, refused by the session's command limit.
std::string apply_commands(std::size_t bytes) { return filled(bytes, kRequestHead, R"({"type":"undo"})", "]}"); }
std::string agent_array(std::size_t bytes) { return filled(bytes, "[", "0", "]"); }
std::string agent_unknown_member(std::size_t bytes) {
    return filled(bytes, R"({"method":"view","padding":[)", "0", "]}");
}
// Sixteen million tool calls of which the first already fails: only the calls that run are read.
std::string agent_tools(std::size_t bytes) { return filled(bytes, R"({"method":"tools","source":[)", "0", "]}"); }
// Signals that are not an object: refused without building them.
std::string agent_signals(std::size_t bytes) { return filled(bytes, R"({"method":"view","signals":[)", "0", "]}"); }
// One operation call whose argument is sixteen million numbers: read, run and refused, its text in the answer.
std::string agent_ops_numbers(std::size_t bytes) {
    return filled(bytes, R"({"method":"ops","source":"cut([)", "0", "])\"}");
}
// A program of three million calls, one a line: refused past the statement limit.
std::string agent_ops_lines(std::size_t bytes) {
    return filled(bytes, R"({"method":"ops","source":")", "cut('s1')", R"("})", "\\n");
}
// A model's reply of three million calls, one a line: each one found and answered.
std::string agent_prose(std::size_t bytes) {
    return filled(bytes, R"({"method":"prose","text":")", "cut('s1')", R"("})", "\\n");
}
// A target of sixteen million sentence names.
std::string agent_locate(std::size_t bytes) { return filled(bytes, R"({"method":"locate","target":")", "s1", R"("})"); }
// An edited view of three million say lines, one a line: refused past the statement limit.
std::string agent_edit(std::size_t bytes) {
    return filled(bytes, R"({"method":"edit","source":")", "say('s1','a')", R"("})", "\\n");
}
// An edited view whose one clip holds two million say lines: read whole, then each line refused with its own
// error, so the answer alone is several times the text.
std::string agent_edit_says(std::size_t bytes) {
    return filled(bytes, R"({"method":"edit","source":"project({clips: [clip('c1', {}, [)", "say('s1', 'a')",
                  "])]})\"}", ",\\n");
}

struct Outcome {
    double seconds = 0;
    long peak_kib = 0;
    long before_kib = 0;
    long file_kib = 0;
    char answer[160] = {};
};

long resident_kib() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A line of /proc/self/status in KiB (`field` with its colon, e.g. "RssFile:"); -1 when it is missing.
long status_kib(std::string_view field) {
    long kib = -1;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (kib < 0 && std::fgets(line, sizeof line, status) != nullptr) {
            if (std::string_view(line).starts_with(field)) kib = std::strtol(line + field.size(), nullptr, 10);
        }
        std::fclose(status);
    }
    return kib;
}

// The peak resident size the kernel keeps for this process (ru_maxrss, VmHWM) restarts from what is resident now.
bool restart_peak() {
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear == nullptr) return false;
    const bool written = std::fputs("5", clear) >= 0;
    return std::fclose(clear) == 0 && written;
}

enum class Warmth {
    cold,  // the call is the child's first: it reads the library's code from the file, initialises what it uses
    warm,  // the same shape ran first at kWarmUpBytes, so what that brought in is resident before
};

// Builds the request of `bytes` and a session, calls the entry once and frees both. Returns what was resident
// before the request was built, the peak since the child began (or its peak last restarted), the pages backed
// by files that became resident meanwhile, and the head of the answer.
Outcome call_once(const Shape& shape, std::size_t bytes) {
    Outcome outcome;
    outcome.before_kib = resident_kib();
    const long file_before_kib = status_kib("RssFile:");
    const std::string request = shape.text(bytes);
    TessarySession* session = tessary_session_new(shape.project);
    const auto start = std::chrono::steady_clock::now();
    char* answer =
        shape.entry == Entry::apply ? tessary_apply(session, request.c_str()) : tessary_agent(session, request.c_str());
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.file_kib = status_kib("RssFile:") - file_before_kib;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    outcome.peak_kib = usage.ru_maxrss;
    if (answer != nullptr) std::snprintf(outcome.answer, sizeof outcome.answer, "%s", answer);
    tessary_buffer_free(answer);
    tessary_session_free(session);
    return outcome;
}

// Runs in the child: one call of the shape at kRequestBytes. Warm, a call of the same shape at kWarmUpBytes comes
// first; the memory it freed goes back to the system (so the measured call cannot reuse it unseen) and the peak
// restarts there. False when the peak cannot be restarted.
bool run_child(const Shape& shape, Warmth warmth, Outcome& outcome) {
    if (warmth == Warmth::warm) {
        (void)call_once(shape, kWarmUpBytes);  // only what it leaves resident matters
        (void)malloc_trim(0);                  // whether any memory was returned does not matter
        if (!restart_peak()) return false;
    }
    outcome = call_once(shape, kRequestBytes);
    return true;
}

// TESSARY_HOSTILE_IN_PROCESS runs each case in this process instead, so a heap profiler sees its allocations
// (the peak then includes what earlier cases left: run one case at a time); only the cold call runs then.
bool in_process() { return std::getenv("TESSARY_HOSTILE_IN_PROCESS") != nullptr; }

// Forks, lets the child run the shape and send back its outcome; false when the child failed.
bool measure(const Shape& shape, Warmth warmth, Outcome& outcome) {
    if (in_process()) return run_child(shape, warmth, outcome);
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(fds[0]);
        Outcome measured;
        const bool sent = run_child(shape, warmth, measured) &&
                          write(fds[1], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    const bool received = read(fds[0], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }
double times_text(long kib) { return static_cast<double>(kib) * 1024.0 / static_cast<double>(kRequestBytes); }

void run(benchmark::State& state, const Shape& shape) {
    Outcome cold;
    Outcome warm;
    for (auto _ : state) {
        if (!measure(shape, Warmth::cold, cold) || (!in_process() && !measure(shape, Warmth::warm, warm))) {
            state.SkipWithError("the child process failed");
            return;
        }
        state.SetIterationTime(cold.seconds);
    }
    state.counters["peak_MiB"] = mib(cold.peak_kib - cold.before_kib);
    state.counters["peak_x_text"] = times_text(cold.peak_kib - cold.before_kib);
    state.counters["file_MiB"] = mib(cold.file_kib);
    if (!in_process()) state.counters["peak_x_text_warm"] = times_text(warm.peak_kib - warm.before_kib);
    state.SetLabel(std::string(std::string_view(cold.answer).substr(0, 120)).c_str());
}

void BM_Hostile(benchmark::State& state, Entry entry, std::string (*text)(std::size_t)) {
    run(state, Shape{entry, text});
}
void BM_HostileOnProject(benchmark::State& state, Entry entry, std::string (*text)(std::size_t)) {
    run(state, Shape{entry, text, kSessionProject});
}

void BM_HeldRead(benchmark::State& state, std::string (*text)(std::size_t)) {
    const std::string request = text(kRequestBytes);
    for (auto _ : state) {
        tessary::json::TextReader reader(request);
        auto held = reader.read_held();
        if (!held) {
            state.SkipWithError(held.error().display().c_str());
            return;
        }
        benchmark::DoNotOptimize(held);
    }
}

}  // namespace

#define TESSARY_HOSTILE(entry, shape)                                             \
    BENCHMARK_CAPTURE(BM_Hostile, entry##_##shape, Entry::entry, entry##_##shape) \
        ->Iterations(1)                                                           \
        ->UseManualTime()                                                         \
        ->Unit(benchmark::kMillisecond);

TESSARY_HOSTILE(apply, numbers)
TESSARY_HOSTILE(apply, unknown_member)
TESSARY_HOSTILE(apply, keys)
TESSARY_HOSTILE(apply, strings)
TESSARY_HOSTILE(apply, commands)
TESSARY_HOSTILE(apply, overrides)
TESSARY_HOSTILE(apply, positional_overrides)
BENCHMARK_CAPTURE(BM_HostileOnProject, apply_adopted_overrides, Entry::apply, apply_adopted_overrides)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
TESSARY_HOSTILE(apply, breaks)
TESSARY_HOSTILE(apply, correction)
TESSARY_HOSTILE(apply, omission)
TESSARY_HOSTILE(apply, atoms)
#define TESSARY_HOSTILE_ADOPTED(shape)                                                           \
    BENCHMARK_CAPTURE(BM_HostileOnProject, apply_read_##shape, Entry::apply, apply_read_##shape) \
        ->Iterations(1)                                                                          \
        ->UseManualTime()                                                                        \
        ->Unit(benchmark::kMillisecond);                                                         \
    BENCHMARK_CAPTURE(BM_HostileOnProject, apply_late_##shape, Entry::apply, apply_late_##shape) \
        ->Iterations(1)                                                                          \
        ->UseManualTime()                                                                        \
        ->Unit(benchmark::kMillisecond);
TESSARY_HOSTILE_ADOPTED(corrections)
TESSARY_HOSTILE_ADOPTED(clips)
TESSARY_HOSTILE_ADOPTED(omissions)
TESSARY_HOSTILE_ADOPTED(pauses)
TESSARY_HOSTILE_ADOPTED(text_overlays)
TESSARY_HOSTILE_ADOPTED(image_overlays)
TESSARY_HOSTILE_ADOPTED(assets)
TESSARY_HOSTILE_ADOPTED(transcripts)
TESSARY_HOSTILE_ADOPTED(titles)
TESSARY_HOSTILE_ADOPTED(colors)
TESSARY_HOSTILE(agent, array)
TESSARY_HOSTILE(agent, unknown_member)
TESSARY_HOSTILE(agent, tools)
TESSARY_HOSTILE(agent, signals)
TESSARY_HOSTILE(agent, ops_numbers)
TESSARY_HOSTILE(agent, ops_lines)
TESSARY_HOSTILE(agent, prose)
TESSARY_HOSTILE(agent, locate)
TESSARY_HOSTILE(agent, edit)
TESSARY_HOSTILE(agent, edit_says)
BENCHMARK_CAPTURE(BM_HeldRead, numbers, apply_numbers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HeldRead, keys, apply_keys)->Iterations(1)->Unit(benchmark::kMillisecond);
TESSARY_BENCHMARK_MAIN();
