// Long audio through the real recognition core and the scripted packs (levels as words): window planning on
// real samples, the parallel driver end to end, seam realignment, seam-gap repair and failures.
#include "Brenvale/asr/chunk_processor.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "Brenvale/audio/audio_wav.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>

namespace tessary::brenvale {
namespace {

using testing::scripted;

// One encoder frame is 1280 samples, 80 ms at 16 kHz. The sample positions of window starts and
// cuts in these tests are whole frames: 207360 is frame 162 and 199680 is frame 156.
constexpr std::int64_t kFrame = 1280;

// --- Planning on real samples ---

TEST(WindowPlanning, GeometryOfTheMakersValues) {
    // Ten samples are enough here because the geometry does not depend on the length of the
    // source.
    const ArrayAudioSampleSource source(std::vector<float>(10, 0.0f));
    const ChunkProcessor processor(source, 10);
    // A window of 187 frames with a stride of 162 leaves neighbouring windows an overlap of 25
    // frames, 32000 samples or 2 s.
    EXPECT_EQ(processor.windowGeometry(false, AsrModelVersion::ultra), (WindowGeometry{239360, 207360, 0, 0}));
    // The frame of mel context is taken out of the window, not added to it: 238080 + 1280 is again
    // 239360. The stride shrinks by the same frame, so the overlap stays at 32000 samples.
    EXPECT_EQ(processor.windowGeometry(true, AsrModelVersion::v2), (WindowGeometry{238080, 206080, 1280, 0}));
}

TEST(WindowPlanning, QuietPointsTrimmingAndReachBack) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        // The last flag of a decision is true where the start was moved to a quiet point and false
        // where it stayed on the grid.
        std::vector<ChunkStartDecision> decisions;
        // The third number of a window is a length, not a position: how far its audio reaches back
        // before its start. Window 1 of the tone starts at 207360 and reaches back 206080, so its
        // audio begins at sample 1280.
        std::vector<PlannedWindow> windows;
        // The frames follow from the windows: the first is (start - reach-back) / 1280 and the
        // second is the end of the audio / 1280 rounded down. For the silence case these are 61440
        // / 1280 = 48 and 300000 / 1280 = 234.
        std::vector<WindowFrames> frames;
    };
    // The tone is 641 samples longer than one window, so a second window is needed that has almost
    // nothing new to decode. This is where reaching back matters most.
    std::vector<float> tone(240001);
    // Alternating signs give every frame the same loudness, so no boundary stands out as quieter
    // than the others.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = i % 2 ? 0.1f : -0.1f;
    std::vector<float> withSilentTail = tone;
    // The tone ends at sample 240001 but the expected audible end is 240800, so the end of the
    // sound is found more coarsely than to the sample.
    withSilentTail.resize(260000, 0.0f);
    // The last window reaches back until it is nearly full, and its audio begins on the first
    // frame boundary that still fits. For the tone 240001 - 239360 = 641 rounds up to frame 1, for
    // the silence 60640 rounds up to frame 48, and for the silent tail 240800 - 239360 = 1440
    // rounds up to frame 2.
    const Case cases[] = {
        {"a tone of constant loudness: no quiet point, window 1 at the grid and reaching back",
         tone,
         {{0, false, false}, {207360, false, false}},
         {{0, 0, 0, 0, 239360, 239360, false}, {1, 207360, 206080, 0, 240001, 240001, true}},
         {{0, 187}, {1, 187}}},
        {"silence: every candidate is quiet, window 1 at the first admissible boundary",
         std::vector<float>(300000, 0.0f),
         {{0, false, false}, {143360, false, true}},
         {{0, 0, 0, 0, 239360, 239360, false}, {1, 143360, 81920, 0, 300000, 300000, true}},
         {{0, 187}, {48, 234}}},
        {"a silent tail: the last window reaches back from the audible end (240,800) and its audio ends there",
         withSilentTail,
         {{0, false, false}, {207360, false, false}},
         {{0, 0, 0, 0, 239360, 239360, false}, {1, 207360, 204800, 0, 241920, 240800, true}},
         {{0, 187}, {2, 188}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArrayAudioSampleSource source(c.samples);
        const ChunkProcessor processor(source, static_cast<std::int64_t>(c.samples.size()));
        // Starts are chosen first, from the loudness of the samples. planWindows then only does
        // arithmetic on them, which is why it needs the audible end passed in and returns a plain
        // plan that cannot fail.
        auto decisions = processor.planChunkStarts(239360, 207360, false, false);
        ASSERT_TRUE(decisions);
        EXPECT_EQ(*decisions, c.decisions);
        // An entirely silent source is not trimmed to nothing: in the silence case the last window
        // still ends at 300000.
        auto end = processor.audibleEnd();
        ASSERT_TRUE(end);
        const WindowPlan plan = processor.planWindows(
            *decisions, processor.windowGeometry(false, AsrModelVersion::ultra), *end, true, false);
        EXPECT_EQ(plan.windows, c.windows);
        EXPECT_EQ(plan.frames, c.frames);
    }
}

TEST(WindowPlanning, PauseCutsAndShortSources) {
    // 20 s of tone with a 1 s pause at 12 s: the pause search of the first window cuts there, and with pause
    // cutting on the first window's audio ends exactly at the cut.
    std::vector<float> samples(320000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? 0.1f : -0.1f;
    // The pause covers frames 150 to 161 completely and half of frame 162, since 208000 / 1280 =
    // 162.5. Boundaries 151 to 161 are therefore the ones with a silent frame on both sides.
    std::fill(samples.begin() + 192000, samples.begin() + 208000, 0.0f);
    const ArrayAudioSampleSource source(samples);
    const ChunkProcessor processor(source, 320000);
    // One energy per 80 ms frame, 320000 / 1280 = 250. The same list serves each pause search, so
    // the source need not be read again.
    auto energies = processor.frameEnergies();
    ASSERT_TRUE(energies);
    EXPECT_EQ(energies->size(), 250u);
    const auto cut = processor.findPauseCut(0, 239360, *energies);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, 199680);  // the middle of the quiet boundaries 151 to 161
    auto decisions = processor.planChunkStarts(239360, 207360, false, true);
    ASSERT_TRUE(decisions);
    // The next window starts exactly at the cut. Together with the end of window 0 checked below,
    // this means the two windows share no new audio at a pause, unlike the usual 2 s overlap.
    EXPECT_EQ((*decisions)[1], (ChunkStartDecision{199680, false, true}));
    const WindowPlan plan =
        processor.planWindows(*decisions, processor.windowGeometry(false, AsrModelVersion::ultra), 320000, true, true);
    ASSERT_EQ(plan.windows.size(), 2u);
    EXPECT_EQ(plan.windows[0].audioEnd, 199680);
    // A silent window, or a window too short for three candidates in its last 5 s, gives no cut.
    EXPECT_FALSE(processor.findPauseCut(0, 239360, std::vector<float>(250, 0.0f)));
    EXPECT_FALSE(processor.findPauseCut(0, 3 * kFrame, *energies));
    // A source not longer than the stride is one window.
    const ArrayAudioSampleSource shortSource(std::vector<float>(100000, 0.1f));
    const ChunkProcessor shortProcessor(shortSource, 100000);
    // The length of 100000 is below the stride of 207360, so the grid gives the start at 0 and no
    // other.
    EXPECT_EQ(shortProcessor.uniformChunkStarts(207360), (std::vector<ChunkStartDecision>{{0, false, false}}));
    const WindowPlan one = shortProcessor.planWindows(
        {{0, false, false}}, shortProcessor.windowGeometry(false, std::nullopt), 100000, false, false);
    // A window that would run past the source is clipped to it: both ends are 100000 instead of
    // 239360. The only window is also the last one, and starting at 0 it has nothing to reach back
    // to.
    EXPECT_EQ(one.windows, (std::vector<PlannedWindow>{{0, 0, 0, 0, 100000, 100000, true}}));
}

TEST(DualDecodeChoice, ThresholdsAndOrder) {
    // Comparisons with NaN are false, so B and C have to be chosen by conditions that must hold,
    // not by the absence of a failing one.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Minus infinity is the confidence of a plan that decoded no tokens.
    const float none = -std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // The tallies are the token counts of plans A, B and C, their confidences, and the share
        // of agreement of C. For example {20, 12, 20, ...} gives B/A = 12 / 20 = 0.6.
        DualDecodeTallies tallies;
        char chosen;
    };
    // Most rows sit on a threshold or just past it, to pin which side it belongs to. B/A = 18 / 20
    // = 0.9 still allows B and 19 / 20 does not, while C/A = 23 / 20 = 1.15 with an agreement of
    // 0.75 is just enough for C. In the NaN row both ratios qualify, so the confidences alone keep
    // A. The sums are written as float expressions so that rounding does not shift them off the
    // limit.
    const Case cases[] = {
        {"nothing probed", {0, 0, 0, none, none, none, 1.0f}, 'A'},
        {"B/A exactly 0.6 with a better confidence", {20, 12, 20, 0.8f, 0.9f, 0.8f, 1.0f}, 'B'},
        {"B/A exactly 0.9", {20, 18, 20, 0.8f, 0.9f, 0.8f, 1.0f}, 'B'},
        {"B/A above 0.9", {20, 19, 20, 0.8f, 0.9f, 0.8f, 1.0f}, 'A'},
        {"confB exactly confA + 0.001 keeps A", {20, 15, 20, 0.8f, 0.8f + 0.001f, 0.8f, 1.0f}, 'A'},
        {"C/A 1.15, C-agree 0.75 and confC exactly confA + 0.03", {20, 20, 23, 0.8f, 0.8f, 0.8f + 0.03f, 0.75f}, 'C'},
        {"C before B when both qualify", {20, 15, 23, 0.8f, 0.9f, 0.8f, 0.8f}, 'C'},
        {"C agreeing too little", {20, 20, 23, 0.8f, 0.8f, 0.8f, 0.74f}, 'A'},
        {"a NaN confidence never chooses B or C", {20, 15, 23, 0.8f, nan, nan, 1.0f}, 'A'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_dual_decode_plan(c.tallies, DualDecodeProbeSettings{}), c.chosen);
    }
}

// --- Seam realignment and word helpers ---

TEST(SeamRealignment, MatchedTokensTakeTheTimingOfTheWindowThatSawThemAwayFromItsEdge) {
    // Previous window ends at frame 110, next one starts decoding at frame 100. Tokens 1 2 3 4 match; the next
    // window sees them one frame later.
    const std::vector<TimedToken> merged{{1, 96, 1, 1}, {2, 103, 1, 1}, {3, 107, 1, 1}, {4, 109, 1, 1}};
    // The durations differ from those in the merged list (2 against 1), so the expected list shows
    // that a realigned token takes its duration from the same window as its timestamp.
    const std::vector<TimedToken> next{{2, 104, 1, 2}, {3, 108, 1, 2}, {4, 110, 1, 2}, {5, 115, 1, 1}};
    // Each pair is the frame range one window covered. A token in the overlap is trusted to the
    // window whose edge is farther away: token 4 is 10 frames after the next start but 1 before
    // the previous end, so the next window's timing wins. Tokens 1 and 5, seen by one window only,
    // pass through unchanged.
    const SeamFrames seam{{0, 110}, {100, 300}};
    const auto realigned = mergeChunks(merged, next, std::nullopt, std::nullopt, 2.0, seam);
    // 2: 4 frames after the next start, 7 before the previous end: merged timing. 3: 8 frames after: next's.
    const std::vector<TimedToken> expected{
        {1, 96, 1, 1}, {2, 103, 1, 1}, {3, 108, 1, 2}, {4, 110, 1, 2}, {5, 115, 1, 1}};
    EXPECT_EQ(realigned, expected);
    // Without the seam frames nothing is realigned, and matched token 3 keeps the merged list's
    // frame 107.
    const auto plain = mergeChunks(merged, next, std::nullopt, std::nullopt);
    EXPECT_EQ(plain[2].timestamp, 107);
}

TEST(SeamWords, WordsNextToAGap) {
    // The mark U+2581 at the front of a piece starts a new word. Pieces without it, here "lo" and
    // the punctuation, continue the word before them.
    const Vocabulary vocabulary{{1, "\u2581hel"}, {2, "lo"}, {3, ","}, {4, "."}, {5, "\u2581Caf\u00e9"}};
    const std::set<std::int64_t> starts = makeWordStartTokenIds(vocabulary);
    const std::vector<TimedToken> tokens{{1, 10, 0.9f, 1}, {2, 11, 0.9f, 1}, {3, 12, 0.9f, 1}, {4, 13, 0.9f, 1}};
    // The search starts at the last token and walks backwards until it meets a word start. The
    // punctuation on the way is left out of the text, and the word carries the frame of its first
    // piece, 10.
    EXPECT_EQ(seamWord(tokens, 3, -1, starts, vocabulary), (SeamWord{"hello", 10}));
    // An id that the vocabulary does not know still gives a distinct text, so two unknown tokens
    // with different ids do not compare as the same word.
    EXPECT_EQ(foldedWordText({42}, vocabulary), "#42");
    // Case, accents and punctuation are folded away, so that two windows which wrote the same word
    // slightly differently still match.
    EXPECT_EQ(foldedWordText({5, 3}, vocabulary), "cafe");
    const std::vector<TimedToken> words{{1, 0, 0.9f, 1}, {2, 1, 0.5f, 1}, {5, 2, 0.2f, 1}};
    // Spans are half-open index ranges: pieces 0 and 1 make "hello" and piece 2 is the next word.
    // Without a set of word starts, as checked next, every token becomes a word of its own.
    EXPECT_EQ(wordSpans(words, starts, vocabulary), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {2, 3}}));
    EXPECT_EQ(wordSpans(words, std::nullopt, vocabulary).size(), 3u);
    EXPECT_TRUE(hasConfidentMedian({{1, 0, 0.9f, 1}, {1, 0, 0.5f, 1}}));
    // Sorted, the values are 0.2, 0.69 and 0.9, and the middle one is just too low although the
    // highest is not. An empty list has no median and counts as not confident.
    EXPECT_FALSE(hasConfidentMedian({{1, 0, 0.69f, 1}, {1, 0, 0.9f, 1}, {1, 0, 0.2f, 1}}));
    EXPECT_FALSE(hasConfidentMedian({}));
}

// --- The driver end to end ---

class LongAudio : public ::testing::Test {
protected:
    // Writing and loading the model folder is done once for the whole suite, and every test builds
    // its managers from the same loaded models.
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("long-audio");
        // The writer reports problems as text, so an empty string means success.
        ASSERT_EQ(testing::write_scripted_model_folder(s_folder->path() / "exact", testing::kExactMelLength), "");
        auto models = AsrModels::loadLocal(s_folder->path() / "exact", AsrModelVersion::ultra);
        ASSERT_TRUE(models) << models.error().errorDescription();
        s_models = std::make_unique<AsrModels>(std::move(models).value());
    }
    static void TearDownTestSuite() {
        // The models go first, since they were loaded from the folder that the next line deletes.
        s_models.reset();
        s_folder.reset();
    }
    static ASRConfig withWorkers(int workers) {
        ASRConfig config = ASRConfig::defaultConfig();
        config.parallelChunkConcurrency = workers;
        return config;
    }
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static std::unique_ptr<AsrModels> s_models;
};
std::unique_ptr<test_support::TemporaryFolder> LongAudio::s_folder;
std::unique_ptr<AsrModels> LongAudio::s_models;

// A recording of words (token k held as level k / 1000 for 2 to 5 frames, never the same word twice in a row)
// separated by pauses of 2 to 6 silent frames, and the words with the frame each starts at.
struct Recording {
    // One level per 80 ms frame, with 0.0 for silence, so an index in this list is also a frame
    // number.
    std::vector<double> levels;
    std::vector<std::pair<std::int64_t, std::int64_t>> words;  // (token, frame)
};
// The same seed gives the same recording on one standard library. The distributions are not
// specified exactly by the standard, so another library may draw different words, and tests should
// not rely on particular ones.
Recording make_recording(std::int64_t frames, unsigned seed) {
    std::mt19937 random(seed);
    Recording recording;
    std::int64_t last = 0;
    recording.levels.assign(3, 0.0);
    // A word and its pause take at most 5 + 6 = 11 frames. Stopping 12 frames before the end means
    // the final resize only adds silence and never cuts a word that is already listed.
    while (static_cast<std::int64_t>(recording.levels.size()) < frames - 12) {
        std::int64_t token = 0;
        // Token 0 is excluded because its level would be silence. It also makes 0 a start value
        // for last that cannot match the first draw.
        do token = std::uniform_int_distribution<std::int64_t>(1, 999)(random);
        while (token == last);
        last = token;
        // This must come before the samples of the word are appended, while the size of the list
        // is still the frame where the word starts.
        recording.words.emplace_back(token, static_cast<std::int64_t>(recording.levels.size()));
        recording.levels.insert(recording.levels.end(), std::uniform_int_distribution<std::size_t>(2, 5)(random),
                                static_cast<double>(token) / 1000.0);
        recording.levels.insert(recording.levels.end(), std::uniform_int_distribution<std::size_t>(2, 6)(random), 0.0);
    }
    recording.levels.resize(static_cast<std::size_t>(frames), 0.0);
    return recording;
}

// Flattens a result so that two runs can be compared as one string. Times and confidences are
// printed with six decimals, so smaller differences do not show, and a result without timings
// contributes its text alone.
std::string bytes_of(const ASRResult& result) {
    std::string bytes = result.text + "\n";
    for (const TokenTiming& timing : result.tokenTimings.value_or(std::vector<TokenTiming>{}))
        bytes += std::to_string(timing.tokenId) + "@" + std::to_string(timing.startTime) + ":" +
                 std::to_string(timing.confidence) + " ";
    return bytes;
}

TEST_F(LongAudio, ScriptedWordsComeOutInOrderWithTheirTimesAcrossEverySeamWithAnyPoolSize) {
    // Three minutes (about 14 windows) by default; BRENVALE_LONG_AUDIO_MINUTES=60 checks a whole hour (about
    // 280 windows, some ten seconds).
    const char* minutesText = std::getenv("BRENVALE_LONG_AUDIO_MINUTES");
    // Text that is not a number counts as 0 and is raised to one minute. Three minutes are 180000
    // / 80 = 2250 frames.
    const std::int64_t minutes = minutesText ? std::max(1, std::atoi(minutesText)) : 3;
    const Recording recording = make_recording(minutes * 60 * 1000 / 80, 26);
    // The samples are held by a shared pointer so that the sources of both rounds can use one
    // buffer; an hour is 57.6 million floats.
    const auto samples = std::make_shared<const std::vector<float>>(scripted(recording.levels));
    std::string first;
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        AsrManager manager(withWorkers(workers), *s_models);
        std::vector<WindowProgress> windows;
        // The handler appends without a lock, so it relies on the reports not overlapping even
        // when four workers decode.
        manager.setWindowHandler([&](const WindowProgress& window) { windows.push_back(window); });
        // The stream is taken before the call so that its first value is the fresh 0.
        ProgressStream progress = manager.transcriptionProgressStream();
        auto result = manager.processSource(ArrayAudioSampleSource(samples));
        ASSERT_TRUE(result) << result.error().errorDescription();
        ASSERT_TRUE(result->tokenTimings);
        const std::vector<TokenTiming>& timings = *result->tokenTimings;
        // A lost or doubled word at a seam changes the count. The check is fatal because the loop
        // below indexes both lists with the same i.
        ASSERT_EQ(timings.size(), recording.words.size());
        for (std::size_t i = 0; i < timings.size(); ++i) {
            ASSERT_EQ(timings[i].tokenId, recording.words[i].first) << "word " << i;
            // Timings report a token one frame before the frame it was emitted at.
            ASSERT_NEAR(timings[i].startTime, static_cast<double>(recording.words[i].second - 1) * 0.08, 1e-9)
                << "word " << i;
        }
        EXPECT_DOUBLE_EQ(result->duration, static_cast<double>(minutes) * 60.0);
        EXPECT_GE(windows.size(), 13u);
        // Windows may finish in any order with several workers, so the indices are only checked to
        // be distinct, not ascending.
        std::set<std::int64_t> indices;
        for (const WindowProgress& window : windows) indices.insert(window.index);
        EXPECT_EQ(indices.size(), windows.size());
        // The loop ends only when the stream is finished, so it also checks that processSource
        // closes it.
        std::vector<double> values;
        while (auto value = progress.next()) values.push_back(value->value());
        // The fresh 0, one per window but the last, the final 1.
        EXPECT_EQ(values.size(), windows.size() + 1);
        EXPECT_TRUE(std::ranges::is_sorted(values));
        // The round with one worker leaves its result as the reference, and the round with four
        // must reproduce it. The string holds at least a line break after the first round, so it
        // cannot look empty again.
        if (first.empty())
            first = bytes_of(*result);
        else
            EXPECT_EQ(bytes_of(*result), first);
    }
}

TEST_F(LongAudio, WindowsWithMelContextKeepTheirTokensAtTheFramesOfTheSource) {
    // With mel context every window after the first starts one frame of context early; its tokens must still
    // come out at the source's frames.
    const Recording recording = make_recording(50 * 1000 / 80, 11);
    ASRConfig config = withWorkers(4);
    config.melChunkContextOverride = true;
    AsrManager manager(config, *s_models);
    auto result = manager.processSource(ArrayAudioSampleSource(scripted(recording.levels)));
    ASSERT_TRUE(result) << result.error().errorDescription();
    ASSERT_EQ(result->tokenTimings->size(), recording.words.size());
    for (std::size_t i = 0; i < recording.words.size(); ++i) {
        ASSERT_EQ((*result->tokenTimings)[i].tokenId, recording.words[i].first) << "word " << i;
        ASSERT_NEAR((*result->tokenTimings)[i].startTime, static_cast<double>(recording.words[i].second - 1) * 0.08,
                    1e-9)
            << "word " << i;
    }
}

TEST_F(LongAudio, AWindowDecodesToAbsoluteFramesAndKeepsItsWarmUpSilent) {
    // Words 21, 22 and 23 at source frames 7, 12 and 20.
    std::vector<double> levels(40, 0.0);
    // Each word lasts two frames, so the token must come out at the first of them and only once.
    for (const auto& [token, frame] : {std::pair{21, 7}, std::pair{22, 12}, std::pair{23, 20}})
        std::fill_n(levels.begin() + frame, 2, token / 1000.0);
    const std::vector<float> source = scripted(levels);
    // Cuts the audio the way the driver would, from the first sample the window needs. With a
    // warm-up that is the window's start less the length of the warm-up: 12800 - 6400 = 6400.
    const auto from = [&](std::int64_t sample) { return std::vector<float>(source.begin() + sample, source.end()); };
    const auto end = static_cast<std::int64_t>(source.size());
    struct Case {
        const char* name;
        PlannedWindow window;
        std::vector<float> samples;
        std::vector<std::pair<std::int64_t, std::int64_t>> tokens;  // (token, frame)
    };
    // In the first case word 21 lies at frame 2 of the samples handed over, and the 5 frames
    // before the window bring it to source frame 7. In the second the same samples are decoded,
    // but word 21 falls before frame 10 and is held back. It belongs to the window before.
    const Case cases[] = {
        {"from frame 5", {1, 6400, 0, 0, end, end, true}, from(6400), {{21, 7}, {22, 12}, {23, 20}}},
        {"from frame 10 after a warm-up from frame 5: the warm-up emits nothing",
         {1, 12800, 6400, 0, end, end, true},
         from(6400),
         {{22, 12}, {23, 20}}},
        {"no samples: no decode", {3, 12800, 0, 0, end, end, true}, {}, {}},
    };
    AsrManager manager(ASRConfig::defaultConfig(), *s_models);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = ChunkProcessor::decodeWindow(2, c.samples, c.window, manager, 240000, std::nullopt, 3);
        ASSERT_TRUE(result) << result.error().errorDescription();
        // The window index and worker number come back unchanged, even when nothing was decoded,
        // so the driver can place results that arrive out of order.
        EXPECT_EQ(result->index, c.window.index);
        EXPECT_EQ(result->workerIndex, 3u);
        std::vector<std::pair<std::int64_t, std::int64_t>> tokens;
        for (const TimedToken& token : result->tokens) tokens.emplace_back(token.token, token.timestamp);
        EXPECT_EQ(tokens, c.tokens);
    }
}

TEST_F(LongAudio, SilenceAndSingleWindows) {
    struct Case {
        const char* name;
        std::vector<double> levels;
        std::string text;
        float confidence;
    };
    // An empty transcript gets a confidence of 0.1 instead of an average over no tokens. In the
    // second case the two equal frames of 0.012 are one word, while the same level after a pause
    // is a new one.
    const Case cases[] = {
        {"20 s of silence: every window decodes to nothing", std::vector<double>(250, 0.0), "", 0.1f},
        {"5 s: one window, no merge", {0, 0.012, 0.012, 0, 0.034, 0, 0, 0.012, 0}, "w12 w34 w12", 0.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> levels = c.levels;
        // Short lists are padded to 63 frames, 80640 samples or 5.04 s, which is well below one
        // stride. The 250 frames of silence stay as they are.
        levels.resize(std::max<std::size_t>(levels.size(), 63), 0.0);
        AsrManager manager(withWorkers(4), *s_models);
        auto result = manager.processSource(ArrayAudioSampleSource(scripted(levels)));
        ASSERT_TRUE(result) << result.error().errorDescription();
        EXPECT_EQ(result->text, c.text);
        EXPECT_FLOAT_EQ(result->confidence, c.confidence);
        EXPECT_DOUBLE_EQ(result->duration, static_cast<double>(levels.size()) * 0.08);
    }
}

TEST_F(LongAudio, AFileServedFromDiskGivesTheSameResult) {
    const Recording recording = make_recording(40 * 1000 / 80, 7);
    const std::vector<float> samples = scripted(recording.levels);
    const auto bytes = AudioWAV::data(samples, 16000, false);
    const auto path = s_folder->path() / "long.wav";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the transcription opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    AsrManager manager(withWorkers(4), *s_models);
    auto fromFile = manager.transcribeDiskBacked(path);
    ASSERT_TRUE(fromFile) << fromFile.error().errorDescription();
    auto inMemory = manager.processSource(ArrayAudioSampleSource(samples));
    ASSERT_TRUE(inMemory);
    EXPECT_EQ(bytes_of(*fromFile), bytes_of(*inMemory));
    EXPECT_EQ(fromFile->tokenTimings->size(), recording.words.size());
}

// A source whose window reads (planning reads are short) fail beyond a given sample.
class FailingSource final : public AudioSampleSource {
public:
    // The full sample count is still reported, so planning lays out windows beyond the failing
    // position.
    FailingSource(std::vector<float> samples, std::int64_t failFrom)
        : m_source(std::move(samples)), m_failFrom(failFrom) {}
    [[nodiscard]] std::int64_t sampleCount() const override { return m_source.sampleCount(); }
    [[nodiscard]] std::expected<void, AudioSourceError> copySamples(float* destination, std::int64_t offset,
                                                                    std::int64_t count) const override {
        // A read ending exactly at the limit still succeeds. Short reads pass anywhere, since
        // otherwise planning would already fail and no window would ever be launched.
        if (count > 100000 && offset + count > m_failFrom) return std::unexpected(AudioSourceError{"read failed"});
        return m_source.copySamples(destination, offset, count);
    }

private:
    ArrayAudioSampleSource m_source;
    std::int64_t m_failFrom;
};

TEST_F(LongAudio, FailuresAndCancellationEndTheCallWithTheirError) {
    // The recording has 960000 samples. The first window ends by sample 239360, far below the
    // limit of 600000, so decoding is under way when a later read fails.
    const Recording recording = make_recording(60 * 1000 / 80, 3);
    const std::vector<float> samples = scripted(recording.levels);
    AsrManager manager(withWorkers(4), *s_models);
    // A read failure after some windows were launched: the error, once every running decode has ended.
    const FailingSource failing(samples, 600000);
    const ChunkProcessor processor(failing, failing.sampleCount());
    auto failed = processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt);
    ASSERT_FALSE(failed);
    // The message of the source survives at the end, behind the prefixes added by the layers above
    // it.
    EXPECT_EQ(failed.error().errorDescription(), "ASR processing failed: Processing failed: read failed");
    // A stop request while windows are in flight (raised from the first window report).
    std::stop_source stop;
    // The same manager is used again after the failed call, so a failure must leave it able to
    // start a new one. The handler refers to the local stop source, which has to outlive the call.
    manager.setWindowHandler([&](const WindowProgress&) { stop.request_stop(); });
    const ArrayAudioSampleSource source(samples);
    auto cancelled = manager.processSource(source, std::nullopt, stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ASRError::Kind::cancelled);
    // Without models every decode fails.
    AsrManager empty(withWorkers(4));
    const ChunkProcessor emptyProcessor(source, source.sampleCount());
    EXPECT_EQ(emptyProcessor.process(empty, std::chrono::steady_clock::now(), {}, std::nullopt).error().kind,
              ASRError::Kind::notInitialized);
}

TEST_F(LongAudio, WorkerPools) {
    std::vector<std::string> lines;
    // The observer is global to the logger and holds a reference to the local list, so it must be
    // removed before the test returns.
    AppLogger::setObserver([&](AppLogger::Level level, std::string_view category, std::string_view message) {
        if (level == AppLogger::Level::debug && category == "ChunkProcessor") lines.emplace_back(message);
    });
    const ArrayAudioSampleSource source(std::vector<float>(10, 0.0f));
    const ChunkProcessor processor(source, 10);
    AsrManager manager(ASRConfig::defaultConfig(), *s_models);
    AsrManager empty;
    EXPECT_FALSE(processor.makeWorkerPool(0, manager));
    // A pool of one is just the caller's manager, and no pool message is logged for it.
    EXPECT_EQ(processor.makeWorkerPool(1, manager)->workers, std::vector<AsrManager*>{&manager});
    EXPECT_TRUE(lines.empty());
    // A manager without models has nothing to share with further workers, so a larger pool cannot
    // be made from it.
    EXPECT_FALSE(processor.makeWorkerPool(2, empty));
    const auto pool = processor.makeWorkerPool(4, manager);
    // Removed before the next fatal assertion, which would otherwise return from the test and
    // leave the logger writing to a dead list.
    AppLogger::setObserver({});
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->workers.size(), 4u);
    // The caller's manager is the first worker of a larger pool too, so four workers need only
    // three more managers.
    EXPECT_EQ(pool->workers[0], &manager);
    EXPECT_TRUE(pool->workers[3]->isAvailable());
    EXPECT_EQ(lines, std::vector<std::string>{"ChunkProcessor using worker pool of size 4"});
}

TEST_F(LongAudio, DualDecodeProbesThePlansAndDecodesTheRestUnderTheChosenOne) {
    struct Case {
        const char* name;
        double seconds;
        std::string probeLine;  // its start, or all of it
    };
    // Ten seconds are 125 frames, less than one stride, so a single window is left and there is
    // nothing to compare. Counts of zero give ratios of 1.0 instead of a division by zero, and
    // such ratios choose A.
    const Case cases[] = {
        {"one window: nothing probed", 10,
         "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1.0 C/A=1.0 "
         "C-agree=1.0 -> A"},
        {"a minute: windows 1 to 3 probed, the plans agree", 60, "[dual-decode probe] A=(n="},
    };
    ASRConfig config = ASRConfig::defaultConfig();
    config.dualDecodeArbitration = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recording recording = make_recording(static_cast<std::int64_t>(c.seconds / 0.08), 5);
        std::vector<std::string> lines;
        AppLogger::setObserver([&](AppLogger::Level level, std::string_view category, std::string_view message) {
            // Other debug lines share this category, such as the one about the worker pool, so the
            // lines are also filtered by their start.
            if (level == AppLogger::Level::debug && category == "ChunkProcessor" &&
                message.starts_with("[dual-decode probe]"))
                lines.emplace_back(message);
        });
        AsrManager manager(config, *s_models);
        auto result = manager.processSource(ArrayAudioSampleSource(scripted(recording.levels)));
        AppLogger::setObserver({});
        ASSERT_TRUE(result) << result.error().errorDescription();
        // Probed windows and the remaining ones end up in one transcript, so no word may be lost
        // or doubled where they meet.
        ASSERT_EQ(result->tokenTimings->size(), recording.words.size());
        for (std::size_t i = 0; i < recording.words.size(); ++i) {
            ASSERT_EQ((*result->tokenTimings)[i].tokenId, recording.words[i].first) << "word " << i;
            ASSERT_NEAR((*result->tokenTimings)[i].startTime, static_cast<double>(recording.words[i].second - 1) * 0.08,
                        1e-9)
                << "word " << i;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(c.probeLine)) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" -> A")) << lines[0];
    }
}

TEST_F(LongAudio, ProbeDecodeKeepsTheTokensInsideTheGapWithoutTheWordsAroundIt) {
    // One placement from sample 0 with the words 11, 12, 13 and 14 at frames 5, 12, 19 and 26.
    std::vector<double> levels(40, 0.0);
    for (std::int64_t token = 11; token <= 14; ++token)
        std::fill_n(levels.begin() + 5 + (token - 11) * 7, 3, static_cast<double>(token) / 1000.0);
    const std::vector<float> audio = scripted(levels);
    struct Case {
        const char* name;
        std::int64_t gapStart;
        std::int64_t gapEnd;
        std::optional<SeamWord> leadWord;
        SeamWord tailWord;
        std::vector<std::int64_t> kept;
    };
    // With a lead word, token 12 at frame 12 is 2 frames from a lead at 10 and is dropped even as
    // "xx". At 5 frames, from a lead at 7, it is dropped as "w12" but kept against "w99". The tail
    // word works the same way: 13 at frame 19 is 5 frames from "w13" at 24. These tokens are the
    // neighbouring words heard again, and keeping them would double them in the transcript.
    const Case cases[] = {
        {"the leading gap takes a token at its start frame", 5, 26, std::nullopt, {"w14", 26}, {11, 12, 13}},
        {"after a lead word only later tokens count", 5, 26, SeamWord{"w11", 5}, {"w14", 26}, {12, 13}},
        {"a first word 2 frames from the lead word goes whatever its text",
         5,
         26,
         SeamWord{"xx", 10},
         {"w14", 26},
         {13}},
        {"5 frames away it goes only with the lead word's text", 5, 26, SeamWord{"w12", 7}, {"w14", 26}, {13}},
        {"5 frames away with another text it stays", 5, 26, SeamWord{"w99", 7}, {"w14", 26}, {12, 13}},
        {"the same at the end against the tail word", 4, 26, std::nullopt, {"w13", 24}, {11, 12}},
        {"a token at the gap end's frame before is not in the gap", 4, 20, std::nullopt, {"w20", 20}, {11, 12}},
    };
    AsrManager manager(ASRConfig::defaultConfig(), *s_models);
    const auto starts = makeWordStartTokenIds(s_models->vocabulary);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChunkProcessor::SeamGapProbe probe{c.gapStart, c.gapEnd, c.leadWord, c.tailWord, {{0, audio, true}}};
        auto kept =
            ChunkProcessor::decodeSeamGapProbe(probe, manager, 2, 240000, starts, s_models->vocabulary, std::nullopt);
        ASSERT_TRUE(kept) << kept.error().errorDescription();
        std::vector<std::int64_t> ids;
        for (const TimedToken& token : *kept) ids.push_back(token.token);
        EXPECT_EQ(ids, c.kept);
    }
    // A probe without any audio placement is not an error. It succeeds with no tokens, so the gap
    // simply stays as it was.
    const ChunkProcessor::SeamGapProbe empty{5, 26, std::nullopt, {"w14", 26}, {}};
    EXPECT_TRUE(
        ChunkProcessor::decodeSeamGapProbe(empty, manager, 2, 240000, starts, s_models->vocabulary, std::nullopt)
            ->empty());
}

TEST_F(LongAudio, SeamGapRepairDecodesVoicedGapsAgainAndSplicesTheWordsBackIn) {
    // Words every 7 frames (3 voiced, 4 silent) over 40 s; the merged list lost the three words at frames 206,
    // 213 and 220, a gap of 9 voiced frames.
    std::vector<double> levels(500, 0.0);
    std::vector<TimedToken> all;
    // The loop makes 69 words, the last at frame 486. Token k starts at frame 10 + 7 x (k - 1), so
    // frames 206, 213 and 220 hold tokens 29, 30 and 31.
    for (std::int64_t frame = 10, token = 1; frame + 3 < 490; frame += 7, ++token) {
        std::fill_n(levels.begin() + frame, 3, static_cast<double>(token) / 1000.0);
        // The confidence of 0.9 and the duration of 1 are what the scripted pack reports. They
        // must match, because the repaired list is compared with this one field by field.
        all.push_back({token, frame, 0.9f, 1});
    }
    std::vector<TimedToken> merged;
    for (const TimedToken& token : all)
        if (token.timestamp < 206 || token.timestamp > 220) merged.push_back(token);
    const ArrayAudioSampleSource source(scripted(levels));
    const ChunkProcessor processor(source, source.sampleCount());
    // A quarter of the 500 frames is 125, which reaches from word 69 down to word 28, level 0.028.
    // With loudness equal to the level that gives 0.3 x 0.028 = 0.0084, just above the cap of
    // 0.008.
    auto threshold = processor.seamSpeechThreshold();
    ASSERT_TRUE(threshold);
    EXPECT_FLOAT_EQ(*threshold, 0.008f);  // 0.3 x the 75th percentile (levels up to 0.069) is above the cap
    const Vocabulary& vocabulary = s_models->vocabulary;
    const auto starts = makeWordStartTokenIds(vocabulary);
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        std::vector<std::string> lines;
        AppLogger::setObserver([&](AppLogger::Level level, std::string_view category, std::string_view message) {
            if (level == AppLogger::Level::info && category == "ChunkProcessor") lines.emplace_back(message);
        });
        AsrManager manager(withWorkers(workers), *s_models);
        const auto pool = processor.makeWorkerPool(workers, manager);
        ASSERT_TRUE(pool);
        // The gap runs from the frame after word 28, 199 + 1 = 200, to word 32 at frame 227. Times
        // 0.08 s that is the 16.00 s to 18.16 s of the expected message. Ordinary pauses between
        // words leave 6 frames, 0.48 s, and are not repaired.
        auto repaired = processor.repairSeamGaps(merged, pool->workers, 2, 240000, {}, 0.5, *threshold, starts,
                                                 vocabulary, std::nullopt);
        AppLogger::setObserver({});
        ASSERT_TRUE(repaired) << repaired.error().errorDescription();
        // The recovered words must land between their neighbours in time order, with no neighbour
        // repeated, and the result may not depend on the number of workers.
        EXPECT_EQ(*repaired, all);
        EXPECT_EQ(lines, std::vector<std::string>{"Seam-gap repair: recovered 3 tokens in 16.00s\u201318.16s gap"});
    }
}

}  // namespace
}  // namespace tessary::brenvale
