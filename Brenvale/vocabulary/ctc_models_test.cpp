/*
 * Follows the CTC models from folder to frame rows: where the folders lie, what counts as present,
 * how a folder loads or is refused, and which log probabilities a spotter computes. Most tests
 * write small scripted models into temporary folders and load them with `loadDirect`, which needs
 * no hub. The scripted pair makes rows predictable: the level of the audio selects a token, and
 * silence selects the blank, id 16. The per-user folders and the log observer are set through
 * static functions, so those tests rely on state beyond their own objects.
 */
#include "Brenvale/vocabulary/ctc_models.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/vocabulary/ctc_keyword_spotter.hpp"
#include "Brenvale/vocabulary/ctc_tokenizer.hpp"
#include "Brenvale/vocabulary/test_ctc_models.hpp"
#include "Brenvale/vocabulary/testing/test_user_folders.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using testing::levels_audio;
using testing::ScriptedCtcLayout;
using testing::write_scripted_ctc_models;

TEST(CtcModels, VariantsFoldersAndPresence) {
    EXPECT_EQ(kAllCtcModelVariants.front(), CtcModelVariant::ctc110m);
    EXPECT_EQ(ctcModelVariant("ctc06b"), CtcModelVariant::ctc06b);
    EXPECT_EQ(ctcModelVariant("CTC110M"), std::nullopt);
    EXPECT_EQ(ctcModelVariant(""), std::nullopt);
    EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    const testing::UserFolders saved;
    testing::UserFolders::set("/home/someone", std::nullopt);
    const fs::path small = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m).value();
    const fs::path large = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b).value();
    EXPECT_EQ(small, "/home/someone/.local/share/Brenvale/Models/parakeet-ctc-110m-coreml");
    EXPECT_EQ(small.filename(), "parakeet-ctc-110m-coreml");
    EXPECT_EQ(large.filename(), "parakeet-ctc-0.6b-coreml");
    EXPECT_EQ(large.parent_path().filename(), "Models");
    EXPECT_EQ(large.parent_path().parent_path().filename(), "Brenvale");
    EXPECT_EQ(CtcModels::melSpectrogramConfiguration().compute_units, model_runtime::ComputeUnits::cpu_only);
    EXPECT_EQ(CtcModels::defaultConfiguration().compute_units, model_runtime::ComputeUnits::cpu_and_neural_engine);
    EXPECT_TRUE(CtcModels::defaultConfiguration().allow_low_precision_accumulation_on_gpu);

    const test_support::TemporaryFolder folder("ctc-presence");
    // `{}` is no usable model and need not be one: presence asks only whether the files exist, so
    // a folder can be present and still fail to load.
    folder.write("MelSpectrogram.mlmodelc/coremldata.bin", "{}");
    folder.write("AudioEncoder.mlmodelc/coremldata.bin", "{}");
    EXPECT_FALSE(CtcModels::modelsExist(folder.path()));  // no vocab.json
    folder.write("vocab.json", "{}");
    EXPECT_TRUE(CtcModels::modelsExist(folder.path()));  // no tokenizer.json needed
}

TEST(CtcModels, TheDefaultFoldersAreThePerUserDataFolders) {
    // An absolute XDG_DATA_HOME, else an absolute HOME's ".local/share"; a relative or empty value names no
    // folder, and without either there is none: never a folder below the root that other users may share.
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> xdgDataHome;
        // The models folder without the repository's own folder, which the loop appends; nothing
        // where every lookup has to fail.
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME first", "/home/someone", "/data/someone", "/data/someone/Brenvale/Models"},
        {"HOME without XDG_DATA_HOME", "/home/someone", std::nullopt, "/home/someone/.local/share/Brenvale/Models"},
        {"a relative XDG_DATA_HOME is not one", "/home/someone", "data", "/home/someone/.local/share/Brenvale/Models"},
        {"an empty XDG_DATA_HOME is not one", "/home/someone", "", "/home/someone/.local/share/Brenvale/Models"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"a relative HOME", "someone", std::nullopt, std::nullopt},
        {"an empty HOME and a relative XDG_DATA_HOME", "", "data", std::nullopt},
    };
    const testing::UserFolders saved;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::UserFolders::set(c.home, c.xdgDataHome);
        const auto models = MLModelConfigurationUtils::defaultModelsDirectory();
        const auto ctc = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
        const auto tokenizer = CtcTokenizer::load();
        if (c.want) {
            EXPECT_EQ(models.value(), *c.want);
            EXPECT_EQ(ctc.value(), *c.want / "parakeet-ctc-110m-coreml");
            ASSERT_FALSE(tokenizer);  // looked for there, and not found
            EXPECT_EQ(tokenizer.error().kind, CtcTokenizerError::Kind::tokenizerNotFound);
            EXPECT_EQ(tokenizer.error().directory, *c.want / "parakeet-ctc-110m-coreml");
            continue;
        }
        ASSERT_FALSE(models);
        EXPECT_EQ(models.error().description, kNoPerUserModelFolder);
        ASSERT_FALSE(ctc);
        EXPECT_EQ(ctc.error().errorDescription(),
                  "Failed to load ASR models: No per-user model folder (set XDG_DATA_HOME or HOME).");
        // Without a directory, `download` resolves the default folder first, so this fails with
        // the missing-folder error and not with the refusal of a repository without a pin.
        const auto downloaded = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m);
        ASSERT_FALSE(downloaded);
        EXPECT_EQ(downloaded.error().errorDescription(), ctc.error().errorDescription());
        ASSERT_FALSE(tokenizer);
        EXPECT_EQ(tokenizer.error().errorDescription(), kNoPerUserModelFolder);
    }
}

TEST(CtcModels, TheVocabularyKeepsDecimalKeysOfAnObjectOfStrings) {
    const test_support::TemporaryFolder folder("ctc-vocabulary");
    // A bad key costs only its own entry: "+2" and "-1" are read as 2 and -1, while "1 " has a
    // trailing space and 99999999999999999999 exceeds the 64-bit range (about 9.2e18). A value
    // that is no string, such as 5, empties the whole map, even of the good entry "0".
    const std::pair<const char*, std::map<std::int64_t, std::string>> cases[] = {
        {R"({"0": "a", "1": "b", "x": "c"})", {{0, "a"}, {1, "b"}}},
        {R"({"+2": "a", "-1": "b", "99999999999999999999": "c", "1 ": "d"})", {{2, "a"}, {-1, "b"}}},
        {R"({"0": "a", "1": 5})", {}},
        {R"(["a", "b"])", {}},
    };
    for (const auto& [json, want] : cases) {
        SCOPED_TRACE(json);
        folder.write("vocab.json", json);
        EXPECT_EQ(CtcModels::readVocabulary(folder.path()), want);
    }
    // JSON that breaks off is an error, whereas complete JSON of the wrong shape gave an empty map
    // above.
    folder.write("vocab.json", "{\"0\": ");
    EXPECT_FALSE(CtcModels::readVocabulary(folder.path()));
    const test_support::TemporaryFolder empty("ctc-no-vocabulary");
    const auto missing = CtcModels::readVocabulary(empty.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().errorDescription(),
              "ASR model 'vocab.json' not found at: " + (empty.path() / "vocab.json").string());
}

TEST(CtcModels, LoadsDirectlyFromPacksOrCompilesPackages) {
    const test_support::TemporaryFolder empty("ctc-direct-empty");
    const auto nothing = CtcModels::loadDirect(empty.path(), CtcModelVariant::ctc110m);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind, AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(nothing.error().errorDescription(),
              "ASR model 'MelSpectrogram' not found at: " + (empty.path() / "MelSpectrogram.mlmodelc").string());

    // A package is written under the same `.mlmodelc` name as a pack, so the contents decide how
    // `loadDirect` proceeds; the loaded result must be the same either way.
    for (bool packages : {false, true}) {
        SCOPED_TRACE(packages ? "packages" : "packs");
        const test_support::TemporaryFolder folder("ctc-direct");
        ASSERT_TRUE(write_scripted_ctc_models(folder.path(), {.asPackages = packages}));
        // The variant is recorded from the argument, not read from the files: the same scripted
        // pair loads as ctc110m in other tests.
        const auto models = CtcModels::loadDirect(folder.path(), CtcModelVariant::ctc06b);
        ASSERT_TRUE(models) << models.error().errorDescription();
        EXPECT_EQ(models->variant, CtcModelVariant::ctc06b);
        EXPECT_EQ(models->vocabulary.size(), 16u);  // the blank after the last token has no entry
        EXPECT_EQ(models->vocabulary.at(15), "t15");
        EXPECT_EQ(models->configuration.compute_units, model_runtime::ComputeUnits::cpu_and_neural_engine);
    }
}

TEST(CtcModels, ADamagedModelIsReportedAsWhatIsWrongWithIt) {
    // Each case spoils the encoder of a pair, as packs or as packages.
    const auto cut = [](const fs::path& file) {
        // Half of the text leaves a file that exists but cannot be complete. An ASSERT in a lambda
        // ends only the lambda, not the test.
        const auto text = read_text_file(file);
        ASSERT_TRUE(text);
        test_support::write_file(file, text->substr(0, text->size() / 2));
    };
    struct Case {
        const char* name;
        bool packages;
        std::function<void(const fs::path&)> spoil;
        std::string message;
    };
    // The encoder's folder exists in each case, so these are damaged models (`modelFailed`), not
    // missing ones (`modelNotFound`). The first case empties the folder and puts back only a
    // weights file, so no manifest is left to tell what the model is.
    const Case cases[] = {
        {"weights alone", false,
         [](const fs::path& encoder) {
             fs::remove_all(encoder);
             test_support::write_file(encoder / "weights/weight.bin", "no model");
         },
         "Missing coremldata.bin in model: AudioEncoder.mlmodelc"},
        {"a pack's manifest cut short", false, [&](const fs::path& encoder) { cut(encoder / "coremldata.bin"); },
         "Model AudioEncoder.mlmodelc is damaged: coremldata.bin is not a complete manifest."},
        {"a pack without its weights", false,
         [](const fs::path& encoder) { fs::remove(encoder / "weights/weight.bin"); },
         "Model AudioEncoder.mlmodelc is damaged: weights/weight.bin is missing."},
        {"a pack whose weights are no archive", false,
         [](const fs::path& encoder) { test_support::write_file(encoder / "weights/weight.bin", "no model"); },
         "Model AudioEncoder.mlmodelc is damaged: weights/weight.bin is not a model archive."},
        {"a package's manifest cut short", true, [&](const fs::path& encoder) { cut(encoder / "Manifest.json"); },
         "Model AudioEncoder.mlmodelc is damaged: Manifest.json is not a complete manifest."},
        {"a package without its source", true, [](const fs::path& encoder) { fs::remove(encoder / "Data/model.mil"); },
         "Model AudioEncoder.mlmodelc is damaged: Data/model.mil is missing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::TemporaryFolder folder("ctc-direct-damaged");
        ASSERT_TRUE(write_scripted_ctc_models(folder.path(), {.asPackages = c.packages}));
        c.spoil(folder.path() / "AudioEncoder.mlmodelc");
        const auto refused = CtcModels::loadDirect(folder.path(), CtcModelVariant::ctc110m);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, AsrModelsError::Kind::modelFailed);
        // `rfind` from position 0 can match only at the start, so this is a prefix test and
        // further detail may follow.
        EXPECT_EQ(refused.error().errorDescription().rfind(c.message, 0), 0u) << refused.error().errorDescription();
        // A model that does not load is tried as a package too; that attempt's complaint about a
        // Manifest.json must not hide what is wrong with the pack.
        EXPECT_EQ(refused.error().errorDescription().find("Missing Manifest.json"), std::string::npos);
    }
}

TEST(CtcModels, RepositoriesWithoutARecordedPinAreNeverDownloaded) {
    std::vector<std::string> lines;
    AppLogger::setObserver([&](AppLogger::Level, std::string_view category, std::string_view message) {
        if (category == "CtcModels") lines.emplace_back(message);
    });
    const test_support::TemporaryFolder folder("ctc-download");
    const fs::path target = folder.path() / "parakeet-ctc-110m-coreml";
    ASSERT_TRUE(write_scripted_ctc_models(target));
    // Not forced, and the files are there, so the folder comes back without a download, though the
    // repository has no pin to download by.
    const auto present = CtcModels::download(target, CtcModelVariant::ctc110m);
    ASSERT_TRUE(present);
    EXPECT_EQ(*present, target);
    EXPECT_EQ(lines.back(), "CTC models already present at: " + target.string());

    // The first folder exists and the second, with its parent, does not. Both must be absent
    // afterwards: a refused download leaves no folder behind.
    for (const fs::path& where : {target, folder.path() / "absent" / "parakeet-ctc-110m-coreml"}) {
        SCOPED_TRACE(where.string());
        const auto forced = CtcModels::download(where, CtcModelVariant::ctc110m, true);
        ASSERT_FALSE(forced);
        EXPECT_EQ(forced.error().kind, AsrModelsError::Kind::downloadFailed);
        ASSERT_TRUE(forced.error().hubError);
        ASSERT_TRUE(forced.error().hubError->download);
        EXPECT_EQ(forced.error().hubError->download->kind, DownloadError::Case::invalidArtifact);
        EXPECT_FALSE(fs::exists(where));  // the forced fetch removed the old folder first
    }
    // The loop has removed `target`, so `load` has to fetch, and the other variant's repository is
    // refused as well. Before the loop the files would have been found in place.
    const auto loaded = CtcModels::load(target, CtcModelVariant::ctc06b);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, AsrModelsError::Kind::downloadFailed);
    // The observer refers to `lines`, a local of this test, so it must not outlive it.
    AppLogger::setObserver({});
}

// Writes a scripted pair with this layout and loads it without the hub; null when either step
// fails, so callers assert on the pointer before they use it.
std::shared_ptr<const CtcModels> scripted_models(const fs::path& folder, const ScriptedCtcLayout& layout) {
    if (!write_scripted_ctc_models(folder, layout)) return nullptr;
    auto models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    if (!models) return nullptr;
    return std::make_shared<const CtcModels>(std::move(*models));
}

// log P of the token with logit 10 among 17 entries, and of each other entry.
const float kHit = 10.0F - std::log(std::exp(10.0F) + 16.0F);
// One logit is 10 and the other 16 are 0: exp(10) is about 22,026.5 and the sum 22,042.5, so
// `kHit` is about -0.0007 and `kMiss` about -10.0007.
const float kMiss = -std::log(std::exp(10.0F) + 16.0F);

TEST(CtcLogProbabilities, OneWindowEveryLayoutTheSameRows) {
    const test_support::TemporaryFolder folder("ctc-logprobs");
    // Tokens 3, 5 and the blank in 80 ms frames, then silence.
    std::vector<int> tokens(50, 0);
    tokens[4] = 3;
    tokens[5] = 3;
    tokens[9] = 5;
    // Fifty entries become 64,000 samples: 1,280 each, which is 80 ms at 16,000 samples a second.
    // An entry of 0 is silence, for which the blank is expected.
    const std::vector<float> audio = levels_audio(tokens);
    std::optional<CtcLogProbResult> first;
    const ScriptedCtcLayout layouts[] = {
        {}, {.twoDimensionalAudio = false}, {.halfPrecisionAudio = true}, {.rawOutput = false}};
    for (std::size_t i = 0; i < std::size(layouts); ++i) {
        SCOPED_TRACE(i);
        const auto models = scripted_models(folder.path() / std::to_string(i), layouts[i]);
        ASSERT_TRUE(models);
        const CtcKeywordSpotter spotter(models, 16);
        const auto result = spotter.computeLogProbs(audio);
        ASSERT_TRUE(result) << result.error().errorDescription();
        // 64,000 samples of a 240,000 window of 188 frames: ceil(64,000 / (240,000 / 188)) = 51 frames.
        EXPECT_EQ(result->totalFrames, 51);
        EXPECT_EQ(result->rowStride, 17u);
        EXPECT_EQ(result->audioSamplesUsed, 64000);
        // The audio's length is shared out over the 51 kept frames, about 0.0784 s each, while a
        // frame of the full window is 240,000 / 188 = 1,276.6 samples, about 0.0798 s.
        EXPECT_DOUBLE_EQ(result->frameDuration, 64000.0 / 51 / 16000);
        EXPECT_NEAR(result->row(4)[3], kHit, 1e-5);
        EXPECT_NEAR(result->row(4)[16], kMiss, 1e-5);
        EXPECT_NEAR(result->row(9)[5], kHit, 1e-5);
        EXPECT_NEAR(result->row(0)[16], kHit, 1e-5);
        if (first) {
            // Exact equality, not a tolerance: the layout of the models' inputs and outputs must
            // not change a single value.
            EXPECT_EQ(result->values, first->values);
        } else {
            first = *result;
        }
    }
}

TEST(CtcLogProbabilities, BadSamplesAndBrokenModelsAreErrorsNeverFrames) {
    const test_support::TemporaryFolder folder("ctc-broken");
    std::vector<int> tokens(50, 0);
    tokens[4] = 3;
    std::vector<float> audio = levels_audio(tokens);
    const auto models = scripted_models(folder.path() / "good", {});
    ASSERT_TRUE(models);
    const CtcKeywordSpotter spotter(models, 16);
    // The term brings its token id along, 3, which is also what the audio holds in frame 4.
    const CustomVocabularyContext vocabulary(
        {CustomVocabularyTerm("Kubernetes", std::nullopt, std::nullopt, std::nullopt, std::vector<std::int64_t>{3})});
    audio[1000] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> longAudio(320000, 0.0F);
    // Sample 300,000 falls in the second window, which starts at 208,000, so it is sample 92,000
    // there; the message must still count from the start of the audio.
    longAudio[300000] = std::numeric_limits<float>::infinity();
    // Both calls run while this array is built, so `audio` has to hold its NaN until then; it is
    // repaired only further down.
    const struct {
        const char* name;
        AsrResult<CtcLogProbResult> result;
        std::string description;
    } refusals[] = {
        {"one window", spotter.computeLogProbs(audio),
         "ASR processing failed: Audio sample 1000 is not a finite number (NaN)."},
        {"overlapping windows, counted from the start", spotter.computeLogProbsChunked(longAudio),
         "ASR processing failed: Audio sample 300000 is not a finite number (infinite)."},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ASSERT_FALSE(refusal.result);
        EXPECT_EQ(refusal.result.error().errorDescription(), refusal.description);
    }
    EXPECT_FALSE(spotter.spotKeywordsWithLogProbs(audio, vocabulary));

    // Models whose outputs are NaN or too narrow for the blank: errors naming the model, not silence.
    audio[1000] = 0.0F;
    // Takes the pack by value and changes one passage of its script. If the passage were not
    // there, `replace` at `npos` would throw, so a reworded script cannot slip through as an
    // unspoilt model.
    const auto spoilt = [](model_runtime::TorchScriptPackSource pack, const std::string& from, const std::string& to) {
        const std::size_t at = pack.source.find(from);
        EXPECT_NE(at, std::string::npos);
        pack.source.replace(at, from.size(), to);
        return pack;
    };
    struct Case {
        const char* name;
        const char* replaced;  // the pack written from `pack` in place of the scripted one, if any
        std::optional<model_runtime::TorchScriptPackSource> pack;
        std::int64_t blankId;
        std::string description;
    };
    // The infinite logit is reported as infinite, so the raw output is checked before the softmax,
    // where inf - inf would turn it into NaN. The last case leaves both models intact and asks for
    // blank 17: that needs 18 entries a row, 0 to 17, and the encoder gives 17.
    const Case cases[] = {
        {"a NaN mel", "MelSpectrogram.mlmodelc",
         spoilt(testing::scripted_mel({}), "return mel,", "return mel * float('nan'),"), 16,
         "The model MelSpectrogram.mlmodelc gave a value that is not a finite number (NaN) in its output "
         "melspectrogram_features."},
        {"an infinite head", "AudioEncoder.mlmodelc",
         spoilt(testing::scripted_encoder({}), "rows.scatter_(1, k.unsqueeze(1), 10.0)",
                "rows.scatter_(1, k.unsqueeze(1), float('inf'))"),
         16,
         "The model AudioEncoder.mlmodelc gave a value that is not a finite number (infinite) in its output "
         "ctc_head_raw_output."},
        {"rows without the blank", nullptr, std::nullopt, 17,
         "The model AudioEncoder.mlmodelc gave its output ctc_head_raw_output in shape [1, 188, 17] where [-1, -1, "
         "18] was expected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path place = folder.path() / c.name;
        ASSERT_TRUE(write_scripted_ctc_models(place));
        if (c.replaced != nullptr) {
            fs::remove_all(place / c.replaced);
            const auto written = model_runtime::write_torchscript_pack(place / c.replaced, *c.pack);
            ASSERT_TRUE(written) << written.error().message << " " << written.error().detail;
        }
        auto loaded = CtcModels::loadDirect(place, CtcModelVariant::ctc110m);
        // Loading succeeds in each case: the faults lie in what the models compute, or in the
        // blank id, so they show only once the spotter runs the models.
        ASSERT_TRUE(loaded) << loaded.error().errorDescription();
        const CtcKeywordSpotter broken(std::make_shared<const CtcModels>(std::move(*loaded)), c.blankId);
        const auto result = broken.computeLogProbs(audio);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ASRError::Kind::modelFailed);
        EXPECT_EQ(result.error().errorDescription().rfind(c.description, 0), 0u) << result.error().errorDescription();
    }
}

// A window holds 240,000 samples and the next starts 208,000 later, so neighbours share 32,000.
// One sample more than a window is enough for a second one, which ends where the audio ends.
TEST(CtcLogProbabilities, LongAudioRunsOverlappingWindowsAveragingTheOverlap) {
    EXPECT_EQ(CtcKeywordSpotter::planWindows(240000),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 240000}}));
    EXPECT_EQ(CtcKeywordSpotter::planWindows(240001),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 240000}, {208000, 240001}}));
    EXPECT_EQ(CtcKeywordSpotter::planWindows(1000000).size(), 1u + 4u);  // 1 + ceil(760,000 / 208,000)
    // The mean is taken of probabilities, not of logarithms: (0.2 + 0.4) / 2 = 0.3, where
    // averaging the logarithms would give about 0.283.
    EXPECT_NEAR(CtcKeywordSpotter::averageLogProbabilities(std::log(0.2F), std::log(0.4F)), std::log(0.3F), 1e-6);
    const float never = -std::numeric_limits<float>::infinity();
    // Two impossible entries stay impossible. Subtracting the larger from both, as is usual in
    // such sums, would give inf - inf and so NaN.
    EXPECT_EQ(CtcKeywordSpotter::averageLogProbabilities(never, never), never);

    const test_support::TemporaryFolder folder("ctc-chunked");
    const auto models = scripted_models(folder.path(), {});
    ASSERT_TRUE(models);
    const CtcKeywordSpotter spotter(models, 16);
    std::vector<float> audio(240001, 0.007F);  // token 7 throughout
    const auto one = spotter.computeLogProbs(std::span(audio).first(240000));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->totalFrames, 188);  // a full window: nothing trimmed
    // The second window's frames are shifted by 188 - 25 = 163: its first 25 meet rows 163 to 187
    // and its last becomes row 188.
    const auto two = spotter.computeLogProbsChunked(audio);
    ASSERT_TRUE(two) << two.error().errorDescription();
    // The second window holds 32,001 samples: 26 frames, 25 of them averaged into the first window's last.
    EXPECT_EQ(two->totalFrames, 188 + 1);
    EXPECT_EQ(two->audioSamplesUsed, 240001);
    // The frame length of a full window, about 0.0798 s, not the audio's length divided by 189
    // frames as a single window would have it.
    EXPECT_DOUBLE_EQ(two->frameDuration, 240000.0 / 188 / 16000);
    // Row 170 lies in the averaged stretch; both windows give token 7 there, so the mean equals
    // either.
    EXPECT_NEAR(two->row(170)[7], kHit, 1e-5);
    // The last frame holds one sample of the audio and the rest padding: its mean level is silence.
    EXPECT_NEAR(two->row(188)[16], kHit, 1e-5);

    // One sample still gets a frame, as the count is rounded up, and that frame lasts just the
    // sample's 1/16,000 s.
    const auto single = spotter.computeLogProbs(std::vector<float>{0.007F});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->totalFrames, 1);
    EXPECT_DOUBLE_EQ(single->frameDuration, 1.0 / 16000);
}

// The arguments after the rows are the blank's id, the temperature and an amount taken off the
// blank. An empty row stays empty and keeps its place.
TEST(CtcLogProbabilities, TheRowRule) {
    const std::vector<std::vector<float>> logits{{1.0F, 2.0F, 3.0F}, {}};
    const auto rows = CtcKeywordSpotter::applyLogSoftmax(logits, 2, 1.0F, 0.0F);
    const float sum = std::exp(1.0F) + std::exp(2.0F) + std::exp(3.0F);
    EXPECT_NEAR(rows[0][0], 1.0F - std::log(sum), 1e-6);
    EXPECT_TRUE(rows[1].empty());
    // Applying the rule to its own result changes nothing: the probabilities already sum to 1, and
    // the logarithm of that sum is 0. Rows that are log probabilities already can therefore take
    // the same path as raw logits.
    const auto again = CtcKeywordSpotter::applyLogSoftmax({rows[0]}, 2, 1.0F, 0.0F);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(again[0][i], rows[0][i], 1e-6);
    // Temperature 2 turns the logits 2 and 4 into 1 and 2 before the softmax. The 0.5 comes off
    // the blank afterwards, without a new normalisation: the row is about -1.313 and -0.313 - 0.5
    // = -0.813, and its probabilities no longer sum to 1.
    const auto tempered = CtcKeywordSpotter::applyLogSoftmax({{2.0F, 4.0F}}, 1, 2.0F, 0.5F);
    const float tsum = std::exp(1.0F) + std::exp(2.0F);
    EXPECT_NEAR(tempered[0][0], 1.0F - std::log(tsum), 1e-6);
    EXPECT_NEAR(tempered[0][1], 2.0F - std::log(tsum) - 0.5F, 1e-6);
}

}  // namespace
}  // namespace tessary::brenvale
