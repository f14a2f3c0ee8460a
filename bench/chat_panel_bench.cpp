// The chat sidebar of the real editor window (offscreen) over a generated project, planning through the model
// server's stand-in, warm (its first turn is not timed):
// - Send to the first streamed token drawn in the live row, against the stand-in holding its first byte 500 ms
//   (the scripted delay, a lower bound of any first byte). Goal: at most 1.1x. Four cases: a follow-up on an
//   unchanged project (what planning needs of it is kept from the last turn), a send right after an edit with
//   nothing typed (made on the send), a send after an edit and 300 ms of typing (made while typing), and a
//   request typed before an edit sent 100 ms after it (made on the edit, the field holding a request).
// - 2,000 chunks 1 ms apart: the live row's paints in any one second, against the screen's refresh rate (goal:
//   reaching it and never above it), the longest turn of the main loop while they stream (each live update's
//   cost; goal: at most 8 ms), and the final reply equal to the text streamed.
// - A reply of 1 MB in 1,000 chunks of 1 KB 1 ms apart: Send to the whole reply shown, against the stand-in's own
//   sending time (goal: at most 1.2x; both its pauses alone, a lower bound, and Send to its answer read whole),
//   and how long the main thread stays busy once it shows (goal: idle within 1 s: no turn of the loop longer
//   than 5 ms after that).
// - A send with 200 turns already in the conversation: the longest turn of the main loop from Send until the
//   request's row shows (goal: at most 50 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "QuorvelModels/llama_server_supervisor.hpp"
#include "QuorvelModels/testing/stand_in_script.hpp"
#include "TessaryApp/chat/chat_frame_scheduler.hpp"
#include "TessaryApp/chat/chat_panel_view.hpp"
#include "TessaryApp/chat/chat_sidebar.hpp"
#include "TessaryApp/core/chat/llama_server_transport.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "bench/qt_bench.hpp"

namespace {

using namespace tessary;
using namespace tessary::bench;
using model_store::testing::sse_chunk;
namespace fs = std::filesystem;
using platform::JsonValue;

constexpr int kFirstTokenDelay = 500;
constexpr int kChunks = 2000;
constexpr int kTurns = 5;
constexpr int kMegabyteChunks = 1000;
constexpr int kLongConversation = 200;

// Every paint of the live row while it shows text, by time.
class PaintLog final : public QObject {
public:
    explicit PaintLog(app::ChatRowView& row) : m_row(row) { row.installEventFilter(this); }
    std::vector<Clock::time_point> paints;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_row.text().isEmpty()) paints.push_back(Clock::now());
        return false;
    }

private:
    app::ChatRowView& m_row;
};

// A reply held 500 ms before its first byte.
JsonValue delayed_round() {
    return model_store::testing::stream_round({JsonValue(kFirstTokenDelay),
                                               JsonValue(sse_chunk({{"content", JsonValue("Sure,")}})), JsonValue(300),
                                               JsonValue(sse_chunk({{"content", JsonValue(" nothing to change.")}})),
                                               JsonValue(sse_chunk({}, "stop")), JsonValue("data: [DONE]\n\n")});
}

// A reply of 2,000 chunks 1 ms apart; `streamed` gets its text.
JsonValue chunked_round(std::string& streamed) {
    JsonValue::Array parts;
    for (int chunk = 0; chunk < kChunks; ++chunk) {
        const std::string word = "w" + std::to_string(chunk) + (chunk + 1 < kChunks ? " " : ".");
        streamed += word;
        parts.emplace_back(sse_chunk({{"content", JsonValue(word)}}));
        parts.emplace_back(1);
    }
    parts.emplace_back(sse_chunk({}, "stop"));
    parts.emplace_back("data: [DONE]\n\n");
    return model_store::testing::stream_round(std::move(parts));
}

// A reply of about 1 MB: paragraphs of 60 words, sent as 1,000 chunks of about 1 KB, 1 ms apart; `streamed` gets
// its text.
JsonValue megabyte_round(std::string& streamed) {
    JsonValue::Array parts;
    std::string chunk;
    int words = 0;
    for (int sent = 0; sent < kMegabyteChunks;) {
        std::string word = "word" + std::to_string(words % 997);
        word += ++words % 60 == 0 ? "\n\n" : " ";
        chunk += word;
        if (chunk.size() < 1024) continue;
        streamed += chunk;
        parts.emplace_back(sse_chunk({{"content", JsonValue(chunk)}}));
        parts.emplace_back(1);
        chunk.clear();
        ++sent;
    }
    parts.emplace_back(sse_chunk({}, "stop"));
    parts.emplace_back("data: [DONE]\n\n");
    return model_store::testing::stream_round(std::move(parts));
}

JsonValue short_round() {
    return model_store::testing::stream_round({JsonValue(sse_chunk({{"content", JsonValue("Nothing to change.")}})),
                                               JsonValue(sse_chunk({}, "stop")), JsonValue("data: [DONE]\n\n")});
}

// Pumps the main loop for `span`; the time from the start to the end of the last turn longer than 5 ms (0 when
// none was), that is, how long the main thread stayed busy.
double busy_for(Clock::duration span) {
    const auto start = Clock::now();
    auto last = start;
    while (Clock::now() - start < span) {
        const auto turn = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const auto ended = Clock::now();
        if (ended - turn > std::chrono::milliseconds(5)) last = ended;
    }
    return milliseconds(last - start);
}

// The turns' transport, noting when the last streamed answer had been read whole: the stand-in's sending as the
// chat receives it, the yardstick of the 1 MB reply.
class TimedTransport final : public tessary::chat::ChatTransport {
public:
    TimedTransport(std::unique_ptr<tessary::chat::ChatTransport> inner, std::atomic<Clock::time_point>& received)
        : m_inner(std::move(inner)), m_received(received) {}
    tessary::chat::ChatResult<std::string> complete(std::string_view body, std::stop_token stop) override {
        return m_inner->complete(body, std::move(stop));
    }
    tessary::chat::ChatResult<tessary::chat::ChatReply> stream(std::string_view body, const TextCallback& onText,
                                                               std::stop_token stop) override {
        auto reply = m_inner->stream(body, onText, std::move(stop));
        m_received = Clock::now();
        return reply;
    }

private:
    std::unique_ptr<tessary::chat::ChatTransport> m_inner;
    std::atomic<Clock::time_point>& m_received;
};

struct ChatWindow {
    app::EditorWindow editor;
    std::shared_ptr<model_store::LlamaServerSupervisor> supervisor;
    std::string streamed;
    std::atomic<Clock::time_point> received;  // when the last streamed answer had been read whole

    // The first of `rounds` warms the server up.
    bool start(JsonValue::Array rounds, std::string& error) {
        const fs::path folder =
            bench::generated_folder("chat", bench::generate_project_json({.words = 3'000, .clips = 20}));
        const fs::path place = folder.string() + "-model";
        fs::create_directories(place);
        const fs::path model = model_store::testing::write_script(place, {{"rounds", JsonValue(std::move(rounds))}});
        model_store::LlamaServerConfiguration configuration(TESSARY_CHAT_STAND_IN, place / ".servers");
        supervisor = std::make_shared<model_store::LlamaServerSupervisor>(configuration);
        editor.chat().makeTransport =
            [this](
                const fs::path& weights) -> tessary::chat::ChatResult<std::unique_ptr<tessary::chat::ChatTransport>> {
            return std::make_unique<TimedTransport>(
                std::make_unique<tessary::chat::LlamaServerTransport>(supervisor, weights), received);
        };
        editor.chat().modelState = [model] {
            app::chat::ModelState ready;
            ready.state = app::chat::ModelState::Case::ready;
            ready.weights = model;
            return ready;
        };
        bool failed = false;
        bool opened = false;
        editor.panes().projects->openProject(folder, [&](std::optional<project::StoreError> failure) {
            failed = failure.has_value();
            opened = true;
        });
        pump_until([&] { return opened; });
        if (failed) return error = "the project did not open", false;
        editor.view()->resize(1200, 760);
        editor.view()->show();
        editor.showChat(true, false);
        return true;
    }
    [[nodiscard]] app::chat::ChatController& chat() { return *editor.chat().controller(); }
    [[nodiscard]] app::ChatPanelView& panel() { return *editor.chat().panel(); }
    // Sends and runs the turn to its end.
    void turn(const std::string& request) {
        chat().send(request);
        pump_until([&] { return chat().turn() == app::chat::TurnState::idle; });
    }
    ~ChatWindow() {
        bool closed = false;
        editor.close([&] { closed = true; });
        pump_until([&] { return closed; });
        supervisor->shutdown();
    }
};

enum Ahead : int { kept, madeOnSend, madeWhileTyping, madeOnEditWithDraft };

void BM_SendToFirstTokenDrawn(benchmark::State& state) {
    const auto ahead = static_cast<Ahead>(state.range(0));
    ChatWindow window;
    std::string error;
    JsonValue::Array rounds;
    for (int turn = 0; turn <= kTurns; ++turn) rounds.push_back(delayed_round());
    if (!window.start(std::move(rounds), error)) return state.SkipWithError(error.c_str());
    window.turn("what is in this project?");
    PaintLog log(*window.panel().liveRow());
    double drawn = 0;
    int edits = 0;
    for (auto _ : state) {
        if (ahead == madeOnEditWithDraft) window.panel().input()->setPlainText("what is in this project?");
        if (ahead != kept) {
            bool applied = false;
            window.editor.submitEdit(
                {{{"type", JsonValue("rename")}, {"title", JsonValue("Bench " + std::to_string(++edits))}}}, {}, {},
                [&](bool) { applied = true; });
            pump_until([&] { return applied; });
        }
        if (ahead == madeWhileTyping) {
            window.panel().input()->setPlainText("what is in this project?");
            const auto typed = Clock::now() + std::chrono::milliseconds(300);
            pump_until([&] { return Clock::now() >= typed; });
            window.panel().input()->clear();
        }
        if (ahead == madeOnEditWithDraft) {
            // Return pressed 100 ms after the edit (a hand moving from the transcript to the field is slower).
            const auto moved = Clock::now() + std::chrono::milliseconds(100);
            pump_until([&] { return Clock::now() >= moved; });
            window.panel().input()->clear();
        }
        log.paints.clear();
        const auto start = Clock::now();
        window.chat().send("what is in this project?");
        pump_until([&] { return !log.paints.empty() || window.chat().turn() == app::chat::TurnState::idle; });
        if (log.paints.empty()) {
            state.SkipWithError("no token was drawn");
            break;
        }
        const double first = milliseconds(log.paints.front() - start);
        drawn += first;
        state.SetIterationTime(first / 1000);
        pump_until([&] { return window.chat().turn() == app::chat::TurnState::idle; });
    }
    const auto turns = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["first_token_drawn_ms"] = drawn / turns;
    state.counters["stand_in_first_byte_ms"] = kFirstTokenDelay;
    state.counters["ratio"] = drawn / turns / kFirstTokenDelay;
}
BENCHMARK(BM_SendToFirstTokenDrawn)
    ->ArgName("ahead")
    ->Arg(kept)
    ->Arg(madeOnSend)
    ->Arg(madeWhileTyping)
    ->Arg(madeOnEditWithDraft)
    ->Iterations(kTurns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_TwoThousandChunksPaintRate(benchmark::State& state) {
    ChatWindow window;
    std::string error;
    if (!window.start({delayed_round(), chunked_round(window.streamed)}, error))
        return state.SkipWithError(error.c_str());
    window.turn("what is in this project?");
    PaintLog log(*window.panel().liveRow());
    double longest = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        window.chat().send("say many words");
        longest = pump_until([&] { return window.chat().turn() == app::chat::TurnState::idle; });
        state.SetIterationTime(milliseconds(Clock::now() - start) / 1000);
    }
    // The most paints within any one second of the stream.
    std::size_t most = 0;
    std::deque<Clock::time_point> second;
    for (const Clock::time_point paint : log.paints) {
        second.push_back(paint);
        while (paint - second.front() >= std::chrono::seconds(1)) second.pop_front();
        most = std::max(most, second.size());
    }
    const auto& entries = window.chat().entries();
    if (entries.empty() || entries.back().text != window.streamed)
        state.SkipWithError("the final reply differs from the text streamed");
    state.counters["paints"] = static_cast<double>(log.paints.size());
    // The redraws the panel asked for (both turns): paints beyond them came from something else.
    state.counters["frames"] = static_cast<double>(window.panel().frames().frames());
    state.counters["max_paints_per_s"] = static_cast<double>(most);
    state.counters["longest_loop_turn_ms"] = longest;
    state.counters["longest_update_ms"] = milliseconds(window.panel().frames().longestRedraw());
    state.counters["refresh_hz"] =
        QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->refreshRate() : 60;
}
BENCHMARK(BM_TwoThousandChunksPaintRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OneMegabyteReply(benchmark::State& state) {
    ChatWindow window;
    std::string error;
    if (!window.start({delayed_round(), megabyte_round(window.streamed)}, error))
        return state.SkipWithError(error.c_str());
    window.turn("what is in this project?");
    double shown = 0;
    double busy = 0;
    double received = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        window.chat().send("say a megabyte");
        // Shown: the turn has ended with the reply as the conversation's last row, drawn once.
        (void)pump_until([&] {
            const std::vector<app::ChatRowView*> rows = window.panel().rowViews();
            return window.chat().turn() == app::chat::TurnState::idle && !rows.empty() &&
                   rows.back()->style() == app::ChatRowView::Style::reply && rows.back()->isVisible();
        });
        QCoreApplication::sendPostedEvents();
        window.panel().rowViews().back()->repaint();
        shown = milliseconds(Clock::now() - start);
        received = milliseconds(window.received.load() - start);
        busy = busy_for(std::chrono::seconds(3));
        if (window.panel().rowViews().back()->text().size() < static_cast<qsizetype>(window.streamed.size() / 2))
            state.SkipWithError("the reply shown is not the one streamed");
        state.SetIterationTime(shown / 1000);
    }
    const double sending = kMegabyteChunks;  // the stand-in's pauses alone: a lower bound of its sending time
    state.counters["shown_ms"] = shown;
    state.counters["stand_in_send_ms"] = sending;
    state.counters["ratio"] = shown / sending;
    // Against the stand-in's whole sending as the chat received it, in the same run.
    state.counters["received_ms"] = received;
    state.counters["ratio_to_received"] = shown / received;
    state.counters["busy_after_ms"] = busy;
}
BENCHMARK(BM_OneMegabyteReply)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SendAfter200Turns(benchmark::State& state) {
    ChatWindow window;
    std::string error;
    if (!window.start({short_round()}, error)) return state.SkipWithError(error.c_str());
    for (int turn = 0; turn < kLongConversation; ++turn) window.turn("what is in this project?");
    double longest = 0;
    for (auto _ : state) {
        window.panel().input()->setPlainText("what is in this project?");
        const std::size_t rows = window.panel().rowViews().size();
        const auto start = Clock::now();
        window.panel().submit();
        longest = std::max(milliseconds(Clock::now() - start),
                           pump_until([&] { return window.panel().rowViews().size() > rows; }));
        state.SetIterationTime(milliseconds(Clock::now() - start) / 1000);
        pump_until([&] { return window.chat().turn() == app::chat::TurnState::idle; });
    }
    state.counters["turns"] = kLongConversation;
    state.counters["send_blocks_ms"] = longest;
}
BENCHMARK(BM_SendAfter200Turns)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

TESSARY_BENCH_MAIN(bench_chat_panel) { return tessary::bench::run_window_benchmarks(argc, argv); }
