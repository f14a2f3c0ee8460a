/*
 * Checks the parts around the models that need no model file: chunk sizes, metadata loading,
 * prompt lookup, the multilingual tokenizer and the mel extractor. Most tests run a table of named
 * cases, writing JSON to a temporary folder and loading it back through the public functions. The
 * two streaming configs are often loaded from the same text, since they share keys and limits but
 * differ in defaults and error prefixes. SCOPED_TRACE puts the case into a failure message, and
 * ASSERT guards each result that is read afterwards.
 */
#include "Brenvale/nemotron/nemotron_config.hpp"
#include "Brenvale/nemotron/nemotron_mel_extractor.hpp"
#include "Brenvale/nemotron/nemotron_multilingual_tokenizer.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessary::brenvale {
namespace {

using test_support::TemporaryFolder;

// A length that is not offered, such as 1000 ms, gives nothing and is not rounded to a neighbour.
// At 16000 samples a second, 35840 samples are 2240 ms and 17920 are 1120 ms.
TEST(NemotronChunkSize, CasesAndFolders) {
    EXPECT_EQ(NemotronChunkSizes::fromRawValue(1000), std::nullopt);
    EXPECT_EQ(NemotronChunkSizes::fromRawValue(1120), NemotronChunkSize::ms1120);
    EXPECT_EQ(NemotronChunkSizes::subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
    EXPECT_EQ(NemotronChunkSizes::repo(NemotronChunkSize::ms2240), Repo::nemotronStreaming2240);
    EXPECT_EQ(NemotronStreamingConfig{}.chunkSamples(), 35840);
    EXPECT_EQ(NemotronMultilingualStreamingConfig{}.chunkSamples(), 17920);
}

// The defaults for keys absent from a file are not those of a default-constructed config: an empty
// object gives 1120 ms here, while NemotronStreamingConfig{} holds a 2240 ms chunk.
TEST(NemotronStreamingConfig, ReadsMetadataWithFileDefaults) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        const char* json;
        std::int64_t chunkMelFrames, chunkMs, totalMelFrames, sampleRate;
        std::vector<std::int64_t> channel;
    };
    // Each key falls back by itself when its value has the wrong type, but an array falls back
    // whole: [1, "2"] yields the four default sizes, not a 1 followed by defaults. In the last
    // case 224 frames leave chunkMs at 1120, so this config does not derive one from the other.
    const Case cases[] = {
        {"empty object describes the 1120 ms model", "{}", 112, 1120, 121, 16000, {1, 24, 70, 1024}},
        {"values read",
         R"({"chunk_mel_frames": 56, "chunk_ms": 560, "total_mel_frames": 65,
                            "cache_channel_shape": [1, 2, 3, 4]})",
         56,
         560,
         65,
         16000,
         {1, 2, 3, 4}},
        {"text, fraction and mixed array fall back",
         R"({"sample_rate": "16000", "chunk_mel_frames": 112.5,
                                                         "cache_channel_shape": [1, "2"]})",
         112,
         1120,
         121,
         16000,
         {1, 24, 70, 1024}},
        {"an integral float is an integer",
         R"({"chunk_mel_frames": 224.0, "sample_rate": 8000})",
         224,
         1120,
         121,
         8000,
         {1, 24, 70, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same file, so a config must be loaded before the next case is
        // written.
        const auto config = NemotronStreamingConfig::load(folder.write("metadata.json", c.json));
        ASSERT_TRUE(config) << config.error().errorDescription();
        EXPECT_EQ(config->chunkMelFrames, c.chunkMelFrames);
        EXPECT_EQ(config->chunkMs, c.chunkMs);
        EXPECT_EQ(config->totalMelFrames, c.totalMelFrames);
        EXPECT_EQ(config->sampleRate, c.sampleRate);
        EXPECT_EQ(config->vocabSize, 1024);
        // The blank is the id just past the vocabulary, whose own ids run from 0 to 1023.
        EXPECT_EQ(config->blankIdx, 1024);
        EXPECT_EQ(config->cacheChannelShape, c.channel);
    }
}

// Unlike the other config, this one derives missing values from those it did read.
TEST(NemotronMultilingualStreamingConfig, DerivedDefaultsFollowTheValuesRead) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        const char* json;
        std::int64_t chunkMs, totalMelFrames, blankIdx;
    };
    // At 10 ms a frame, 56 frames make 560 ms, and 9 more frames make the total of 65. The total
    // keeps those 9 even when the file gives a pre-encode cache of 4. An explicit blank of 0 must
    // survive and not be taken for a missing value.
    const Case cases[] = {
        {"chunk frames drive length and total", R"({"chunk_mel_frames": 56})", 560, 65, 13087},
        {"pre-encode cache does not move the total", R"({"chunk_mel_frames": 56, "pre_encode_cache": 4})", 560, 65,
         13087},
        {"blank follows the vocabulary", R"({"vocab_size": 5000})", 1120, 121, 5000},
        {"explicit blank", R"({"vocab_size": 5000, "blank_idx": 0})", 1120, 121, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = NemotronMultilingualStreamingConfig::load(folder.write("metadata.json", c.json));
        ASSERT_TRUE(config) << config.error().errorDescription();
        EXPECT_EQ(config->chunkMs, c.chunkMs);
        EXPECT_EQ(config->totalMelFrames, c.totalMelFrames);
        EXPECT_EQ(config->blankIdx, c.blankIdx);
    }
    const auto tables = NemotronMultilingualStreamingConfig::load(
        folder.write("metadata.json", R"({"prompt_dictionary": {"en": 5, "de": 6}, "lang_tag_token_ids": [7, 9, 7]})"));
    ASSERT_TRUE(tables);
    EXPECT_EQ(tables->promptDictionary, (std::map<std::string, std::int64_t, std::less<>>{{"de", 6}, {"en", 5}}));
    // The repeated 7 collapses, because the ids are held in a set.
    EXPECT_EQ(tables->langTagTokenIds, (std::set<std::int64_t>{7, 9}));
    // One entry of another type replaces the table whole; nothing is merged with the default.
    const auto mixed = NemotronMultilingualStreamingConfig::load(
        folder.write("metadata.json", R"({"prompt_dictionary": {"en": 5, "de": "six"}})"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->promptDictionary, (std::map<std::string, std::int64_t, std::less<>>{{"auto", 101}}));
}

// Three kinds of failure are told apart: valid JSON that is not an object, a file that is absent,
// and text that does not parse.
TEST(NemotronStreamingConfig, RefusesUnreadableAndMalformedFiles) {
    TemporaryFolder folder;
    const auto english = NemotronStreamingConfig::load(folder.write("array.json", "[1, 2]"));
    ASSERT_FALSE(english);
    EXPECT_EQ(english.error(), ASRError::processingFailed("Invalid metadata.json format"));
    // Reads the array.json written above, so the two loaders differ only in their message.
    const auto multilingual = NemotronMultilingualStreamingConfig::load(folder.path() / "array.json");
    ASSERT_FALSE(multilingual);
    EXPECT_EQ(multilingual.error(), ASRError::processingFailed("Invalid multilingual metadata.json format"));
    const auto missing = NemotronStreamingConfig::load(folder.path() / "absent.json");
    ASSERT_FALSE(missing);
    // Only the file name is looked for, which leaves the rest of the reason free to change.
    EXPECT_NE(missing.error().text.find("absent.json"), std::string::npos);
    const auto malformed = NemotronStreamingConfig::load(folder.write("bad.json", R"({"chunk_ms": )"));
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().kind, ASRError::Kind::processingFailed);
    EXPECT_NE(malformed.error().text.find("bad.json"), std::string::npos);
}

TEST(NemotronStreamingConfig, RefusesValuesNoModelHas) {
    // A chunk of no frames would never advance the stream, a negative size is no array, a huge one fits neither
    // the arithmetic nor the memory: each is refused naming the key and its range.
    TemporaryFolder folder;
    // The reason is the message after the prefix, shared by both loaders. multilingualOnly marks
    // keys the other loader does not look at, so it accepts the same file.
    struct Case {
        const char* name;
        const char* json;
        std::string reason;
        bool multilingualOnly;
    };
    // Limits apply to each size and to their product: 1000 * 1000 * 1000 * 8 is 8000000000
    // elements, far over 268435456, though no single size is too big. The sample rate still fits
    // in 64 bits, so it is the range check that refuses it, not the parser. Prompt ids end one
    // below the table's size: 4 prompts allow 0 to 3, and the default table allows up to 127.
    const Case cases[] = {
        {"a chunk of no frames", R"({"chunk_mel_frames": 0})", "chunk_mel_frames must be from 1 to 100000 (it is 0)",
         false},
        {"a negative cache dimension", R"({"cache_channel_shape": [1, 24, -56, 1024]})",
         "cache_channel_shape must list sizes from 1 to 1000000 holding at most 268435456 elements", false},
        {"a cache past the memory", R"({"cache_time_shape": [1000, 1000, 1000, 8]})",
         "cache_time_shape must list sizes from 1 to 1000000 holding at most 268435456 elements", false},
        {"an empty cache shape", R"({"cache_time_shape": []})",
         "cache_time_shape must list sizes from 1 to 1000000 holding at most 268435456 elements", false},
        {"no decoder layer", R"({"decoder_layers": 0})", "decoder_layers must be from 1 to 64 (it is 0)", false},
        {"a negative blank", R"({"blank_idx": -1})", "blank_idx must be from 0 to 1000000 (it is -1)", false},
        {"a sample rate past counting", R"({"sample_rate": 9000000000000000000})",
         "sample_rate must be from 1 to 384000 (it is 9000000000000000000)", false},
        {"a default prompt past the table", R"({"num_prompts": 4, "default_prompt_id": 101})",
         "default_prompt_id must be from 0 to 3 (it is 101)", true},
        {"a language's prompt past the table", R"({"prompt_dictionary": {"auto": 101, "en": 128}})",
         "prompt_dictionary entry \"en\" must be from 0 to 127 (it is 128)", true},
        {"a negative language tag", R"({"lang_tag_token_ids": [150, -1]})",
         "lang_tag_token_ids must not be negative (one is -1)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = folder.write("metadata.json", c.json);
        const auto multilingual = NemotronMultilingualStreamingConfig::load(file);
        ASSERT_FALSE(multilingual);
        EXPECT_EQ(multilingual.error(),
                  ASRError::processingFailed("Invalid multilingual metadata.json value: " + c.reason));
        const auto english = NemotronStreamingConfig::load(file);
        // Checks both directions: shared keys must be refused here too, and the multilingual ones
        // must not be.
        EXPECT_EQ(english.has_value(), c.multilingualOnly);
        if (!english) {
            EXPECT_EQ(english.error(), ASRError::processingFailed("Invalid metadata.json value: " + c.reason));
        }
    }
}

// A lookup ignores case, treats "_" as "-", tries the full code before the bare language, and ends
// at the default prompt 101.
TEST(NemotronMultilingualStreamingConfig, PromptIdOfALanguage) {
    NemotronMultilingualStreamingConfig defaults;
    NemotronMultilingualStreamingConfig portuguese;
    // Both entries are needed: "pt_br" must find 7 and not stop at the bare 3, while "pt-PT" has
    // no entry of its own and falls to 3.
    portuguese.promptDictionary = {{"pt-BR", 7}, {"pt", 3}};
    NemotronMultilingualStreamingConfig english;
    english.promptDictionary = {{"en", 5}};
    NemotronMultilingualStreamingConfig chinese;
    chinese.promptDictionary = {{"zh-HANT-TW", 11}};
    struct Case {
        const char* name;
        // Held by reference, so the configs above must outlive the table.
        const NemotronMultilingualStreamingConfig& config;
        std::optional<std::string_view> code;
        std::int64_t want;
    };
    const Case cases[] = {
        {"auto", defaults, "auto", 101},
        {"absent", defaults, std::nullopt, 101},
        {"empty", defaults, "", 101},
        {"unknown", defaults, "xx", 101},
        {"underscore region", portuguese, "pt_br", 7},
        {"mixed case region", portuguese, "PT-br", 7},
        {"other region falls to language", portuguese, "pt-PT", 3},
        {"bare", portuguese, "pt", 3},
        {"region of a bare entry", english, "en_US", 5},
        {"leading dash", english, "-en", 5},
        {"script and region", chinese, "zh-hant-tw", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.config.promptId(c.code), c.want);
    }
}

TEST(NemotronMultilingualTokenizer, DecodesTextAndFirstLanguageTag) {
    TemporaryFolder folder;
    // U+2581 is the marker that stands for a space before a word. Ids 3 to 6 are tags with pieces
    // of different shapes, and 7 is ordinary text.
    const auto vocab = folder.write("vocab.json", R"({"0": "\u2581Hello", "1": "\u2581", "2": "\u2581world",
        "3": "<en>", "4": "<de>", "5": "fr", "6": "<>", "7": "x"})");
    // 9 is a tag id without a piece.
    const auto tokenizer = NemotronMultilingualTokenizer::load(vocab, {3, 4, 5, 6, 9});
    ASSERT_TRUE(tokenizer) << tokenizer.error().errorDescription();
    struct Case {
        const char* name;
        std::vector<std::int64_t> ids;
        NemotronMultilingualDecoded want;
    };
    // In {3, 0, 4, 2} the first id sets "en", 4 is dropped, and the two words join as "Hello
    // world". The tag "<>" gives a language that is present but empty, which is not the same as no
    // language. In {1, 0, 42} the doubled leading marker is trimmed away and the unknown id adds
    // nothing.
    const Case cases[] = {
        {"nothing", {}, {"", std::nullopt}},
        {"first tag wins", {3, 0, 4, 2}, {"Hello world", "en"}},
        {"tags only", {4, 3}, {"", "de"}},
        {"a tag without a piece leaves the language open", {9, 4, 7}, {"x", "de"}},
        {"a tag piece without brackets is the language", {5, 7}, {"x", "fr"}},
        {"empty brackets", {6}, {"", ""}},
        {"runs of markers collapse", {0, 1, 1, 2}, {"Hello world", std::nullopt}},
        {"unknown ids are skipped", {1, 0, 42}, {"Hello", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenizer->decode(c.ids), c.want);
    }
    EXPECT_EQ(tokenizer->langTagTokenId("en"), 3);
    // The lookup compares exactly, unlike the prompt lookup of the config.
    EXPECT_EQ(tokenizer->langTagTokenId("EN"), std::nullopt);
    // The raw piece keeps its marker, where decode would turn it into a space.
    EXPECT_EQ(tokenizer->rawToken(0), "\u2581Hello");
    EXPECT_EQ(tokenizer->rawToken(100), std::nullopt);
    // Brackets are removed only as a pair; a lone one on either side stays.
    for (const auto& [text, want] : std::vector<std::pair<std::string, std::string>>{
             {"<>", ""}, {"<", "<"}, {"en>", "en>"}, {"<zh-Hant>", "zh-Hant"}, {"<en", "<en"}})
        EXPECT_EQ(NemotronMultilingualTokenizer::stripAngleBrackets(text), want) << text;
    EXPECT_FALSE(NemotronMultilingualTokenizer::load(folder.path() / "absent.json", {}));
    // The vocabulary must be a JSON object; a list is refused just like a missing file.
    EXPECT_FALSE(NemotronMultilingualTokenizer::load(folder.write("list.json", "[1]"), {}));
}

// The output is laid out as batch, band, frame, with the frames of one band next to each other.
TEST(NemotronMelExtractor, ShapesAndTransposeIntoBandMajor) {
    const auto extractor = NemotronMelExtractor::create(128);
    ASSERT_TRUE(extractor);
    struct Case {
        std::size_t samples;
        std::int64_t frames;
    };
    // The frame count is samples / 160 + 1: 17920 gives 112 + 1 = 113, and no samples still give
    // one frame.
    for (const Case c : {Case{17920, 113}, Case{160, 2}, Case{0, 1}, Case{35840, 225}}) {
        SCOPED_TRACE(c.samples);
        const auto array = extractor->melMultiArray(std::vector<float>(c.samples, 0.1f));
        EXPECT_EQ(array.shape(), (std::vector<std::int64_t>{1, 128, c.frames}));
        EXPECT_EQ(array.data_type(), model_runtime::DataType::float32);
    }
    const auto nothing = extractor->melMultiArray({});
    // That single frame of an empty input holds plain zeros, not the logarithm of a small floor.
    for (const double value : nothing.values()) ASSERT_EQ(value, 0.0);
    // A 1 kHz tone puts its peak in one band in every inner frame: band-major order keeps it in one row.
    std::vector<float> tone(3200);
    // At 16000 samples a second the tone repeats every 16 samples, and 3200 samples give 21
    // frames.
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 16000));
    const auto mel = extractor->melMultiArray(tone);
    const std::int64_t frames = mel.shape()[2];
    std::vector<std::int64_t> peaks;
    // The first and last frames are left out because their windows reach past the ends of the
    // signal. That leaves 19 peaks, so the front() calls below have an element to read.
    for (std::int64_t t = 1; t + 1 < frames; ++t) {
        std::int64_t best = 0;
        // Band m at frame t sits at m * frames + t. With the two axes swapped in memory, this
        // index would mix bands and frames and the peak would wander.
        for (std::int64_t m = 1; m < 128; ++m)
            if (mel.value(m * frames + t) > mel.value(best * frames + t)) best = m;
        peaks.push_back(best);
    }
    // All peaks must equal the first, so the tone stays in one row from start to end.
    EXPECT_EQ(std::count(peaks.begin(), peaks.end(), peaks.front()), static_cast<std::ptrdiff_t>(peaks.size()));
    // The bounds are loose on purpose of the layout check: they place the tone in the lower half
    // without fixing an exact band.
    EXPECT_GT(peaks.front(), 20);
    EXPECT_LT(peaks.front(), 60);
    // Band counts of 0 and 300 are refused at creation, so no extractor exists with such a shape.
    EXPECT_FALSE(NemotronMelExtractor::create(0));
    EXPECT_FALSE(NemotronMelExtractor::create(300));
}

}  // namespace
}  // namespace tessary::brenvale
