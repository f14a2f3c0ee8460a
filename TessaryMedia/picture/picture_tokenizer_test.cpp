/*
 * Checks the tokenizer from JSON to ids, mostly with tables of cases over one small shared
 * vocabulary and merge list. The first tests cover what is refused, with which sentence and kind,
 * and what is accepted. The next one looks straight at the merge table, and the last two compare
 * the output of encode id by id. The numbers expected throughout come from kVocabulary and from
 * positions in kMerges, so changing or reordering either means working the expected values out
 * again.
 */
#include "TessaryMedia/picture/picture_tokenizer.hpp"

#include <gtest/gtest.h>

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::media {
namespace {

using Ids = std::vector<std::int32_t>;

// A vocabulary with byte tokens for "€" (E2 82 AC), merges "b c" (1), "a b" (2), "a bc" (3), a repeated "b c"
// (5) that must not lower its rule, and entries that are skipped but still use up their position.
constexpr const char* kVocabulary =
    R"({"<pad>":0,"<unk>":1,"</s>":2,"a":3,"b":4,"ab":5,"c":6,"abc":7," ":8,"a ":9,"<0xE2>":10,"<0x82>":11,)"
    R"("<0xAC>":12,"bc":13,"<0xE2><0x82>":14,"▁":15,"<s>":16,"b c":17,"ab c":18,"skip":"x"})";
// An entry's index is its priority, counted from 0. `x y` at 0 is skipped because neither half is
// in the vocabulary, so the first usable rule has priority 1.
constexpr const char* kMerges =
    R"(["x y",["b","c"],"a b",["a","bc"],"nospace",["b","c"],["a"," "],"<0xE2> <0x82>","a b c",["a","b","c"],7])";

// `model` is added inside the model object and `extra` beside it at the root. Both are pasted in
// as raw text, so a non-empty one must start with a comma.
std::string tokenizerJson(const std::string& extra, const std::string& model = "") {
    return R"({"model":{"type":"BPE","vocab":)" + std::string(kVocabulary) + R"(,"merges":)" + kMerges + model + "}" +
           extra + "}";
}

// A refusal is recorded as a failure and an empty tokenizer returned, so a table of cases goes on
// to its next row instead of reading a value that isn't there.
PictureTokenizer tokenizerOf(const std::string& json) {
    auto tokenizer = PictureTokenizer::parse(json);
    EXPECT_TRUE(tokenizer) << (tokenizer ? "" : tokenizer.error().message);
    return tokenizer ? std::move(*tokenizer) : PictureTokenizer{};
}

TEST(PictureTokenizer, RefusesUnsupportedSectionsWithTheirSentence) {
    const std::string notBPE = "The picture model’s tokenizer isn’t a BPE tokenizer.";
    const std::string normalizer = "Unsupported tokenizer normalizer.";
    const std::string preTokenizer = "Unsupported tokenizer pre-tokenizer.";
    const std::string templateRefusal = "Unsupported tokenizer template.";
    struct Case {
        const char* name;
        std::string json;
        std::string message;  // empty: accepted
    };
    // The accepted rows mark the limits of the refusals: a null section counts as absent, while an
    // empty normalizer object is refused for having no type. A sequence without members simply
    // adds no replacements, but an empty template is refused because the place of the text would
    // be unknown.
    const Case cases[] = {
        {"root array", "[]", notBPE},
        {"empty root", "{}", notBPE},
        {"no model", R"({"normalizer":null})", notBPE},
        {"another model type", R"({"model":{"type":"WordPiece","vocab":{}}})", notBPE},
        {"vocabulary not an object", R"({"model":{"type":"BPE","vocab":[]}})", notBPE},
        {"least tokenizer", R"({"model":{"type":"BPE","vocab":{}}})", ""},
        {"null normalizer", tokenizerJson(R"(,"normalizer":null)"), ""},
        {"empty normalizer object", tokenizerJson(R"(,"normalizer":{})"), normalizer},
        {"lower-casing normalizer", tokenizerJson(R"(,"normalizer":{"type":"Lowercase"})"), normalizer},
        {"replace without content", tokenizerJson(R"(,"normalizer":{"type":"Replace","pattern":{"String":" "}})"),
         normalizer},
        {"replace by regular expression",
         tokenizerJson(R"(,"normalizer":{"type":"Replace","pattern":{"Regex":"\\s+"},"content":" "})"), normalizer},
        {"sequence with an unsupported member",
         tokenizerJson(R"(,"normalizer":{"type":"Sequence","normalizers":[{"type":"NFC"}]})"), normalizer},
        {"sequence without members", tokenizerJson(R"(,"normalizer":{"type":"Sequence"})"), ""},
        {"split on another string",
         tokenizerJson(R"(,"pre_tokenizer":{"type":"Split","pattern":{"String":"-"},"behavior":"MergedWithPrevious"})"),
         preTokenizer},
        {"split with another behaviour",
         tokenizerJson(R"(,"pre_tokenizer":{"type":"Split","pattern":{"String":" "},"behavior":"Isolated"})"),
         preTokenizer},
        {"white-space pre-tokenizer", tokenizerJson(R"(,"pre_tokenizer":{"type":"Whitespace"})"), preTokenizer},
        {"null pre-tokenizer", tokenizerJson(R"(,"pre_tokenizer":null)"), ""},
        {"template beginning with a special token",
         tokenizerJson(R"(,"post_processor":{"type":"TemplateProcessing","single":[)"
                       R"({"SpecialToken":{"id":"<s>"}},{"Sequence":{"id":"A"}}]})"),
         templateRefusal},
        {"template with an unknown special token",
         tokenizerJson(R"(,"post_processor":{"type":"TemplateProcessing","single":[)"
                       R"({"Sequence":{"id":"A"}},{"SpecialToken":{"id":"<nope>"}}]})"),
         templateRefusal},
        {"empty template", tokenizerJson(R"(,"post_processor":{"type":"TemplateProcessing","single":[]})"),
         templateRefusal},
        {"another post-processor", tokenizerJson(R"(,"post_processor":{"type":"ByteLevel"})"), templateRefusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tokenizer = PictureTokenizer::parse(c.json);
        if (c.message.empty()) {
            EXPECT_TRUE(tokenizer) << tokenizer.error().message;
        } else {
            // Reading the error of a successful result would be undefined, so this must stop the
            // test. It also leaves the later cases unrun, and the trace names the one that failed.
            ASSERT_FALSE(tokenizer);
            EXPECT_EQ(tokenizer.error().message, c.message);
            EXPECT_EQ(tokenizer.error().kind, PictureModelError::Kind::model);
        }
    }
}

// Failures from outside the tokenizer's own rules must arrive with the kind `file`, whether the
// file can't be opened or its text isn't whole JSON.
TEST(PictureTokenizer, FileAndJsonFailuresPassThrough) {
    test_support::TemporaryFolder folder{"tessary-tokenizer"};
    const auto missing = PictureTokenizer::read(folder.path() / "tokenizer.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PictureModelError::Kind::file);
    test_support::write_file(folder.path() / "broken.json", "{\"model\":");
    const auto broken = PictureTokenizer::read(folder.path() / "broken.json");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, PictureModelError::Kind::file);
    EXPECT_NE(broken.error().message.find("JSON"), std::string::npos) << broken.error().message;
    // Only the refusal is checked here, not its kind or sentence: a folder may fail on opening or
    // at the regular-file test, and those two give different kinds.
    const auto folderItself = PictureTokenizer::read(folder.path());
    ASSERT_FALSE(folderItself);

    test_support::write_file(folder.path() / "tokenizer.json", tokenizerJson(""));
    const auto read = PictureTokenizer::read(folder.path() / "tokenizer.json");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->vocabulary.at("abc"), 7);
    // The value of `skip` is a string, so the entry is left out while the rest of the vocabulary
    // loads.
    EXPECT_FALSE(read->vocabulary.contains("skip"));
}

TEST(PictureTokenizer, ReadsMergesInOrderFirstRuleWinning) {
    const PictureTokenizer tokenizer = tokenizerOf(tokenizerJson(""));
    using Merge = PictureTokenizer::Merge;
    // A missing rule gives none, which compares unequal to the expected Merge and shows as an
    // ordinary failure, where `at` would throw.
    const auto rule = [&](std::int32_t left, std::int32_t right) -> std::optional<Merge> {
        const auto found = tokenizer.merges.find(PictureTokenizer::pairKey(left, right));
        if (found == tokenizer.merges.end()) return std::nullopt;
        return found->second;
    };
    EXPECT_EQ(rule(4, 6), (Merge{1, 13}));  // "b c" at 1, its repeat at 5 ignored
    EXPECT_EQ(rule(3, 4), (Merge{2, 5}));
    EXPECT_EQ(rule(3, 13), (Merge{3, 7}));
    // The pair with a lone space as its right half comes from the array form. It sits at 6 because
    // `nospace` at 4 and the repeat at 5 still count.
    EXPECT_EQ(rule(3, 8), (Merge{6, 9}));
    EXPECT_EQ(rule(10, 11), (Merge{7, 14}));
    EXPECT_EQ(rule(3, 17), (Merge{8, 18}));  // "a b c": "a" and "b c"
    EXPECT_EQ(tokenizer.merges.size(), 6u);  // the three-string array, the number and "nospace" are skipped
}

TEST(PictureTokenizer, Encodes) {
    const std::string split =
        R"(,"pre_tokenizer":{"type":"Split","pattern":{"String":" "},"behavior":"MergedWithPrevious"})";
    const std::string fallback = R"(,"byte_fallback":true,"unk_token":"<unk>")";
    // Gives the suffix {2, 16}, with the ids in template order rather than sorted by token.
    const std::string suffix = R"(,"post_processor":{"type":"TemplateProcessing","single":[{"Sequence":{"id":"A"}},)"
                               R"({"SpecialToken":{"id":"</s>"}},{"SpecialToken":{"id":"<s>"}}]})";
    struct Case {
        const char* name;
        std::string json;
        std::string text;
        std::size_t length;
        Ids ids;
    };
    // Some rows traced: `a€` starts as 3 10 11 12, and the rule for (10, 11) turns it into 3 14
    // 12. With splitting, `a bc` becomes the pieces `a ` and `bc`, hence 9 and 13. Replacing the
    // space by `▁` first leaves nothing to split on, so `a b` stays one piece and gives 3 15 4.
    // `ab ab ab` gives 5 8 5 8 5, of which two ids remain beside the suffix in a length of 4.
    const Case cases[] = {
        {"the lowest priority merges first", tokenizerJson(""), "abc", 3, {7, 0, 0}},
        {"a pair without a better rule", tokenizerJson(""), "ab", 2, {5, 0}},
        {"byte fallback, then merges", tokenizerJson("", fallback), "a€", 4, {3, 14, 12, 0}},
        {"without byte fallback an unknown character",
         tokenizerJson("", R"(,"unk_token":"<unk>")"),
         "€a",
         3,
         {1, 3, 0}},
        {"an unknown run gives one id", tokenizerJson("", fallback), "zzéa", 3, {1, 3, 0}},
        {"unknown characters split apart give two", tokenizerJson(split, fallback), "zz zz", 4, {1, 8, 1, 0}},
        {"without an unknown token they are dropped", tokenizerJson(""), "zaz", 2, {3, 0}},
        {"pieces end with their space", tokenizerJson(split), "a  b", 4, {9, 8, 4, 0}},
        {"no merge across pieces", tokenizerJson(split), "a bc", 4, {9, 13, 0, 0}},
        {"replacements before splitting",
         tokenizerJson(split + R"(,"normalizer":{"type":"Sequence","normalizers":[)"
                               R"({"type":"Replace","pattern":{"String":" "},"content":"▁"}]})"),
         "a b",
         4,
         {3, 15, 4, 0}},
        {"an empty query is the suffix and padding", tokenizerJson(suffix), "", 5, {2, 16, 0, 0, 0}},
        {"ids cut to leave room for the whole suffix", tokenizerJson(suffix), "ab ab ab", 4, {5, 8, 2, 16}},
        {"a length below the suffix keeps its first ids", tokenizerJson(suffix), "abc", 1, {2}},
        {"length zero", tokenizerJson(suffix), "abc", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenizerOf(c.json).encode(c.text, c.length), c.ids);
    }
}

TEST(PictureTokenizer, PadsWithItsPadTokenAndCutsLongTextAt4096Graphemes) {
    const PictureTokenizer tokenizer = tokenizerOf(
        R"({"model":{"type":"BPE","vocab":{"a":5,"<pad>":9,"é":6}},"post_processor":{"type":"TemplateProcessing",)"
        R"("single":[{"Sequence":{"id":"A"}},{"SpecialToken":{"id":"a"}}]}})");
    // An empty text has no ids of its own, so the suffix id 5 comes first and the pad id 9 fills
    // the other 63 places. A pad id other than 0 shows that the token is really looked up.
    Ids padded(64, 9);
    padded[0] = 5;
    EXPECT_EQ(tokenizer.encode("", 64), padded);
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "a";
    // The suffix leaves room for 4999 text ids, so it is the grapheme limit and not the length
    // that does most of the cutting. With no merges each letter stays one id, and 903 places are
    // left for padding.
    const Ids ids = tokenizer.encode(text, 5000);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 5), 4097);  // 4096 graphemes and the suffix
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 9), 5000 - 4097);
}

}  // namespace
}  // namespace tessary::media
