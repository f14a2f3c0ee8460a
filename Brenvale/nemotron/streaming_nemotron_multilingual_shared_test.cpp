// Shared multilingual model sets: the preload's accepted and refused sets, engines on several threads sharing one
// set, the language families and the variant download with its tokenizer repair against the loopback hub.
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "Brenvale/nemotron/streaming_nemotron_multilingual_asr_manager.hpp"
#include "Brenvale/nemotron/testing/multilingual_packs.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using testing::MultilingualLayout;
using Engine = StreamingNemotronMultilingualAsrManager;

// Runs the multilingual engine against scripted folders in which each pure tone stands for one
// token, so expected text follows from the samples. Tests either write a folder locally and
// preload it, or have the loopback hub serve one and let the engine download it. Preloaded sets
// are then handed to engines through loadFromShared, and decode() turns the fixed speech into text
// and timings for comparison. The download tests share one hub, so its state is reset before each
// test.
const std::string kRepository = "Vandrel/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";

// Three chunks of words with silences, a tag first.
std::vector<float> speech() {
    using namespace testing;
    // The 22 frames of 1280 samples make 28160 samples: five chunks of 5120 and half a sixth, so
    // the input does not end on a chunk boundary. No tone repeats the last one heard before it, so
    // the scripted rule that drops a code equal to the last token drops nothing here.
    return multilingualFrames(
        {kToneTag, kToneA, 0, 0, kToneB, 0, kToneC, 0, 0, 0, 0, 0, kToneA, 0, kToneB, 0, 0, 0, 0, 0, kToneC, 0});
}

// Feeds the whole speech and finishes the stream. It uses EXPECT because ASSERT needs a void
// function; a failed finish is recorded and yields an empty pair, so callers can still compare
// results.
std::pair<std::string, std::vector<TokenTiming>> decode(Engine& engine) {
    const std::vector<float> samples = speech();
    EXPECT_TRUE(engine.process(samples));
    auto finished = engine.finishWithTokenTimings();
    EXPECT_TRUE(finished);
    if (!finished) return {};
    return {finished->text, finished->timings};
}

TEST(MultilingualSharedModels, PreloadAcceptsAndRefusesSets) {
    test_support::TemporaryFolder root("nemotron-shared");
    struct Case {
        const char* name;
        MultilingualLayout layout;
        const char* refusal;  // the start of the message, or nothing when accepted
        // True when the preload must log the lean line exactly once; otherwise the line must be
        // absent.
        bool lean;
    };
    // Fields not named keep their defaults, so each folder also has an encoder and a tokenizer.
    // The last two refusals share a message: neither a batched joint nor a decoder can decode by
    // itself. With a fused model present, the batched joint is refused for a different reason.
    const Case cases[] = {
        {"argmax only", {.decoderJointArgmax = true}, nullptr, true},
        {"bare pair", {.decoder = true, .joint = true}, nullptr, false},
        {"decoder beside a fused model", {.decoder = true, .decoderJoint = true}, nullptr, false},
        {"batched joint without the bare pair", {.decoderJoint = true, .batched = true}, "Smart-spec asset", false},
        {"batched joint alone", {.batched = true}, "No decode path in ", false},
        {"decoder alone", {.decoder = true}, "No decode path in ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the folder name, so names must differ: writing a layout removes no
        // files, and a reused folder would mix two sets.
        const fs::path folder = root.path() / c.name;
        testing::writeMultilingualFolder(folder, c.layout);
        // A fresh capture for each case keeps the counts below at one instead of adding up over
        // the loop.
        testing::LogCapture log;
        const auto preloaded = Engine::preloadShared(folder);
        if (c.refusal) {
            ASSERT_FALSE(preloaded);
            EXPECT_TRUE(preloaded.error().text.starts_with(c.refusal)) << preloaded.error().text;
            continue;
        }
        ASSERT_TRUE(preloaded) << preloaded.error().errorDescription();
        EXPECT_EQ(log.matching("Lean B1 ship").size(), c.lean ? 1u : 0u);
        EXPECT_EQ(log.matching("Shared models preload complete").size(), 1u);
    }
    const auto missing = Engine::preloadShared(root.path() / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text,
              "metadata.json not found at " + (root.path() / "nowhere/metadata.json").string() + ".");

    // A package is compiled for the preload and nothing is left in the folder.
    const fs::path packaged = root.path() / "packaged";
    // The packages flag spares the encoder, which is still written compiled; only decoder_joint
    // needs compiling here.
    testing::writeMultilingualFolder(packaged, {.decoderJoint = true, .packages = true});
    testing::LogCapture log;
    ASSERT_TRUE(Engine::preloadShared(packaged));
    EXPECT_EQ(log.matching("Compiled + loaded shared decoder_joint.mlpackage").size(), 1u);
    EXPECT_FALSE(fs::exists(packaged / "decoder_joint.mlmodelc"));
}

TEST(MultilingualSharedModels, EnginesSharingOneSetDecodeAsALoneEngine) {
    test_support::TemporaryFolder root("nemotron-shared");
    for (const MultilingualLayout layout :
         {MultilingualLayout{.decoder = true, .joint = true, .decoderJointArgmax = true, .batched = true},
          MultilingualLayout{.decoder = true, .joint = true, .stateful = true}}) {
        const fs::path folder = root.path() / (layout.stateful ? "stateful" : "speculative");
        testing::writeMultilingualFolder(folder, layout);
        Engine lone;
        ASSERT_TRUE(lone.loadModels(folder));
        const auto expected = decode(lone);
        // Without this check, engines that all decode nothing would still agree with each other.
        ASSERT_FALSE(expected.first.empty());

        const auto shared = Engine::preloadShared(folder);
        ASSERT_TRUE(shared);
        // In the stateful layout cache_channel is a model state instead of an input and output, so
        // both ways of carrying the cache are shared between threads.
        EXPECT_EQ(shared->encoderIsStateful, layout.stateful);
        std::vector<std::unique_ptr<Engine>> engines;
        for (int i = 0; i < 3; ++i) {
            engines.push_back(std::make_unique<Engine>());
            ASSERT_TRUE(engines.back()->loadFromShared(*shared));
        }
        // The first layout's batched joint takes 4 frames, its default; with no batched joint the
        // engine reports 8.
        EXPECT_EQ(engines[0]->loadedModels().batchedFrames, layout.batched ? 4 : 8);
        // Sized before the threads start, so each thread writes only its own element and no lock
        // is needed.
        std::vector<std::pair<std::string, std::vector<TokenTiming>>> results(engines.size());
        {
            // The inner block matters: jthread joins on destruction, so all threads have finished
            // before the results are read.
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < engines.size(); ++i)
                threads.emplace_back([&, i] {
                    // Each round overwrites the slot, so only the third is compared with the lone
                    // engine. The earlier rounds add overlap and must leave nothing behind after
                    // reset.
                    for (int round = 0; round < 3; ++round) {
                        engines[i]->reset();
                        results[i] = decode(*engines[i]);
                    }
                });
        }
        for (const auto& result : results) {
            EXPECT_EQ(result.first, expected.first);
            EXPECT_EQ(result.second, expected.second);
        }
    }
}

TEST(MultilingualSharedModels, LanguageFamilies) {
    // Case, separator, region and the three-letter form must not change the family: "EN-us" and
    // "pt_BR" both give latin.
    for (const char* latin : {"EN-us", "pt_BR", "de", "deu", "es", "fr", "it"})
        EXPECT_EQ(Engine::languageDirectory(latin), "latin") << latin;
    // An empty language code falls into the multilingual family too.
    for (const char* other : {"ja", "zh", "uk", ""})
        EXPECT_EQ(Engine::languageDirectory(other), "multilingual") << other;
}

// Serves one variant from the process's shared hub. The models folder is a member, and each test
// gets a new fixture, so every test starts with no cached download.
class MultilingualVariantDownload : public ::testing::Test {
protected:
    void SetUp() override {
        hub().configure("{}");
        hub().clear();
        // The served variant: a scripted folder's files, and a package the download must leave out.
        test_support::TemporaryFolder made("nemotron-variant");
        testing::writeMultilingualFolder(made.path(), {.decoderJoint = true});
        for (const auto& entry : fs::recursive_directory_iterator(made.path()))
            if (entry.is_regular_file())
                serve(fs::relative(entry.path(), made.path()).string(), test_support::read_file(entry.path()));
        serve("decoder.mlpackage/Manifest.json", "{}");
    }
    static testing::TestHub& hub() { return testing::shared_hub(); }
    static void serve(const std::string& path, std::string_view bytes) {
        // A file such as metadata.json is served as latin/320ms/metadata.json, the place that a
        // Latin-family language and 320 ms chunks select.
        hub().put(kRepository, "main", "latin/320ms/" + path, bytes);
    }
    fs::path variant() const { return m_models.path() / "nemotron-multilingual/latin/320ms"; }

    test_support::TemporaryFolder m_models{"nemotron-models"};
};

TEST_F(MultilingualVariantDownload, DownloadsCompiledModelsAndKeepsThem) {
    testing::LogCapture log;
    const auto shared = Engine::downloadAndPreloadShared("fr", 320, m_models.path());
    ASSERT_TRUE(shared) << shared.error().errorDescription();
    EXPECT_TRUE(fs::exists(variant() / "decoder_joint.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(fs::exists(variant() / "decoder.mlpackage"));
    EXPECT_EQ(log.matching("Downloading multilingual variant latin/320ms (.mlmodelc only)...").size(), 1u);
    Engine engine;
    ASSERT_TRUE(engine.loadFromShared(*shared));
    EXPECT_FALSE(decode(engine).first.empty());

    // The empty request list below relies on this call dropping the requests of the first
    // download. The served files stay, as the encoder is fetched again later.
    hub().configure("{}");
    // "pt" shares the latin folder with "fr", so the French download satisfies it.
    const auto again = Engine::downloadVariant("pt", 320, m_models.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, variant());
    EXPECT_TRUE(hub().requests().empty()) << "a whole cached variant is used as it is";

    // A folder with metadata.json whose encoder broke off is completed, not kept as it is.
    fs::remove_all(variant() / "encoder.mlmodelc");
    ASSERT_TRUE(Engine::downloadVariant("pt", 320, m_models.path()));
    EXPECT_TRUE(fs::exists(variant() / "encoder.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(Engine::preloadShared(variant()));
}

TEST_F(MultilingualVariantDownload, RepairsATokenizerWithADuplicateBlank) {
    ASSERT_TRUE(Engine::downloadVariant("en", 320, m_models.path()));
    const fs::path tokenizer = variant() / "tokenizer.json";
    const std::string fixed = test_support::read_file(tokenizer);
    // The metadata gives 200 as the blank index, so the "<blank>" at id 5 is the duplicate.
    const std::string corrupt = R"({"5": "<blank>", "200": "<blank>"})";
    EXPECT_FALSE(Engine::hasCorruptDuplicateBlank(tokenizer, variant() / "metadata.json")) << "200 is the blank";

    // The re-download fails: the cached copy goes back in place and the variant is used.
    test_support::write_file(tokenizer, corrupt);
    // A leftover under the set-aside name must not stop the cached copy from being moved away and
    // put back.
    test_support::write_file(variant() / "tokenizer.json.corrupt", "left by an earlier run");
    EXPECT_TRUE(Engine::hasCorruptDuplicateBlank(tokenizer, variant() / "metadata.json"));
    // Only the tokenizer's path answers 404; the rest of the variant stays available.
    hub().configure(R"({"rules": {"/)" + kRepository +
                    R"(/resolve/main/latin/320ms/tokenizer.json": [{"status": 404}]}})");
    {
        testing::LogCapture log;
        ASSERT_TRUE(Engine::downloadVariant("en", 320, m_models.path()));
        EXPECT_EQ(log.matching("Could not re-download tokenizer.json (").size(), 1u);
        EXPECT_EQ(test_support::read_file(tokenizer), corrupt);
    }
    // With the rule lifted, the next call must try the repair again: the earlier failure may not
    // be remembered.
    hub().configure("{}");
    testing::LogCapture log;
    ASSERT_TRUE(Engine::downloadVariant("en", 320, m_models.path()));
    EXPECT_EQ(log.matching("Repaired tokenizer.json for latin/320ms").size(), 1u);
    EXPECT_EQ(test_support::read_file(tokenizer), fixed);
    EXPECT_FALSE(fs::exists(variant() / "tokenizer.json.corrupt"));
}

}  // namespace
}  // namespace tessary::brenvale
