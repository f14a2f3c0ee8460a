/*
 * Checks how pins become a model, when a stored model counts as available, and how its encoder is
 * verified, loaded and shared. Each test generates its own model files and pins, then either
 * installs them into a store in the temporary folder or hands them straight to a fixed search
 * model. Compiled models land in a cache folder that the fixture redirects through XDG_CACHE_HOME,
 * so that variable has to be set before anything loads and put back afterwards.
 */
#include "TessaryProject/speech/picture_model.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "QuorvelModels/testing/test_support.hpp"
#include "TessaryProject/speech/testing/picture_model_files.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::speech {
namespace {

namespace fs = std::filesystem;
using model_store::ModelStore;

using testing::kPictureRevision;

PicturePins generatedPins(const fs::path& folder) { return testing::generated_picture_model(folder); }

// Puts the files into the store as its installer leaves them: the entry folder and its record.
void install(const ModelStore& store, const PictureModel& model, const fs::path& files) {
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void.
    ASSERT_TRUE(store.prepareFolders());
    const fs::path entry = store.entryPath(model.manifest);
    fs::create_directories(entry);
    // Copying a folder onto an existing one places its contents there, so README.md ends up
    // directly in the entry, not under a nested files folder.
    fs::copy(files, entry, fs::copy_options::recursive);
    ASSERT_TRUE(store.writeEntryRecord(model.manifest));
    ASSERT_TRUE(store.installedEntry(model.manifest));
}

class PictureModelTest : public ::testing::Test {
protected:
    // The folder must exist before the generator writes into it, and the pins describe exactly the
    // files it wrote. Pins that are refused make value() throw, which fails the test here.
    void SetUp() override {
        fs::create_directories(files());
        m_pins = generatedPins(files());
        m_model.emplace(pictureModelOf(m_pins).value());
        const char* saved = std::getenv("XDG_CACHE_HOME");
        // The text is copied because a later setenv may invalidate the pointer from getenv. An
        // unset variable stays nullopt, so it can be told apart from an empty one.
        if (saved != nullptr) m_savedCache = saved;
        ASSERT_EQ(::mkdir((m_root.path() / "cache").c_str(), 0700), 0);
        ::setenv("XDG_CACHE_HOME", (m_root.path() / "cache").c_str(), 1);
    }
    // The environment belongs to the whole process, so a variable that was unset before is removed
    // again instead of being left pointing at a deleted folder.
    void TearDown() override {
        if (m_savedCache)
            ::setenv("XDG_CACHE_HOME", m_savedCache->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    }
    fs::path files() const { return m_root.path() / "files"; }
    ModelStore store() const { return ModelStore(m_root.path() / "store"); }
    // Where a successful load leaves its compiled model. Tests look here to learn whether the
    // files ever got as far as compilation.
    fs::path compiled() const {
        return m_root.path() / "cache" / "com.tessary.app" / "picture-model" / m_model->identity();
    }

    test_support::TemporaryFolder m_root{"tessary-picture-model"};
    PicturePins m_pins;
    std::optional<PictureModel> m_model;  // made from the generated pins
    std::optional<std::string> m_savedCache;
};

TEST_F(PictureModelTest, ThePinTableIsValidatedByTheStore) {
    EXPECT_FALSE(offeredPicturePins());
    EXPECT_FALSE(PictureModelStore::offered());  // no converted files are recorded yet
    // The slash in the repository name tessary/picture-test becomes two dashes, which lets the
    // identity serve as a single folder name in compiled().
    EXPECT_EQ(m_model->identity(), std::string("tessary--picture-test@") + kPictureRevision);
    std::int64_t total = 0;
    for (const auto& file : m_pins.files) total += file.bytes;
    EXPECT_EQ(m_model->downloadBytes(), total);
    EXPECT_EQ(m_model->manifest.files().size(), m_pins.files.size());
    EXPECT_EQ(m_model->manifest.files().front().url,
              std::string("https://hub.example/tessary/picture-test/resolve/") + kPictureRevision + "/README.md");
    EXPECT_EQ(m_model->minimumScore, 0.08);
    EXPECT_EQ(m_model->id, "siglip2-base");
    EXPECT_EQ(m_model->displayName, "SigLIP 2 Base");
    EXPECT_EQ(m_model->license, "Apache-2.0");

    // Each case starts again from the good pins, so exactly one field is wrong when the pins are
    // refused: a malformed digest, a path climbing out of the entry folder, then a branch name as
    // revision.
    PicturePins broken = m_pins;
    broken.files.front().sha256 = "not a digest";
    EXPECT_FALSE(pictureModelOf(broken));
    broken = m_pins;
    broken.files.front().path = "../outside";
    EXPECT_FALSE(pictureModelOf(broken));
    broken = m_pins;
    broken.revision = "main";
    EXPECT_FALSE(pictureModelOf(broken));
}

TEST_F(PictureModelTest, AModelNotInstalledIsUnavailableAndLoadsNothing) {
    const auto searchModel = PictureModelStore::searchModel(*m_model, store());
    ASSERT_TRUE(searchModel);
    EXPECT_EQ(searchModel->identity, m_model->identity());
    EXPECT_FALSE(searchModel->isAvailable());
    // Absence is not an error: the result holds a value, and that value is a null encoder. Callers
    // have to check both levels.
    const auto encoder = searchModel->encoder();
    ASSERT_TRUE(encoder);
    EXPECT_EQ(*encoder, nullptr);
    EXPECT_FALSE(PictureModelStore::installedEntry(*m_model, std::nullopt));
    EXPECT_FALSE(PictureModelStore::searchModel(std::nullopt, store()));
}

TEST_F(PictureModelTest, TheInstalledModelLoadsOnceAfterVerification) {
    install(store(), *m_model, files());
    const auto searchModel = PictureModelStore::searchModel(*m_model, store());
    ASSERT_TRUE(searchModel->isAvailable());
    // All four slots exist before the threads start, so each thread writes its own element and no
    // reference moves.
    std::vector<media::PictureResult<std::shared_ptr<media::PictureEncoder>>> loads(4);
    {
        std::vector<std::jthread> threads;
        // The jthreads join at the end of this block, so every slot is written before the checks
        // below read it.
        for (auto& load : loads) threads.emplace_back([&] { load = searchModel->encoder(); });
    }
    for (const auto& load : loads) {
        ASSERT_TRUE(load) << load.error().message << " " << load.error().detail;
        ASSERT_NE(*load, nullptr);
        // Equal pointers show that the concurrent callers share one encoder.
        EXPECT_EQ(*load, *loads.front());
    }
    EXPECT_TRUE(fs::exists(compiled() / "siglip2-base-patch16-256-image.mlmodelc" / "coremldata.bin"));
    // In a unit vector with three parts of equal size, each has size 1/√3, about 0.577.
    const float third = 1.0f / std::sqrt(3.0f);
    const auto green = (*loads.front())->embedText("green").value();
    EXPECT_NEAR(green[1], third, 1e-4f);

    // Removed from the store, the model is answered as absent before the loader is asked.
    fs::remove_all(store().entryPath(m_model->manifest));
    // The same search model object answered true above, so its availability follows the store and
    // is not fixed when it is made.
    EXPECT_FALSE(searchModel->isAvailable());
    EXPECT_EQ(searchModel->encoder().value(), nullptr);
}

TEST_F(PictureModelTest, OneChangedByteFailsVerificationAndNothingLoads) {
    install(store(), *m_model, files());
    const fs::path weights =
        store().entryPath(m_model->manifest) / "siglip2-base-patch16-256-text.mlpackage" / "weights" / "weight.bin";
    std::string bytes = test_support::read_file(weights);
    // Flipping one bit in the middle keeps the file's length, so only a check of the contents can
    // notice the change.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    test_support::write_file(weights, bytes);
    ASSERT_TRUE(store().installedEntry(m_model->manifest));  // sizes still match
    // A loader local to the test cannot hand back an encoder that another test already loaded.
    EncoderLoader loader;
    int makes = 0;
    const auto make = [&] {
        ++makes;
        return PictureModelStore::loadVerified(*m_model, store());
    };
    const auto failed = loader.load(make);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(fs::exists(compiled()));  // the runtime never saw a byte
    // The failure is forgotten: the next call tries again.
    EXPECT_FALSE(loader.load(make));
    EXPECT_EQ(makes, 2);
}

TEST_F(PictureModelTest, AFailedLoadGoesToItsStarterAndTheNextCallerLoadsAgain) {
    EncoderLoader loader;
    std::atomic<int> makes = 0;
    const auto failed = loader.load([&]() -> media::PictureResult<EncoderLoader::Encoder> {
        ++makes;
        return media::pictureRefusal("The picture model isn’t installed.");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "The picture model isn’t installed.");
    // The fixed model reads the generated files where they lie, so this test needs no store and no
    // installation.
    const auto fixedModel = PictureSearchModel::fixed(PictureModelStore::filesOf(*m_model, files()),
                                                      m_model->identity(), 0.08, std::nullopt);
    const auto first = loader.load([&] {
        ++makes;
        return fixedModel.encoder();
    });
    // Both the result and the pointer are tested, since a successful result may still hold null.
    ASSERT_TRUE(first && *first);
    const auto second = loader.load([&] {
        ++makes;
        return fixedModel.encoder();
    });
    EXPECT_EQ(second.value(), *first);
    // One make for the refusal and one for the first success; the second caller got the kept
    // encoder, so its lambda never ran.
    EXPECT_EQ(makes, 2);
    EXPECT_TRUE(fixedModel.isAvailable());
    EXPECT_EQ(fixedModel.encoder().value(), *first);  // the fixed model keeps its own loaded encoder
}

}  // namespace
}  // namespace tessary::speech
