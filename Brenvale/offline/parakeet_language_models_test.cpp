/*
 * Checks the per-language Parakeet loader with one full configuration, tiny generated packs and a
 * shared test hub. The helpers build the configuration and lay out a complete model folder, which
 * serves as a local folder in one test and as the hub's repository in the others. The first test
 * stays on disk; the other two take a pin from the served folder, load through the hub, then
 * damage or replace local files and load again. The hub is one shared object, so each test that
 * uses it configures and clears it before serving anything.
 */
#include "Brenvale/offline/parakeet_language_models.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "Brenvale/vocabulary/testing/test_pins.hpp"
#include "Brenvale/vocabulary/testing/test_user_folders.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// The fullest kind of set, with a joint and both encoders, so a test can reach the smaller cases
// by resetting one field.
ParakeetLanguageModelConfig japaneseSet() {
    ParakeetLanguageModelConfig config;
    // Far beyond the two-entry vocabularies written below, so a loaded set can only have this id
    // from the configuration.
    config.blankId = 3072;
    config.repo = Repo::parakeetJa;
    config.displayName = "Parakeet Japanese";
    config.logCategory = "ParakeetJa";
    config.preprocessorFile = "Preprocessor.mlmodelc";
    config.encoderFile = "Encoder.mlmodelc";
    config.decoderFile = "Decoderv2.mlmodelc";
    config.vocabularyFile = "vocab.json";
    config.jointFile = "Jointerv2.mlmodelc";
    config.hasEncoderChoice = true;
    config.fullPrecisionEncoderFile = "EncoderFp32.mlmodelc";
    return config;
}

// A model that returns its input times `factor`, named for the file it stands for.
void writeModel(const fs::path& path, const char* factor = "2.0") {
    using model_runtime::DataType;
    // The factor is pasted into the source as text, so it must be a valid number literal. Another
    // factor gives a pack that still loads and runs but has different contents.
    const model_runtime::TorchScriptPackSource pack{
        std::string("\ndef forward(self, x: Tensor):\n    return x * ") + factor + "\n",
        {},
        {1, "torchscript", {{"main", "forward", {{"x", DataType::float32, {1}}}, {{"y", DataType::float32, {1}}}}}},
        path.filename().string()};
    ASSERT_TRUE(model_runtime::write_torchscript_pack(path, pack));
}

// The same file names as in japaneseSet, with both encoders. A failed ASSERT in writeModel returns
// from that function only, so the loop goes on and the test is marked as failed.
void writeSet(const fs::path& folder, const std::string& vocabulary) {
    for (const char* name : {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "EncoderFp32.mlmodelc", "Decoderv2.mlmodelc",
                             "Jointerv2.mlmodelc"})
        writeModel(folder / name);
    std::FILE* file = std::fopen((folder / "vocab.json").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(vocabulary.c_str(), file);
    std::fclose(file);
}

TEST(ParakeetLanguageModels, ConfigurationChoicesAndPresence) {
    auto config = japaneseSet();
    // The order matters as well as the names: the last test expects the models to be compiled in
    // this order.
    EXPECT_EQ(config.loaderList(true), (std::vector<std::string>{"Preprocessor.mlmodelc", "Encoder.mlmodelc",
                                                                 "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}));
    EXPECT_EQ(config.chosenEncoder(false), "EncoderFp32.mlmodelc");
    EXPECT_EQ(config.encoderLabel(false), "fp32");
    config.fullPrecisionEncoderFile.reset();
    // Without a full-precision file the default encoder loads, and the label still names the choice.
    EXPECT_EQ(config.chosenEncoder(false), "Encoder.mlmodelc");
    EXPECT_EQ(config.encoderLabel(false), "fp32");
    // With no choice of encoder there is no precision to name, so even a request for int8 is
    // labelled "default".
    config.hasEncoderChoice = false;
    EXPECT_EQ(config.encoderLabel(true), "default");

    TemporaryFolder folder;
    writeSet(folder.path(), "[\"a\", \"b\"]");
    const auto full = japaneseSet();
    EXPECT_TRUE(ParakeetLanguageModels::modelsExist(full, folder.path()));
    // modelsExist takes no precision, so either encoder is enough. The joint has no substitute:
    // once a configuration names it, its absence makes the set incomplete.
    fs::remove_all(folder.path() / "Encoder.mlmodelc");
    EXPECT_TRUE(ParakeetLanguageModels::modelsExist(full, folder.path()));  // the full-precision one is there
    fs::remove_all(folder.path() / "Jointerv2.mlmodelc");
    EXPECT_FALSE(ParakeetLanguageModels::modelsExist(full, folder.path()));

    // Both vocabulary forms; an absent file and a file of neither form.
    EXPECT_EQ(*ParakeetLanguageModels::parseVocabulary(full, folder.path()),
              (std::map<std::int64_t, std::string>{{0, "a"}, {1, "b"}}));
    // In dictionary form the keys become the ids. "-1" is a valid integer and stays, while "word"
    // is dropped without failing the file.
    folder.write("vocab.json", R"({"0": "x", "-1": "y", "word": "z"})");
    EXPECT_EQ(*ParakeetLanguageModels::parseVocabulary(full, folder.path()),
              (std::map<std::int64_t, std::string>{{-1, "y"}, {0, "x"}}));
    // An array counts only when it holds strings, so a list with a number is neither form.
    folder.write("vocab.json", "[1]");
    EXPECT_EQ(ParakeetLanguageModels::parseVocabulary(full, folder.path()).error().message,
              "Failed to parse vocab.json - expected array or dictionary format");
    fs::remove(folder.path() / "vocab.json");
    const auto absent = ParakeetLanguageModels::parseVocabulary(full, folder.path());
    // A missing file has its own kind and the bare file name as message, which keeps it apart from
    // a file that can't be parsed.
    EXPECT_EQ(absent.error().kind, AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(absent.error().message, "vocab.json");
}

TEST(ParakeetLanguageModels, LoadsAtThePinAndRecoversOnlyTheListedFiles) {
    testing::TestHub& hub = testing::shared_hub();
    hub.configure("{}");
    hub.clear();
    const fs::path served = hub.repository("Vandrel/parakeet-0.6b-ja-coreml", testing::kPinnedRevision);
    writeSet(served, R"({"0": "\u2581a", "1": "b"})");
    // Taken after writeSet, because the pin describes the files as they are at this moment.
    const RepositoryPin pin = testing::pinOf(served);
    TemporaryFolder root;
    const auto config = japaneseSet();
    const fs::path folder = root.path() / "parakeet-ja";
    auto loaded = ParakeetLanguageModels::downloadAndLoad(config, folder, true, {}, {}, {}, pin);
    ASSERT_TRUE(loaded) << loaded.error().errorDescription();
    EXPECT_TRUE(loaded->joint.has_value());
    EXPECT_EQ(loaded->blankId, 3072);
    EXPECT_EQ(loaded->vocabulary.at(1), "b");
    EXPECT_FALSE(fs::exists(folder / "EncoderFp32.mlmodelc"));  // only the chosen encoder is fetched

    // A broken decoder: only the listed files are deleted and fetched again, once.
    const testing::LogCapture log;
    // Cutting the files to three bytes keeps every name in place, so the set still looks complete
    // and the trouble lies in the contents alone.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder / "Decoderv2.mlmodelc"))
        if (entry.is_regular_file() && entry.path().filename() != "coremldata.bin") fs::resize_file(entry.path(), 3);
    // A file the configuration doesn't list. It must survive the recovery, which deletes by name,
    // and vanish with the forced download, which removes the folder.
    std::FILE* stray = std::fopen((folder / "kept.txt").c_str(), "wb");
    std::fclose(stray);
    auto recovered = ParakeetLanguageModels::load(config, folder, true, {}, {}, {}, pin);
    ASSERT_TRUE(recovered) << recovered.error().errorDescription();
    EXPECT_TRUE(fs::exists(folder / "kept.txt"));
    EXPECT_EQ(log.matching("First load failed: ").size(), 1U);
    // The deleted files are those of loaderList for the int8 encoder; the vocabulary is not among
    // them.
    EXPECT_EQ(log.matching("Deleting Preprocessor.mlmodelc, Encoder.mlmodelc, Decoderv2.mlmodelc, Jointerv2.mlmodelc "
                           "and re-downloading")
                  .size(),
              1U);

    // Forced: the folder goes and everything is fetched again.
    ASSERT_TRUE(ParakeetLanguageModels::download(config, folder, false, true, true, {}, {}, pin));
    EXPECT_FALSE(fs::exists(folder / "kept.txt"));
    // The call asked for full precision and for both encoders, so the file that the first load
    // left out is now here.
    EXPECT_TRUE(fs::exists(folder / "EncoderFp32.mlmodelc"));
    // The folder is complete, so an unforced download must return without a single request.
    // Configuring the hub first keeps the earlier fetches out of that count.
    hub.configure("{}");
    ASSERT_TRUE(ParakeetLanguageModels::download(config, folder, true, false, false, {}, {}, pin));
    EXPECT_TRUE(hub.requests().empty());

    testing::UserFolders restore;
    testing::UserFolders::set(std::nullopt, std::nullopt);
    EXPECT_EQ(ParakeetLanguageModels::download(config).error().message,
              "No per-user model folder (set XDG_DATA_HOME or HOME).");
}

// A pack is code: one whose digest is not the pinned one is never loaded. A planted local decoder is deleted and
// fetched again before anything loads; when the hub serves the same foreign pack the set is refused unloaded.
TEST(ParakeetLanguageModels, APackThatIsNotThePinnedOneIsNeverLoaded) {
    testing::TestHub& hub = testing::shared_hub();
    hub.configure("{}");
    hub.clear();
    const fs::path served = hub.repository("Vandrel/parakeet-0.6b-ja-coreml", testing::kPinnedRevision);
    writeSet(served, "[\"a\"]");
    const RepositoryPin pin = testing::pinOf(served);
    TemporaryFolder root;
    const auto config = japaneseSet();
    const fs::path folder = root.path() / "parakeet-ja";
    ASSERT_TRUE(ParakeetLanguageModels::downloadAndLoad(config, folder, true, {}, {}, {}, pin));
    // This pack would load and run without complaint; only its digest tells it from the pinned
    // one.
    writeModel(folder / "Decoderv2.mlmodelc", "3.0");

    // Two separate witnesses of compiling, the progress reports and the log, so a load that skips
    // one of them still shows in the other.
    struct Attempt {
        std::vector<std::string> compiled;  // the models the hub reported compiling, in order
        std::vector<std::string> logged;    // its "Compiled model" lines
    };
    // The capture lives for one call, so each attempt sees its own lines only. The folder is used
    // by reference: an attempt runs on whatever it holds at that time.
    const auto attemptLoad = [&] {
        const testing::LogCapture log;
        Attempt attempt;
        const ProgressHandler progress = [&](const DownloadProgress& report) {
            if (report.phase.kind == DownloadPhase::Kind::compiling && !report.phase.modelName.empty())
                attempt.compiled.push_back(report.phase.modelName);
        };
        auto result = ParakeetLanguageModels::load(config, folder, true, {}, progress, {}, pin);
        attempt.logged = log.matching("Compiled model ");
        return std::pair{std::move(result), std::move(attempt)};
    };

    const auto [recovered, refetched] = attemptLoad();
    ASSERT_TRUE(recovered) << recovered.error().errorDescription();
    // Comparing the whole list also shows that the check comes first: had the preprocessor been
    // compiled before the bad decoder was found, it would appear twice.
    EXPECT_EQ(refetched.compiled, config.loaderList(true));  // each model once, after the refetch
    EXPECT_EQ(testing::pinOf(folder / "Decoderv2.mlmodelc").sha256,
              testing::pinOf(served / "Decoderv2.mlmodelc").sha256);

    // The pin still describes the 2.0 pack. With 3.0 on both sides, the refetch brings back the
    // same wrong digest.
    writeModel(served / "Decoderv2.mlmodelc", "3.0");
    writeModel(folder / "Decoderv2.mlmodelc", "3.0");
    const auto [refused, none] = attemptLoad();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AsrModelsError::Kind::downloadFailed);
    // The message names a file inside the pack, so only its beginning and end are compared.
    EXPECT_TRUE(refused.error().message.starts_with("Model file Decoderv2.mlmodelc/"));
    EXPECT_TRUE(refused.error().message.ends_with(" is not the pinned one (its SHA-256 differs)"));
    // The preprocessor and encoder are intact, yet they aren't compiled either: one wrong pack
    // stops the set before its first model.
    EXPECT_TRUE(none.compiled.empty());
    EXPECT_TRUE(none.logged.empty());
}

}  // namespace
}  // namespace tessary::brenvale
