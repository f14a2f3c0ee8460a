/*
 * Exercises the Transcribe-Lite loader and manager on small model sets that the test helpers write
 * to temporary folders. Audio is synthetic: runs() lays out voiced and silent encoder frames,
 * bursts() turns them into loud or faint noise, and liteManager() loads a test set and builds the
 * manager that hears it. Since the length and place of each run are known, the tests can demand
 * exact text and word times. The rest checks the loader's refusals, the window and word
 * arithmetic, and a download from a hub shared between tests.
 */
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "Brenvale/nemotron/nemotron_transcribe_lite_manager.hpp"
#include "Brenvale/nemotron/nemotron_transcribe_lite_models.hpp"
#include "Brenvale/nemotron/testing/transcribe_lite_test_models.hpp"
#include "Brenvale/vocabulary/testing/test_pins.hpp"
#include "Brenvale/vocabulary/testing/test_user_folders.hpp"
#include "platform/json/json_value.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace nemotron_transcribe_lite_test {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;
using Window = NemotronTranscribeLiteManager::Window;
using Word = NemotronTranscribeLiteWord;

// CPU only, so that the tests need neither a GPU nor a Neural Engine.
constexpr auto kUnits = model_runtime::ComputeUnits::cpu_only;

// Encoder frames (1,280 samples) of a quiet noise floor (0) or of noise bursts 40 dB louder (1).
std::vector<float> bursts(const std::vector<int>& frames) {
    // The loudness ratio is 0.6 / 0.006 = 100 in amplitude, which is 40 dB.
    std::vector<float> samples;
    // The fixed seed gives the same samples on each run, so the expected words cannot vary by
    // chance.
    std::uint32_t state = 12345;
    for (int voiced : frames)
        for (int i = 0; i < 1280; ++i) {
            // Unsigned 32-bit arithmetic wraps by definition, so the overflow here is intended and
            // portable.
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the state divided by 2^24 (16777216) give a value from 0 up to
            // but not including 1, which a float holds exactly. Subtracting 0.5 centres the noise
            // on zero, so voiced samples stay within -0.3 to 0.3.
            samples.push_back((static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * (voiced ? 0.6f : 0.006f));
        }
    return samples;
}

// Runs of `lengths` voiced frames, each after `gap` silent frames.
std::vector<int> runs(const std::vector<int>& lengths, int gap = 8) {
    // Six lengths that sum to 33 give seven gaps of 8, so 56 + 33 = 89 frames.
    std::vector<int> frames;
    for (int length : lengths) {
        frames.insert(frames.end(), static_cast<std::size_t>(gap), 0);
        frames.insert(frames.end(), static_cast<std::size_t>(length), 1);
    }
    // The closing gap lets the last run end in silence and not at the edge of the recording.
    frames.insert(frames.end(), static_cast<std::size_t>(gap), 0);
    return frames;
}

// Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function that
// returns a value. `halfStates` goes on to the test set's writer.
std::unique_ptr<NemotronTranscribeLiteManager> liteManager(const TemporaryFolder& folder, bool halfStates = false) {
    EXPECT_TRUE(testing::writeTranscribeLiteTestSet(folder.path(), false, halfStates));
    auto models = NemotronTranscribeLiteModels::load(folder.path(), kUnits);
    EXPECT_TRUE(models) << models.error().errorDescription();
    auto manager = NemotronTranscribeLiteManager::create(std::move(*models));
    EXPECT_TRUE(manager);
    return std::move(*manager);
}

// Each case spoils one good set in one way and expects the exact message, so a changed wording or
// a changed order of checks fails here.
TEST(NemotronTranscribeLiteModels, LoaderRefusals) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // written over a good set
        std::vector<std::string> removed;
        std::string message;
    };
    const std::string window(1600, '\0');
    const std::string filterbank(32896 * 4, '\0');
    // A table must be a whole number of 4-byte floats before its length counts: 1601 and 7 bytes
    // are refused as no float32 table, while 1596 bytes pass that check as 399 floats and fail on
    // the size. The case with both tables wrong reports the filterbank, which shows that both
    // files are read before either size is compared.
    const std::vector<Case> cases{
        {"odd window",
         {{"assets/mel_window.bin", std::string(1601, '\0')}},
         {},
         "mel_window.bin is not a float32 table"},
        {"short window",
         {{"assets/mel_window.bin", std::string(1596, '\0')}},
         {},
         "Unexpected mel table sizes: window 399, filterbank 32896"},
        {"odd filterbank before a wrong window",
         {{"assets/mel_window.bin", std::string(1596, '\0')}, {"assets/mel_filterbank.bin", std::string(7, '\0')}},
         {},
         "mel_filterbank.bin is not a float32 table"},
        {"object vocabulary", {{"assets/vocab.json", "{}"}}, {}, "Failed to parse vocab.json (expected a JSON array)"},
        {"short vocabulary",
         {{"assets/vocab.json", testing::transcribeLiteVocabulary(23861)}},
         {},
         "Unexpected vocabulary size 23861, expected 23862"},
        {"no encoder",
         {},
         {"coreml/lite_encoder_w48.mlmodelc"},
         "Nemotron 3.5 Transcribe Lite model not found: coreml/lite_encoder_w48.mlmodelc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        ASSERT_TRUE(testing::writeTranscribeLiteTestSet(folder.path()));
        // Spoilt files go over the complete set, so whatever a case does not mention stays valid
        // and cannot cause the refusal.
        for (const auto& [path, bytes] : c.files) folder.write(path, bytes);
        // remove_all also takes a whole folder tree, which a compiled Core ML model is.
        for (const auto& path : c.removed) fs::remove_all(folder.path() / path);
        const auto loaded = NemotronTranscribeLiteModels::load(folder.path(), kUnits);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().text, c.message);
    }
    // The second route of the loader: a set with packages instead of compiled models must load
    // too.
    TemporaryFolder packaged;
    ASSERT_TRUE(testing::writeTranscribeLiteTestSet(packaged.path(), true));
    EXPECT_TRUE(NemotronTranscribeLiteModels::load(packaged.path(), kUnits));
}

// A window is {start, end, read start, read end}: the part it answers for, then that part widened
// by the context on both sides and clamped to the recording. For 4,001 frames the second window
// answers for 4000 to 4001 and reads from 4000 - 400 = 3600 up to 4001, not 4400.
TEST(NemotronTranscribeLiteManager, WindowsAndWords) {
    EXPECT_EQ(NemotronTranscribeLiteManager::windows(100, 4000, 400), (std::vector<Window>{{0, 100, 0, 100}}));
    EXPECT_EQ(NemotronTranscribeLiteManager::windows(4001, 4000, 400),
              (std::vector<Window>{{0, 4000, 0, 4001}, {4000, 4001, 3600, 4001}}));
    EXPECT_EQ(NemotronTranscribeLiteManager::windows(1, 500, 50), (std::vector<Window>{{0, 1, 0, 1}}));

    // The position is the id: 0 begins a word, 1 continues one, 2 is a special piece, 3 holds
    // markers only and 4 is a plain letter. The id 23862, one past the real vocabulary, is the
    // blank.
    const std::vector<std::string> vocabulary{"\u2581the", "re", "<s>", "\u2581\u2581", "x"};
    const auto words = [&](std::vector<std::int32_t> ids) {
        return NemotronTranscribeLiteManager::assembleWords(ids, vocabulary);
    };
    EXPECT_EQ(words({0, 1}), (std::vector<Word>{{"there", 0.0, {}}}));
    // CTC collapsing: the first two 4s are one "x", and the blank lets the last 4 count as a
    // second one.
    EXPECT_EQ(words({4, 4, 23862, 4}), (std::vector<Word>{{"xx", 0.0, {}}}));
    // The ids 99 and -1 lie outside the five pieces and add nothing.
    EXPECT_EQ(words({4, 2, 4, 99, -1}), (std::vector<Word>{{"xx", 0.0, {}}}));  // a special piece separates repeats
    // The word starts at position 1, which gives 0.04 s: ids come at half the 0.08 s of an encoder
    // frame.
    EXPECT_EQ(words({23862, 0, 3}), (std::vector<Word>{{"the", 0.04, {}}}));    // markers alone make no word
    EXPECT_TRUE(words({}).empty());
}

// The shortest accepted recording is 320 samples; 319 are refused as invalid audio, and 320 silent
// ones succeed with no words and no turns.
TEST(NemotronTranscribeLiteManager, TranscribesRecordingsInOnePass) {
    TemporaryFolder folder;
    auto manager = liteManager(folder);
    EXPECT_EQ(manager->transcribe(std::vector<float>(319, 0.1f)).error().kind, ASRError::Kind::invalidAudioData);
    std::vector<float> spoilt(4000, 0.0f);
    // The bad value sits in the last sample, so the check has to read the whole recording, and the
    // message names its index.
    spoilt[3999] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(manager->transcribe(spoilt).error().errorDescription(),
              "ASR processing failed: Audio sample 3999 is not a finite number (infinite).");
    const auto tiny = manager->transcribe(std::vector<float>(320, 0.0f));
    ASSERT_TRUE(tiny) << tiny.error().errorDescription();
    EXPECT_TRUE(tiny->words.empty());
    EXPECT_TRUE(tiny->turns().empty());
    EXPECT_EQ(tiny->text(), "");

    ASSERT_TRUE(manager->warmup());
    // The first three runs spell "hello" and the last three "world". The second word starts after
    // four gaps and three runs, 32 + 14 = 46 frames or 3.68 s, and the whole lasts 89 frames or
    // 7.12 s.
    const auto result = manager->transcribe(bursts(runs({3, 4, 7, 5, 6, 8})));
    ASSERT_TRUE(result) << result.error().errorDescription();
    EXPECT_EQ(result->text(), "hello world");
    ASSERT_EQ(result->words.size(), 2U);
    EXPECT_NEAR(result->words[0].start, 8 * 0.08, 1e-9);
    EXPECT_NEAR(result->words[1].start, (8 * 4 + 3 + 4 + 7) * 0.08, 1e-9);
    EXPECT_NEAR(result->durationSeconds, (8 * 7 + 33) * 0.08, 1e-9);
    // Words without a speaker form a single turn, which has no speaker either.
    const auto turns = result->turns();
    ASSERT_EQ(turns.size(), 1U);
    EXPECT_EQ(turns[0].text(), "hello world");
    EXPECT_EQ(turns[0].speaker, std::nullopt);
    EXPECT_GT(result->rtfx(), 0.0);
    // A default result has to give exactly 0.0, which a NaN from dividing zero by zero would not
    // equal.
    EXPECT_EQ(NemotronTranscribeLiteResult{}.rtfx(), 0.0);

    // Two members, text and start: an absent speaker is left out of the object, not written as
    // null.
    const auto json = result->words[0].toJson();
    EXPECT_EQ(json.as_object().size(), 2U);
    EXPECT_EQ(NemotronTranscribeLiteWord::fromJson(json), result->words[0]);
    EXPECT_EQ(
        NemotronTranscribeLiteWord::fromJson(*platform::parse_json(R"({"text": "a", "start": 1.5, "speaker": 2})")),
        (Word{"a", 1.5, 2}));
    // A word without a start is refused as a whole.
    EXPECT_EQ(NemotronTranscribeLiteWord::fromJson(*platform::parse_json(R"({"text": "a"})")), std::nullopt);
    // The speaker here is 2^63, one above the largest signed 64-bit integer. The word is refused;
    // the number is neither wrapped nor dropped.
    EXPECT_EQ(NemotronTranscribeLiteWord::fromJson(
                  *platform::parse_json(R"({"text": "a", "start": 1.5, "speaker": 9223372036854775808})")),
              std::nullopt);
}

TEST(NemotronTranscribeLiteManager, LongRecordingsJoinTheirWindows) {
    // 45 s: two encoder windows and two head windows; a run sits across the 40 s seam of both, and the second
    // windows read across the 41 s where the engine's blocks of features and states meet.
    std::vector<int> frames(563, 0);
    // Frame 500 is the 40 s seam, so the run from 498 to 501 has two frames on each side. Runs of
    // 3 and 4 frames make "hello" and the run of 5 makes "wor", starting at 540 * 0.08 = 43.2 s,
    // so a run lost or misplaced at the seam shows in the text or the time.
    for (int i = 100; i < 103; ++i) frames[static_cast<std::size_t>(i)] = 1;
    for (int i = 498; i < 502; ++i) frames[static_cast<std::size_t>(i)] = 1;
    for (int i = 540; i < 545; ++i) frames[static_cast<std::size_t>(i)] = 1;
    // Both state precisions must give the same text and times.
    for (const bool halfStates : {false, true}) {
        SCOPED_TRACE(halfStates ? "half-precision states" : "float32 states");
        TemporaryFolder folder;
        auto manager = liteManager(folder, halfStates);
        const auto result = manager->transcribe(bursts(frames));
        ASSERT_TRUE(result) << result.error().errorDescription();
        EXPECT_EQ(result->text(), "hello wor");
        ASSERT_EQ(result->words.size(), 2U);
        EXPECT_NEAR(result->words[1].start, 540 * 0.08, 1e-9);
    }
}

TEST(NemotronTranscribeLiteModels, DownloadsAtThePinIntoThePerUserFolder) {
    {
        // With no folder given and both user folders unset, loading has to stop at the missing
        // folder. The test hub is set up only after this block.
        testing::UserFolders restore;
        testing::UserFolders::set(std::nullopt, std::nullopt);
        EXPECT_EQ(NemotronTranscribeLiteManager::load(kUnits).error().text,
                  "No per-user model folder (set XDG_DATA_HOME or HOME).");
    }
    testing::TestHub& hub = testing::shared_hub();
    // The hub is shared between tests, so it is configured and cleared before use.
    hub.configure("{}");
    hub.clear();
    const fs::path served = hub.repository("Vandrel/nemotron-3.5-transcribe-lite-coreml", testing::kPinnedRevision);
    ASSERT_TRUE(testing::writeTranscribeLiteTestSet(served));
    TemporaryFolder root;
    // The pin is taken from the served folder, so the set must already be written there. The
    // explicit root keeps the download out of the real per-user folder.
    auto models = NemotronTranscribeLiteModels::downloadAndLoad(kUnits, {}, {}, root.path(), testing::pinOf(served));
    ASSERT_TRUE(models) << models.error().errorDescription();
    // The local folder name lacks the repository's owner and its "-coreml" ending.
    EXPECT_TRUE(fs::exists(root.path() / "nemotron-3.5-transcribe-lite" / "assets" / "mel_filterbank.bin"));
}

}  // namespace
}  // namespace nemotron_transcribe_lite_test
}  // namespace tessary::brenvale
