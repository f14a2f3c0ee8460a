// The chat turn's work around the network, on a seeded 4-bit model of the bench shape with a vocabulary of 65,536
// pieces that can write JSON, each against a yardstick of the same run:
// - per call token, the time outside the forward pass (the masked selection with its grammar copies and candidate
//   tests, and the next-byte restriction) against the forward pass of that token (goal: at most 0.1 of it);
// - a call step's forward pass with the restricted logits against the same step with the whole output head;
// - a 1,000-token turn's prefill (making room, the run with two logits, committing the turn) against model_forward
//   over the same tokens in calls of 32 (goal: at most 1.1 times it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench/bench_main.hpp"
#include "engine/chat/completion.hpp"
#include "engine/network/decoding_steps.hpp"
#include "engine/network/sequence.hpp"
#include "engine/network/text_cache.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace {

using namespace tessary::engine;

constexpr int32_t kVocabulary = 65536;
constexpr const char* kTools =
    R"([{"name":"set_timer","parameters":{"type":"object","properties":{"minutes":{"type":"integer","minimum":1,)"
    R"("maximum":600},"label":{"type":"string","maxLength":40}},"required":["minutes"]}},{"name":"lights_on",)"
    R"("parameters":{"type":"object","properties":{"room":{"type":"string","enum":["kitchen","hall","living room"]}}}}])";

// Specials at their fixed ids, a line-feed byte, printable ASCII, then pairs and triples of JSON and word bytes.
testing::VocabSpec bench_vocabulary() {
    testing::VocabSpec v = testing::chat_template_vocabulary();
    const std::string bytes = "abcdefghijklmnopqrstuvwxyz0123456789\"{}[]:,_ -";
    for (const char a : bytes) {
        for (const char b : bytes) v.pieces.push_back({std::string{a, b}, 0, -2.5f});
    }
    for (const char a : bytes) {
        for (const char b : bytes) {
            for (const char c : bytes) {
                if (v.pieces.size() == kVocabulary) break;
                v.pieces.push_back({std::string{a, b, c}, 0, -2.0f});
            }
        }
    }
    char filler[16];
    while (v.pieces.size() < kVocabulary) {
        std::snprintf(filler, sizeof filler, "w%zu", v.pieces.size());
        v.pieces.push_back({filler, 0, -9.0f});
    }
    return v;
}

struct Bench {
    std::vector<uint8_t> image;
    std::unique_ptr<TextModel> model;
    TextChat chat;
};

Bench& bench() {
    static Bench b = [] {
        Bench made;
        testing::TextShape shape = testing::text_bench_shape();
        testing::TextLayout layout;
        testing::ImageBuilder builder = testing::text_image(shape, &layout);
        builder.tensors[layout.vocabulary] = testing::raw_tensor(testing::vocabulary_bytes(bench_vocabulary()));
        made.image = builder.build();
        made.model = std::move(*text_model_create(4));
        if (!text_model_load(*made.model, made.image.data(), made.image.size()) || !text_vocabulary_load(*made.model)) {
            std::abort();
        }
        tools_load_declarations(made.chat.active_tools, kTools);
        made.chat.conversation_log = "set a timer for 15 minutes called pasta";
        return made;
    }();
    return b;
}

std::vector<int32_t> tokens(size_t n) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int32_t> id(14, kVocabulary - 1);
    std::vector<int32_t> out(n);
    for (int32_t& t : out) t = id(random);
    return out;
}

// A conversation of 64 tokens in the cache and the call list written up to `written`; the turn's logits those of
// its last token, restricted as the loop restricts them.
TurnState call_in_progress(TextModel& m, const TextChat& chat, std::string_view written) {
    model_reset_sequence(m, static_cast<int32_t>(m.config.max_context), 0);
    m.context_size = static_cast<int32_t>(m.config.max_context);
    std::vector<int32_t> all = tokens(64);
    const std::vector<int32_t> call = tokenizer_encode(m.vocabulary, written, false);
    all.insert(all.end(), call.begin(), call.end());
    TurnState turn;
    turn.grammar = tool_call_grammar_create(chat.active_tools);
    if (!tool_call_grammar_accepts(turn.grammar, written)) std::abort();
    turn.call_tokens = call;
    const std::vector<int32_t> ids = call_logit_ids(m, turn.grammar);
    auto logits = model_sync_tokens(m, all, 0, ids.empty() ? nullptr : ids.data(),
                                    ids.empty() ? -1 : static_cast<int32_t>(ids.size()));
    if (!logits) std::abort();
    turn.logits = std::move(*logits);
    m.cached_token_count = static_cast<int32_t>(all.size());
    return turn;
}

const char* const kPlaces[] = {
    R"([{"name":"set_timer","arguments":{"label":")",   // inside a string: every piece may follow
    R"([{"name":"set_timer","arguments":{"minutes":)",  // a number's first byte
    R"([{"name":")",                                    // a tool name
};

// The work of a call step outside the network: choosing the token and restricting the next step's logits.
void CallStepOutsideForward(benchmark::State& state) {
    Bench& b = bench();
    const TurnState start = call_in_progress(*b.model, b.chat, kPlaces[state.range(0)]);
    for (auto _ : state) {
        state.PauseTiming();
        TurnState turn = start;
        state.ResumeTiming();
        const CallChoice choice = choose_call_token(*b.model, turn, 1000, -1);
        const std::vector<int32_t> ids = call_logit_ids(*b.model, turn.grammar);
        benchmark::DoNotOptimize(choice.id);
        benchmark::DoNotOptimize(ids.data());
    }
}

// The same step's forward pass, with the logits the restriction leaves (all of them inside a string).
void CallStepForward(benchmark::State& state) {
    Bench& b = bench();
    TurnState turn = call_in_progress(*b.model, b.chat, kPlaces[state.range(0)]);
    const CallChoice choice = choose_call_token(*b.model, turn, 1000, -1);
    const std::vector<int32_t> ids = call_logit_ids(*b.model, turn.grammar);
    const int32_t position = b.model->cached_token_count;
    for (auto _ : state) {
        auto logits = decode_step(*b.model, choice.id, position, ids.empty() ? nullptr : ids.data(),
                                  ids.empty() ? -1 : static_cast<int32_t>(ids.size()));
        benchmark::DoNotOptimize(logits->data());
    }
    state.counters["logits"] = static_cast<double>(ids.empty() ? kVocabulary : ids.size());
}

// The yardstick of the restricted step: the same token with the whole output head.
void CallStepFullHead(benchmark::State& state) {
    Bench& b = bench();
    TurnState turn = call_in_progress(*b.model, b.chat, kPlaces[state.range(0)]);
    const CallChoice choice = choose_call_token(*b.model, turn, 1000, -1);
    const int32_t position = b.model->cached_token_count;
    for (auto _ : state) {
        auto logits = decode_step(*b.model, choice.id, position, nullptr, -1);
        benchmark::DoNotOptimize(logits->data());
    }
}

constexpr int32_t kTurnTokens = 1000;

// A 1,000-token turn's prefill as the loop runs it (no budget: the answer follows at once).
void TurnPrefill(benchmark::State& state) {
    Bench& b = bench();
    TextModel& m = *b.model;
    const std::vector<int32_t> turn_tokens = tokens(size_t(kTurnTokens));
    char out[4096];
    for (auto _ : state) {
        state.PauseTiming();
        model_reset_sequence(m, static_cast<int32_t>(m.config.max_context), 0);
        m.context_size = static_cast<int32_t>(m.config.max_context);
        m.cached_token_count = 0;
        m.conversation_tokens.clear();
        std::vector<int32_t> turn = turn_tokens;
        state.ResumeTiming();
        auto generated = generate_turn(m, b.chat, turn, 0, out, sizeof out);
        benchmark::DoNotOptimize(generated);
    }
}

// The yardstick: model_forward over the same tokens in calls of 32, without logits.
void ForwardPrefill(benchmark::State& state) {
    Bench& b = bench();
    TextModel& m = *b.model;
    const std::vector<int32_t> all = tokens(size_t(kTurnTokens));
    for (auto _ : state) {
        state.PauseTiming();
        model_reset_sequence(m, static_cast<int32_t>(m.config.max_context), 0);
        state.ResumeTiming();
        for (int32_t at = 0; at < kTurnTokens; at += 32) {
            m.token_history.insert(m.token_history.end(), all.begin() + at,
                                   all.begin() + std::min(kTurnTokens, at + 32));
            if (!model_forward(m, at, nullptr, 0, nullptr)) std::abort();
        }
    }
}

}  // namespace

BENCHMARK(CallStepOutsideForward)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(CallStepForward)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(CallStepFullHead)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(TurnPrefill)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ForwardPrefill)->Unit(benchmark::kMillisecond)->Iterations(5);
TESSARY_BENCHMARK_MAIN();
