/*
 * Checks the built-in chat models, the texts of the download policy, the lookup of installed
 * weights, and the values a server configuration and supervisor start with. The model tests
 * compare addresses as well as contents, so they hold the accessors to handing out the same
 * objects on every call. The store test works in the temporary folder of its fixture and builds up
 * an installed entry step by step, asking the same question before and after.
 */
#include "QuorvelModels/language_models.hpp"

#include "QuorvelModels/llama_server_configuration.hpp"
#include "QuorvelModels/llama_server_supervisor.hpp"
#include "QuorvelModels/testing/test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tessary::model_store {
namespace {

using BuiltInModels = testing::TempFolder;

TEST(LanguageModels, RecommendationByMemory) {
    constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
    struct Case {
        uint64_t memory;
        // A pointer, because the test asks for the very object the accessor returns, not for an
        // equal copy.
        const LanguageModel* want;
    };
    // The step lies at exactly 32 GiB: that amount gets the larger model and one byte less gets
    // the smaller. Zero still yields a model, since the smaller one is also the fallback when
    // nothing fits.
    const Case cases[] = {
        {32 * kGiB, &LanguageModels::gemma4_26B_A4B()}, {64 * kGiB, &LanguageModels::gemma4_26B_A4B()},
        {32 * kGiB - 1, &LanguageModels::gemma4_E4B()}, {16 * kGiB, &LanguageModels::gemma4_E4B()},
        {8 * kGiB, &LanguageModels::gemma4_E4B()},      {0, &LanguageModels::gemma4_E4B()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.memory);
        EXPECT_EQ(&LanguageModels::recommended(c.memory), c.want);
    }
    EXPECT_EQ(LanguageModels::all().size(), 2u);
    EXPECT_EQ(LanguageModels::gemma4_E4B().id, "gemma-4-e4b");
    EXPECT_EQ(LanguageModels::gemma4_26B_A4B().displayName, "Gemma 4 26B-A4B");
}

TEST(LanguageModels, ManifestsAddressTheHub) {
    for (const LanguageModel& model : LanguageModels::all()) {
        SCOPED_TRACE(model.id);
        ASSERT_EQ(model.manifest.files().size(), 1u);
        // Compares addresses: weights() must refer to the manifest's own element.
        EXPECT_EQ(&model.weights(), &model.manifest.files().front());
        // With no slash in it, the path is a single last segment of the address checked next.
        EXPECT_EQ(model.weights().path.find('/'), std::string::npos);
        EXPECT_EQ(model.weights().url, "https://huggingface.co/" + model.manifest.repository() + "/resolve/" +
                                           model.manifest.revision() + "/" + model.weights().path);
        // The text before the first slash: "owner/name" gives "owner". The entry name then joins
        // that owner to the rest with two hyphens in place of the slash.
        const std::string owner = model.manifest.repository().substr(0, model.manifest.repository().find('/'));
        EXPECT_TRUE(model.manifest.entryName().starts_with(owner + "--gemma-4-"));
        EXPECT_EQ(model.download, ModelDownloadPolicy::optIn);
        // Their pins are not recorded yet: placeholders are never offered for download.
        EXPECT_TRUE(model.manifest.isPlaceholder());
        EXPECT_FALSE(model.isDownloadable());
    }
    EXPECT_EQ(LanguageModels::gemma4_E4B().weights().path, "gemma-4-E4B-it-Q4_K_M.gguf");
}

TEST_F(BuiltInModels, InstalledWeightsFollowTheStore) {
    const ModelManifest manifest = testing::make_manifest({testing::pinned_file("w.gguf", "weights")});
    const LanguageModel model{"m", "M", "MIT", ModelDownloadPolicy::automatic, 1, manifest};
    ModelStore store(m_temp);
    // Asked before the store's folders are prepared: a store with nothing in it is an ordinary
    // "not installed".
    EXPECT_EQ(model.installedWeights(store), std::nullopt);
    // Folders, weight file and entry record are put in place in this order, and the lookup is
    // repeated only when all three are there.
    ASSERT_TRUE(store.prepareFolders().has_value());
    testing::write_file(store.entryPath(manifest) / "w.gguf", "weights");
    ASSERT_TRUE(store.writeEntryRecord(manifest).has_value());
    EXPECT_EQ(model.installedWeights(store), store.entryPath(manifest) / "w.gguf");
}

TEST(ModelDownloadPolicy, RawValues) {
    EXPECT_EQ(model_download_policy_from_raw_value("optIn"), ModelDownloadPolicy::optIn);
    EXPECT_EQ(model_download_policy_from_raw_value("automatic"), ModelDownloadPolicy::automatic);
    // Matching is by exact case, and empty text is no policy either.
    for (const char* other : {"OptIn", "optin", "Automatic", ""})
        EXPECT_EQ(model_download_policy_from_raw_value(other), std::nullopt) << other;
    EXPECT_EQ(rawValue(ModelDownloadPolicy::optIn), "optIn");
}

TEST(LlamaServerConfiguration, DefaultsAndSupervisorStart) {
    // Both paths need tidying: "x/.." cancels out in the first, and the second loses its trailing
    // slash.
    const LlamaServerConfiguration configuration("/opt/x/../bin/llama-server", "/store/.servers/");
    EXPECT_EQ(configuration.executable, "/opt/bin/llama-server");
    EXPECT_EQ(configuration.stateDirectory, "/store/.servers");
    EXPECT_EQ(configuration.contextSize, 32'768);
    EXPECT_EQ(configuration.gpuLayers, 999);
    EXPECT_TRUE(configuration.shareServers);
    EXPECT_EQ(configuration.exitTimeout, std::chrono::milliseconds(1500));
    const LlamaServerSupervisor supervisor(configuration);
    EXPECT_TRUE(supervisor.clientId().starts_with(std::to_string(::getpid()) + "."));
    // The 37 characters beyond the process number are the dot and 36 more.
    EXPECT_EQ(supervisor.clientId().size(), std::to_string(::getpid()).size() + 37);
    EXPECT_EQ(supervisor.requestsInFlight(), 0);
}

}  // namespace
}  // namespace tessary::model_store
