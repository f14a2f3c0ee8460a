// Speaker embeddings over scripted models: unit vectors, the cosine rules, normalised features, refusals.

#include "Brenvale/auxiliary/camp_plus.hpp"
#include "Brenvale/auxiliary/pinned_download.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "Brenvale/vocabulary/testing/test_pins.hpp"
#include "model-runtime/model_package.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;

// Covers both ways the lengths can differ: an empty side gives 0 whichever side it is, and a
// longer side has its extra values ignored.
TEST(CampPlusCosine, SumsProductsOverTheCommonLength) {
    struct Case {
        const char* name;
        std::vector<float> a;
        std::vector<float> b;
        float want;
    };
    // The square root of one half, twice, makes a unit vector: 0.5 + 0.5 = 1.
    const float half = std::sqrt(0.5F);
    const Case cases[] = {
        {"itself", {half, half}, {half, half}, 1.0F},
        {"orthogonal", {1, 0}, {0, 1}, 0.0F},
        {"empty first", {}, {1, 0}, 0.0F},
        {"empty second", {1, 0}, {}, 0.0F},
        {"common prefix", {1, 0, 0}, {1, 0}, 1.0F},
        {"opposite", {0, -1}, {0, 1}, -1.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(CampPlusEmbedder::cosine(c.a, c.b), c.want, 1e-6F);
    }
}

// Selects the body of the scripted network. `correlations` gives usable voices, `columnMeans`
// reveals what the embedder passed in, `zeros` reaches the floor under the norm, and `notANumber`
// and `shortVector` provoke the two refusals of a network's output.
enum class Network { correlations, columnMeans, zeros, notANumber, shortVector };

// The preprocessor gives each 10 ms frame 80 values, the means of its sample pairs; the network averages over
// the frames the products of feature columns 1, 2 and 3 apart (80 + 80 + 32 values), so a tone's pitch shows
// and its loudness and length do not. The other networks show the normalised features or give zeros.
void write_scripted_campplus(const fs::path& folder, Network network = Network::correlations,
                             DataType featureType = DataType::float32, bool preprocessorAsPackage = false) {
    // The division undoes the embedder's scaling by 32768. A frame is 160 samples, or 80 pairs,
    // and samples left over at the end are dropped: 16000 samples give 100 frames, and so do
    // 16100.
    const std::string preprocessor = R"(
def forward(self, waveform: Tensor):
    x = waveform.reshape(-1) / 32768.0
    t = x.size(0) // 160
    return x[: t * 160].reshape(1, t, 80, 2).mean(dim=3)
)";
    std::string body;
    switch (network) {
    case Network::correlations:
        // Rolling by -1 along the columns puts column d + 1 under column d, with column 79 meeting
        // column 0. Averaging over the frames removes the length of the tone, and the embedder's
        // division by the norm removes its loudness.
        body = R"(
    f = feats[0]
    a = (f * torch.roll(f, -1, 1)).mean(0)
    b = (f * torch.roll(f, -2, 1)).mean(0)
    c = (f * torch.roll(f, -3, 1))[:, 0:32].mean(0)
    return torch.cat([a, b, c]).reshape(1, 192)
)";
        break;
    case Network::columnMeans:
        // The leading 1 keeps the norm near 1 when the means vanish. Without it, tiny rounding
        // leftovers would be divided by their own tiny norm and look large. The sizes add up to 1
        // + 80 + 111 = 192.
        body = R"(
    m = feats[0].mean(0)
    return torch.cat([torch.ones(1), m, torch.zeros(111)]).reshape(1, 192)
)";
        break;
    // A negative sum gives negative zeros, which still compare equal to 0.0F.
    case Network::zeros: body = "\n    return torch.zeros(1, 192) * feats.sum()\n"; break;
    // Zero times NaN is NaN, so all 192 values are NaN whatever the features are.
    case Network::notANumber: body = "\n    return torch.zeros(1, 192) * float('nan') + feats.sum()\n"; break;
    case Network::shortVector: body = "\n    return torch.ones(1, 100) + feats.mean()\n"; break;
    }
    // `featureType` changes only the declared type of the output; the script is the same for each
    // type.
    const model_runtime::TorchScriptPackSource pre{
        preprocessor,
        {},
        {1,
         "torchscript",
         {{"main", "forward", {{"waveform", DataType::float32, {1, -1}}}, {{"features", featureType, {1, -1, 80}}}}}},
        "scripted speaker preprocessor"};
    // For `shortVector` the length is declared as -1, not 192, so that the 100 values reach the
    // embedder and its own count check refuses them.
    const model_runtime::TorchScriptPackSource net{
        "\ndef forward(self, feats: Tensor):" + body,
        {},
        {1,
         "torchscript",
         {{"main",
           "forward",
           {{"feats", DataType::float32, {1, -1, 80}}},
           {{"embedding", DataType::float32, {1, network == Network::shortVector ? -1 : 192}}}}}},
        "scripted speaker network"};
    // A failing ASSERT_TRUE returns from this helper alone, and it compiles only because the
    // helper returns void. The caller carries on and meets the missing files when it loads the
    // folder.
    if (preprocessorAsPackage)
        ASSERT_TRUE(model_runtime::write_torchscript_package(folder / "CamPlusPreprocessor_v2.mlpackage", pre));
    else
        ASSERT_TRUE(model_runtime::write_torchscript_pack(folder / "CamPlusPreprocessor_v2.mlmodelc", pre));
    ASSERT_TRUE(model_runtime::write_torchscript_pack(folder / "CamPlusPlus_v2.mlmodelc", net));
}

// Returns null after recording a failure, because a function with a return value cannot use the
// fatal assertions. Each test therefore checks the pointer before using it.
std::unique_ptr<CampPlusEmbedder> scripted_embedder(const fs::path& folder, Network network = Network::correlations,
                                                    DataType featureType = DataType::float32,
                                                    bool preprocessorAsPackage = false) {
    write_scripted_campplus(folder, network, featureType, preprocessorAsPackage);
    auto models = CampPlusModels::load(folder);
    if (!models) {
        ADD_FAILURE() << models.error().errorDescription();
        return nullptr;
    }
    return std::make_unique<CampPlusEmbedder>(std::move(*models));
}

// Tones whose period does not divide 10 ms, so the frames differ.
std::vector<float> tone(double hertz, double seconds, float amplitude) {
    // The product is truncated to whole samples: 1.0 s gives 16000 and 2.5 s gives 40000.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 16000));
    return samples;
}

// The dot product of a vector with itself is its squared length.
float norm(const std::vector<float>& v) { return std::sqrt(CampPlusEmbedder::cosine(v, v)); }

TEST(CampPlusEmbedder, UnitVectorsThatCompareVoices) {
    test_support::TemporaryFolder folder("campplus-voices");
    auto embedder = scripted_embedder(folder.path());
    ASSERT_NE(embedder, nullptr);
    auto low = embedder->embed(tone(330, 1.0, 0.5F));
    // Same pitch, other length and loudness. Going from 0.5 to 0.1 scales the features by 0.2 and
    // their products by 0.04, a common factor that dividing by the norm cancels.
    auto lowAgain = embedder->embed(tone(330, 2.5, 0.1F));
    auto high = embedder->embed(tone(2170, 1.0, 0.5F));
    ASSERT_TRUE(low && lowAgain && high);
    EXPECT_EQ(low->size(), static_cast<std::size_t>(CampPlusEmbedder::embeddingDim));
    for (const auto* v : {&*low, &*lowAgain, &*high}) EXPECT_NEAR(norm(*v), 1.0F, 1e-5F);
    EXPECT_NEAR(CampPlusEmbedder::cosine(*low, *low), 1.0F, 1e-5F);
    EXPECT_GT(CampPlusEmbedder::cosine(*low, *lowAgain), 0.99F);
    EXPECT_LT(CampPlusEmbedder::cosine(*low, *high), 0.9F);

    // A file goes through the converter first and gives the same vector.
    const fs::path wav = folder.path() / "low.wav";
    // Writes the same tone as `low`: one second of 330 Hz at half amplitude. The test needs the
    // sox program on the path. Storing 16-bit samples rounds them, so the vectors are compared by
    // a threshold and not for equality.
    const std::string command = "sox -n -r 16000 -c 1 -b 16 '" + wav.string() + "' synth 1 sine 330 vol 0.5";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto fromFile = embedder->embed(wav);
    ASSERT_TRUE(fromFile) << fromFile.error().errorDescription();
    EXPECT_GT(CampPlusEmbedder::cosine(*low, *fromFile), 0.999F);
    // A missing file has to come back as an error value.
    auto unreadable = embedder->embed(folder.path() / "missing.wav");
    EXPECT_FALSE(unreadable);
}

TEST(CampPlusEmbedder, FeaturesAreMeanNormalisedAndZerosStayZeros) {
    test_support::TemporaryFolder folder("campplus-means");
    auto means = scripted_embedder(folder.path(), Network::columnMeans);
    ASSERT_NE(means, nullptr);
    std::vector<float> audio = tone(450, 1.0, 0.3F);
    for (float& sample : audio) sample += 0.25F;  // every column has a mean far from zero before normalising
    auto normalised = means->embed(audio);
    ASSERT_TRUE(normalised);
    // With the means removed the network gives 1 followed by zeros. Had the offset of 0.25 stayed
    // in the 80 columns, the norm would be sqrt(1 + 80 * 0.0625) = 2.45 and this value about 0.41.
    EXPECT_NEAR((*normalised)[0], 1.0F, 1e-6F);
    for (std::size_t i = 1; i < normalised->size(); ++i) EXPECT_NEAR((*normalised)[i], 0.0F, 1e-5F) << i;

    test_support::TemporaryFolder zeroFolder("campplus-zeros");
    auto zeros = scripted_embedder(zeroFolder.path(), Network::zeros);
    ASSERT_NE(zeros, nullptr);
    auto zero = zeros->embed(audio);
    ASSERT_TRUE(zero);
    // Exact equality is right here, since zero divided by the floor of the norm is exactly zero.
    EXPECT_EQ(*zero, std::vector<float>(192, 0.0F));
}

TEST(CampPlusEmbedder, RefusesFeaturesOfAnotherTypeAndMissingModels) {
    test_support::TemporaryFolder folder("campplus-type");
    // Loading accepts the float16 declaration; the refusal comes later, when the embedder looks at
    // the features it received.
    auto half = scripted_embedder(folder.path(), Network::correlations, DataType::float16);
    ASSERT_NE(half, nullptr);
    auto refused = half->embed(tone(330, 1.0, 0.5F));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ASRError::Kind::processingFailed);
    // One second of audio makes 100 frames, hence the 100 in the shape.
    EXPECT_EQ(refused.error().text,
              "CAM++ preprocessor features: expected float32 [1, T, 80], got float16 [1, 100, 80]");

    test_support::TemporaryFolder empty("campplus-missing");
    // Both models are absent, and the message names the preprocessor because it is loaded first.
    auto missing = CampPlusModels::load(empty.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "CAM++ model not found: CamPlusPreprocessor_v2");
}

TEST(CampPlusEmbedder, SamplesThatAreNoNumbersAndBrokenNetworksAreRefused) {
    test_support::TemporaryFolder folder("campplus-refused");
    auto embedder = scripted_embedder(folder.path());
    ASSERT_NE(embedder, nullptr);
    std::vector<float> audio = tone(330, 1.0, 0.5F);
    // The index is repeated in the expected message, so the two must change together.
    audio[321] = std::numeric_limits<float>::quiet_NaN();
    const auto refused = embedder->embed(audio);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "Audio sample 321 is not a finite number (NaN).");
    struct Case {
        const char* name;
        Network network;
        std::string text;
    };
    // Both texts name the network and its output. The NaN is reported by the model run itself, the
    // length by the embedder after the run.
    const Case cases[] = {
        {"NaN", Network::notANumber,
         "The model CamPlusPlus_v2.mlmodelc gave a value that is not a finite number (NaN) in its output embedding."},
        {"another length", Network::shortVector,
         "The model CamPlusPlus_v2.mlmodelc gave its output embedding with 100 values where 192 were expected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TemporaryFolder broken("campplus-broken");
        auto network = scripted_embedder(broken.path(), c.network);
        ASSERT_NE(network, nullptr);
        const auto embedded = network->embed(tone(330, 1.0, 0.5F));
        ASSERT_FALSE(embedded);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the message begins with the text and allows more to follow.
        EXPECT_EQ(embedded.error().text.rfind(c.text, 0), 0u) << embedded.error().text;
    }
}

TEST(CampPlusEmbedder, PreprocessorGivenOnlyAsAPackage) {
    test_support::TemporaryFolder folder("campplus-package");
    auto embedder = scripted_embedder(folder.path(), Network::correlations, DataType::float32, true);
    ASSERT_NE(embedder, nullptr);
    // Only the preprocessor is a package here, and that alone makes the pair count as not
    // existing, although it loaded and can embed.
    EXPECT_FALSE(CampPlusModels::modelsExist(folder.path()));
    auto vector = embedder->embed(tone(330, 1.0, 0.5F));
    ASSERT_TRUE(vector);
    EXPECT_NEAR(norm(*vector), 1.0F, 1e-5F);
}

TEST(CampPlusModels, PinnedDownloadFromTheHub) {
    testing::TestHub& hub = testing::shared_hub();
    hub.configure("{}");
    hub.clear();
    const fs::path served = hub.repository("Vandrel/campplus-coreml", testing::kPinnedRevision);
    write_scripted_campplus(served);
    // The pin is taken from the files as first served, so it has to come after they are written
    // and before one of them is changed.
    const RepositoryPin pin = testing::pinOf(served);
    test_support::TemporaryFolder root("campplus-hub");
    ASSERT_TRUE(downloadAtPin(Repo::campPlus, pin, root.path(), {}, {}));
    EXPECT_TRUE(CampPlusModels::modelsExist(root.path() / "campplus"));
    EXPECT_TRUE(CampPlusModels::load(root.path() / "campplus"));

    // A served file that is not the pinned one is fetched but refused.
    hub.put("Vandrel/campplus-coreml", testing::kPinnedRevision, "CamPlusPlus_v2.mlmodelc/model.mil", "changed");
    // A fresh root holds no files from the first download, so the changed file has to be fetched
    // from the hub.
    test_support::TemporaryFolder other("campplus-hub-changed");
    auto refused = downloadAtPin(Repo::campPlus, pin, other.path(), {}, {});
    ASSERT_FALSE(refused);
    // The message has to say which file did not match, not merely that the download failed.
    EXPECT_NE(refused.error().description.find("CamPlusPlus_v2.mlmodelc/model.mil"), std::string::npos);
}

}  // namespace
}  // namespace tessary::brenvale
