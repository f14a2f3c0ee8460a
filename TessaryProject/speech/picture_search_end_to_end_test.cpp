// Picture search from download to hits: the generated model served by the loopback HTTPS model server under a
// generated pin table, installed into a temporary store by the picture model controller, verified and loaded;
// a video of coloured shots read into frames, kept as the source's pictures.json, read back and searched by a
// text query, and merged with the sentence hits of the project.

#include <gtest/gtest.h>

#include <cmath>

#include "QuorvelModels/testing/model_server.hpp"
#include "TessaryMedia/picture/picture_analysis.hpp"
#include "TessaryMedia/picture/testing/picture_towers.hpp"
#include "TessaryProject/library/library_picture_search.hpp"
#include "TessaryProject/library/library_search_index.hpp"
#include "TessaryProject/speech/picture_model_controller.hpp"
#include "TessaryProject/speech/testing/picture_model_files.hpp"
#include "TessaryProject/speech/testing/speech_test_support.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;
using model_store::ModelStore;
using model_store::testing::shared_model_server;

model::MediaTime seconds(std::int64_t value) { return *model::MediaTime::create(value, 1); }

class PictureSearchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        static int runs = 0;
        m_prefix = "picture-e2e-" + std::to_string(++runs);
        fs::create_directories(files());
        PicturePins pins = testing::generated_picture_model(files(), shared_model_server().url(m_prefix));
        for (const auto& file : pins.files)
            shared_model_server().put(m_prefix + "/" + pins.repository + "/resolve/" + pins.revision + "/" + file.path,
                                      test_support::read_file(files() / file.path));
        m_model.emplace(pictureModelOf(pins).value());
    }
    fs::path files() const { return m_root.path() / "published"; }
    ModelStore store() const { return ModelStore(m_root.path() / "store"); }

    void installThroughTheController() {
        PictureModelController::Services services;
        model_store::DownloadConfiguration configuration;
        configuration.certificateAuthorities = shared_model_server().certificate();
        services.installerConfiguration = configuration;
        PictureModelController controller(*m_model, store(), OfferDismissal{[] { return false; }, [](bool) {}},
                                          std::move(services));
        ASSERT_EQ(controller.state().kind, PictureModelController::State::Kind::notDownloaded);
        controller.download();
        ASSERT_TRUE(testing::eventually([&] {
            return controller.state().kind == PictureModelController::State::Kind::ready && !controller.isInstalling();
        }));
    }

    test_support::TemporaryFolder m_root{"tessary-picture-e2e"};
    std::string m_prefix;
    std::optional<PictureModel> m_model;
};

TEST_F(PictureSearchEndToEnd, GreenFindsTheGreenShotFirst) {
    installThroughTheController();
    const auto searchModel = PictureModelStore::searchModel(*m_model, store());
    ASSERT_TRUE(searchModel && searchModel->isAvailable());
    // A loader of the test's own: the process's shared one belongs to the first model any test loads.
    EncoderLoader loader;
    const auto encoder = loader.load([&] { return PictureModelStore::loadVerified(*m_model, store()); });
    ASSERT_TRUE(encoder && *encoder) << (encoder ? "" : encoder.error().detail);

    const fs::path movie = m_root.path() / "project" / "shots.mp4";
    fs::create_directories(movie.parent_path());
    ASSERT_TRUE(media::testing::makeColourShots(movie, {"red", "lime", "blue"}, 2));  // two seconds each
    std::vector<project::ShotSignal> signals;
    for (std::int64_t start : {0, 2, 4}) signals.push_back({{seconds(start), seconds(start + 2)}, {}});
    auto kept = project::readPictureFrames(movie, signals, **encoder);
    ASSERT_TRUE(kept) << kept.error().detail;
    ASSERT_EQ(kept->size(), 6u);  // two parts per two-second shot

    // Kept as the source's pictures.json and read back as search reads it.
    const auto folder = project::LibraryCacheFolder::prepare(m_root.path() / "project", "source-key");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(project::LibraryPictures::make("source-key", m_model->identity(), signals, *kept).write(*folder));
    EXPECT_TRUE(
        fs::exists(m_root.path() / "project" / ".tessary" / "cache" / "library" / "source-key" / "pictures.json"));
    const auto searchFrames =
        project::LibraryPictures::read(*folder, "source-key", m_model->identity(), signals, seconds(6));
    ASSERT_TRUE(searchFrames);

    model::Project project;
    model::Asset asset;
    asset.id = "A1";
    asset.name = "shots.mp4";
    asset.kind = "video";
    asset.duration = seconds(6);
    project.assets = {asset};
    model::Transcript transcript;
    transcript.id = "t1";
    transcript.assetId = "A1";
    transcript.atoms = {{"w1", "Green", {seconds(2), seconds(3)}, "word"},
                        {"w2", "grass.", {seconds(3), seconds(4)}, "word"}};
    project.transcripts = {transcript};

    // The search the library runs with the store's search model: its encoder (loaded once above by its own
    // loader here) embeds the query.
    media::PictureSearchModel searchable = *searchModel;
    searchable.load = [&] { return encoder; };
    auto found = project::searchPictureFrames(project, {{"A1", *searchFrames}}, searchable, "green", 10);
    ASSERT_TRUE(found) << found.error().detail;
    const std::vector<project::LibraryPictureHit>& shown = *found;
    // Only the green shot's two parts reach the minimum score; red and blue lie at -1/3.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].id(), "A1@2");
    EXPECT_EQ(shown[1].id(), "A1@3");
    EXPECT_GT(shown[0].score, 0.99f);
    EXPECT_EQ(shown[0].range, (model::TimeRange{seconds(2), seconds(3)}));
    const auto said = project::LibrarySearchIndex(project).search("green", 10);
    ASSERT_EQ(said.size(), 1u);
    const auto merged = project::LibrarySearchResult::merge(said, shown, 2);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].id(), "says:A1#0");
    EXPECT_EQ(merged[1].id(), "shows:A1@2");
}

TEST_F(PictureSearchEndToEnd, OneChangedByteFailsVerificationAndNothingLoads) {
    installThroughTheController();
    const fs::path tokenizer = store().entryPath(m_model->manifest) / "tokenizer.json";
    std::string bytes = test_support::read_file(tokenizer);
    bytes[10] = static_cast<char>(bytes[10] ^ 0x20);
    test_support::write_file(tokenizer, bytes);
    EncoderLoader loader;
    const auto encoder = loader.load([&] { return PictureModelStore::loadVerified(*m_model, store()); });
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error().kind, media::PictureModelError::Kind::file);
    EXPECT_NE(encoder.error().detail.find("tokenizer.json"), std::string::npos) << encoder.error().detail;
}

}  // namespace
}  // namespace tessary::speech
