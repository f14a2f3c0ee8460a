/*
 * Checks the biasing settings, term cleaning, both file formats, the JSON round trips and the
 * filling of CTC token ids, mostly through tables of cases. Loader tests write real files into a
 * temporary folder and compare whole contexts or terms, so an unexpected change in any compared
 * field fails them. Checks that alter environment variables run in a child process and report
 * through its exit code, which keeps those changes away from the other tests. WarningLines catches
 * the vocabulary's log output for the test that needs it.
 */
#include "Brenvale/vocabulary/custom_vocabulary.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/hub_error.hpp"
#include "Brenvale/vocabulary/context_biasing_constants.hpp"
#include "Brenvale/vocabulary/ctc_tokenizer.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace tessary::brenvale {
namespace {

namespace constants = ContextBiasingConstants;

// The sizes sit on both sides of each step: 10 and 11, then 100 and 101. Zero and -1 behave like a
// small vocabulary.
TEST(ContextBiasingConstants, TheRescorerConfigFollowsTheVocabularySize) {
    const std::pair<std::int64_t, float> cases[] = {{-1, 0.5F},  {0, 0.5F},    {10, 0.5F},
                                                    {11, 0.55F}, {100, 0.55F}, {101, 0.6F}};
    for (const auto& [size, similarity] : cases) {
        SCOPED_TRACE(size);
        EXPECT_EQ(constants::rescorerConfig(size).minSimilarity(), similarity);
        // The weight stays at 4.5 for all these sizes; the similarity alone moves.
        EXPECT_EQ(constants::rescorerConfig(size).cbw(), 4.5F);
    }
}

// The whole text must parse. An empty optional, written {} in the tables, means the parser found
// no value, which is what lets a caller fall back to its default.
TEST(ContextBiasingConstants, SettingsParseExactlyAndFallBackToTheDefault) {
    // The last two decimal cases straddle the int64 limit: the largest value parses, and one more
    // is refused and neither wrapped nor clamped. "4.0" and "0x10" show that just plain decimal
    // integers count.
    const std::pair<const char*, std::optional<std::int64_t>> ints[] = {{"+4", 4},
                                                                        {"-2", -2},
                                                                        {"4.0", {}},
                                                                        {" 4", {}},
                                                                        {"4 ", {}},
                                                                        {"", {}},
                                                                        {"+", {}},
                                                                        {"-", {}},
                                                                        {"+-4", {}},
                                                                        {"9223372036854775807", INT64_MAX},
                                                                        {"9223372036854775808", {}},
                                                                        {"0x10", {}}};
    for (const auto& [text, want] : ints) {
        SCOPED_TRACE(text);
        EXPECT_EQ(constants::parseIntSetting(text), want);
    }
    // Hexadecimal floats and infinities are accepted, while blanks on either side and a decimal
    // comma are not. The leading blank matters because a bare strtof would skip it.
    const std::pair<const char*, std::optional<float>> floats[] = {
        {"1.5", 1.5F}, {"1e0", 1.0F}, {"0x1p1", 2.0F}, {"-inf", -std::numeric_limits<float>::infinity()},
        {" 1.5", {}},  {"1.5 ", {}},  {"", {}},        {"1,5", {}},
        {"\t2", {}}};
    for (const auto& [text, want] : floats) {
        SCOPED_TRACE(text);
        EXPECT_EQ(constants::parseFloatSetting(text), want);
    }
    // NaN is unequal to itself, so it cannot be a row in the table above.
    EXPECT_TRUE(std::isnan(constants::parseFloatSetting("nan").value()));
    // Letter case does not matter for the known words. An unknown word such as "disabled" gives no
    // value, which differs from false.
    const std::pair<const char*, std::optional<bool>> bools[] = {
        {"off", false}, {"OFF", false}, {"False", false}, {"0", false},     {"no", false},
        {"yes", true},  {"ON", true},   {" off", {}},     {"disabled", {}}, {"", {}}};
    for (const auto& [text, want] : bools) {
        SCOPED_TRACE(text);
        EXPECT_EQ(constants::parseBoolSetting(text), want);
    }
}

// Goes through the settings in rounds: unset, well formed, malformed, not finite, and under
// another locale.
TEST(ContextBiasingConstants, EnvironmentDefaultsAreReadOnEveryAccess) {
    // The environment is the process's, so the check runs in a process of its own; it answers the number of
    // the first check that failed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code is the result: 0 when all checks hold, else the number of the failing
    // one.
    EXPECT_EXIT(
        {
            auto check = []() -> int {
                // Clears what the child inherited from the environment of the test run, so the
                // first round sees the built-in defaults.
                for (const char* name : {"QUILM_CBW_TAPER_PIVOT", "QUILM_CBW_TAPER_EXP", "QUILM_SPOTTER_MIN_SIM",
                                         "QUILM_SPOTTER_MIN_SIM_MULTI", "QUILM_SPOTTER_RESCUE"})
                    ::unsetenv(name);
                if (constants::defaultShortTermCbwTaperPivot() != 1) return 1;
                if (constants::defaultShortTermCbwTaperExponent() != 2.0F) return 2;
                if (constants::defaultSpotterRescueMinSimilarity() != 0.0F) return 3;
                if (constants::defaultSpotterRescueMultiWordMinSimilarity() != 0.0F) return 4;
                if (!constants::defaultSpotterRescueEnabled()) return 5;
                ::setenv("QUILM_CBW_TAPER_PIVOT", "+4", 1);
                ::setenv("QUILM_CBW_TAPER_EXP", "1.5", 1);
                ::setenv("QUILM_SPOTTER_MIN_SIM", "0.25", 1);
                ::setenv("QUILM_SPOTTER_MIN_SIM_MULTI", "0.75", 1);
                ::setenv("QUILM_SPOTTER_RESCUE", "Off", 1);
                // The same functions already ran in this process with the variables unset. A value
                // cached by those first calls would show here as exit code 6.
                if (constants::defaultShortTermCbwTaperPivot() != 4) return 6;
                if (constants::defaultShortTermCbwTaperExponent() != 1.5F) return 7;
                if (constants::defaultSpotterRescueMinSimilarity() != 0.25F) return 8;
                if (constants::defaultSpotterRescueMultiWordMinSimilarity() != 0.75F) return 9;
                if (constants::defaultSpotterRescueEnabled()) return 10;
                ::setenv("QUILM_CBW_TAPER_PIVOT", "4.0", 1);
                ::setenv("QUILM_CBW_TAPER_EXP", "1.5 ", 1);
                ::setenv("QUILM_SPOTTER_RESCUE", "", 1);
                // "4.0" is no integer and "1.5 " has a trailing blank, so the pivot and exponent
                // return to 1 and 2.0 and do not keep the 4 and 1.5 of the round before.
                if (constants::defaultShortTermCbwTaperPivot() != 1) return 11;
                if (constants::defaultShortTermCbwTaperExponent() != 2.0F) return 12;
                if (!constants::defaultSpotterRescueEnabled()) return 13;
                // A number that reads as NaN or an infinity is no weight and no floor: the default holds.
                ::setenv("QUILM_CBW_TAPER_EXP", "inf", 1);
                ::setenv("QUILM_SPOTTER_MIN_SIM", "nan", 1);
                ::setenv("QUILM_SPOTTER_MIN_SIM_MULTI", "-INFINITY", 1);
                // The float parser itself accepts "nan" and infinities, as the table test above
                // shows, so these checks cover the extra filter in the functions that supply the
                // defaults.
                if (constants::defaultShortTermCbwTaperExponent() != 2.0F) return 15;
                if (constants::defaultSpotterRescueMinSimilarity() != 0.0F) return 16;
                if (constants::defaultSpotterRescueMultiWordMinSimilarity() != 0.0F) return 17;
                // A decimal comma locale does not change how the values read.
                if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr || std::setlocale(LC_ALL, "C.UTF-8") != nullptr) {
                    ::setenv("QUILM_CBW_TAPER_EXP", "1.25", 1);
                    // With a decimal-comma locale, strtof would stop at the point and read 1.25 as
                    // 1. The exit codes are labels and need not follow the order of the checks.
                    if (constants::defaultShortTermCbwTaperExponent() != 1.25F) return 14;
                }
                return 0;
            };
            std::exit(check());
        },
        ::testing::ExitedWithCode(0), "");
}

// Collects the warning lines of the vocabulary's logger while it lives.
class WarningLines {
public:
    // The observer captures `this`, so the object must stay at one address for as long as it is
    // installed. Filtering by category and level keeps other log output out of `lines`.
    WarningLines() {
        AppLogger::setObserver([this](AppLogger::Level level, std::string_view category, std::string_view message) {
            if (category == "CustomVocabulary" && level == AppLogger::Level::warning) lines.emplace_back(message);
        });
    }
    // Runs before the members are destroyed, so no later log call can append to a vector that is
    // gone.
    ~WarningLines() { AppLogger::setObserver({}); }
    // A copy's destructor would remove the observer while the first object still relies on it.
    WarningLines(const WarningLines&) = delete;
    WarningLines& operator=(const WarningLines&) = delete;
    std::vector<std::string> lines;
};

using Aliases = std::optional<std::vector<std::string>>;

// Covers each warning alone and in combination, along with texts that must pass without one.
TEST(CustomVocabulary, TermsAreCleanedWithTheirWarnings) {
    struct Case {
        const char* text;
        const char* cleaned;
        std::vector<std::string> warnings;
    };
    // The no-break space disappears only because U+0001 in the same text triggers the cleaning,
    // and U+0001 itself stays. The zero-width space also triggers it but is kept, as it is not
    // white space. The Chinese and Korean terms show that letters outside Latin raise no warning.
    const Case cases[] = {
        {"Kubernetes", "Kubernetes", {}},
        {"Café", "Café", {"contains diacritics - consider adding ASCII alias"}},
        {"R2-D2", "R2-D2", {"contains numbers", "contains unusual characters"}},
        {"O'Brien-Smith", "O'Brien-Smith", {}},
        {"\t\n", "", {"contains control characters"}},
        {" ", " ", {}},
        {"a\u200bb", "a\u200bb", {"contains control characters", "contains unusual characters"}},
        {"Acme\tCloud\r\n", "AcmeCloud", {"contains control characters"}},
        {"Acme\u00a0Cloud\x01", "AcmeCloud\x01", {"contains control characters", "contains unusual characters"}},
        {"Acme Cloud!", "Acme Cloud!", {"contains unusual characters"}},
        {"\u4e2d\u6587", "\u4e2d\u6587", {}},
        {"\ud55c\uad6d", "\ud55c\uad6d", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [cleaned, warnings] = sanitizeTerm(c.text);
        EXPECT_EQ(cleaned, c.cleaned);
        // Compared as a vector, so the order of the warnings is checked too.
        EXPECT_EQ(warnings, c.warnings);
    }
}

// One file brings together given and absent settings, an unknown key, clamping on both ends, alias
// cleaning and a term that is skipped.
TEST(CustomVocabulary, TheJsonFormatKeepsValuesAndLogsWarnings) {
    const test_support::TemporaryFolder folder("vocabulary-json");
    // The JSON sits in a file named .txt, so the test also shows that detection goes by content.
    const auto file = folder.write("terms.txt", R"({
      "alpha": 0.25, "minCtcScore": -10, "minTermLength": 4, "unknown": [1],
      "terms": [
        {"text": "Café", "weight": -3, "minSimilarity": 1.5, "tokenIds": [1, 2], "aliases": []},
        {"text": "R2-D2", "minSimilarity": -0.2, "aliases": ["\t", "artoo", ""], "weight": null},
        {"text": "\t\n"},
        {"text": " ", "ctcTokenIds": [7]}
      ]})");
    // Must exist before the load, since warnings are logged while the terms are cleaned.
    WarningLines warnings;
    const auto context = CustomVocabularyContext::loadVocabularyFile(file);
    // An assertion and not an expectation, because the lines below dereference the context.
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->alpha(), 0.25F);
    EXPECT_EQ(context->minCtcScore(), -10.0F);
    // This setting and minCombinedConfidence are absent from the file, so the values here are the
    // defaults.
    EXPECT_EQ(context->minSimilarity(), 0.52F);
    EXPECT_EQ(context->minCombinedConfidence(), 0.54F);
    EXPECT_EQ(context->minTermLength(), 4);
    // The similarity 1.5 becomes 1 and -0.2 becomes 0, but the weight -3 is kept, as weights are
    // not clamped. The empty alias list turns into none, "artoo" is the one alias left, and the
    // "\t\n" term is gone while the single space remains.
    const std::vector<CustomVocabularyTerm> want{
        CustomVocabularyTerm("Café", -3.0F, std::nullopt, std::vector<std::int64_t>{1, 2}, std::nullopt, 1.0F),
        CustomVocabularyTerm("R2-D2", std::nullopt, std::vector<std::string>{"artoo"}, std::nullopt, std::nullopt,
                             0.0F),
        CustomVocabularyTerm(" ", std::nullopt, std::nullopt, std::nullopt, std::vector<std::int64_t>{7})};
    EXPECT_EQ(context->terms(), want);
    EXPECT_EQ(context->terms()[0].textLowercased, "café");
    // The exact list also proves what is silent: the tab among the aliases and the term made of
    // one space add no line.
    EXPECT_EQ(warnings.lines, (std::vector<std::string>{
                                  "Term 'Café': contains diacritics - consider adding ASCII alias",
                                  "Term 'R2-D2': contains numbers, contains unusual characters",
                                  "Term '\t\n': contains control characters",
                                  "Term '\t\n' is empty after sanitization, skipping",
                              }));
}

// Each case is written under a .json name, yet its content sends it to the line format.
TEST(CustomVocabulary, TheLineFormatAndFormatDetection) {
    const test_support::TemporaryFolder folder("vocabulary-lines");
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<CustomVocabularyTerm> terms;
    };
    // "Acme Cloud: acme,, ACME cloud ," has four pieces between its commas, and two of them are
    // empty. In the newline case CR LF, U+2028, U+0085 and a vertical tab each end a line. ":
    // alias" is dropped for lack of a term, while "Kubernetes : ," keeps its term without aliases.
    const Case cases[] = {
        {"empty", "", {}},
        {"blank lines and comments only", "\n  \r\n# a: comment\n\t# another\n", {}},
        {"aliases trimmed, empty ones dropped",
         "Acme Cloud: acme,, ACME cloud ,\n",
         {CustomVocabularyTerm("Acme Cloud", 10.0F, std::vector<std::string>{"acme", "ACME cloud"})}},
        {"every newline and CR LF",
         "Alpha\r\nBeta\u2028Gamma\u0085Delta\x0b",
         {CustomVocabularyTerm("Alpha", 10.0F), CustomVocabularyTerm("Beta", 10.0F),
          CustomVocabularyTerm("Gamma", 10.0F), CustomVocabularyTerm("Delta", 10.0F)}},
        {"no canonical text", ": alias\n  Kubernetes : ,  \n", {CustomVocabularyTerm("Kubernetes", 10.0F)}},
        {"a byte-order mark is text, not JSON",
         "\xef\xbb\xbf{\"a\"}",
         {CustomVocabularyTerm("\xef\xbb\xbf{\"a\"}", 10.0F)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder.write("vocabulary.json", c.bytes);
        const auto context = CustomVocabularyContext::loadVocabularyFile(file);
        ASSERT_TRUE(context) << context.error().message;
        EXPECT_EQ(context->terms(), c.terms);
        // Comparing whole contexts checks the thresholds as well as the terms.
        EXPECT_EQ(*context, CustomVocabularyContext(c.terms));  // default thresholds
    }
}

// Expects the kind of each error, so a failure that arises at the wrong stage is noticed too.
TEST(CustomVocabulary, UnreadableOrMalformedFilesFail) {
    const test_support::TemporaryFolder folder("vocabulary-refused");
    using Kind = CustomVocabularyError::Kind;
    // The rows that start with a brace reach the JSON decoder; each has a missing key, a wrong
    // type or broken syntax. The last row starts with a letter and so takes the line format, where
    // the lone byte 0xE9 is not valid UTF-8.
    const std::pair<std::string, Kind> cases[] = {
        {"{\"terms\": [{\"weight\": 1}]}", Kind::decodingFailed},
        {"{\"terms\": [{\"text\": 3}]}", Kind::decodingFailed},
        {"{\"terms\": [{\"text\": \"a\", \"weight\": \"heavy\"}]}", Kind::decodingFailed},
        {"{\"terms\": [{\"text\": \"a\", \"tokenIds\": [1.5]}]}", Kind::decodingFailed},
        {"{\"terms\": [{\"text\": \"a\", \"aliases\": [3]}]}", Kind::decodingFailed},
        {"{\"alpha\": 1}", Kind::decodingFailed},
        {"{\"terms\": [], \"minTermLength\": 2.5}", Kind::decodingFailed},
        {"{\"terms\": [", Kind::decodingFailed},
        {"Caf\xe9\n", Kind::invalidUTF8},
    };
    for (const auto& [bytes, kind] : cases) {
        SCOPED_TRACE(bytes);
        const auto context = CustomVocabularyContext::loadVocabularyFile(folder.write("v.txt", bytes));
        ASSERT_FALSE(context);
        EXPECT_EQ(context.error().kind, kind);
    }
    // For a missing file the size query fails as well, so this also guards against the failure
    // being reported as tooLarge.
    const auto missing = CustomVocabularyContext::loadVocabularyFile(folder.path() / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::readFailed);
}

// Equality covers every field of a term, including the derived lower-cased text.
TEST(CustomVocabulary, TermsRoundTripThroughJson) {
    const CustomVocabularyTerm full("Acme", 2.5F, std::vector<std::string>{"acme"}, std::vector<std::int64_t>{1},
                                    std::vector<std::int64_t>{5, 6}, 0.75F);
    // decodeTerm returns an expected, which equals a term only when it holds a value, so a
    // decoding error fails this line as well.
    EXPECT_EQ(decodeTerm(encodeTerm(full)), full);
    EXPECT_EQ(encodeTerm(CustomVocabularyTerm("Acme")), R"({"text":"Acme"})");
    // The similarity 7 is clamped to 1 on decoding, and the unknown key is ignored.
    EXPECT_EQ(decodeTerm(R"({"text":"ACME","minSimilarity":7,"extra":1})"),
              CustomVocabularyTerm("ACME", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1.0F));
    // Lower-casing must reach letters outside ASCII: Ä becomes ä.
    EXPECT_EQ(decodeTerm(R"({"text":"ÄRGER"})")->textLowercased, "ärger");
}

TEST(CustomVocabulary, TheFileObjectRoundTripsThroughJson) {
    CustomVocabularyConfig config;
    config.terms = {CustomVocabularyTerm("Acme", 2.0F), CustomVocabularyTerm("Zed")};
    // Pins the exact text: unset settings leave no key behind, and the weight keeps its decimal
    // point.
    EXPECT_EQ(encodeConfig(config), R"({"terms":[{"text":"Acme","weight":2.0},{"text":"Zed"}]})");
    EXPECT_EQ(decodeConfig(encodeConfig(config)), config);
    // Now each optional setting has a value, so the second round trip covers all the keys that the
    // first one left out.
    config.alpha = 0.25F;
    config.minCtcScore = -9.0F;
    config.minSimilarity = 0.5F;
    config.minCombinedConfidence = 0.75F;
    config.minTermLength = 2;
    EXPECT_EQ(decodeConfig(encodeConfig(config)), config);
    // A null value counts as absent, and the unknown key leaves no trace, so the result equals an
    // empty config.
    EXPECT_EQ(decodeConfig(R"({"terms": [], "alpha": null, "other": [1]})"), CustomVocabularyConfig{});
    struct Case {
        const char* name;
        const char* json;
    };
    // Calls decodeConfig directly, so these rules are checked without a file or format detection.
    for (const Case& c : {Case{"no terms", R"({"alpha": 1})"}, Case{"a term without text", R"({"terms": [{}]})"},
                          Case{"a length that is no integer", R"({"terms": [], "minTermLength": 2.5})"},
                          Case{"a number as text", R"({"terms": [], "alpha": "high"})"}}) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeConfig(c.json);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, CustomVocabularyError::Kind::decodingFailed);
    }
}

// Uses a tiny tokenizer whose merges can be followed by hand, and thresholds that differ from the
// defaults, so a threshold lost on the way would show.
TEST(CustomVocabulary, CtcTokensAreFilledAndEmptyEncodingsDropped) {
    const test_support::TemporaryFolder folder("vocabulary-ctc");
    // Text starts with the boundary mark U+2581. For "AB", a and b merge to "ab", which merges
    // with the mark into id 6, so encoding also ignores letter case. For "ba" no merge applies,
    // which leaves the mark, b and a as 1, 3, 2.
    folder.write("tokenizer.json", R"({"model": {"type": "BPE", "vocab": {"<unk>": 0, "\u2581": 1, "a": 2, "b": 3,
        "ab": 5, "\u2581ab": 6}, "merges": ["a b", "\u2581 ab"]}})");
    const auto tokenizer = CtcTokenizer::load(folder.path());
    ASSERT_TRUE(tokenizer);
    // The first term brings its own token id 9, to show that ids from the file are removed.
    const CustomVocabularyContext context(
        {CustomVocabularyTerm("AB", 1.0F, std::vector<std::string>{"a b"}, std::vector<std::int64_t>{9}),
         CustomVocabularyTerm("", 2.0F),
         CustomVocabularyTerm("ba", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.75F)},
        0.25F, -9.0F, 0.6F, 0.7F, 2);
    const CustomVocabularyContext filled = context.withCtcTokens(**tokenizer);
    // The empty text still encodes to the boundary mark alone, so it stays; ids from the file go.
    EXPECT_EQ(filled, CustomVocabularyContext(
                          {CustomVocabularyTerm("AB", 1.0F, std::vector<std::string>{"a b"}, std::nullopt,
                                                std::vector<std::int64_t>{6}),
                           CustomVocabularyTerm("", 2.0F, std::nullopt, std::nullopt, std::vector<std::int64_t>{1}),
                           CustomVocabularyTerm("ba", std::nullopt, std::nullopt, std::nullopt,
                                                std::vector<std::int64_t>{1, 3, 2}, 0.75F)},
                          0.25F, -9.0F, 0.6F, 0.7F, 2));
}

// The combined loader fetches the models first: with no pin recorded for the repository it stops there, with
// the hub's download error, before the vocabulary file (absent here) is read. It runs in a process of its own,
// since the models folder comes from the environment.
int combined_loader_checks(const std::filesystem::path& data) {
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The path names a file that does not exist, so a loader that read the vocabulary first would
    // return a CustomVocabularyError.
    const auto loaded =
        CustomVocabularyContext::loadWithCtcTokens((data / "absent.txt").string(), CtcModelVariant::ctc110m);
    if (loaded) return 1;
    // The variant's alternative tells which step failed. Exit code 2 means that it was another
    // step, or a model failure of another kind.
    const auto* models = std::get_if<AsrModelsError>(&loaded.error());
    if (models == nullptr || models->kind != AsrModelsError::Kind::downloadFailed) return 2;
    // Tests each nested value before it is dereferenced, so a missing detail gives exit code 3 and
    // not a crash.
    if (!models->hubError || !models->hubError->download ||
        models->hubError->download->kind != DownloadError::Case::invalidArtifact)
        return 3;
    return 0;
}

TEST(CustomVocabulary, TheCombinedLoaderStopsAtModelsItMayNotFetch) {
    // In this style the child starts the test binary afresh and runs up to the statement, so it
    // does not inherit other threads in mid-operation.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The folder is made and removed inside the child: exit() would skip the destructors of the test's own.
    EXPECT_EXIT(std::exit([] {
                    const test_support::TemporaryFolder data("vocabulary-combined");
                    // The result is computed before the folder is destroyed, and std::exit
                    // receives it after the lambda has returned.
                    return combined_loader_checks(data.path());
                }()),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessary::brenvale
