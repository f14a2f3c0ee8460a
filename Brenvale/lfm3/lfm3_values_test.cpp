/*
 * Pins down the plain values of the LFM3 audio code: error texts, the pack configuration and the
 * tokenizer. The configuration and tokenizer tests build a valid JSON document in memory, change
 * it per case, write it to a temporary folder and load it through the real loader, so parsing and
 * validation are covered together. Expected token ids follow from the order of the small
 * vocabulary and the ranks from the order of its merges, so reordering either list changes the
 * numbers in the tests.
 */
#include "Brenvale/lfm3/lfm3_audio_error.hpp"
#include "Brenvale/lfm3/lfm3_audio_tokenizer.hpp"
#include "Brenvale/lfm3/lfm3_pack_config.hpp"
#include "Brenvale/lfm3/lfm3_test_pack.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace lfm3_values_test {
namespace {

using Kind = LFM3AudioError::Kind;
using platform::JsonValue;

TEST(LFM3AudioValues, BackendsAndErrorMessages) {
    // Backend names are matched exactly, case included. An unknown or empty name gives no value,
    // not a default backend.
    EXPECT_EQ(lfm3AudioBackend("coreml"), LFM3AudioBackend::coreML);
    EXPECT_EQ(lfm3AudioBackend("coreai"), LFM3AudioBackend::coreAI);
    EXPECT_EQ(lfm3AudioBackend("CoreML"), std::nullopt);
    EXPECT_EQ(lfm3AudioBackend(""), std::nullopt);

    // One error with its full user-visible text and whether the model cache must survive it. Among
    // these cases only the low disk space errors preserve the cache.
    struct Case {
        LFM3AudioError error;
        std::string message;
        bool preserves;
    };
    // The disk figures fix the rounding: bytes are divided by 10^9 and cut toward zero. So
    // 12,800,000,000 reads 12, 999,999,999 reads 0, and -1,500,000,000 reads -1, where rounding
    // down would give -2.
    const Case cases[] = {
        {LFM3AudioError::unsupportedPlatform("Whole sentence."), "Whole sentence.", false},
        {LFM3AudioError::modelNotFound("config.json"), "LFM3-Audio model not found: config.json", false},
        {LFM3AudioError::invalidModel("embedding shape"), "Invalid LFM3-Audio model: embedding shape", false},
        {LFM3AudioError::contextFull(4097, 4096), "LFM3-Audio context full: 4097 positions needed, 4096 available",
         false},
        {LFM3AudioError::processingFailed("empty feed"), "LFM3-Audio processing failed: empty feed", false},
        {LFM3AudioError::lowDiskSpace(12'800'000'000, "load failed"),
         "LFM3-Audio failed to load with 12 GB free disk; the system likely purged the compiled-model cache mid-load. "
         "Free at least 30 GB and retry: load failed",
         true},
        {LFM3AudioError::lowDiskSpace(999'999'999, "x"),
         "LFM3-Audio failed to load with 0 GB free disk; the system likely purged the compiled-model cache mid-load. "
         "Free at least 30 GB and retry: x",
         true},
        {LFM3AudioError::lowDiskSpace(-1'500'000'000, "x"),
         "LFM3-Audio failed to load with -1 GB free disk; the system likely purged the compiled-model cache mid-load. "
         "Free at least 30 GB and retry: x",
         true},
        {LFM3AudioError::speechNotLoaded(), "LFM3-Audio speech models are not loaded (load with includeSpeech: true)",
         false},
        {LFM3AudioError::liveSessionActive(), "A LFM3-Audio live transcription session is active; finish it first",
         false},
        {LFM3AudioError::noLiveSession(),
         "No LFM3-Audio live transcription session; call startLiveTranscription() first", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.errorDescription(), c.message);
        EXPECT_EQ(c.error.preservesModelCache(), c.preserves);
        // The hub's recovery reads the same answer.
        EXPECT_EQ(c.error.asHubError().preservesModelCache, c.preserves);
        // The hub error must carry the same text too, so the message does not change with the
        // route by which it is reported.
        EXPECT_EQ(c.error.asHubError().description, c.message);
    }
}

// A configuration file as a pack writes it, with keys changed per case.
JsonValue configJson() { return lfm3_test::packConfig().encode(); }

// Covers loading in three steps: a valid file with additions, files that must be refused, and the
// table of backbone functions derived from a loaded configuration.
TEST(LFM3AudioValues, PackConfigurationReadsChecksAndDerivesTheCallTable) {
    test_support::TemporaryFolder folder("lfm3-config");
    const auto write = [&](const JsonValue& json) {
        return folder.write("config.json", platform::write_json(json, platform::JsonStyle::compact).value());
    };
    {  // round trip; extra keys and rope names are ignored
        JsonValue json = configJson();
        json.as_object()["extra"] = "ignored";
        json.as_object()["rope"].as_object()["other"] = JsonValue::Object{{"theta", 1.0}, {"pairs", 1}};
        const auto loaded = LFM3AudioPackConfig::load(write(json));
        ASSERT_TRUE(loaded) << loaded.error().errorDescription();
        LFM3AudioPackConfig expected = lfm3_test::packConfig();
        // The added rope is read and kept in the map, so the expected value needs it as well. The
        // unknown top-level key, by contrast, leaves no trace in the result.
        expected.rope["other"] = {1.0, 1};
        EXPECT_EQ(*loaded, expected);
    }
    // A single change to a valid configuration, with the error kind and exact text it must cause.
    struct Refusal {
        const char* name;
        std::function<void(JsonValue::Object&)> change;
        Kind kind;
        std::string text;
    };
    // The first three cases are well-formed but hold values the pack check refuses, and they share
    // one general message. The last two fail earlier, while keys are being read, so their message
    // names the key. A value of 12.5 is refused and not cut to 12.
    const Refusal refusals[] = {
        {"hidden size 4096", [](auto& o) { o["hidden_size"] = 4096; }, Kind::invalidModel,
         "unexpected backbone pack config"},
        {"only a full rope", [](auto& o) { o["rope"].as_object().erase("sliding"); }, Kind::invalidModel,
         "unexpected backbone pack config"},
        {"no stages", [](auto& o) { o["stages"] = JsonValue::Array{}; }, Kind::invalidModel,
         "unexpected backbone pack config"},
        {"camel-case key",
         [](auto& o) {
             // The value stays valid and only its key is respelled, so the refusal shows that the
             // camel-case form is not accepted as a substitute.
             o["hiddenSize"] = o["hidden_size"];
             o.erase("hidden_size");
         },
         Kind::decodingFailed, "The data couldn't be read because the key \"hidden_size\" is missing."},
        {"fractional integer", [](auto& o) { o["cache_len"] = 12.5; }, Kind::decodingFailed,
         "The data couldn't be read because cache_len is not an integer."},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh valid document. Changes therefore never add up, and a
        // refusal can be put down to the one change.
        JsonValue json = configJson();
        c.change(json.as_object());
        const auto loaded = LFM3AudioPackConfig::load(write(json));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind, c.kind);
        EXPECT_EQ(loaded.error().text, c.text);
    }
    // The error names only the file, not the folder path that was tried.
    const auto missing = LFM3AudioPackConfig::load(folder.path() / "assets" / "config.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), LFM3AudioError::modelNotFound("config.json"));
    // The text breaks off after a colon, so it fails as JSON before any key is looked at.
    const auto malformed = LFM3AudioPackConfig::load(folder.write("broken.json", "{\"hidden_size\":"));
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().kind, Kind::decodingFailed);

    // The call table walks the last stage only: absent span and calls default, roles are exact, repeated call
    // lists keep the first.
    JsonValue json = configJson();
    auto& stages = json.as_object()["stages"].as_array();
    // An entry with q 7 is a marker: if the first stage were walked too, it would show up in the
    // table below.
    stages[0].as_object()["functions"] =
        JsonValue::Array{JsonValue::Object{{"name", "only-first"}, {"q", 7}, {"role", "decode"}}};
    JsonValue::Array functions;
    // With no span the entry takes the cache length, and with no calls its own name fills both
    // places of the call list: {1, cacheLen, {"decode", "decode"}}.
    functions.emplace_back(JsonValue::Object{{"name", "decode"}, {"q", 1}, {"role", "decode"}});
    functions.emplace_back(JsonValue::Object{
        {"name", "p64"}, {"q", 64}, {"span", 512}, {"role", "prefill"}, {"calls", JsonValue::Array{"a", "b"}}});
    // Has the same calls as p64 but a different q. It is dropped all the same, so the call list
    // alone decides what counts as a repeat.
    functions.emplace_back(
        JsonValue::Object{{"name", "p64b"}, {"q", 32}, {"role", "prefill"}, {"calls", JsonValue::Array{"a", "b"}}});
    // This role differs from a known one only in case, and the next one is empty. Neither entry
    // reaches the table.
    functions.emplace_back(JsonValue::Object{{"name", "Decode"}, {"q", 1}, {"role", "Decode"}});
    functions.emplace_back(JsonValue::Object{{"name", "x"}, {"q", 1}, {"role", ""}});
    // Explicit nulls for span and calls act like absent keys. The entry has the same q and span as
    // "decode" but stays, because its call list is {"d2", "d2"}.
    functions.emplace_back(
        JsonValue::Object{{"name", "d2"}, {"q", 1}, {"span", JsonValue()}, {"calls", JsonValue()}, {"role", "decode"}});
    stages[1].as_object()["functions"] = std::move(functions);
    json.as_object()["topk"] = JsonValue();
    const auto loaded = LFM3AudioPackConfig::load(write(json));
    ASSERT_TRUE(loaded) << loaded.error().errorDescription();
    const std::int64_t cacheLen = loaded->cacheLen;
    using Entry = LFM3AudioPackConfig::BackboneFunction;
    // Of the six functions three remain, in the order of the file.
    EXPECT_EQ(
        loaded->backboneFunctions(),
        (std::vector<Entry>{{1, cacheLen, {"decode", "decode"}}, {64, 512, {"a", "b"}}, {1, cacheLen, {"d2", "d2"}}}));
    EXPECT_FALSE(loaded->topk);  // null is absent
}

// A small vocabulary: the byte alphabet's letters, merges "h e" -> "he", "he l" ..., chat markers.
JsonValue tokenizerJson() {
    JsonValue::Object vocab;
    // Ids are handed out in list order from 0: "a" is 0, "he" 11, "hello" 14, "Ġworld" 19 and "©"
    // 23. Add new tokens at the end, or the ids expected below shift.
    std::int64_t next = 0;
    for (const char* token : {"a",   "b",    "c",     "d",  "e",   "h",    "l",     "o",      "w",  "r", "Ġ", "he",
                              "hel", "hell", "hello", "Ġw", "Ġwo", "Ġwor", "Ġworl", "Ġworld", "ll", "Ċ", "Ã", "©"})
        vocab[token] = next++;
    // A merge's position is its rank, and lower ranks go first. In "hello" the pair "he l" (rank
    // 1) beats "l l" (rank 9), so the word grows through "hel" and "hell" and never forms "ll".
    JsonValue::Array merges{JsonValue::Array{"h", "e"},     JsonValue::Array{"he", "l"},
                            JsonValue::Array{"hel", "l"},   JsonValue::Array{"hell", "o"},
                            JsonValue::Array{"Ġ", "w"},     JsonValue::Array{"Ġw", "o"},
                            JsonValue::Array{"Ġwo", "r"},   JsonValue::Array{"Ġwor", "l"},
                            JsonValue::Array{"Ġworl", "d"}, JsonValue::Array{"l", "l"}};
    // The last two entries are incomplete on purpose: one has no special flag, the other no
    // content. Loading must still succeed with both.
    JsonValue::Array added{
        JsonValue::Object{{"content", "<|im_start|>"}, {"id", 100}, {"special", true}},
        JsonValue::Object{{"content", "<|im_end|>"}, {"id", 101}, {"special", true}},
        JsonValue::Object{{"content", "<|im"}, {"id", 102}, {"special", false}},
        JsonValue::Object{{"content", "[keep]"}, {"id", 103}},
        JsonValue::Object{{"id", 104}},
    };
    return JsonValue::Object{
        {"model", JsonValue::Object{{"type", "BPE"}, {"vocab", std::move(vocab)}, {"merges", std::move(merges)}}},
        {"added_tokens", std::move(added)}};
}

// Writes the document and loads it. On failure it records the loader's message and returns null,
// since a fatal ASSERT cannot be used in a function that returns a value; callers can then stop
// with their own ASSERT_TRUE.
std::unique_ptr<LFM3AudioTokenizer> tokenizerOf(const test_support::TemporaryFolder& folder, const JsonValue& json) {
    auto loaded = LFM3AudioTokenizer::load(
        folder.write("tokenizer.json", platform::write_json(json, platform::JsonStyle::compact).value()));
    if (!loaded) ADD_FAILURE() << loaded.error().errorDescription();
    return loaded ? std::move(*loaded) : nullptr;
}

TEST(LFM3AudioValues, TokenizerEncodesAndDecodes) {
    test_support::TemporaryFolder folder("lfm3-tokenizer");
    auto tokenizer = tokenizerOf(folder, tokenizerJson());
    ASSERT_TRUE(tokenizer);
    using Ids = std::vector<std::int32_t>;
    EXPECT_EQ(tokenizer->encode(""), Ids{});
    // The space belongs to the second word's piece and is written "Ġ", so " world" merges up to
    // the single id 19.
    EXPECT_EQ(tokenizer->encode("hello world"), (Ids{14, 19}));
    EXPECT_EQ(tokenizer->encode("<|im_start|>hello"), (Ids{100, 14}));
    EXPECT_EQ(tokenizer->encode("<|im_start|><|im_end|>"), (Ids{100, 101}));
    // The shorter "<|im" starts earlier than a later longer marker and is taken first; at one start the longer wins.
    EXPECT_EQ(tokenizer->encode("<|im<|im_end|>"), (Ids{102, 101}));
    // An added token is matched in the raw text before merging, even when its entry has no special
    // flag.
    EXPECT_EQ(tokenizer->encode("hello[keep]"), (Ids{14, 103}));
    // "z" has no vocabulary entry: id 0.
    EXPECT_EQ(tokenizer->encode("z"), Ids{0});
    // Whitespace only goes through the \s+ alternatives: "Ġ" then "Ċ".
    EXPECT_EQ(tokenizer->encode(" \n"), (Ids{10, 21}));
    // With true as the second argument the special markers 100 and 101 are left out, and "Ġ" turns
    // back into a space.
    EXPECT_EQ(tokenizer->decode({100, 14, 19, 101}, true), "hello world");
    // With false the special marker is written out. Id 9999 belongs to no token and adds no text.
    EXPECT_EQ(tokenizer->decode({100, 14, 102, 103, 9999}, false), "<|im_start|>hello<|im[keep]");
    // "é" is bytes C3 A9, written "Ã©"; half of it is U+FFFD.
    EXPECT_EQ(tokenizer->decode({22, 23}, true), "é");
    EXPECT_EQ(tokenizer->decode({22}, true), "\xEF\xBF\xBD");

    // Merges as strings give the same ranks and ids; a three-string entry keeps its index.
    JsonValue json = tokenizerJson();
    JsonValue::Array strings;
    for (const JsonValue& pair : json.find("model")->find("merges")->as_array())
        strings.emplace_back(pair.as_array()[0].as_string() + " " + pair.as_array()[1].as_string());
    // Only the merges are replaced; the vocabulary and added tokens stay the same, so the ids can
    // be compared directly.
    json.as_object()["model"].as_object()["merges"] = strings;
    auto fromStrings = tokenizerOf(folder, json);
    ASSERT_TRUE(fromStrings);
    EXPECT_EQ(fromStrings->encode("hello world"), (Ids{14, 19}));
    auto& pairs = json.as_object()["model"].as_object()["merges"];
    pairs = tokenizerJson().find("model")->find("merges")->as_array();
    // The malformed entry goes in at index 5. "Ġ w" before it keeps rank 4, while "Ġw o" moves
    // from 5 to 6: the entry takes up a rank but defines no merge, hence -1 for "a b".
    pairs.as_array().insert(pairs.as_array().begin() + 5, JsonValue::Array{"a", "b", "c"});
    auto withTriple = tokenizerOf(folder, json);
    ASSERT_TRUE(withTriple);
    EXPECT_EQ(withTriple->mergeRank("Ġ w"), 4);
    EXPECT_EQ(withTriple->mergeRank("Ġw o"), 6);
    EXPECT_EQ(withTriple->mergeRank("a b"), -1);

    // ignore_merges takes a whole vocabulary entry: "ll" without it is merged from "l l" (id 20) anyway, so
    // check a piece whose merges would split it: with merges only up to "hel", "hell" is still whole.
    JsonValue ignoring = tokenizerJson();
    auto& model = ignoring.as_object()["model"].as_object();
    model["merges"] = JsonValue::Array{JsonValue::Array{"h", "e"}};
    // With "h e" as the only merge, "hell" becomes "he", "l", "l".
    EXPECT_EQ(tokenizerOf(folder, ignoring)->encode("hell"), (Ids{11, 6, 6}));
    // model refers into the same document, so the shortened merge list still applies. The only
    // difference from the check above is this flag.
    model["ignore_merges"] = true;
    EXPECT_EQ(tokenizerOf(folder, ignoring)->encode("hell"), Ids{13});

    // The last of two split pre-tokenizers decides: split at every character.
    JsonValue split = tokenizerJson();
    split.as_object()["pre_tokenizer"] = JsonValue::Object{
        {"type", "Sequence"},
        {"pretokenizers",
         JsonValue::Array{JsonValue::Object{{"type", "Split"}, {"pattern", JsonValue::Object{{"Regex", "\\s+"}}}},
                          JsonValue::Object{{"type", "Split"}, {"pattern", JsonValue::Object{{"Regex", "."}}}}}}};
    // Merges never cross a piece boundary. Were "he" one piece it would merge to id 11; split at
    // every character it stays "h" and "e".
    EXPECT_EQ(tokenizerOf(folder, split)->encode("he"), (Ids{5, 4}));
}

// Checks that each way a tokenizer file can fail has its own error kind, then that the piece cache
// stops growing at its limit without affecting the ids.
TEST(LFM3AudioValues, TokenizerRefusalsAndCacheLimit) {
    test_support::TemporaryFolder folder("lfm3-tokenizer");
    // Valid JSON without a vocabulary: the structure is at fault, so the kind is invalidModel and
    // not decodingFailed.
    const auto refused = LFM3AudioTokenizer::load(folder.write("tokenizer.json", R"({"model":{"merges":[]}})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), LFM3AudioError::invalidModel("tokenizer.json is not a BPE tokenizer.json"));
    // The id is the string "1". It is not converted to a number; the vocabulary is refused.
    const auto notIntegers =
        LFM3AudioTokenizer::load(folder.write("tokenizer.json", R"({"model":{"vocab":{"a":"1"}}})"));
    ASSERT_FALSE(notIntegers);
    EXPECT_EQ(notIntegers.error().kind, Kind::invalidModel);
    const auto broken = LFM3AudioTokenizer::load(folder.write("tokenizer.json", "{"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, Kind::decodingFailed);
    // An absent tokenizer file gives fileFailed, whereas the configuration loader answers
    // modelNotFound for an absent file.
    const auto unreadable = LFM3AudioTokenizer::load(folder.path() / "absent.json");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, Kind::fileFailed);
    // The unbalanced pattern is reported by load itself, before any text is encoded. The outer
    // object has no "type" here, and its list of pre-tokenizers is still used.
    JsonValue badPattern = tokenizerJson();
    badPattern.as_object()["pre_tokenizer"] = JsonValue::Object{
        {"pretokenizers",
         JsonValue::Array{JsonValue::Object{{"type", "Split"}, {"pattern", JsonValue::Object{{"Regex", "(("}}}}}}};
    const auto uncompiled = LFM3AudioTokenizer::load(
        folder.write("tokenizer.json", platform::write_json(badPattern, platform::JsonStyle::compact).value()));
    ASSERT_FALSE(uncompiled);
    EXPECT_EQ(uncompiled.error().kind, Kind::expressionFailed);

    // 50,000 distinct pieces fill the cache; the next is encoded all the same but not kept.
    auto tokenizer = tokenizerOf(folder, tokenizerJson());
    ASSERT_TRUE(tokenizer);
    std::string text;
    for (int i = 0; i < 50'000; ++i) {  // " aaaa", " aaab", ...: one piece each
        std::string word(4, 'a');
        // Writes i in base 26 with the last letter changing fastest: 0 gives "aaaa" and 27 gives
        // "aabb". Four letters allow 456,976 words, so none of the 50,000 repeats.
        for (int at = 3, rest = i; at >= 0; --at, rest /= 26) word[at] = static_cast<char>('a' + rest % 26);
        text += " " + word;
    }
    (void)tokenizer->encode(text);
    ASSERT_LE(tokenizer->cachedPieces(), LFM3AudioTokenizer::kCacheLimit);
    const std::size_t before = tokenizer->cachedPieces();
    // Holds only while the loop makes at least kCacheLimit distinct pieces. If the limit is raised
    // above 50,000, the loop must grow with it.
    EXPECT_EQ(before, LFM3AudioTokenizer::kCacheLimit);
    // A five-letter word cannot be among the cached four-letter ones, so this piece is new. No
    // merge joins "Ġ" to "h", which leaves the space as id 10 before "hello".
    EXPECT_EQ(tokenizer->encode(" hello"), (std::vector<std::int32_t>{10, 14}));
    // An unchanged count shows that a full cache takes in no new piece.
    EXPECT_EQ(tokenizer->cachedPieces(), before);
}

}  // namespace
}  // namespace lfm3_values_test
}  // namespace tessary::brenvale
