/*
 * Drives the download and load of a model pack against a test hub and checks what is requested,
 * what stays on disk and which error comes back. The fixture writes a small pack into the folder
 * the hub serves, pins it with digests computed from those files and downloads into a temporary
 * folder. Requests for the configuration file are counted to tell a cached pack from a repeated
 * download. The counts rely on `configure` starting the request log afresh between the phases of a
 * test.
 */
#include "Brenvale/lfm3/lfm3_audio_models.hpp"
#include "Brenvale/lfm3/lfm3_test_pack.hpp"
#include "Brenvale/lfm3/lfm3_transcription_helpers.hpp"
#include "Brenvale/model-hub/model_registry.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "Brenvale/vocabulary/ctc_models.hpp"
#include "platform/sha256.hpp"
#include "test-support/scoped_environment.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace lfm3_download_test {
namespace {

namespace fs = std::filesystem;

// Repository and revision form both the served folder and the path that `configRequests` counts,
// so they must match what the loader asks for.
constexpr std::string_view kRepo = "Vandrel/lfm3-audio-2b-coreml";
constexpr std::string_view kRevision = "0123456789abcdef0123456789abcdef01234567";

// Binary mode keeps the bytes exact, as the digests need. A file that cannot be opened reads as
// empty.
std::string fileBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

using test_support::ScopedEnvironment;

// The hub is shared between tests, while the download folder belongs to one test.
class LFM3AudioDownload : public ::testing::Test {
protected:
    static testing::TestHub& hub() { return testing::shared_hub(); }
    void SetUp() override {
        hub().configure("{}");
        hub().clear();
        // The pack is written anew for each test, since one of them overwrites the served
        // configuration. The 1024 matches the `embedding.vocab` expected after loading.
        ASSERT_TRUE(lfm3_test::writePack(served(), false, 1024));
    }
    // Overrides and the capacity provider live outside the fixture and would otherwise reach later
    // tests. This also runs after a failed assertion.
    void TearDown() override {
        ModelRegistry::clearOverrides();
        setAvailableCapacityProvider({});
    }
    static fs::path served() { return hub().repository(kRepo, kRevision); }
    // The pin of what the hub serves: the configuration and the head's manifest and weights.
    static RepositoryPin pin() {
        // The digests are taken at the time of the call, so a test that changes the served files
        // first gets a pin that matches the change.
        RepositoryPin recorded{std::string(kRevision), {}};
        for (const char* path : {"assets/config.json", "coreml/LFM3-Head-int8b32.mlmodelc/coremldata.bin",
                                 "coreml/LFM3-Head-int8b32.mlmodelc/weights/weight.bin"})
            recorded.sha256[path] = platform::sha256_hex(fileBytes(served() / path));
        return recorded;
    }
    static std::size_t configRequests() {
        return hub()
            .requests("/" + std::string(kRepo) + "/resolve/" + std::string(kRevision) + "/assets/config.json")
            .size();
    }
    static LFM3Result<LFM3AudioModels> fetch(const fs::path& root, const std::optional<RepositoryPin>& recorded) {
        return LFM3AudioModels::downloadAndLoad(root, recorded, LFM3AudioBackend::coreML,
                                                LFM3AudioComputeUnits::defaultUnits(), {}, {});
    }
    test_support::TemporaryFolder m_root{"lfm3-models"};
};

TEST_F(LFM3AudioDownload, FetchesAtThePinAndCuresADamagedCache) {
    std::vector<double> fractions;
    auto models = LFM3AudioModels::downloadAndLoad(
        m_root.path(), pin(), LFM3AudioBackend::coreML, LFM3AudioComputeUnits::defaultUnits(),
        [&](const DownloadProgress& p) { fractions.push_back(p.fractionCompleted); }, {});
    ASSERT_TRUE(models) << models.error().errorDescription();
    EXPECT_EQ(models->embedding.vocab, 1024);
    EXPECT_FALSE(fractions.empty());
    EXPECT_EQ(configRequests(), 1u);
    // A local file that no longer has its pinned digest: deleted, fetched again once, loaded.
    const fs::path config = m_root.path() / "lfm3-audio-2b" / "assets" / "config.json";
    { std::ofstream(config, std::ios::app) << " "; }
    // The appended space leaves the JSON valid, so it is the digest that gives the damage away.
    // The stream was closed by its block, so the change is on disk before the next load. The count
    // starts again here, and the 1 below is the second download alone.
    hub().configure("{}");
    models = fetch(m_root.path(), pin());
    ASSERT_TRUE(models) << models.error().errorDescription();
    EXPECT_EQ(configRequests(), 1u);
    // The damaged copy was replaced, not merely accepted: the added space is gone.
    EXPECT_EQ(fileBytes(config), fileBytes(served() / "assets" / "config.json"));
}

TEST_F(LFM3AudioDownload, WithoutAPinNothingIsFetched) {
    const auto refused = fetch(m_root.path(), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, LFM3AudioError::Kind::downloadFailed);
    EXPECT_NE(refused.error().text.find("no pinned revision"), std::string::npos) << refused.error().text;
    EXPECT_TRUE(hub().requests().empty());
    // The refusal comes before the pack's folder is created.
    EXPECT_FALSE(fs::exists(m_root.path() / "lfm3-audio-2b"));
    // A complete pack already in the folder loads as it is.
    fs::copy(served(), m_root.path() / "lfm3-audio-2b", fs::copy_options::recursive);
    // The pin is needed for downloading, not for loading a pack that is already there.
    EXPECT_TRUE(fetch(m_root.path(), std::nullopt));
    EXPECT_TRUE(hub().requests().empty());
}

TEST_F(LFM3AudioDownload, ALoadFailingOnAFullDiskKeepsTheCache) {
    LFM3AudioPackConfig config = lfm3_test::packConfig();
    config.hiddenSize = 4096;  // refused when the pack loads
    config.embedding.shape = {1024, 2048};
    // Written before `pin` is called, so the digests match and the failure comes from loading the
    // configuration, not from a damaged download.
    ASSERT_TRUE(lfm3_test::writeText(served() / "assets" / "config.json",
                                     platform::write_json(config.encode(), platform::JsonStyle::compact).value()));
    setAvailableCapacityProvider([] { return std::optional<std::int64_t>(5'000'000'000); });
    const auto failed = fetch(m_root.path(), pin());
    ASSERT_FALSE(failed);
    // The low-space error carries the text of the load failure it replaces.
    EXPECT_EQ(failed.error(),
              LFM3AudioError::lowDiskSpace(5'000'000'000, "Invalid LFM3-Audio model: unexpected backbone pack config"));
    EXPECT_EQ(configRequests(), 1u);  // no second download
    EXPECT_TRUE(fs::exists(m_root.path() / "lfm3-audio-2b" / "assets" / "config.json"));
    // With room on the disk the same failure is the cache's: deleted, fetched again, and reported as it is.
    setAvailableCapacityProvider([] { return std::optional<std::int64_t>(kLFM3DiskSpaceThreshold); });
    hub().configure("{}");
    // Free space equal to the threshold already counts as enough. The served file is still the
    // refused one, so the second download passes its digest check and fails to load in the same
    // way.
    const auto again = fetch(m_root.path(), pin());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), LFM3AudioError::invalidModel("unexpected backbone pack config"));
    EXPECT_EQ(configRequests(), 1u);
}

TEST_F(LFM3AudioDownload, NeverUsesAFolderOtherUsersCanWrite) {
    test_support::TemporaryFolder temporary("lfm3-tmp");
    // Points the temporary folder at an empty one, so that anything stored there as a fallback
    // would show up in the `is_empty` check.
    const ScopedEnvironment tmp("TMPDIR", temporary.path().c_str());
    // The cast gives both elements the type `const char*`; a bare `nullptr` beside a string
    // literal would leave the list without a common type.
    for (const char* home : {static_cast<const char*>(nullptr), "relative/home"}) {
        const ScopedEnvironment xdg("XDG_DATA_HOME", "relative/data");
        const ScopedEnvironment noHome("HOME", home);
        EXPECT_EQ(LFM3AudioModels::modelsRoot().error(),
                  LFM3AudioError::modelNotFound("per-user data folder (XDG_DATA_HOME or HOME)"));
        // This overload takes no folder and has to find one itself, so it must fail with the same
        // error as `modelsRoot`.
        const auto refused =
            LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreML, false, LFM3AudioComputeUnits::defaultUnits());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), LFM3AudioError::modelNotFound("per-user data folder (XDG_DATA_HOME or HOME)"));
    }
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    {
        // An absolute path is accepted, which shows that the refusals above are due to the
        // relative ones.
        const ScopedEnvironment xdg("XDG_DATA_HOME", m_root.path().c_str());
        EXPECT_EQ(LFM3AudioModels::modelsRoot(), m_root.path() / "Brenvale" / "Models");
    }
    EXPECT_EQ(LFM3AudioModels::downloadAndLoad(LFM3AudioBackend::coreAI, false, LFM3AudioComputeUnits::defaultUnits())
                  .error()
                  .kind,
              LFM3AudioError::Kind::unsupportedPlatform);
    // Covers all the calls above: the missing folder and the unsupported backend are both reported
    // without a request.
    EXPECT_TRUE(hub().requests().empty());
}

}  // namespace
}  // namespace lfm3_download_test
}  // namespace tessary::brenvale
