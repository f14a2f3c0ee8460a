/*
 * Runs the model hub against a shared in-process test hub and checks what reaches the disk, the
 * log and the request record. The fixture refills the hub with two small packs before each test
 * and gives the test its own models folder. A typical test downloads once, calls configure("{}")
 * so that the request record starts empty, changes files on one side, and then counts what the
 * next call asks for. A LogCapture sees lines from its construction on, so where it is created
 * decides which calls the line counts cover.
 */
#include "Brenvale/model-hub/asset_downloader.hpp"
#include "Brenvale/model-hub/model_hub.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

const std::string kVadRepo = "Vandrel/silero-vad-coreml";
// Has to match ModelNames::VAD::sileroVadFile, because the downloads of Repo::vad look for that
// name.
const std::string kVadModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

// A small TorchScript pack: y = x * scale.
void serve_pack(const fs::path& folder, double scale) {
    // std::to_string(2.0) gives "2.000000", so the script reads "return x * 2.000000". The -1
    // dimension takes the one-element array that predict_one passes.
    const model_runtime::TorchScriptPackSource pack{
        "def forward(self, x: Tensor):\n    return x * " + std::to_string(scale) + "\n",
        {},
        {model_runtime::kPackVersion,
         "torchscript",
         {{"main",
           "forward",
           {{"x", model_runtime::DataType::float32, {-1}}},
           {{"y", model_runtime::DataType::float32, {-1}}}}}},
        "test pack"};
    // ASSERT_TRUE returns from the enclosing function, so this helper has to be void. A failure
    // here is recorded during SetUp, and gtest then skips the test body.
    ASSERT_TRUE(model_runtime::write_torchscript_pack(folder, pack));
}

// Gives each test a freshly filled hub and an empty models folder. The hub object is shared
// between tests, so anything a test changes on it has to be undone by SetUp.
class ModelLoading : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops the response rules and the files a previous test left on the shared hub; the 404
        // rule of the folder test would otherwise stay in force.
        hub().configure("{}");
        hub().clear();
        // The scales differ so that a prediction shows which pack was loaded: an input of 1.5
        // gives 3.0 from the first and 4.5 from the second.
        serve_pack(hub().repository(kVadRepo, "main") / kVadModel, 2);
        serve_pack(hub().repository(kVadRepo, "main") / "Second.mlmodelc", 3);
    }
    static testing::TestHub& hub() { return testing::shared_hub(); }
    // The cache folder of Repo::vad. Its name is the short local one, not the last part of
    // kVadRepo.
    fs::path folder() const { return m_models.path() / "silero-vad"; }
    // Counts requests below the weights folder of the pack. A pack has one file there, so one full
    // download adds 1, and the count tells how often the pack was fetched.
    std::size_t weightRequests() const {
        return hub().requests("/" + kVadRepo + "/resolve/main/" + kVadModel + "/weights").size();
    }
    // loadWithRecovery of the VAD set with a load step that answers from the list, one entry per call.
    HubResult<int> load(std::vector<HubResult<int>> answers, int& calls, NameSet required = name_set({kVadModel})) {
        // The counter belongs to the caller, so a test can check it afterwards. at() throws if the
        // load step runs more often than there are answers, which turns an unexpected retry into a
        // test failure.
        return ModelHub::loadWithRecovery<int>(
            Repo::vad, m_models.path(), required, std::nullopt, DownloadConfig::defaultConfig(), {},
            [&]() -> HubResult<int> { return answers.at(static_cast<std::size_t>(calls++)); });
    }

    test_support::TemporaryFolder m_models{"model-loading"};
};

double predict_one(const model_runtime::Model& model, float x) {
    // Lives until predict has returned, since the array is built over this memory.
    std::vector<float> memory = {x};
    model_runtime::FeatureProvider inputs;
    inputs.set("x",
               model_runtime::MultiArray::over(memory.data(), 1, {1}, {1}, model_runtime::DataType::float32).value());
    return model.predict(inputs).value().find("y")->value(0);
}

// The first load downloads both packs, the second has to work from the cache alone.
TEST_F(ModelLoading, LoadsPacksAndReportsCompiling) {
    const std::vector<std::string> names = {kVadModel, "Second.mlmodelc"};
    auto models = ModelHub::loadModels(Repo::vad, names, m_models.path(), model_runtime::ComputeUnits::cpu_only);
    ASSERT_TRUE(models) << models.error().description;
    // 1.5 * 2 = 3.0 and 1.5 * 3 = 4.5 are exact in binary floating point, so plain equality is
    // enough.
    EXPECT_EQ(predict_one(models->at(kVadModel), 1.5), 3.0);
    EXPECT_EQ(predict_one(models->at("Second.mlmodelc"), 1.5), 4.5);

    // Empties the request record of the first load; without this the check for no requests below
    // would see the downloads.
    hub().configure("{}");
    std::vector<DownloadProgress> progress;
    testing::LogCapture log;
    models = ModelHub::loadModels(Repo::vad, names, m_models.path(), model_runtime::ComputeUnits::cpu_only,
                                  std::nullopt, DownloadConfig::defaultConfig(),
                                  [&](const DownloadProgress& p) { progress.push_back(p); });
    ASSERT_TRUE(models);
    // The first half of the range belongs to the download, which has nothing to do here and
    // reports 0.5 with 0 of 0 files. The second half is split over the two models: 0.5 + 0.5 * 0/2
    // = 0.5, then 0.5 + 0.5 * 1/2 = 0.75. The closing 1.0 carries an empty name.
    EXPECT_EQ(progress, (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                       {0.5, DownloadPhase::compiling(kVadModel)},
                                                       {0.75, DownloadPhase::compiling("Second.mlmodelc")},
                                                       {1.0, DownloadPhase::compiling("")}}));
    EXPECT_TRUE(hub().requests().empty());
    EXPECT_EQ(log.matching("Found silero-vad locally, no download needed").size(), 1u);
    EXPECT_EQ(log.matching("Compiled model Second.mlmodelc in ").size(), 1u);
}

// Covers both outcomes of a damaged local pack: cured by one new download, and still broken
// because the hub copy is broken as well.
TEST_F(ModelLoading, ADamagedPackIsDeletedAndFetchedOnce) {
    const std::vector<std::string> names = {kVadModel};
    ASSERT_TRUE(ModelHub::loadModels(Repo::vad, names, m_models.path(), model_runtime::ComputeUnits::all));
    // The file stays present with wrong contents, so a check by name still finds the pack and the
    // damage shows up at load time.
    write_file(folder() / kVadModel / "weights/weight.bin", "damaged");
    hub().configure("{}");
    testing::LogCapture log;
    auto models = ModelHub::loadModels(Repo::vad, names, m_models.path(), model_runtime::ComputeUnits::all);
    ASSERT_TRUE(models) << models.error().description;
    EXPECT_EQ(predict_one(models->at(kVadModel), 2), 4.0);
    EXPECT_EQ(weightRequests(), 1u);
    EXPECT_EQ(log.matching("First load failed: Model " + kVadModel +
                           " is damaged: weights/weight.bin is not a model archive.")
                  .size(),
              1u);
    // The error names the pack, so the log speaks of deleting that pack and not the whole cache,
    // unlike the first case of RecoveryDecisions.
    EXPECT_EQ(log.matching("Deleting " + kVadModel + " and re-downloading…").size(), 1u);

    // Breaks the source of the next download too. The local copy has to be damaged again because
    // the load above replaced it with a good one.
    write_file(hub().repository(kVadRepo, "main") / kVadModel / "weights/weight.bin", "broken on the hub too");
    write_file(folder() / kVadModel / "weights/weight.bin", "damaged");
    hub().configure("{}");
    const auto failing = ModelHub::loadModels(Repo::vad, names, m_models.path(), model_runtime::ComputeUnits::all);
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error().domain, ErrorDomain::model);
    EXPECT_EQ(weightRequests(), 1u);  // one re-download, no more
    // The capture covers both loads of this test; the line appears once because the first of them
    // recovered.
    EXPECT_EQ(log.matching("Load still failing but all ").size(), 1u);
}

TEST_F(ModelLoading, RecoveryDecisions) {
    // Three errors that differ in what they say about the cache: a refused pack, a failure that
    // leaves the cache out of suspicion (true), and one that does not (false).
    const HubError damaged = ModelHub::modelError({model_runtime::ModelErrorCode::backend_refused, "refused", ""});
    const HubError cachePreserving = ModelHub::audioLanguageModelError(5, true, "refused");
    const HubError notPreserving = ModelHub::audioLanguageModelError(2, false, "refused");
    // One row of the table: the answers of the load step in order, then the expected number of
    // load calls, whether the cache folder was deleted, and a text the log must contain.
    struct Case {
        const char* name;
        std::vector<HubResult<int>> answers;
        int calls;
        bool deleted;
        std::string line;
    };
    const Case cases[] = {
        {"damage is cured by one download",
         {std::unexpected(damaged), 7},
         2,
         true,
         "Deleting cache and re-downloading…"},
        {"transient",
         {std::unexpected(HubError::url(URLErrorCode::timedOut, "t"))},
         1,
         false,
         "Load failed with transient network error; preserving model cache for resume. t"},
        {"cancelled",
         {std::unexpected(HubError::taskCancelled())},
         1,
         false,
         "Load cancelled; preserving model cache."},
        {"outside the cache",
         {std::unexpected(cachePreserving)},
         1,
         false,
         "Load failed for a reason outside the model cache; preserving it. refused"},
        {"declares the cache may be at fault",
         {std::unexpected(notPreserving), 7},
         2,
         true,
         "First load failed: refused"},
        {"second failure",
         {std::unexpected(damaged), std::unexpected(damaged)},
         2,
         true,
         "Load still failing but all "},
    };
    // Every round starts with a download, since the round before may have ended with a deleted or
    // renewed folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ModelHub::download(Repo::vad, m_models.path()));
        // The hub has no such file, so a new download cannot bring it back. If it is gone
        // afterwards, the folder was deleted.
        write_file(folder() / "marker-of-this-copy", "x");
        hub().configure("{}");
        testing::LogCapture log;
        int calls = 0;
        const auto result = load(c.answers, calls);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(fs::exists(folder() / "marker-of-this-copy"), !c.deleted);
        EXPECT_EQ(weightRequests(), c.deleted ? 1u : 0u);
        EXPECT_FALSE(log.matching(c.line).empty()) << c.line;
        // The call count is tested first because rows with one answer have no answers[1]. The
        // second test skips the row whose second answer is an error.
        if (c.calls == 2 && c.answers[1]) {
            EXPECT_EQ(result.value(), 7);
        }
    }
}

TEST_F(ModelLoading, OfflineNeitherDeletesNorAsks) {
    ASSERT_TRUE(ModelHub::download(Repo::vad, m_models.path()));
    hub().configure("{}");
    testing::LogCapture log;
    // The mode is a static setting that outlasts this test. It is switched off again before the
    // first expectation, so no failed check can leave it on for later tests.
    ModelHub::setOfflineMode(true);
    int calls = 0;
    // The files are present here, so the load step runs once; its error then comes back without a
    // deletion or a second try.
    const auto failed = load({std::unexpected(HubError::posix(5, "x"))}, calls);
    // With a required model gone, the next two calls have to fail before any load step runs, which
    // neverCalls confirms.
    fs::remove_all(folder() / kVadModel);
    int neverCalls = 0;
    const auto missing = load({7}, neverCalls);
    const auto models = ModelHub::loadModels(Repo::vad, {kVadModel}, m_models.path(), model_runtime::ComputeUnits::all);
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(failed);
    EXPECT_EQ(log.matching("Offline mode: load failed and re-download blocked.").size(), 2u);
    EXPECT_EQ(neverCalls, 0);
    EXPECT_EQ(missing.error().description,
              "Brenvale offline mode: required models missing for silero-vad: " + kVadModel);
    EXPECT_TRUE(missing.error().isDownload(DownloadError::Case::modelMissing));
    EXPECT_TRUE(models.error().isDownload(DownloadError::Case::modelMissing));
    EXPECT_TRUE(hub().requests().empty());
    int emptyCalls = 0;
    // The pack is still absent at this point; the empty set replaces the default that requires it.
    EXPECT_EQ(load({5}, emptyCalls, {}).value(), 5);  // nothing required: the load runs at once
}

TEST_F(ModelLoading, FolderDownloadRunsAWindowOfFiles) {
    const std::string repo = "Vandrel/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
    // Size and letter both follow from i, so mixed-up files would be noticed: file3 is 1003 times
    // 'd', file9 would be 1009 times 'j'.
    for (int i = 0; i < 10; ++i)
        hub().put(repo, "main", "variant-a/file" + std::to_string(i) + ".bin", std::string(1000 + i, 'a' + i));
    hub().put(repo, "main", "variant-a/skip/big.bin", "skipped");
    hub().put(repo, "main", "variant-a/empty.json", "");
    hub().put(repo, "main", "variant-b/other.bin", "other");
    // Differs from the hub copy in size and contents and must survive, which shows that an
    // existing file is kept as it is.
    write_file(m_models.path() / "variant-a/file9.bin", "already here");
    testing::LogCapture log;
    std::vector<DownloadProgress> progress;
    DownloadConfig config = DownloadConfig::defaultConfig();
    config.maxConcurrentFiles = 0;  // acts as 1
    // The second pass finds everything but file3 in place, because the end of the first pass
    // removes it.
    for (int maxConcurrent : {4, 0}) {
        SCOPED_TRACE(maxConcurrent);
        config.maxConcurrentFiles = maxConcurrent;
        progress.clear();
        // The filter sees the folder path without a trailing slash and returns true to leave it
        // out. The request check below shows that nothing under it is even asked for.
        ASSERT_TRUE(ModelHub::download(
            Repo::nemotronMultilingual, "variant-a", m_models.path(), config,
            [&](const DownloadProgress& p) { progress.push_back(p); },
            [](const std::string& path) { return path.ends_with("/skip"); }));
        EXPECT_EQ(read_file(m_models.path() / "variant-a/file3.bin"), std::string(1003, 'd'));
        EXPECT_EQ(read_file(m_models.path() / "variant-a/file9.bin"), "already here");
        EXPECT_TRUE(fs::exists(m_models.path() / "variant-a/empty.json"));
        EXPECT_FALSE(fs::exists(m_models.path() / "variant-a/skip"));
        EXPECT_FALSE(fs::exists(m_models.path() / "variant-b"));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().fractionCompleted, 1.0);
        // Holds with four files in flight too: reports may arrive from several files, yet the
        // fraction must not go back.
        for (std::size_t i = 1; i < progress.size(); ++i)
            EXPECT_GE(progress[i].fractionCompleted, progress[i - 1].fractionCompleted);
        for (const auto& request : hub().requests()) EXPECT_EQ(request.path.find("skip"), std::string::npos);
        fs::remove_all(m_models.path() / "variant-a/file3.bin");
        hub().configure("{}");
    }
    // Ten numbered files plus empty.json make 11. file9 counts although it was already local; the
    // skipped folder and variant-b do not. Two passes give two lines.
    EXPECT_EQ(log.matching("Found 11 files in variant-a").size(), 2u);
    EXPECT_EQ(log.matching("Downloaded variant-a from nemotron-multilingual").size(), 2u);

    hub().configure("{\"rules\": {\"/" + repo + "/resolve/main/variant-a/file5.bin\": [{\"status\": 404}]}}");
    // Without this, file5 would be found on disk and its 404 rule would never be met.
    fs::remove_all(m_models.path() / "variant-a");
    const auto failed = ModelHub::download(Repo::nemotronMultilingual, "variant-a", m_models.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().download->underlying->code, 404);
    ModelHub::setOfflineMode(true);
    const auto offline = ModelHub::download(Repo::nemotronMultilingual, "variant-a", m_models.path());
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(offline.error().description, "Brenvale offline mode: download(nemotron-multilingual/variant-a) blocked");
}

TEST_F(ModelLoading, AssetDownloader) {
    hub().put("assets/x", "main", "voice.bin", "voice bytes");
    const std::string url = hub().baseURL() + "/assets/x/resolve/main/voice.bin";
    const AppLogger logger("Assets");
    testing::LogCapture log;
    // Neither deep nor folder exists yet, so ensure has to create them. The true is skipIfExists.
    AssetDownloader::Descriptor descriptor{"voice", url, m_models.path() / "deep/folder/voice.bin", true,
                                           AssetDownloader::FileMover(AssetDownloader::defaultFileMover)};
    EXPECT_EQ(AssetDownloader::ensure(descriptor, ModelHub::session(), logger).value(), descriptor.destinationURL);
    EXPECT_EQ(read_file(descriptor.destinationURL), "voice bytes");
    // With skipIfExists set, presence is enough: the wrong contents are accepted and no request is
    // made.
    write_file(descriptor.destinationURL, "damaged but present");
    hub().configure("{}");
    ASSERT_TRUE(AssetDownloader::ensure(descriptor, ModelHub::session(), logger));
    EXPECT_TRUE(hub().requests().empty());
    // Now the existing file has to be replaced, this time through the writer that takes the bytes
    // instead of the mover that takes a file.
    descriptor.skipIfExists = false;
    descriptor.transferMode = AssetDownloader::DataWriter(AssetDownloader::defaultDataWriter);
    ASSERT_TRUE(AssetDownloader::ensure(descriptor, ModelHub::session(), logger));
    EXPECT_EQ(read_file(descriptor.destinationURL), "voice bytes");
    descriptor.remoteURL = hub().baseURL() + "/assets/x/resolve/main/absent.bin";
    EXPECT_EQ(AssetDownloader::ensure(descriptor, ModelHub::session(), logger).error().description,
              "Unexpected response (status 404) while downloading voice");
    descriptor.remoteURL = "file:///etc/hostname";
    EXPECT_EQ(AssetDownloader::ensure(descriptor, ModelHub::session(), logger).error().code, -1);
    EXPECT_EQ(AssetDownloader::fetchData(url, "voice", ModelHub::session(), logger).value(), "voice bytes");
    // Three fetches succeed, so a count of 4 means that the line is also written for an attempt
    // that fails. Only the mover run and the writer run store a file, hence two "Cached" lines.
    EXPECT_EQ(log.matching("Assets info Downloading voice…").size(), 4u);
    EXPECT_EQ(log.matching("Assets info Cached voice at ").size(), 2u);
}

}  // namespace
}  // namespace tessary::brenvale
