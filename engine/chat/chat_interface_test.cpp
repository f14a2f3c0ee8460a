// The chat exports through libtarsel.so: set-up, turns, spoken turns, embeddings and the export list.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/chat/chat_model_testing.hpp"
#include "engine/json/json_value.hpp"
#include "engine/tarsel.h"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

// One tool is a bare object and the other sits in the {"type":"function","function":{...}}
// wrapping, so a test using this list covers both forms. The trigger "lights? on" matches "light
// on" as well as "lights on". TurnsOfAConversation relies on lightsOn coming back spelled exactly
// so.
constexpr const char* kTools =
    R"([{"name":"lightsOn","description":"Turns the lights on","parameters":{"type":"object","properties":)"
    R"({"room":{"type":"string","enum":["kitchen","hall"]}},"required":["room"]},"triggers":["lights? on"]},)"
    R"({"type":"function","function":{"name":"set_timer","parameters":{"type":"object","properties":)"
    R"({"minutes":{"type":"integer","minimum":1,"maximum":90}},"required":["minutes"]}}}])";

// The 512-token context is what the 3,000-character prefix in TurnsOfAConversation overruns.
// ASSERT_EQ needs a void function and returns from this helper alone: a failed load is recorded,
// but the calling test goes on.
void load_chat_model(uint32_t seed = 3) {
    testing::TextShape shape;
    shape.seed = seed;
    shape.max_context = 512;
    shape.probe_codes = {1, 2, 3};
    const std::vector<uint8_t> image = testing::chat_image(shape).build();
    ASSERT_EQ(tarsel_load(image.data(), image.size()), 0) << tarsel_last_error();
}

// The buffer is filled with 'x' rather than zeros, so the end of the returned string comes from
// the terminator that tarsel_complete writes. An out_len of 0 passes a null buffer and gives back
// an empty string. The return code reaches the caller through `result` when that is not null.
std::string complete(const char* text, int budget, int64_t out_len = 8192, int* result = nullptr) {
    std::vector<char> out(size_t(std::max<int64_t>(out_len, 1)), 'x');
    const int r = tarsel_complete(text, nullptr, 0, budget, out_len > 0 ? out.data() : nullptr, out_len);
    if (result != nullptr) *result = r;
    return out_len > 0 ? std::string(out.data()) : std::string();
}

TEST(TarselChatInterface, ExportsExactlyTheElevenFunctions) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&tarsel_complete), &info), 0);
    const std::string command = std::string("nm -D --defined-only '") + info.dli_fname + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> functions;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char type = 0;
        char name[400];
        // A line of nm output reads address, type letter, name. The address is skipped with %*s,
        // which sscanf does not count, so a full match gives 2. T marks a global function and W a
        // weak symbol; data symbols are passed over. The width 399 leaves one byte of name[400]
        // for the terminator.
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'W')) functions.insert(name);
    }
    pclose(pipe);
    const std::set<std::string> want = {"tarsel_load",
                                        "tarsel_models",
                                        "tarsel_transcribe",
                                        "tarsel_stream_transcribe_process",
                                        "tarsel_stream_transcribe_stop",
                                        "tarsel_last_error",
                                        "tarsel_init",
                                        "tarsel_reset",
                                        "tarsel_set_audio",
                                        "tarsel_complete",
                                        "tarsel_embed"};
    // Comparing whole sets catches an extra export as well as a missing one. If nm cannot run, the
    // set stays empty and this fails too.
    EXPECT_EQ(functions, want);
}

TEST(TarselChatInterface, RefusalsAndErrorAnswers) {
    load_chat_model();
    int result = 0;
    // A fresh model has no conversation yet.
    EXPECT_EQ(complete("hi", 10, 8192, &result), "{\"type\":\"error\",\"error\":\"tarsel_init not called\"}");
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(tarsel_last_error(), "tarsel_init not called");
    // Ten bytes hold nine characters of the error answer and the terminator, so a buffer that is
    // too small cuts the error text instead of leaving it empty.
    EXPECT_EQ(complete("hi", 10, 10), "{\"type\":\"");
    const float sample = 0.0f;
    char out[256];
    EXPECT_EQ(tarsel_complete("hi", &sample, 1, 10, out, sizeof out), -1);
    EXPECT_STREQ(out,
                 "{\"type\":\"error\",\"error\":\"tarsel_complete takes text or audio, not both and not neither\"}");
    EXPECT_EQ(tarsel_complete(nullptr, nullptr, 0, 10, out, sizeof out), -1);
    EXPECT_EQ(tarsel_embed(nullptr, nullptr, 0, nullptr, 0), -1);
    EXPECT_STREQ(tarsel_last_error(), "tarsel_embed takes text or audio, not both and not neither");
}

TEST(TarselChatInterface, TurnsOfAConversation) {
    load_chat_model();
    const int prefix = tarsel_init(R"({"date":"2026-12-15T18:30","volume":40})", kTools, nullptr);
    ASSERT_GT(prefix, 0) << tarsel_last_error();
    EXPECT_STREQ(tarsel_last_error(), "");
    // Same context and same tools give the same prefix text, so text_chat_init restores the saved
    // prefix instead of running it again and returns its stored token count.
    EXPECT_EQ(tarsel_init(R"({"date":"2026-12-15T18:30","volume":40})", kTools, nullptr), prefix);  // reused
    // The weights come from a seed, so the wording of an answer means nothing and the checks stay
    // with its form: valid JSON, `type` first, both call lists present, tool names as declared.
    for (const char* request : {"turn on the kitchen lights", "set a timer for 15 minutes", "thanks"}) {
        SCOPED_TRACE(request);
        int result = -1;
        const std::string answer = complete(request, 40, 8192, &result);
        EXPECT_GE(result, 0) << answer;
        const JsonValue v = json_parse_whole(answer);
        ASSERT_EQ(v.kind, JsonKind::object) << answer;
        ASSERT_FALSE(v.members.empty());
        EXPECT_EQ(v.members.front().key, "type");
        for (const char* list : {"function_calls", "suppressed_calls"}) {
            ASSERT_NE(v.find(list), nullptr);
            for (const JsonValue& call : v.find(list)->items) {
                const std::string& name = call.find("name")->text;
                EXPECT_TRUE(name == "lightsOn" || name == "set_timer") << name;  // the names as declared
            }
        }
    }
    // A reset keeps the prefix, which is why the next turn needs no new tarsel_init.
    tarsel_reset();
    EXPECT_EQ(json_parse_whole(complete("hello again", 12)).kind, JsonKind::object);
    // A prefix beyond the context is refused and the conversation set up before stays.
    const std::string huge(3000, 'a');
    // The longer pieces of the chat vocabulary hold no run of a's, so this text takes about one
    // token per character, far beyond 512.
    EXPECT_EQ(tarsel_init(huge.c_str(), kTools, nullptr), -1);
    EXPECT_TRUE(std::string(tarsel_last_error()).starts_with("tarsel_init context budget exceeded: static prefix is "));
    // text_chat_init checks the size before it writes to the chat, so the earlier prefix and tools
    // still answer here.
    EXPECT_EQ(json_parse_whole(complete("and now", 12)).kind, JsonKind::object);
}

// The build's fixture text image (testdata/small-text.vesk): three tools fit its context beside a 2,000-token
// answer, and a request that triggers a tool is answered with that tool's call. Its weights are designed, so the
// answer is the same on every processor. When the budget ends inside the call, or no token can continue it (here a
// vocabulary that cannot write "["), the answer says which, after how many of how many tokens.
TEST(TarselChatInterface, TheFixtureAnswersWithACall) {
    constexpr const char* kThreeTools =
        R"([{"name":"lights_on","description":"Turns the lights on","parameters":{"type":"object","properties":)"
        R"({"room":{"type":"string","enum":["kitchen","hall"]}},"required":["room"]},"triggers":["lights? on"]},)"
        R"({"name":"set_timer","description":"Starts a timer","parameters":{"type":"object","properties":)"
        R"({"minutes":{"type":"integer","minimum":1,"maximum":90}},"required":["minutes"]}},)"
        R"({"name":"play_music","description":"Plays music","parameters":{"type":"object","properties":)"
        R"({"artist":{"type":"string"}},"required":["artist"]}}])";
    struct Case {
        const char* name;
        bool writes_brackets;
        int budget;
        const char* error;  // null: the call comes back
    };
    const Case cases[] = {
        {"the call", true, 2000, nullptr},
        {"the budget ends inside the call", true, 20, "tool call truncated: token budget exhausted (20 of 20 tokens)"},
        {"no token can open the list", false, 2000,
         "tool call truncated: no token could continue the call (4 of 2000 tokens)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TextLayout layout;
        testing::ImageBuilder b = testing::fixture_text_image(&layout);
        if (!c.writes_brackets) {
            // This starts from the template vocabulary without the longer pieces that
            // chat_vocabulary adds, among them "[]", which would offer another way to write the
            // bracket.
            testing::VocabSpec vocabulary = testing::chat_template_vocabulary();
            for (testing::VocabPiece& piece : vocabulary.pieces) {
                if (piece.text == "[") piece.type = 1;  // a control piece: no text to write
            }
            // fixture_text_image has filled in `layout`, whose `vocabulary` is the index of the
            // tensor to replace. The replacement has to happen before build() produces the image.
            b.tensors[layout.vocabulary] = testing::raw_tensor(testing::vocabulary_bytes(vocabulary));
        }
        const std::vector<uint8_t> image = b.build();
        ASSERT_EQ(tarsel_load(image.data(), image.size()), 0) << tarsel_last_error();
        ASSERT_GT(tarsel_init("", kThreeTools, nullptr), 0) << tarsel_last_error();
        int result = -1;
        const std::string answer = complete("turn the kitchen lights on", c.budget, 8192, &result);
        const JsonValue v = json_parse_whole(answer);
        ASSERT_EQ(v.kind, JsonKind::object) << answer;
        // A call that was cut short still has the type "call" and a positive token count. What
        // tells it apart is the `error` member, null on success and a message otherwise.
        EXPECT_EQ(v.find("type")->text, "call") << answer;
        EXPECT_GT(result, 0);
        EXPECT_LE(result, c.budget);
        if (c.error == nullptr) {
            EXPECT_EQ(v.find("error")->kind, JsonKind::null) << answer;
            EXPECT_EQ(json_write_text(*v.find("function_calls")),
                      R"([{"name":"lights_on","arguments":{"room":"kitchen"}}])")
                << answer;
        } else {
            ASSERT_EQ(v.find("error")->kind, JsonKind::string) << answer;
            EXPECT_EQ(v.find("error")->text, c.error);
            EXPECT_EQ(json_write_text(*v.find("function_calls")), "[]");
        }
    }
}

TEST(TarselChatInterface, NoToolsGivesTheEmptyCall) {
    load_chat_model();
    ASSERT_GT(tarsel_init("", "", nullptr), 0) << tarsel_last_error();
    int result = -1;
    const std::string answer = complete("hello", 20, 8192, &result);
    // With no tools there is nothing to decode, so the count is 0 whatever the budget.
    EXPECT_EQ(result, 0);
    // The comparison stops at prefill_tps because its value is a measured speed that changes from
    // run to run. Everything before it is fixed, including the order of the members and the four
    // decimals of the confidence.
    EXPECT_TRUE(
        answer.starts_with("{\"type\":\"call\",\"success\":true,\"error\":null,\"function_calls\":[],"
                           "\"suppressed_calls\":[],\"reasoning\":\"no tools declared, returning the empty "
                           "call\",\"confidence\":1.0000,\"prefill_tps\":"))
        << answer;
}

TEST(TarselChatInterface, SpokenTurns) {
    const std::vector<uint8_t> speech = testing::speech_image({}).build();
    // Two models are loaded one after the other: a spoken turn needs the speech model for the
    // transcript and the chat model for the answer, so the second load must leave the first in
    // place.
    ASSERT_EQ(tarsel_load(speech.data(), speech.size()), 0) << tarsel_last_error();
    load_chat_model();
    ASSERT_GT(tarsel_init("", kTools, nullptr), 0) << tarsel_last_error();
    std::vector<float> audio(4000);
    // A steady tone of amplitude 0.3. At the 16,000 samples per second implied by the 30 s limit
    // of 480,000 samples, 4,000 samples last a quarter of a second and 0.05 radians per sample is
    // about 127 Hz.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.05f * float(i));
    // A language code the caller gave comes back in the error answer, escaped so the answer stays JSON.
    tarsel_set_audio("x\"y", nullptr, 0);
    char out[8192];
    EXPECT_EQ(tarsel_complete(nullptr, audio.data(), int(audio.size()), 20, out, sizeof out), -1);
    const JsonValue error = json_parse_whole(out);
    ASSERT_EQ(error.kind, JsonKind::object) << out;
    EXPECT_EQ(error.find("error")->text, "unknown language x\"y");
    // The answer and the transcript as one object, the answer's members first.
    tarsel_set_audio(nullptr, nullptr, 0);
    // The null language set just before replaces the unknown code, which would otherwise have this
    // turn refused as well.
    const int result = tarsel_complete(nullptr, audio.data(), int(audio.size()), 20, out, sizeof out);
    EXPECT_GE(result, 0) << out;
    const JsonValue merged = json_parse_whole(out);
    ASSERT_EQ(merged.kind, JsonKind::object) << out;
    EXPECT_EQ(merged.members.front().key, "type");
    ASSERT_NE(merged.find("audio_text"), nullptr) << out;
    // Room for the answer but not for the transcript as well: refused with its own message. (The answer's speed
    // figures may differ by a digit from turn to turn, so the buffer leaves the answer some slack.)
    const std::string whole = out;
    const size_t transcript_at = whole.find(",\"audio_");
    ASSERT_NE(transcript_at, std::string::npos);
    ASSERT_GT(whole.size(), transcript_at + 24);
    // Say the transcript starts at 400. The answer alone is then 400 characters, a closing brace
    // and the terminator, 402 bytes, and the buffer of 412 leaves 10 to spare. The assertion above
    // puts the whole text beyond 424 characters, so it cannot fit even if the figures shrink a
    // little.
    std::vector<char> tight(transcript_at + 12);
    EXPECT_EQ(tarsel_complete(nullptr, audio.data(), int(audio.size()), 20, tight.data(), int64_t(tight.size())), -1);
    EXPECT_STREQ(tarsel_last_error(), "output buffer is too small for the answer and the transcript");
}

TEST(TarselChatInterface, EmbeddingLengthsAndRefusals) {
    const std::vector<uint8_t> speech = testing::speech_image({}).build();
    ASSERT_EQ(tarsel_load(speech.data(), speech.size()), 0) << tarsel_last_error();
    load_chat_model();
    // A null output of length 0 asks for the length; the second call then writes into a buffer of
    // exactly that size.
    const int length = tarsel_embed("turn on the lights", nullptr, 0, nullptr, 0);
    ASSERT_GT(length, 0) << tarsel_last_error();
    std::vector<float> vector(size_t(length), 0.0f);
    EXPECT_EQ(tarsel_embed("turn on the lights", nullptr, 0, vector.data(), length), length);
    double norm = 0;
    for (const float x : vector) norm += double(x) * x;
    EXPECT_NEAR(norm, 1.0, 1e-3);
    EXPECT_EQ(tarsel_embed("turn on the lights", nullptr, 0, vector.data(), length - 1), -1);
    EXPECT_STREQ(tarsel_last_error(), "embedding output buffer is too small");

    std::vector<float> audio(480001, 0.0f);
    // At 16,000 samples per second, 30 s is 480,000 samples; one more is refused here and exactly
    // 30 s is accepted below.
    EXPECT_EQ(tarsel_embed(nullptr, audio.data(), 480001, nullptr, 0), -1);
    EXPECT_STREQ(tarsel_last_error(), "embedding audio limit is 30 s");
    const int frames = tarsel_embed(nullptr, audio.data(), 480000, nullptr, 0);
    EXPECT_GT(frames, 0) << tarsel_last_error();
    EXPECT_EQ(tarsel_embed(nullptr, audio.data(), -1, nullptr, 0), -1);
    EXPECT_STREQ(tarsel_last_error(), "invalid audio");
    const int short_length = tarsel_embed(nullptr, audio.data(), 8000, nullptr, 0);
    ASSERT_GT(short_length, 0);
    std::vector<float> frames_out(static_cast<size_t>(short_length));
    EXPECT_EQ(tarsel_embed(nullptr, audio.data(), 8000, frames_out.data(), short_length), short_length)
        << tarsel_last_error();
}

}  // namespace
}  // namespace tessary::engine
