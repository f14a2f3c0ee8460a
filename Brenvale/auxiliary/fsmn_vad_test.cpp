// Voice activity segments from score lists, the chunk walk over scripted models, and model loading.

#include "Brenvale/auxiliary/fsmn_vad.hpp"
#include "Brenvale/auxiliary/models_root.hpp"
#include "Brenvale/vocabulary/testing/test_user_folders.hpp"
#include "model-runtime/model_package.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tessary::brenvale {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `FsmnVadSegment`, outside the test namespaces below. Elsewhere a failed comparison would print
// raw bytes.
void PrintTo(const FsmnVadSegment& segment, std::ostream* out) {
    *out << segment.startMs << " ... " << segment.endMs << " ms";
}

// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace fsmn_vad_test {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;

// Writes a score list as runs of equal scores: {{14, 0.1F}, {6, 0.9F}} becomes 14 speech frames
// followed by 6 silent ones, 20 scores in all.
std::vector<float> runs(std::initializer_list<std::pair<int, float>> parts) {
    std::vector<float> scores;
    for (const auto& [count, score] : parts) scores.insert(scores.end(), static_cast<std::size_t>(count), score);
    return scores;
}

TEST(FsmnVadSegments, FromScoreLists) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> scores;
        std::vector<FsmnVadSegment> want;
    };
    // With 14 speech frames in each period of 20, a 20-frame window holds 14 and never turns. In
    // the look-back case speech covers frames 50 to 249: the window turns at 64, and 64 - 35 gives
    // 290 ms. It turns back at 254, the 80th silent frame is 333, and 333 - 70 gives 2,630 ms. In
    // the last case speech resumes at frame 179, but the window turns only at 193, after the 80th
    // silent frame at 183. The first segment therefore ends at 113, and the second starts at 193 -
    // 35 = 158.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"never 15 of 20", runs({{14, 0.1F}, {6, 0.9F}, {14, 0.1F}, {6, 0.9F}}), {}},
        {"100 speech frames", runs({{100, 0.1F}}), {{0, 1000}}},
        {"exactly the threshold is speech", runs({{100, 0.2F}}), {{0, 1000}}},
        {"NaN is never speech", runs({{100, nan}}), {}},
        {"look-back and hang-over", runs({{50, 0.9F}, {200, 0.1F}, {200, 0.9F}}), {{290, 2630}}},
        {"open to the end", runs({{15, 0.1F}, {10, 0.9F}}), {{0, 250}}},
        {"cut at 6,000 frames", runs({{6100, 0.1F}}), {{0, 60000}, {59660, 61000}}},
        {"silence counter meets resumed speech",
         runs({{100, 0.1F}, {79, 0.9F}, {100, 0.1F}}),
         {{0, 1130}, {1580, 2790}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FsmnVadManager::segments(c.scores), c.want);
    }
}

// Builds one input or output description for the scripted packs. The shape constraint is left
// empty except for the scorer's input, which is limited to the frame buckets.
model_runtime::FeatureDescription feature(std::string name, DataType type, std::vector<std::int64_t> shape,
                                          model_runtime::ShapeConstraint constraint = {}) {
    return {std::move(name), type, std::move(shape), std::move(constraint)};
}

// How the scripted models misbehave, if at all.
struct ScriptedFsmn {
    int samplesPerFrame = 160;       // fewer gives too many frames for a full chunk
    std::optional<int> fixedFrames;  // every chunk gives this many frames
    const char* featuresName = "features";
    DataType scoreType = DataType::float32;
    std::optional<int> scoreRows;  // the scorer returns only these many rows
    bool preprocessorAsPackage = false;
    bool nanScores = false;  // a broken scorer
};

// The preprocessor gives every frame its mean level (the waveform back in -1 ... 1) as all 400 values; the
// scorer gives 1 minus the first value, so level 0.9 is speech (0.1) and silence scores 1.
void write_scripted_fsmn(const fs::path& folder, const ScriptedFsmn& layout = {}) {
    const std::string per = std::to_string(layout.samplesPerFrame);
    // The frame count is an integer division inside the script, so a trailing partial frame is
    // dropped: 321 samples give 2 frames. With 100 samples per frame a full chunk of 488,320
    // samples gives 4,883 frames, beyond the bucket of 3,072.
    const std::string frames = layout.fixedFrames ? std::to_string(*layout.fixedFrames) : "x.size(0) // " + per;
    // The waveform is cut to exactly t times the samples per frame before the reshape, which would
    // otherwise fail on leftover samples.
    const std::string preprocessor = R"(
def forward(self, waveform: Tensor):
    x = waveform.reshape(-1) / 32768.0
    t = )" + frames + R"(
    level = x[: t * )" + per + R"(].reshape(t, )" +
                                     per + R"().mean(dim=1)
    return level.reshape(1, t, 1).expand(1, t, 400).contiguous()
)";
    const std::string rows = layout.scoreRows ? std::to_string(*layout.scoreRows) : "feats.size(1)";
    // The score goes in column 0 and zeros in column 1. Since 0 would count as speech, a reader
    // that took the wrong column would find speech everywhere. A row limit simply slices the
    // frames, so the output becomes shorter than the input.
    const std::string scorer = R"(
def forward(self, feats: Tensor):
    s = 1.0 - feats[:, 0:)" + rows +
                               R"(, 0:1])" + (layout.nanScores ? " * float('nan')" : "") + R"(
    return torch.cat([s, torch.zeros_like(s)], dim=2)
)";
    // The scorer declares just the bucket lengths as input shapes, so a chunk has to be brought to
    // one of them before it can be scored.
    model_runtime::EnumeratedShapes buckets;
    for (std::int64_t b : FsmnVad::kFrameBuckets) buckets.shapes.push_back({1, b, 400});
    const model_runtime::TorchScriptPackSource pre{
        preprocessor,
        {},
        {1,
         "torchscript",
         {{"main",
           "forward",
           {feature("waveform", DataType::float32, {1, -1})},
           {feature(layout.featuresName, DataType::float32, {1, -1, 400})}}}},
        "scripted voice activity preprocessor"};
    const model_runtime::TorchScriptPackSource score{scorer,
                                                     {},
                                                     {1,
                                                      "torchscript",
                                                      {{"main",
                                                        "forward",
                                                        {feature("feats", DataType::float32, {1, 512, 400}, buckets)},
                                                        {feature("scores", layout.scoreType, {1, -1, 2})}}}},
                                                     "scripted voice activity scorer"};
    if (layout.preprocessorAsPackage)
        ASSERT_TRUE(model_runtime::write_torchscript_package(folder / "FsmnVadPreprocessor.mlpackage", pre));
    else
        ASSERT_TRUE(model_runtime::write_torchscript_pack(folder / "FsmnVadPreprocessor.mlmodelc", pre));
    ASSERT_TRUE(model_runtime::write_torchscript_pack(folder / "FsmnVad.mlmodelc", score));
}

// Lets a table entry state only what differs from a well-behaved layout, by changing a default one
// in place.
template <class Change> ScriptedFsmn scripted(Change change) {
    ScriptedFsmn layout;
    change(layout);
    return layout;
}

// Writes the models, loads them through the real loader and wraps them in a manager. ASSERT cannot
// be used in a function that returns a value, so a load failure is recorded and null returned;
// callers have to check for null before going on.
std::unique_ptr<FsmnVadManager> scripted_manager(const fs::path& folder, const ScriptedFsmn& layout = {}) {
    write_scripted_fsmn(folder, layout);
    auto models = FsmnVadModels::load(folder);
    if (!models) {
        ADD_FAILURE() << models.error().errorDescription();
        return nullptr;
    }
    return std::make_unique<FsmnVadManager>(std::move(*models));
}

// Frame f (160 samples) holds a level that names it, so any shifted or repeated frame shows.
std::vector<float> numbered_frames(std::int64_t frames) {
    std::vector<float> audio;
    audio.reserve(static_cast<std::size_t>(frames * 160));
    // Levels repeat after 997 frames. Successive chunks start 3,050 frames apart, which is 59 more
    // than three times 997, so the same position in the next chunk has another level.
    for (std::int64_t f = 0; f < frames; ++f) audio.insert(audio.end(), 160, static_cast<float>(f % 997) / 997.0F);
    return audio;
}

TEST(FsmnVadManager, ChunksOverlapByTwoFramesWithoutSeams) {
    test_support::TemporaryFolder folder("fsmn-chunks");
    auto manager = scripted_manager(folder.path());
    ASSERT_NE(manager, nullptr);
    // Empty audio is a success with no scores, not an error.
    EXPECT_EQ(manager->frameScores(std::vector<float>{})->size(), 0U);

    struct Case {
        const char* name;
        std::int64_t samples;
        std::int64_t frames;
    };
    // Each later chunk adds at most 3,050 frames, because its first two scores are dropped. Three
    // chunk lengths of audio therefore take four passes: 3,052 + 3,050 + 3,050 + 4 = 9,156 frames.
    // Five frames more leave a second chunk of 7 frames, of which 5 count.
    const Case cases[] = {
        {"one chunk exactly", FsmnVad::kChunkSamples, 3052},
        // The second chunk starts at 3,050 frames and holds 2 frames, both dropped.
        {"one sample more", FsmnVad::kChunkSamples + 1, 3052},
        {"five frames more", FsmnVad::kChunkSamples + 800, 3057},
        {"three chunks", 3 * FsmnVad::kChunkSamples, 3 * 3052},
    };
    // One manager serves all the cases, so its input buffers still hold values from earlier,
    // longer chunks when a short last chunk is scored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame count is rounded up and the audio then cut to the exact sample count, so that
        // a length such as 488,321 ends inside a frame.
        std::vector<float> audio = numbered_frames((c.samples + 159) / 160);
        audio.resize(static_cast<std::size_t>(c.samples));
        auto scores = manager->frameScores(audio);
        ASSERT_TRUE(scores) << scores.error().errorDescription();
        ASSERT_EQ(std::ssize(*scores), c.frames);
        // Neighbouring levels differ by about 0.001, ten times the tolerance, so a shift by a
        // single frame already fails.
        for (std::int64_t f = 0; f < c.frames; ++f)
            if (std::abs((*scores)[static_cast<std::size_t>(f)] - (1.0F - static_cast<float>(f % 997) / 997.0F)) >
                1e-4F)
                FAIL() << "frame " << f << " scored " << (*scores)[static_cast<std::size_t>(f)];
    }
}

TEST(FsmnVadManager, OneHourOfScriptedAudioGivesItsSpeechStretches) {
    test_support::TemporaryFolder folder("fsmn-hour");
    auto manager = scripted_manager(folder.path());
    ASSERT_NE(manager, nullptr);
    // Each minute: 5 s of speech from second 20 of it (frames a .. b), silence around it.
    constexpr std::int64_t kFramesPerMinute = 6000;
    // This is 57.6 million samples, about 220 MiB. The 360,000 frames take 119 chunks, so the
    // segmentation is checked on scores joined across many seams.
    std::vector<float> audio(static_cast<std::size_t>(60 * kFramesPerMinute * 160), 0.0F);
    std::vector<FsmnVadSegment> want;
    for (std::int64_t minute = 0; minute < 60; ++minute) {
        // `b` is the first silent frame after the speech. In minute 0 the speech covers frames
        // 2,000 to 2,499, and the expected segment runs from 19,790 to 25,130 ms.
        const std::int64_t a = minute * kFramesPerMinute + 2000;
        const std::int64_t b = a + 500;
        std::fill(audio.begin() + a * 160, audio.begin() + b * 160, 0.9F);
        // The window turns at its 15th speech frame and looks back 35; it turns back 4 frames after the speech,
        // and the 80th silent frame ends the segment 70 frames before itself.
        want.push_back({(a - 21) * 10, (b + 13) * 10});
    }
    auto segments = manager->detect(audio);
    ASSERT_TRUE(segments) << segments.error().errorDescription();
    EXPECT_EQ(*segments, want);
}

TEST(FsmnVadManager, RefusesOutputsThatWouldLeaveTheArrays) {
    struct Case {
        const char* name;
        ScriptedFsmn layout;
        std::string message;
    };
    // The first chunk already triggers each refusal: 4,883 frames against a bucket of 3,072, 2
    // frames where at least 3 are needed, and 100 score rows for 3,052 frames.
    const Case cases[] = {
        {"too many frames", scripted([](ScriptedFsmn& l) { l.samplesPerFrame = 100; }),
         "FSMN-VAD preprocessor produced more frames than the largest bucket"},
        {"too few frames for a full chunk", scripted([](ScriptedFsmn& l) { l.fixedFrames = 2; }),
         "FSMN-VAD preprocessor produced too few frames"},
        {"no features", scripted([](ScriptedFsmn& l) { l.featuresName = "feature"; }),
         "FSMN-VAD preprocessor produced no `features`"},
        {"fewer score rows than frames", scripted([](ScriptedFsmn& l) { l.scoreRows = 100; }),
         "FSMN-VAD scorer produced fewer score rows than frames"},
        // NaN scores from a broken scorer are an error, not frames without speech.
        {"NaN scores", scripted([](ScriptedFsmn& l) { l.nanScores = true; }),
         "The model FsmnVad.mlmodelc gave a value that is not a finite number (NaN) in its output scores."},
    };
    // Ten frames beyond one chunk make the first chunk a full one, which the check for too few
    // frames applies to; a short last chunk may give fewer.
    const std::vector<float> audio = numbered_frames(FsmnVad::kChunkSamples / 160 + 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TemporaryFolder folder("fsmn-refused");
        auto manager = scripted_manager(folder.path(), c.layout);
        ASSERT_NE(manager, nullptr);
        auto segments = manager->detect(audio);
        ASSERT_FALSE(segments);
        // Searching backwards from position 0 matches only at the start, so the message is
        // compared as a prefix and may carry further detail.
        EXPECT_EQ(segments.error().text.rfind(c.message, 0), 0u) << segments.error().text;
    }
    test_support::TemporaryFolder folder("fsmn-samples");
    auto manager = scripted_manager(folder.path(), {});
    ASSERT_NE(manager, nullptr);
    std::vector<float> spoilt = audio;
    // The refusal has to name the sample by its index in the audio, and its text gives no sign for
    // the infinity.
    spoilt[400000] = -std::numeric_limits<float>::infinity();
    const auto refused = manager->detect(spoilt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ASRError::Kind::processingFailed);
    EXPECT_EQ(refused.error().text, "Audio sample 400000 is not a finite number (infinite).");
}

TEST(FsmnVadManager, HalfPrecisionScoresAndPackagedPreprocessor) {
    test_support::TemporaryFolder folder("fsmn-package");
    // The package is compiled below the temporary folder, and nothing of it stays there.
    const fs::path temporary = folder.path() / "tmp";
    fs::create_directories(temporary);
    // The value is copied into a string because the later `setenv` may invalidate the pointer that
    // `getenv` returned.
    const char* tmpdir = std::getenv("TMPDIR");
    const std::optional<std::string> savedTmpdir = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ::setenv("TMPDIR", temporary.c_str(), 1);
    auto manager = scripted_manager(folder.path(), scripted([](ScriptedFsmn& l) {
                                        l.scoreType = DataType::float16;
                                        l.preprocessorAsPackage = true;
                                    }));
    // TMPDIR belongs to the whole process, so it is restored before the first ASSERT. An early
    // return would otherwise leave later tests pointing at a folder that goes away with this one.
    if (savedTmpdir)
        ::setenv("TMPDIR", savedTmpdir->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_NE(manager, nullptr);
    // The manager is still alive here, so the loaded preprocessor must not depend on its compiled
    // files staying on disk.
    EXPECT_TRUE(fs::is_empty(temporary));
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder.path()));
    // The same pattern as the look-back case of the score lists: 50 silent, 200 speech and 200
    // silent frames. Rounding 0.1 to half precision leaves it well below the threshold, so the
    // segment is the same.
    std::vector<float> audio(450 * 160, 0.0F);
    std::fill(audio.begin() + 50 * 160, audio.begin() + 250 * 160, 0.9F);
    auto segments = manager->detect(audio);
    ASSERT_TRUE(segments) << segments.error().errorDescription();
    EXPECT_EQ(*segments, (std::vector<FsmnVadSegment>{{290, 2630}}));
}

TEST(FsmnVadModels, LoadingAndDownloadRefusals) {
    test_support::TemporaryFolder folder("fsmn-load");
    // Both models are missing, and the error names the preprocessor.
    auto missing = FsmnVadModels::load(folder.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "FSMN-VAD model not found: FsmnVadPreprocessor");

    // Without a per-user folder nothing is looked for in a shared one.
    const testing::UserFolders saved;
    // A relative path does not count as a per-user folder, so the download is refused with
    // `kNoPerUserModelFolder`.
    testing::UserFolders::set(std::nullopt, "relative");
    auto root = FsmnVadModels::download();
    testing::UserFolders::set(std::nullopt, folder.path().string());
    // Present models are used as they are; a missing repository has no recorded pin and is never fetched.
    write_scripted_fsmn(folder.path() / "Brenvale" / "Models" / "fsmn-vad");
    auto present = FsmnVadManager::load();
    // This has to come after the plain load, since forcing deletes the folder before the missing
    // pin is noticed.
    auto forced = FsmnVadModels::download(true);

    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().kind, ASRError::Kind::processingFailed);
    EXPECT_EQ(root.error().text, kNoPerUserModelFolder);
    EXPECT_TRUE(present) << present.error().errorDescription();
    ASSERT_FALSE(forced);
    EXPECT_EQ(forced.error().kind, ASRError::Kind::downloadFailed);
    // The refused download does not bring the deleted models back.
    EXPECT_FALSE(fs::exists(folder.path() / "Brenvale" / "Models" / "fsmn-vad"));
}

}  // namespace
}  // namespace fsmn_vad_test
}  // namespace tessary::brenvale
