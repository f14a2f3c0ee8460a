// The sliding window's configuration, errors, lineage rules and stitching helpers.
#include "Brenvale/streaming/sliding_window_config.hpp"
#include "Brenvale/streaming/sliding_window_text.hpp"
#include "Brenvale/streaming/sliding_window_token_revision.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <limits>

namespace tessary::brenvale {
namespace {

// Starts from valid presets, then changes one field at a time so that each refusal can be traced
// to a single check, and ends with the copying helpers and number formatting.
TEST(SlidingWindowAsrConfig, PresetsWindowsAndValidation) {
    for (const auto& config : {SlidingWindowAsrConfig::defaultConfig(), SlidingWindowAsrConfig::streaming()}) {
        // 2 + 11 + 2 = 15 s, times 16000 is 240000, exactly the limit. That validate accepts it
        // shows that the limit itself is allowed.
        EXPECT_EQ(config.windowSamples(), 240000);
        EXPECT_TRUE(config.validate());
    }
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::defaultConfig().confirmationThreshold, 0.85);
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::streaming().confirmationThreshold, 0.80);
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::streaming().hypothesisChunkSeconds, 1.0);
    // Half of 1.5 s is below the 1 s cap and is kept; half of 4 s is above it and is cut to 1 s.
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::custom(1.5, 0.9).hypothesisChunkSeconds, 0.75);
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::custom(4.0, 0.9).hypothesisChunkSeconds, 1.0);
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::custom(4.0, 0.9).confirmationThreshold, 0.9);

    SlidingWindowAsrConfig tiny;
    tiny.leftContextSeconds = 0.00001;  // truncated to 0 samples
    // 0.00001 s is 0.16 of a sample and counts as 0, which leaves 176000 for the chunk and 32000
    // for the right context.
    EXPECT_EQ(tiny.windowSamples(), 208000);

    SlidingWindowAsrConfig tooLong;
    tooLong.chunkSeconds = 11.5;
    // 32000 + 184000 + 32000, which is 8000 samples over the limit.
    EXPECT_EQ(tooLong.windowSamples(), 248000);
    const auto refused = tooLong.validate();
    // Stops the test here if validation passed, since error() may not be read from an expected
    // that holds a value.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SlidingWindowAsrError::Kind::invalidConfiguration);
    EXPECT_EQ(refused.error().errorDescription(),
              "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 samples) "
              "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");

    // Every value out of its range is refused with the reason: a duration without samples can never be decoded,
    // and windows that advance by no sample never move on.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One row is a single edit to a default configuration and the exact detail text it must
    // produce. The default passes every check, so the reason also shows which check refused.
    struct Case {
        const char* name;
        std::function<void(SlidingWindowAsrConfig&)> set;
        std::string reason;
    };
    // Shared by the rows whose durations have no sample count. The message prints no value, so one
    // text fits infinity, NaN and 1e300.
    const std::string endless =
        "leftContextSeconds, chunkSeconds and rightContextSeconds must be finite durations "
        "that fit in samples";
    // The rows follow the order of the checks in validate. A chunk of -3 s does fit in samples, so
    // it gets past the first check and is refused by the second. 0.00005 s is 0.8 of a sample,
    // truncated to 0. In "nans" the final s is the unit that follows the printed nan.
    const Case cases[] = {
        {"an endless right context", [](auto& c) { c.rightContextSeconds = std::numeric_limits<double>::infinity(); },
         endless},
        {"a NaN right context", [&](auto& c) { c.rightContextSeconds = nan; }, endless},
        {"a chunk past counting", [](auto& c) { c.chunkSeconds = 1e300; }, endless},
        {"a chunk going back", [](auto& c) { c.chunkSeconds = -3; },
         "chunkSeconds must hold at least one sample (1/16000 s); it is -3.0s"},
        {"a chunk shorter than a sample", [](auto& c) { c.chunkSeconds = 0.00005; },
         "chunkSeconds must hold at least one sample (1/16000 s); it is 5e-05s"},
        {"a negative left context", [](auto& c) { c.leftContextSeconds = -0.5; },
         "leftContextSeconds and rightContextSeconds must not be negative; they are -0.5s and 2.0s"},
        {"a NaN hypothesis chunk", [&](auto& c) { c.hypothesisChunkSeconds = nan; },
         "hypothesisChunkSeconds must be a finite duration, not negative; it is nans"},
        {"a negative confirmation context", [](auto& c) { c.minContextForConfirmation = -1; },
         "minContextForConfirmation must be a finite duration, not negative; it is -1.0s"},
        {"a threshold above one", [](auto& c) { c.confirmationThreshold = 1.5; },
         "confirmationThreshold must be from 0 to 1; it is 1.5"},
        {"a NaN threshold", [&](auto& c) { c.confirmationThreshold = nan; },
         "confirmationThreshold must be from 0 to 1; it is nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so an edit cannot carry over into the next one.
        SlidingWindowAsrConfig config;
        c.set(config);
        const auto invalid = config.validate();
        ASSERT_FALSE(invalid);
        EXPECT_EQ(invalid.error().kind, SlidingWindowAsrError::Kind::invalidConfiguration);
        // Compares detail rather than the description, so the "Invalid configuration: " prefix is
        // not part of the expected reasons.
        EXPECT_EQ(invalid.error().detail, c.reason);
    }
    EXPECT_TRUE(SlidingWindowAsrConfig::streaming().validate());
    // A threshold of 0 is the lower end of the range and is accepted.
    EXPECT_TRUE(SlidingWindowAsrConfig::custom(4.0, 0.0).validate());

    SlidingWindowAsrConfig withLanguage = SlidingWindowAsrConfig::defaultConfig().applying(Language::german);
    EXPECT_EQ(withLanguage.language, Language::german);
    // The typed empty optional selects the language overload and clears the value. withLanguage
    // itself stays German, which the checks below rely on.
    EXPECT_EQ(withLanguage.applying(std::optional<Language>()).language, std::nullopt);
    TdtConfig decoder;
    decoder.maxSymbolsPerStep = 3;
    EXPECT_EQ(withLanguage.applying(decoder).tdtConfig->maxSymbolsPerStep, 3);
    // Setting the decoder settings must leave the other fields of the copy as they were.
    EXPECT_EQ(withLanguage.applying(decoder).language, Language::german);
    EXPECT_EQ(shortestDecimal(11.0), "11.0");
    // 0.1 has no exact binary form; the shortest text that reads back to the same double is
    // expected, not a long run of digits.
    EXPECT_EQ(shortestDecimal(0.1), "0.1");
}

TEST(SlidingWindowAsrError, Descriptions) {
    using Kind = SlidingWindowAsrError::Kind;
    struct Case {
        SlidingWindowAsrError error;
        const char* want;
    };
    // The source matters only for streamAlreadyExists, so the other rows leave it
    // value-initialized. The wrapping kinds append their detail, and the last two kinds have fixed
    // texts.
    const Case cases[] = {
        {{Kind::streamAlreadyExists, AudioSource::system, {}}, "A stream already exists for source: system"},
        {{Kind::streamAlreadyExists, AudioSource::microphone, {}}, "A stream already exists for source: microphone"},
        {{Kind::audioBufferProcessingFailed, {}, "x"}, "Audio buffer processing failed: x"},
        {{Kind::audioConversionFailed, {}, "y"}, "Audio conversion failed: y"},
        {{Kind::modelProcessingFailed, {}, "z"}, "Model processing failed: z"},
        {{Kind::modelsNotLoaded, {}, {}}, "ASR models have not been loaded"},
        {{Kind::bufferOverflow, {}, {}}, "Audio buffer overflow occurred"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.errorDescription(), c.want);
}

// Builds a revision meant to be accepted right after the cursor's state: the next ordinal, the
// cursor's count as the previous count, a window reaching 100 further and a centre that begins
// where the last one ended. Tokens start 0.1 s apart and last 0.08 s, so their start times never
// fall. The caller picks how many tokens are kept, how many are final and how many are new.
SlidingWindowTokenUpdate revision_after(const SlidingWindowTokenCursor& cursor, std::int64_t retained,
                                        std::int64_t stable, std::size_t tokens) {
    SlidingWindowTokenUpdate update;
    for (std::size_t i = 0; i < tokens; ++i)
        update.tokens.push_back(
            {"\u2581w", 1, 0.1 * static_cast<double>(i), 0.1 * static_cast<double>(i) + 0.08, 0.9F});
    update.revision = {cursor.jobID,
                       cursor.ordinal + 1,
                       cursor.count,
                       retained,
                       stable,
                       {cursor.window.lowerBound, cursor.window.upperBound + 100},
                       {cursor.center.upperBound, cursor.center.upperBound + 50},
                       false};
    return update;
}

// Advances a cursor once, tries a set of broken successors on copies, then advances it for real,
// ends it and checks that nothing is accepted afterwards.
TEST(SlidingWindowTokenCursor, LineageRulesRefuseEveryBadRevision) {
    SlidingWindowTokenCursor cursor = SlidingWindowTokenCursor::fresh();
    SlidingWindowTokenCursor other = SlidingWindowTokenCursor::fresh();
    EXPECT_NE(cursor.jobID, other.jobID);
    EXPECT_EQ(cursor.jobID.size(), 36u);
    // Nothing is held yet, so 0 tokens are kept and 10 added, 6 of them final.
    ASSERT_TRUE(cursor.advance(revision_after(cursor, 0, 6, 10)));
    EXPECT_EQ(cursor.count, 10);
    EXPECT_EQ(cursor.stable, 6);

    using Edit = void (*)(SlidingWindowTokenUpdate&);
    // The edits capture nothing, which is what lets them be stored as plain function pointers.
    struct Case {
        const char* name;
        Edit edit;
    };
    // The unedited revision keeps 7 of the 10 held tokens, adds 5 and marks 8 as final, giving 12.
    // Keeping 5 would drop one of the 6 final tokens, keeping 11 exceeds the 10 held, and 13 final
    // tokens exceed the new total of 12. An infinite end time still lies after its start, so it
    // needs a check for finiteness besides the one for order.
    const Case cases[] = {
        {"an ordinal skipped", [](SlidingWindowTokenUpdate& u) { u.revision.ordinal += 1; }},
        {"another job", [](SlidingWindowTokenUpdate& u) { u.revision.jobID = "other"; }},
        {"a previous count not the cursor's", [](SlidingWindowTokenUpdate& u) { u.revision.previousTokenCount = 9; }},
        {"retaining fewer than the stable tokens",
         [](SlidingWindowTokenUpdate& u) { u.revision.retainedTokenCount = 5; }},
        {"retaining more than held", [](SlidingWindowTokenUpdate& u) { u.revision.retainedTokenCount = 11; }},
        {"a stable count falling", [](SlidingWindowTokenUpdate& u) { u.revision.stableTokenCount = 5; }},
        {"a stable count past the new count", [](SlidingWindowTokenUpdate& u) { u.revision.stableTokenCount = 13; }},
        {"a window before the stream", [](SlidingWindowTokenUpdate& u) { u.revision.window.lowerBound = -1; }},
        {"a centre past the window", [](SlidingWindowTokenUpdate& u) { u.revision.center.upperBound = 1000; }},
        {"a centre moving back",
         [](SlidingWindowTokenUpdate& u) {
             u.revision.center = {0, 40};
         }},
        {"an end before the start", [](SlidingWindowTokenUpdate& u) { u.tokens[1].endTime = 0.0; }},
        {"a confidence above 1", [](SlidingWindowTokenUpdate& u) { u.tokens[0].confidence = 1.5F; }},
        {"a time not finite",
         [](SlidingWindowTokenUpdate& u) { u.tokens[0].endTime = std::numeric_limits<double>::infinity(); }},
        {"start times falling", [](SlidingWindowTokenUpdate& u) { u.tokens[2].startTime = 0.05; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlidingWindowTokenUpdate update = revision_after(cursor, 7, 8, 5);
        // Advances a temporary copy, so the cursor stays where it is for the next row. Passing
        // here proves that the later refusal comes from the edit.
        ASSERT_TRUE(SlidingWindowTokenCursor(cursor).advance(update));  // the unedited revision passes
        c.edit(update);
        SlidingWindowTokenCursor copy = cursor;
        EXPECT_EQ(copy.advance(update), std::unexpected(SlidingWindowTokenStreamError::invalidLineage));
        // A refused revision must leave the cursor unchanged, so that a correct one can still
        // follow.
        EXPECT_EQ(copy.ordinal, cursor.ordinal);
        EXPECT_EQ(copy.count, cursor.count);
    }
    // 10 held, 6 final; replace 3 and add 5: 12 afterwards.
    ASSERT_TRUE(cursor.advance(revision_after(cursor, 7, 8, 5)));
    // Two revisions were accepted; the refused ones above went to copies and do not count.
    EXPECT_EQ(cursor.ordinal, 2);
    EXPECT_EQ(cursor.count, 12);

    auto terminal = cursor.makeTerminalUpdate();
    ASSERT_TRUE(terminal);
    EXPECT_TRUE(terminal->tokens.empty());
    EXPECT_FALSE(terminal->isConfirmed);
    EXPECT_EQ(terminal->revision.ordinal, 3);
    EXPECT_TRUE(terminal->revision.isTerminal);
    // The terminal update keeps all 12 tokens, adds none and marks all of them final, so the three
    // counts are equal.
    for (std::int64_t n : {terminal->revision.previousTokenCount, terminal->revision.retainedTokenCount,
                           terminal->revision.stableTokenCount})
        EXPECT_EQ(n, 12);
    // Making the terminal update also closes the cursor, so a second one is refused.
    EXPECT_EQ(cursor.makeTerminalUpdate(), std::unexpected(SlidingWindowTokenStreamError::invalidLineage));
    // Apart from following the end, this revision is well formed: it keeps all 12 tokens and adds
    // none.
    EXPECT_EQ(cursor.advance(revision_after(cursor, 12, 12, 0)),
              std::unexpected(SlidingWindowTokenStreamError::invalidLineage));

    SlidingWindowTokenCursor last = SlidingWindowTokenCursor::fresh();
    // The largest ordinal has no successor, so no terminal update can be numbered. The failure
    // must not mark the cursor as terminal.
    last.ordinal = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(last.makeTerminalUpdate());
    EXPECT_FALSE(last.isTerminal);
}

TEST(SlidingWindowText, OffsetsJoinsAndStitches) {
    // 32000 samples move each index by 25, or 1280 samples a step. The shorter offsets of 1000 and
    // -1279 move nothing, so the division truncates toward zero; rounding down would turn -1279
    // into a step of -1.
    EXPECT_EQ(offsetFrameIndices({0, 3}, 32000), (std::vector<std::int64_t>{25, 28}));
    EXPECT_EQ(offsetFrameIndices({0, 3}, 1000), (std::vector<std::int64_t>{0, 3}));
    EXPECT_EQ(offsetFrameIndices({0, 3}, -1279), (std::vector<std::int64_t>{0, 3}));
    EXPECT_TRUE(offsetFrameIndices({}, 64000).empty());

    EXPECT_EQ(joinNonEmpty("a", "b"), "a b");
    EXPECT_EQ(joinNonEmpty("", "b"), "b");
    EXPECT_EQ(joinNonEmpty("a", ""), "a");
    EXPECT_EQ(joinNonEmpty("", ""), "");

    // The first four strings are passed to stitchLeadingWord in this order; want pairs the
    // extended transcript with what is left of the window.
    struct Case {
        const char* name;
        const char* transcript;
        const char* window;
        const char* reference;
        const char* boundary;
        std::pair<std::string, std::string> want;
    };
    // With "stat" as the boundary word, "ion." completes it to "station."; with "start" only the
    // full stop moves over. The match ignores case and punctuation, so "It." fits the quoted "it"
    // and "s" is glued on after the full stop. When window and reference begin with different
    // words, both texts come back unchanged. Only a space separates words, so "c", the tab and "d"
    // move as one.
    const Case cases[] = {
        {"the window completes the word",
         "we went to the stat",
         "ion. Then we",
         "ion. Then we",
         "stat",
         {"we went to the station.", "Then we"}},
        {"another boundary word keeps only the punctuation",
         "we went to the stat",
         "ion. Then we",
         "ion. Then we",
         "start",
         {"we went to the stat.", "Then we"}},
        {"a lone comma is glued", "we went", ",  then", ",  then", "went", {"we went,", "then"}},
        {"letter case and punctuation are ignored",
         "so It.",
         "s fine",
         "s fine",
         "\u00abit\u00bb",
         {"so It.s", "fine"}},
        {"a reference that differs leaves both", "we went", "ion. Then", "ion Then", "went", {"we went", "ion. Then"}},
        {"an empty window leaves both", "we went", "   ", "   ", "went", {"we went", "   "}},
        {"only a tab is no space", "a b", "c\td e", "c\td e", "b", {"a bc\td", "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stitchLeadingWord(c.transcript, c.window, c.reference, c.boundary), c.want);
    }

    using VocabularyRescorer::RescoringResult;
    // Two rows share the original "kube" and differ in their flag; the one marked false must be
    // passed over although it comes first.
    const std::vector<RescoringResult> replacements{{"Nvidia", 0, "NVIDIA", 0, true, ""},
                                                    {"kube", 0, "Kubernetes", 0, false, ""},
                                                    {"kube", 0, "kubectl", 0, true, ""}};
    // The result comes from the replacement and so lacks the full stop of the rendered text.
    EXPECT_EQ(renderedLastWord("we use kube.", "we use kubectl.", replacements), "kubectl");
    EXPECT_EQ(renderedLastWord("at nvidia", "at NVIDIA", replacements), "NVIDIA");
    // No replacement matches, so the last word of the rendered text is returned with its
    // punctuation.
    EXPECT_EQ(renderedLastWord("at home", "at home!", replacements), "home!");
    EXPECT_EQ(renderedLastWord("", "", replacements), std::nullopt);
    EXPECT_EQ(renderedLastWord("a kube", "a x", {{"kube", 0, std::string(), 0, true, ""}}), "x");
}

}  // namespace
}  // namespace tessary::brenvale
