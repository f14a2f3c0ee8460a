/*
 * Loads PictureEncoder from small generated towers and checks caching, refusals and the embeddings
 * that come out. The fixture writes two packages and a tokenizer into a temporary folder, and its
 * load helper fixes the identity, so compiled models land in a known subfolder of the cache. Tests
 * change the files, the folder modes or the stop token before loading, then look at the embedding,
 * the error or the folder. Pictures are plain colours, whose plane averages can be worked out by
 * hand.
 */
#include "TessaryMedia/picture/picture_encoder.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "TessaryMedia/picture/testing/picture_towers.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::FeatureDescription;

using testing::feature;
using testing::writeTowerPack;

// A fatal assertion returns from this helper alone, so after a failed write the calling test still
// goes on to load, though it is already marked as failed.
void writePack(const fs::path& folder, std::string source, std::vector<FeatureDescription> inputs,
               std::vector<FeatureDescription> outputs) {
    ASSERT_TRUE(writeTowerPack(folder, std::move(source), std::move(inputs), std::move(outputs)));
}

SdrImage filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return testing::filledPicture(width, height, r, g, b);
}

class PictureEncoderTest : public ::testing::Test {
protected:
    // The towers are written as packages, which makes load compile them; tests of in-place loading
    // write .mlmodelc folders instead. Mean and std of 0.5 map byte 0 to -1 and byte 255 to 1.
    void SetUp() override {
        writeImageTower(m_root.path() / "tower-image.mlpackage", DataType::float16, {1, 3, 16, 16});
        writeTextTower(m_root.path() / "tower-text.mlpackage", {1, 4});
        test_support::write_file(m_root.path() / "tokenizer.json", testing::kTowerTokenizer);
        m_files = {m_root.path() / "tower-image.mlpackage",
                   m_root.path() / "tower-text.mlpackage",
                   m_root.path() / "tokenizer.json",
                   true,
                   0.5f,
                   0.5f};
        ASSERT_EQ(::mkdir(cache().c_str(), 0700), 0);
    }
    static void writeImageTower(const fs::path& folder, DataType type, std::vector<std::int64_t> shape) {
        ASSERT_TRUE(testing::writeImageTower(folder, type, std::move(shape)));
    }
    static void writeTextTower(const fs::path& folder, std::vector<std::int64_t> shape) {
        ASSERT_TRUE(testing::writeTextTower(folder, std::move(shape)));
    }
    fs::path cache() const { return m_root.path() / "cache"; }
    // The fixed identity becomes the folder name below the cache, which is why the tests look for
    // results under "owner--tower@1".
    PictureResult<std::shared_ptr<PictureEncoder>> load(const PictureEncoder::Files& files,
                                                        std::optional<fs::path> cacheFolder) const {
        return PictureEncoder::load(files, cacheFolder, "owner--tower@1", model_runtime::ComputeUnits::all);
    }

    test_support::TemporaryFolder m_root{"tessary-picture-encoder"};
    PictureEncoder::Files m_files;
};

// The lengths are asserted first because the loop indexes got by want's size and would read past
// the end of a shorter result.
void expectNear(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3f) << i;
}

// The pixels, row by row, are (255, 0, 51), (0, 255, 102), black and white, so the blue plane is
// 51, 102, 0, 255. Byte 51 becomes (0.2 - 0.5) / 0.5 = -0.6 and byte 102 becomes -0.2.
TEST(PictureEncoderValues, PlanarValuesOfATwoByTwoPicture) {
    const SdrImage picture{2, 2, {255, 0, 51, 0, 255, 102, 0, 0, 0, 255, 255, 255}};
    const std::vector<float> values = PictureEncoder::planarValues(picture, 0.5f, 0.5f);
    // Repeats the single-precision steps in the same order because EXPECT_EQ compares the floats
    // exactly; an algebraically equal formula could differ in the last bit.
    const auto v = [](int byte) { return (static_cast<float>(byte) / 255.0f - 0.5f) / 0.5f; };
    EXPECT_EQ(values, (std::vector<float>{v(255), v(0), v(0), v(255), v(0), v(255), v(0), v(255), v(51), v(102), v(0),
                                          v(255)}));
}

TEST_F(PictureEncoderTest, EmbedsPicturesAndQueriesAsUnitVectors) {
    auto encoder = load(m_files, cache());
    ASSERT_TRUE(encoder) << encoder.error().message << " " << encoder.error().detail;
    EXPECT_EQ((*encoder)->imageSize(), 16);
    EXPECT_EQ((*encoder)->dimension(), 3);
    // The vector (-1, 1, -1) has length sqrt(3), so scaling to unit length leaves plus or minus
    // 0.577 in each place.
    const float third = 1.0f / std::sqrt(3.0f);
    // A wide green frame is stretched to the square; its planes average to -1, 1, -1.
    expectNear((*encoder)->embed(filled(64, 36, 0, 255, 0)).value(), {-third, third, -third});
    // The query is in capitals and the fixture sets lowercase, so it must land on the same vector
    // as the green picture.
    expectNear((*encoder)->embedText("GREEN").value(), {-third, third, -third});
    expectNear((*encoder)->embedText("red").value(), {third, -third, -third});
    expectNear((*encoder)->embedText("x").value(), {0.6f, 0.8f, 0});
    // An unknown word leaves the pad id first, whose vector has no direction.
    const auto unusable = (*encoder)->embedText("pull");
    ASSERT_FALSE(unusable);
    EXPECT_EQ(unusable.error().message, "The picture model returned an unusable embedding.");
    // Two by two pixels need 12 bytes and this picture carries 3.
    const auto torn = (*encoder)->embed(SdrImage{2, 2, {1, 2, 3}});
    ASSERT_FALSE(torn);
    EXPECT_EQ(torn.error().message, "A frame couldn’t be prepared for the picture model.");
}

TEST_F(PictureEncoderTest, CompilesIntoTheCacheOnceAndReusesIt) {
    ASSERT_TRUE(load(m_files, cache()));
    const fs::path target = cache() / "owner--tower@1" / "tower-image.mlmodelc";
    EXPECT_TRUE(fs::exists(target / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(cache() / "owner--tower@1" / "tower-text.mlmodelc" / "coremldata.bin"));
    struct stat status {};
    ASSERT_EQ(::stat((cache() / "owner--tower@1").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Without the packages' archives a second load can only succeed on the finished compilations.
    fs::remove(m_files.imageModel / "weights" / "weight.bin");
    fs::remove(m_files.textModel / "weights" / "weight.bin");
    auto again = load(m_files, cache());
    ASSERT_TRUE(again) << again.error().detail;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cache() / "owner--tower@1")) ++entries;
    EXPECT_EQ(entries, 2u);  // no staging folder left behind
}

TEST_F(PictureEncoderTest, CompiledModelsLoadInPlace) {
    // The ready towers take 8 by 8 pictures while the fixture's package takes 16 by 16, so an
    // image size of 8 proves which model was loaded.
    PictureEncoder::Files files = m_files;
    files.imageModel = m_root.path() / "ready-image.mlmodelc";
    files.textModel = m_root.path() / "ready-text.mlmodelc";
    writeImageTower(files.imageModel, DataType::float32, {1, 3, 8, 8});
    writeTextTower(files.textModel, {1, 4});
    auto encoder = load(files, cache());
    ASSERT_TRUE(encoder) << encoder.error().detail;
    EXPECT_EQ((*encoder)->imageSize(), 8);
    EXPECT_FALSE(fs::exists(cache() / "owner--tower@1" / "ready-image.mlmodelc"));
}

TEST_F(PictureEncoderTest, AnUnfinishedTargetFailsTheMove) {
    // Without "coremldata.bin" the folder does not count as a finished compilation, so load
    // compiles again and finds the name taken. The chmod that follows pins the mode whatever the
    // umask: a group-writable folder would send load to its private temporary folder, where this
    // collision cannot arise.
    ASSERT_TRUE(fs::create_directories(cache() / "owner--tower@1" / "tower-image.mlmodelc"));
    ::chmod((cache() / "owner--tower@1").c_str(), 0700);
    const auto encoder = load(m_files, cache());
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error().kind, PictureModelError::Kind::file);
    EXPECT_NE(encoder.error().detail.find("cannot move"), std::string::npos) << encoder.error().detail;
}

TEST_F(PictureEncoderTest, RacingLoadsAndThreadsAgree) {
    std::vector<PictureResult<std::shared_ptr<PictureEncoder>>> loads(8);
    {
        // The destructors of the jthreads join at the end of this block, so the results are read
        // only after the last load has returned.
        std::vector<std::jthread> threads;
        for (auto& result : loads) threads.emplace_back([&] { result = load(m_files, cache()); });
    }
    for (const auto& result : loads) ASSERT_TRUE(result) << result.error().detail;
    const PictureEncoder& encoder = **loads.front();
    const SdrImage picture = filled(40, 30, 200, 30, 90);
    // Computed with no other prediction running; the exact comparisons below would expose inputs
    // or outputs mixed up between threads.
    const std::vector<float> alone = encoder.embed(picture).value();
    const std::vector<float> query = encoder.embedText("red").value();
    std::vector<std::vector<float>> pictures(8);
    std::vector<std::vector<float>> queries(8);
    {
        std::vector<std::jthread> threads;
        // The index is captured by value because the loop goes on changing it while earlier
        // threads run.
        for (std::size_t i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < 5; ++round) {
                    pictures[i] = encoder.embed(picture).value();
                    queries[i] = encoder.embedText("red").value();
                }
            });
    }
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(pictures[i], alone);
        EXPECT_EQ(queries[i], query);
        EXPECT_EQ((*loads[i])->embed(picture).value(), alone);
    }
}

TEST_F(PictureEncoderTest, RefusesTowersByTheirFeatures) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& image, const fs::path& text)> write;
        std::string message;
    };
    // A wrong number of inputs or dimensions is reported per tower as a shape failure; the right
    // number of dimensions with unacceptable lengths gives the sizes sentence, which names neither
    // tower.
    const std::string imageShape = "The picture model’s image encoder has an unexpected shape.";
    const std::string textShape = "The picture model’s text encoder has an unexpected shape.";
    const std::string sizes = "The picture model’s inputs have unexpected sizes.";
    // Returns a writer that keeps its own copy of the shape, since the parameter is gone by the
    // time the row runs. The text tower stays acceptable, so the image shape decides the outcome.
    const auto imageOf = [](std::vector<std::int64_t> shape) {
        return [shape](const fs::path& image, const fs::path& text) {
            writeImageTower(image, DataType::float32, shape);
            writeTextTower(text, {1, 4});
        };
    };
    const auto textOf = [](std::vector<std::int64_t> shape) {
        return [shape](const fs::path& image, const fs::path& text) {
            writeImageTower(image, DataType::float32, {1, 3, 8, 8});
            writeTextTower(text, shape);
        };
    };
    const Case cases[] = {
        {"two image inputs",
         [](const fs::path& image, const fs::path& text) {
             writePack(image, "def forward(self, a, b):\n    return a.mean(dim=[2, 3])\n",
                       {feature("a", DataType::float32, {1, 3, 8, 8}), feature("b", DataType::float32, {1, 3, 8, 8})},
                       {feature("embedding", DataType::float32, {1, 3})});
             writeTextTower(text, {1, 4});
         },
         imageShape},
        {"image input of three dimensions", imageOf({3, 8, 8}), imageShape},
        {"text input of three dimensions", textOf({1, 4, 1}), textShape},
        {"image of 7", imageOf({1, 3, 7, 7}), sizes},
        {"image of 1025", imageOf({1, 3, 1025, 1025}), sizes},
        {"image not square", imageOf({1, 3, 8, 16}), sizes},
        {"batch of two", imageOf({2, 3, 8, 8}), sizes},
        {"four channels", imageOf({1, 4, 8, 8}), sizes},
        {"text of 1", textOf({1, 1}), sizes},
        {"text of 513", textOf({1, 513}), sizes},
        {"flexible text length", textOf({1, -1}), sizes},
        {"a text tower that returns no values",
         [](const fs::path& image, const fs::path& text) {
             writeImageTower(image, DataType::float32, {1, 3, 8, 8});
             // The declared features pass the checks, as the output length is left open; the empty
             // result only shows when load runs the tower to measure the embedding length.
             writePack(text, "def forward(self, ids):\n    return torch.zeros([1, 0])\n",
                       {feature("ids", DataType::int32, {1, 4})}, {feature("embedding", DataType::float32, {1, -1})});
         },
         "The picture model returned no embedding."},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_root.path() / ("case-" + std::to_string(++number));
        PictureEncoder::Files files = m_files;
        files.imageModel = folder / "image.mlmodelc";
        files.textModel = folder / "text.mlmodelc";
        c.write(files.imageModel, files.textModel);
        const auto encoder = load(files, std::nullopt);
        ASSERT_FALSE(encoder);
        EXPECT_EQ(encoder.error().message, c.message);
    }
}

TEST_F(PictureEncoderTest, TheFirstOutputByNameAndTheImageInputType) {
    PictureEncoder::Files files = m_files;
    files.imageModel = m_root.path() / "integer-image.mlmodelc";
    // Two outputs: "zeta" (first returned, all zero) and "alpha" (the planes' means), which sorts first.
    writePack(files.imageModel, "def forward(self, pixels):\n    m = pixels.mean(dim=[2, 3])\n    return (m * 0, m)\n",
              {feature("pixels", DataType::int32, {1, 3, 8, 8})},
              {feature("zeta", DataType::float32, {1, 3}), feature("alpha", DataType::float32, {1, 3})});
    // Loading succeeds although the input is int32: the type is refused when a picture is
    // embedded, not when the tower is loaded.
    auto encoder = load(files, std::nullopt);
    ASSERT_TRUE(encoder) << encoder.error().detail;
    const auto refused = (*encoder)->embed(filled(8, 8, 0, 0, 0));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The picture model’s image input type isn’t supported.");
    // A picture that cannot be prepared is reported before the type.
    EXPECT_EQ((*encoder)->embed(SdrImage{}).error().message, "A frame couldn’t be prepared for the picture model.");

    // The same two outputs with a float32 input. Taking the first returned output would give
    // zeros, which have no direction, so a proper vector proves the choice by name.
    files.imageModel = m_root.path() / "two-output-image.mlmodelc";
    writePack(files.imageModel, "def forward(self, pixels):\n    m = pixels.mean(dim=[2, 3])\n    return (m * 0, m)\n",
              {feature("pixels", DataType::float32, {1, 3, 8, 8})},
              {feature("zeta", DataType::float32, {1, 3}), feature("alpha", DataType::float32, {1, 3})});
    encoder = load(files, std::nullopt);
    ASSERT_TRUE(encoder) << encoder.error().detail;
    const float third = 1.0f / std::sqrt(3.0f);
    expectNear((*encoder)->embed(filled(8, 8, 255, 255, 0)).value(), {third, third, -third});
}

TEST_F(PictureEncoderTest, ACancelledLoadEndsAfterCompiling) {
    // The stop is requested before load begins, yet both compilations finish, because the token is
    // tested after them. The text tower's marker in the cache shows it.
    std::stop_source stop;
    stop.request_stop();
    const auto encoder =
        PictureEncoder::load(m_files, cache(), "owner--tower@1", model_runtime::ComputeUnits::all, stop.get_token());
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error().kind, PictureModelError::Kind::cancelled);
    EXPECT_TRUE(fs::exists(cache() / "owner--tower@1" / "tower-text.mlmodelc" / "coremldata.bin"));
}

// A cache folder that others may write is never used: a model planted there would run as code. The load
// compiles privately, caches nothing and loads the real towers.
TEST_F(PictureEncoderTest, APlantedModelInAFolderOthersCanWriteIsNeverLoaded) {
    // This is the very folder load would use, and the planted model bears the name of the compiled
    // image tower, so the folder's mode decides whether it is taken.
    const fs::path shared = cache() / "owner--tower@1";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    // The planted image tower answers (1, 0, 0) whatever it sees.
    writePack(shared / "tower-image.mlmodelc",
              "def forward(self, pixels):\n    return pixels.mean(dim=[2, 3]) * 0 + torch.tensor([[1.0, 0.0, 0.0]])\n",
              {feature("pixels", DataType::float16, {1, 3, 16, 16})},
              {feature("embedding", DataType::float32, {1, 3})});
    // The mode is set with chmod because the one given to mkdir is filtered by the umask.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    auto encoder = load(m_files, cache());
    ASSERT_TRUE(encoder) << encoder.error().detail;
    const float third = 1.0f / std::sqrt(3.0f);
    expectNear((*encoder)->embed(filled(16, 16, 0, 255, 0)).value(), {-third, third, -third});
    EXPECT_FALSE(fs::exists(shared / "tower-text.mlmodelc"));

    // A link in place of the identity's folder is refused the same way.
    ASSERT_EQ(::chmod(shared.c_str(), 0700), 0);
    fs::remove_all(shared);
    fs::create_directory(m_root.path() / "elsewhere");
    fs::create_directory_symlink(m_root.path() / "elsewhere", shared);
    ASSERT_TRUE(load(m_files, cache()));
    // The load above succeeded without the cache, and the empty folder shows that nothing was
    // written through the link.
    EXPECT_TRUE(fs::is_empty(m_root.path() / "elsewhere"));
}

TEST_F(PictureEncoderTest, TheUserCacheFolderIsPrivate) {
    const char* saved = std::getenv("XDG_CACHE_HOME");
    // Copied because getenv returns a pointer into the environment, which the setenv calls below
    // may invalidate.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    const fs::path home = m_root.path() / "home-cache";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
    EXPECT_EQ(pictureModelCache(), home / "com.tessary.app" / "picture-model");
    EXPECT_TRUE(isPrivateFolder(home / "com.tessary.app" / "picture-model"));
    // Only the middle level is opened up; the last folder keeps its mode. The answer must still be
    // none, because whoever can write to a parent can replace the folder below it.
    ASSERT_EQ(::chmod((home / "com.tessary.app").c_str(), 0777), 0);
    EXPECT_EQ(pictureModelCache(), std::nullopt);
    ASSERT_EQ(::chmod((home / "com.tessary.app").c_str(), 0700), 0);
    ::setenv("XDG_CACHE_HOME", "/tmp", 1);  // the shared temporary folder is no user's own
    EXPECT_EQ(pictureModelCache(), std::nullopt);
    // The environment belongs to the whole process, so the variable gets its former value back, or
    // is removed if it was unset.
    if (previous)
        ::setenv("XDG_CACHE_HOME", previous->c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace tessary::media
