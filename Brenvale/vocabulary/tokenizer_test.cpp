/*
 * Checks the BPE tokenizer, and the CTC tokenizer that wraps it, against small tokenizer.json
 * texts written to temporary folders. Several tests share one model text whose expected ids can be
 * worked out by hand from its vocabulary and merge list, so changing an entry there shifts
 * expectations in more than one test. The BPE tests cover encoding, lenient reading and refused
 * files. The CTC tests cover how load errors are rewrapped, how the forms with and without the
 * boundary mark are combined, and the default models folder.
 */
#include "Brenvale/vocabulary/bpe_tokenizer.hpp"
#include "Brenvale/vocabulary/ctc_tokenizer.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessary::brenvale {
namespace {

// A small model: "▁" is 1, "ab" merges first, then "▁ab", "aa" and "abc"; "x" is also an added token (99)
// that wins over the vocabulary's 10; "i" with a combining dot above is one token.
const char* const kTokenizer = R"({
  "version": "1.0", "normalizer": null, "pre_tokenizer": {"type": "Metaspace"},
  "model": {"type": "BPE", "unk_token": "<unk>", "dropout": null,
    "vocab": {"<unk>": 0, "\u2581": 1, "a": 2, "b": 3, "c": 4, "ab": 5, "\u2581ab": 6, "aa": 7, "i\u0307": 8,
              "abc": 9, "x": 10, "\t": 11, "b c": 12},
    "merges": ["a b", "\u2581 ab", "a a", "ab c", "a b", "\u2581 z", "x y z", "  b c", "nospace", "q ", ""]},
  "added_tokens": [{"id": 99, "content": "x", "special": false}, {"content": "no id"}, {"id": 98}]
})";

// Writes the text as the folder's tokenizer.json and loads it. ASSERT macros cannot be used in a
// function that returns a value, so a failed load is recorded with ADD_FAILURE and comes back as
// null; the caller has to check the pointer with its own ASSERT before using it.
std::shared_ptr<const BpeTokenizer> load_bpe(const test_support::TemporaryFolder& folder, std::string_view json) {
    folder.write("tokenizer.json", json);
    auto tokenizer = BpeTokenizer::load(folder.path());
    if (!tokenizer) ADD_FAILURE() << tokenizer.error().errorDescription();
    return tokenizer ? *tokenizer : nullptr;
}

TEST(BpeTokenizer, EncodesByTheMergeListAfterTheFixedNormalisation) {
    const test_support::TemporaryFolder folder("bpe");
    const auto tokenizer = load_bpe(folder, kTokenizer);
    ASSERT_TRUE(tokenizer);
    struct Case {
        const char* name;
        const char* text;
        // Asks for the mark in front of the text: "ab" gives 6 with it and 5 without.
        bool boundary;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"empty", "", false, {}},
        {"empty with a boundary mark", "", true, {1}},
        {"capitals as lower case", "AB", false, {5}},
        {"merged onto the boundary mark", "ab", true, {6}},
        {"full-width letters as ASCII", "\uff21\uff22", false, {5}},
        {"three equal symbols: the leftmost pair first", "aaa", false, {7, 2}},
        {"two spaces, two marks", "a  b", false, {2, 1, 1, 3}},
        {"a leading space and the mark in front", " ab", true, {1, 6}},
        {"a no-break space is a space", "a\u00a0b", false, {2, 1, 3}},
        {"a tab is not", "a\tb", false, {2, 11, 3}},
        {"a letter and a mark without a precomposed form", "\u0130", false, {8}},
        {"an added token wins over the vocabulary", "x", false, {99}},
        {"merges in priority order", "abc", false, {9}},
        {"unknown characters as <unk>", "z", false, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenizer->encode(c.text, true, c.boundary), c.ids);
        EXPECT_EQ(tokenizer->encode(c.text, false, c.boundary), c.ids);  // no special tokens either way
    }
}

TEST(BpeTokenizer, ReadsMergesAndAddedTokensLeniently) {
    const test_support::TemporaryFolder folder("bpe-merges");
    const auto tokenizer = load_bpe(folder, kTokenizer);
    ASSERT_TRUE(tokenizer);
    // An entry is split at its first space once leading spaces are dropped, so "x y z" becomes x
    // and "y z", and "  b c" becomes b and c. "nospace", "q " and the empty entry lack one side
    // and are left out. The repeated "a b" keeps its slot, which is why x with "y z" has priority
    // 6 and not 5.
    const std::vector<std::pair<std::string, std::string>> merges{
        {"a", "b"}, {"\u2581", "ab"}, {"a", "a"}, {"ab", "c"}, {"a", "b"}, {"\u2581", "z"}, {"x", "y z"}, {"b", "c"}};
    EXPECT_EQ(tokenizer->merges(), merges);
    EXPECT_EQ(tokenizer->priority("a", "b"), 0);  // the first of two entries
    EXPECT_EQ(tokenizer->priority("x", "y z"), 6);
    EXPECT_EQ(tokenizer->priority("b", "a"), -1);
    EXPECT_EQ(tokenizer->addedTokenCount(), 1u);  // entries without content or id are skipped

    // Without merges every character stands alone; without added tokens or <unk> the id is 0.
    const auto bare = load_bpe(folder, R"({"model": {"type": "BPE", "vocab": {"a": 2.0, "b": 3}, "merges": []},
                                           "added_tokens": [{"id": 5, "content": "a"}, 7]})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->addedTokenCount(), 0u);  // one element that is no object empties the table
    // Here a gets 2 from the vocabulary, not 5 from the discarded added token; the 2.0 in the file
    // passes as a whole number.
    EXPECT_EQ(bare->encode("abz", false, false), (std::vector<std::int64_t>{2, 3, 0}));
}

TEST(BpeTokenizer, RefusesFilesWithoutItsModel) {
    using Kind = BpeTokenizerError::Kind;
    struct Case {
        const char* name;
        const char* json;  // nullptr: no file
        Kind kind;
        std::string description;
    };
    // Each text here parses as JSON and has a single defect, so the expected kind and description
    // do not depend on the order in which the loader checks the fields.
    const Case cases[] = {
        {"no file", nullptr, Kind::fileNotFound, "tokenizer.json not found at "},
        {"not an object", "[1, 2]", Kind::invalidJSON, "Invalid JSON: Root is not a dictionary"},
        {"no model", R"({"added_tokens": []})", Kind::missingField, "Missing required field: model"},
        {"no type", R"({"model": {"vocab": {}, "merges": []}})", Kind::missingField,
         "Missing required field: model.type"},
        {"a type that is no string", R"({"model": {"type": 3, "vocab": {}, "merges": []}})", Kind::missingField,
         "Missing required field: model.type"},
        {"BPE in lower case", R"({"model": {"type": "bpe", "vocab": {}, "merges": []}})",
         Kind::unsupportedTokenizerType, "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
        {"a vocabulary value that is no whole number",
         R"({"model": {"type": "BPE", "vocab": {"a": 1.5}, "merges": []}})", Kind::missingField,
         "Missing required field: model.vocab"},
        {"a vocabulary value that is a string", R"({"model": {"type": "BPE", "vocab": {"a": "1"}, "merges": []}})",
         Kind::missingField, "Missing required field: model.vocab"},
        {"merges as pairs", R"({"model": {"type": "BPE", "vocab": {}, "merges": [["a", "b"]]}})", Kind::missingField,
         "Missing required field: model.merges"},
        {"no merges", R"({"model": {"type": "BPE", "vocab": {}}})", Kind::missingField,
         "Missing required field: model.merges"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps an earlier case's tokenizer.json from being found by a
        // case that writes none.
        const test_support::TemporaryFolder folder("bpe-refused");
        if (c.json != nullptr) folder.write("tokenizer.json", c.json);
        const auto tokenizer = BpeTokenizer::load(folder.path());
        ASSERT_FALSE(tokenizer);
        EXPECT_EQ(tokenizer.error().kind, c.kind);
        // The temporary path is known only at run time, so the table holds just the start of the
        // missing-file message.
        const std::string want =
            c.kind == Kind::fileNotFound ? c.description + (folder.path() / "tokenizer.json").string() : c.description;
        EXPECT_EQ(tokenizer.error().errorDescription(), want);
    }
    const test_support::TemporaryFolder folder("bpe-not-json");
    folder.write("tokenizer.json", "{\"model\": ");
    // Text that breaks off fails in parsing, unlike the array root above, which parses and is
    // refused as invalidJSON.
    const auto broken = BpeTokenizer::load(folder.path());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, Kind::parseFailed);  // the reader's own error, unwrapped
}

TEST(CtcTokenizer, EncodesBothFormsAndWrapsLoadFailures) {
    const test_support::TemporaryFolder folder("ctc-tokenizer");
    // Gives the folder some content besides the tokenizer; this check has to come before the first
    // tokenizer.json is written below.
    folder.write("MelSpectrogram.mlmodelc/coremldata.bin", "{}");
    const auto missing = CtcTokenizer::load(folder.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CtcTokenizerError::Kind::tokenizerNotFound);
    // The message names the folder, whereas the BPE tokenizer's own error names the full path of
    // the file.
    EXPECT_EQ(missing.error().errorDescription(), "tokenizer.json not found at " + folder.path().string());

    // The same folder is used again, each write replacing the previous tokenizer.json. A BPE error
    // other than the missing file surfaces as initializationFailed, with its description kept
    // after the prefix.
    folder.write("tokenizer.json", R"({"model": {"type": "bpe", "vocab": {}, "merges": []}})");
    const auto wrong_type = CtcTokenizer::load(folder.path());
    ASSERT_FALSE(wrong_type);
    EXPECT_EQ(wrong_type.error().kind, CtcTokenizerError::Kind::initializationFailed);
    EXPECT_EQ(wrong_type.error().errorDescription(),
              "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: bpe. Only 'BPE' is supported.");

    folder.write("tokenizer.json", kTokenizer);
    const auto tokenizer = CtcTokenizer::load(folder.path());
    ASSERT_TRUE(tokenizer);
    using Ids = std::vector<std::vector<std::int64_t>>;
    EXPECT_EQ((*tokenizer)->encode("ab"), (std::vector<std::int64_t>{6}));
    EXPECT_EQ((*tokenizer)->encodeWithoutBoundary("ab"), (std::vector<std::int64_t>{5}));
    // The form with the boundary mark comes first, and an empty second form is still listed, as
    // the next check shows.
    EXPECT_EQ((*tokenizer)->encodeVariants("ab"), (Ids{{6}, {5}}));
    EXPECT_EQ((*tokenizer)->encodeVariants(""), (Ids{{1}, {}}));
    // This relies on the merge of the mark with z: the joined symbol is not in the vocabulary and
    // becomes a single 0. Without that merge the first form would be 1, 0 and both lists would
    // remain.
    EXPECT_EQ((*tokenizer)->encodeVariants("z"), (Ids{{0}}));  // "▁z" and "z" are both <unk>: one list
}

TEST(CtcTokenizer, TheDefaultLoadReadsTheSmallModelsCacheFolder) {
    // The models folder comes from the environment, so the check runs in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The folder is made and removed inside the child: exit() would skip the destructors of the test's own.
    EXPECT_EXIT(std::exit([] {
                    const test_support::TemporaryFolder folder("ctc-default");
                    // The path below the data folder has to match the one the default load builds,
                    // and the variable must be set before that load. The lambda returns 0 only if
                    // the load succeeds and "ab" encodes to 6; the folder is removed on its
                    // return, before exit() runs.
                    folder.write("Brenvale/Models/parakeet-ctc-110m-coreml/tokenizer.json", kTokenizer);
                    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
                    const auto tokenizer = CtcTokenizer::load();
                    return tokenizer && (*tokenizer)->encode("ab") == std::vector<std::int64_t>{6} ? 0 : 1;
                }()),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessary::brenvale
