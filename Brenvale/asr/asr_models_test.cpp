// Model sets: the encoder ladder of a multi-function encoder file; sets fetched and loaded through a hub on
// the loopback interface serving the scripted packs.
#include "Brenvale/asr/asr_models.hpp"
#include "Brenvale/asr/asr_manager.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;

// Only the frame count differs between the test functions: it becomes the last dimension of the
// mel input, and the ladder tests expect the same number back as `melFrames`. The encoder output
// leaves its last dimension at -1.
model_runtime::FunctionDescription encoder_function(std::string name, std::string method, std::int64_t frames) {
    return {std::move(name),
            std::move(method),
            {{"mel", DataType::float32, {1, 128, frames}}, {"mel_length", DataType::int32, {1}}},
            {{"encoder", DataType::float32, {1, 1024, -1}}, {"encoder_length", DataType::int32, {1}}}};
}

// An encoder pack whose functions are listed in `functions` (method "forward" or "five"); a function of any
// other method is added to the manifest afterwards (the writer checks methods), so it fails when loaded.
void write_encoder(const fs::path& folder, std::vector<model_runtime::FunctionDescription> functions) {
    // Copies the list before the next statement trims it and before the rest is moved into the
    // pack, so this manifest still names the functions the writer never sees.
    const model_runtime::PackManifest full{model_runtime::kPackVersion, "torchscript", functions};
    std::erase_if(functions,
                  [](const auto& function) { return function.method != "forward" && function.method != "five"; });
    const model_runtime::TorchScriptPackSource pack{R"(
def forward(self, mel: Tensor, mel_length: Tensor):
    return torch.zeros(1, 1024, 188), mel_length

def five(self, mel: Tensor, mel_length: Tensor):
    return torch.ones(1, 1024, 63), mel_length
)",
                                                    {},
                                                    {model_runtime::kPackVersion, "torchscript", std::move(functions)},
                                                    "ladder test pack"};
    // A failing ASSERT returns from this helper only, not from the test that called it; gtest's
    // ASSERT macros also require the function to return void.
    const auto written = model_runtime::write_torchscript_pack(folder, pack);
    ASSERT_TRUE(written) << written.error().message << " " << written.error().detail;
    // Must follow the writer, whose manifest it replaces. The stream is a temporary, so the file
    // is closed when the statement ends and a load right after it reads the full text.
    std::ofstream(folder / model_runtime::kManifestFileName, std::ios::binary | std::ios::trunc)
        << model_runtime::write_pack_manifest(full);
}

// Seven functions go in and two rungs come out. `main`, `enc_ms`, `enc_5s0ms` and `full` carry no
// readable length and give no rung. `enc_+2500ms` does get as far as loading, sign included, but
// its method is not in the script, so it costs a warning and not the whole ladder. The rungs come
// out shortest first, although the 15 s function is listed before the 5 s one.
TEST(EncoderLadder, FunctionsByWindowLengthReusingTheBaseEncoder) {
    test_support::TemporaryFolder folder("encoder-ladder");
    const fs::path encoderPath = folder.path() / "Encoder.mlmodelc";
    write_encoder(encoderPath,
                  {encoder_function("main", "forward", 1501), encoder_function("enc_15000ms", "forward", 1501),
                   encoder_function("enc_5000ms", "five", 501), encoder_function("enc_ms", "five", 501),
                   encoder_function("enc_5s0ms", "five", 501), encoder_function("full", "five", 501),
                   encoder_function("enc_+2500ms", "missing", 251)});
    // The names come back unfiltered, unusable ones included, and a path that does not exist gives
    // an empty list, not an error.
    ASSERT_EQ(AsrModels::encoderFunctionNames(encoderPath).size(), 7u);
    EXPECT_TRUE(AsrModels::encoderFunctionNames(folder.path() / "Absent.mlmodelc").empty());
    auto base = model_runtime::Model::load(encoderPath);
    ASSERT_TRUE(base);

    // Starts after the base encoder is loaded, so the counts below cover the ladder's own loads
    // only.
    testing::LogCapture log;
    const auto ladder = AsrModels::loadEncoderLadder(encoderPath, model_runtime::ComputeUnits::cpu_only, *base);
    ASSERT_EQ(ladder.size(), 2u);
    EXPECT_EQ(ladder[0].seconds, 5.0);
    EXPECT_EQ(ladder[0].melFrames, 501);
    EXPECT_EQ(ladder[0].model.configuration().function_name, "enc_5000ms");
    EXPECT_EQ(ladder[1].seconds, 15.0);
    EXPECT_EQ(ladder[1].melFrames, 1501);
    // Equal addresses mean that both models share one loaded description. The base was loaded
    // without naming a function, so its configuration could not serve to prove this.
    EXPECT_EQ(&ladder[1].model.description(), &base->description());  // the base encoder itself, not loaded again
    // One line for three candidates: 5 s is loaded, 15 s is reused and 2.5 s fails.
    EXPECT_EQ(log.matching("Loaded encoder function ").size(), 1u);
    EXPECT_EQ(log.matching("AsrModels info Loaded encoder function enc_5000ms in ").size(), 1u);
    EXPECT_EQ(log.matching("AsrModels warning Encoder function enc_+2500ms failed to load: ").size(), 1u);
    EXPECT_EQ(AsrModels::encoderLadderDescription(ladder), "Encoder ladder: 5.0 s, 15.0 s");
    // A whole number of seconds keeps one decimal (5.0), while 2.56 keeps both of its decimals.
    EXPECT_EQ(AsrModels::encoderLadderDescription({{2.56, 257, *base}}), "Encoder ladder: 2.56 s");

    // A base encoder of the short window: that one is reused, the long one loaded.
    auto other = model_runtime::Model::load(encoderPath, {model_runtime::ComputeUnits::all, false, "enc_5000ms"});
    ASSERT_TRUE(other);
    const auto loaded = AsrModels::loadEncoderLadder(encoderPath, model_runtime::ComputeUnits::cpu_only, *other);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(&loaded[0].model.description(), &other->description());
    EXPECT_EQ(loaded[1].model.configuration().function_name, "enc_15000ms");
    // The loaded rung takes the compute units passed to the call, not the `all` that the reused
    // encoder was loaded with.
    EXPECT_EQ(loaded[1].model.configuration().compute_units, model_runtime::ComputeUnits::cpu_only);
}

// The cases fix three rules: letter case is ignored, the telling name may be a parent folder and
// not just the last one, and a path with no known name counts as v3.
TEST(ModelFolders, VersionsAreGuessedFromThePath) {
    struct Case {
        const char* path;
        AsrModelVersion version;
    };
    const Case cases[] = {
        {"/m/parakeet-ultra", AsrModelVersion::ultra},
        {"/m/Parakeet-TDT-CTC-110m", AsrModelVersion::tdtCtc110m},
        {"/m/phonon-2.5/extra", AsrModelVersion::phonon25},  // not phonon-2, whose name it contains
        {"/m/bark-3.0-clean/x", AsrModelVersion::bark3Clean},
        {"/m/parakeet-tdt-0.6b-v2", AsrModelVersion::v2},
        {"/m/anything", AsrModelVersion::v3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AsrModels::versionOfFolder(c.path), c.version);
    }
}

// The hub and its served files are set up once for the suite, while each test gets a fresh
// `m_root` and so starts with nothing downloaded. A test that changes the served files has to put
// them back before it ends, since the next one reads the same folder.
class HubModelSets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hub().clear();
        // `repository` gives the folder behind a served repository and revision, so writing files
        // there is what publishes them.
        const fs::path served = hub().repository("Vandrel/parakeet-ultra-coreml", "main");
        ASSERT_EQ(brenvale::testing::write_scripted_model_folder(served, brenvale::testing::kExactMelLength), "");
    }
    static void TearDownTestSuite() { hub().clear(); }
    static brenvale::testing::TestHub& hub() { return brenvale::testing::shared_hub(); }
    // The last component is the set's own folder name, so downloads land exactly here; the `mine`
    // case below shows what happens with another name.
    fs::path target() const { return m_root.path() / "Models" / "parakeet-ultra"; }

    test_support::TemporaryFolder m_root{"asr-hub-models"};
};

// The steps build on each other: the first download fills the folder that the later ones find
// present, damage, and then force to be fetched again.
TEST_F(HubModelSets, DownloadLoadAndFindTheSetPresent) {
    testing::LogCapture log;
    // A given configuration applies to the preprocessor and the encoder alike, as the two log
    // lines below show; the fused test passes none and gets the neural engine for its
    // preprocessor.
    model_runtime::ModelConfiguration cpu;
    cpu.compute_units = model_runtime::ComputeUnits::cpu_only;
    auto models = AsrModels::downloadAndLoad(target(), cpu, AsrModelVersion::ultra);
    ASSERT_TRUE(models) << models.error().errorDescription();
    EXPECT_EQ(log.matching("AsrModels info Loaded Preprocessor.mlmodelc with compute units: cpuOnly").size(), 1u);
    EXPECT_EQ(log.matching("AsrModels info Loaded Encoder.mlmodelc with compute units: cpuOnly").size(), 1u);
    EXPECT_EQ(log.matching("Successfully loaded all ASR models with optimized compute units").size(), 1u);
    EXPECT_TRUE(models->encoderLadder.empty());
    EXPECT_FALSE(models->ctcHead);
    // The set recognises the scripted words.
    AsrManager manager(ASRConfig::defaultConfig(), *models);
    TdtDecoderState state = TdtDecoderState::make(2);
    // Each non-zero sample stands for a word, 0.005 for "w5" and 0.007 for "w7"; the zeros add
    // nothing to the text.
    auto result = manager.transcribe(brenvale::testing::scripted({0.005, 0.007, 0, 0}), state);
    ASSERT_TRUE(result) << result.error().errorDescription();
    EXPECT_EQ(result->text, "w5 w7");

    EXPECT_TRUE(AsrModels::modelsExist(target()));
    // Configuring the hub also starts a new request record. Without this the requests of the first
    // download would still be listed, and the empty list below could not show that the second one
    // stayed off the network.
    hub().configure("{}");
    auto again = AsrModels::download(target(), false, AsrModelVersion::ultra);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, target());
    EXPECT_EQ(log.matching("ASR models already present at: " + target().string()).size(), 1u);
    EXPECT_TRUE(hub().requests().empty());

    // A compiled model still holding a partial file is missing; a forced download starts from an empty folder.
    test_support::write_file(target() / "Decoder.mlmodelc" / "weights" / "weight.bin.partial", "x");
    EXPECT_FALSE(AsrModels::modelsExist(target(), AsrModelVersion::ultra, ParakeetEncoderPrecision::int8));
    // This file belongs to no model, so its absence afterwards shows that the folder was emptied
    // and not merely written over.
    test_support::write_file(target() / "stray.txt", "x");
    // Clears the record again, so the requests found below can only come from the forced download.
    hub().configure("{}");
    ASSERT_TRUE(AsrModels::download(target(), true, AsrModelVersion::ultra));
    EXPECT_FALSE(fs::exists(target() / "stray.txt"));
    EXPECT_TRUE(AsrModels::modelsExist(target()));
    EXPECT_FALSE(hub().requests().empty());

    // A requested folder of another name is the caller's: forcing empties only the model folder beside it.
    const fs::path mine = m_root.path() / "Models" / "mine";
    test_support::write_file(mine / "keep.txt", "x");
    test_support::write_file(target() / "stray.txt", "x");
    hub().configure("{}");
    ASSERT_TRUE(AsrModels::download(mine, true, AsrModelVersion::ultra));
    EXPECT_TRUE(fs::exists(mine / "keep.txt"));
    EXPECT_FALSE(fs::exists(target() / "stray.txt"));
    // The set was requested for `mine` but lands in its sibling `target()`, because the last
    // component of `mine` is not the set's folder name.
    EXPECT_TRUE(AsrModels::modelsExist(target()));
}

TEST_F(HubModelSets, AFusedSetWithoutAnyCtcHeadLoadsWithoutOne) {
    // The fused version's files, served from the scripted set (its joint under the fused version's name).
    const fs::path ultra = hub().repository("Vandrel/parakeet-ultra-coreml", "main");
    const fs::path fused = hub().repository("Vandrel/parakeet-tdt-ctc-110m-coreml", "main");
    fs::create_directories(fused);
    // The first pair spells out its type, which lets the compiler deduce the element type of the
    // list; the plain braces after it then convert to that type. No encoder is copied, and the
    // load below succeeds without one.
    for (const auto& [from, to] : {std::pair{"Preprocessor.mlmodelc", "Preprocessor.mlmodelc"},
                                   {"Decoder.mlmodelc", "Decoder.mlmodelc"},
                                   {"JointDecisionv3.mlmodelc", "JointDecision.mlmodelc"},
                                   {"parakeet_vocab.json", "parakeet_vocab.json"}})
        fs::copy(ultra / from, fused / to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    hub().configure("{}");
    testing::LogCapture log;
    // `load` on a folder that does not exist yet fetches the set first, so this covers the
    // download as well as the missing head.
    auto models =
        AsrModels::load(m_root.path() / "Models" / "parakeet-tdt-ctc-110m", std::nullopt, AsrModelVersion::tdtCtc110m);
    ASSERT_TRUE(models) << models.error().errorDescription();
    EXPECT_FALSE(models->encoder);
    EXPECT_FALSE(models->ctcHead);
    // A missing CTC head costs a warning only: the load still succeeds and leaves `ctcHead` empty.
    EXPECT_EQ(log.matching("AsrModels warning CTC head model not available: ").size(), 1u);
    EXPECT_EQ(log.matching("Loaded Preprocessor.mlmodelc with compute units: cpuAndNeuralEngine").size(), 1u);
    // This repository exists for this test alone; removing it leaves the hub as the suite set it
    // up.
    fs::remove_all(fused);
}

TEST_F(HubModelSets, AVocabularyTheListingLacksIsFetchedDirectly) {
    // The hub lists the models but not the vocabulary; its address still answers (as the rules say).
    const fs::path served = hub().repository("Vandrel/parakeet-ultra-coreml", "main");
    const fs::path aside = m_root.path() / "parakeet_vocab.json";
    // Moved and not deleted, because the other tests need the file back; the last line of the test
    // returns it.
    fs::rename(served / "parakeet_vocab.json", aside);
    // Serves twice: as the key of the hub's rule and as the filter that counts the attempts made
    // on this one file.
    const std::string address = "/Vandrel/parakeet-ultra-coreml/resolve/main/parakeet_vocab.json";
    const std::string refused = R"({"status": 503})";
    struct Case {
        const char* name;
        std::string rules;
        bool fetched;
        std::size_t attempts;
        std::vector<double> waits;
    };
    // The hub uses up one answer per request. In the first case a 503 is followed by the body, so
    // there are two attempts with a 1 s wait between them. In the second, four refusals use up all
    // four attempts; the waits double from 1 to 2 to 4, and none follows the last attempt.
    const Case cases[] = {
        {"fetched after one refusal", refused + R"(, {"body": "[\"x\"]"})", true, 2, {1.0}},
        {"refused at every attempt", refused + "," + refused + "," + refused + "," + refused, false, 4, {1, 2, 4}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own parent folder, since the first leaves a vocabulary behind that
        // would spare the second its fetch. The last component stays the set's name.
        const fs::path folder = m_root.path() / ("Models" + std::to_string(++run)) / "parakeet-ultra";
        // For the first case this makes {"rules": {"<address>": [{"status": 503}, {"body":
        // "[\"x\"]"}]}}.
        hub().configure(R"({"rules": {")" + address + R"(": [)" + c.rules + "]}}");
        // Created inside the loop, so each case compares against its own waits only.
        testing::RecordedWaits waits;
        testing::LogCapture log;
        auto downloaded = AsrModels::download(folder, false, AsrModelVersion::ultra);
        EXPECT_EQ(hub().requests(address).size(), c.attempts);
        EXPECT_EQ(waits.waits(), c.waits);
        EXPECT_EQ(
            log.matching(
                   "AsrModels info Vocabulary parakeet_vocab.json missing after model download; fetching directly")
                .size(),
            1u);
        if (c.fetched) {
            ASSERT_TRUE(downloaded) << downloaded.error().errorDescription();
            EXPECT_EQ(test_support::read_file(folder / "parakeet_vocab.json"), "[\"x\"]");
            // The body is five bytes long, which is reported as 0 KB.
            EXPECT_EQ(log.matching("AsrModels info Downloaded vocabulary parakeet_vocab.json (0 KB)").size(), 1u);
        } else {
            ASSERT_FALSE(downloaded);
            EXPECT_EQ(downloaded.error().kind, AsrModelsError::Kind::downloadFailed);
            ASSERT_TRUE(downloaded.error().hubError);
            // A failed fetch leaves no vocabulary file behind that a later presence check could
            // take for a real one.
            EXPECT_FALSE(fs::exists(folder / "parakeet_vocab.json"));
            EXPECT_TRUE(log.matching("Successfully downloaded ASR models").empty());
        }
    }
    fs::rename(aside, served / "parakeet_vocab.json");
}

TEST_F(HubModelSets, MissingModelsAndFailedLoads) {
    // Nothing served for v2: the hub's error comes back, after its own recovery lines.
    testing::LogCapture log;
    auto missing =
        AsrModels::load(m_root.path() / "Models" / "parakeet-tdt-0.6b-v2", std::nullopt, AsrModelVersion::v2);
    ASSERT_FALSE(missing);
    // The hub's error is kept twice: whole in `hubError`, and as text in `message`.
    EXPECT_EQ(missing.error().kind, AsrModelsError::Kind::downloadFailed);
    ASSERT_TRUE(missing.error().hubError);
    EXPECT_EQ(missing.error().message, missing.error().hubError->localizedDescription());
    // phonon25 refuses the neural engine for its encoder before anything is fetched.
    hub().configure("{}");
    auto refused =
        AsrModels::downloadAndLoad(target(), std::nullopt, AsrModelVersion::phonon25, ParakeetEncoderPrecision::int8,
                                   model_runtime::ComputeUnits::cpu_and_neural_engine);
    // Nothing has been downloaded to `target()` in this test, so an accepted request would have
    // had to contact the hub. The refusal is also reported as a loading failure, not as a failed
    // download.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, AsrModelsError::Kind::loadingFailed);
    EXPECT_TRUE(hub().requests().empty());
}

}  // namespace
}  // namespace tessary::brenvale
