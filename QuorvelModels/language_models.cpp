#include "QuorvelModels/language_models.hpp"

#include <cstdlib>

namespace tessary::model_store {
namespace {

constexpr std::string_view kHubHost = "huggingface.co";
constexpr std::string_view kPublisher = "unsloth";

// FIXME: the pinned commit, byte size and SHA-256 of the publisher's weight files are not recorded yet
// (they must be read from the publisher's repositories and cannot be derived). Until they are, these models
// are placeholders: never offered for download, and refused by the installer; chat runs a model file the
// user has instead.
constexpr std::string_view kUnpinnedRevision = "0000000000000000000000000000000000000000";
constexpr std::string_view kUnpinnedDigest = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr int64_t kUnpinnedBytes = 1;

LanguageModel make_model(std::string id, std::string displayName, uint64_t memory, std::string_view repositoryName,
                         std::string_view weightFile) {
    const std::string repository = std::string(kPublisher) + "/" + std::string(repositoryName);
    const std::string revision(kUnpinnedRevision);
    const std::string url =
        "https://" + std::string(kHubHost) + "/" + repository + "/resolve/" + revision + "/" + std::string(weightFile);
    auto manifest = ModelManifest::create(
        repository, revision, {ModelFile{std::string(weightFile), kUnpinnedBytes, std::string(kUnpinnedDigest), url}});
    if (!manifest) std::abort();  // the constants above are valid; a failure here is a broken build
    return LanguageModel{std::move(id), std::move(displayName), "Apache-2.0", ModelDownloadPolicy::optIn,
                         memory,        std::move(*manifest)};
}

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

}  // namespace

std::optional<ModelDownloadPolicy> model_download_policy_from_raw_value(std::string_view raw) noexcept {
    if (raw == "automatic") return ModelDownloadPolicy::automatic;
    if (raw == "optIn") return ModelDownloadPolicy::optIn;
    return std::nullopt;
}

std::string_view rawValue(ModelDownloadPolicy policy) noexcept {
    return policy == ModelDownloadPolicy::automatic ? "automatic" : "optIn";
}

std::optional<std::filesystem::path> LanguageModel::installedWeights(const ModelStore& store) const {
    const std::optional<std::filesystem::path> entry = store.installedEntry(manifest);
    if (!entry) return std::nullopt;
    return *entry / weights().path;
}

namespace LanguageModels {

const LanguageModel& gemma4_26B_A4B() { return all()[0]; }
const LanguageModel& gemma4_E4B() { return all()[1]; }

const std::vector<LanguageModel>& all() {
    static const std::vector<LanguageModel> models{
        make_model("gemma-4-26b-a4b", "Gemma 4 26B-A4B", 32 * kGiB, "gemma-4-26B-A4B-it-GGUF",
                   "gemma-4-26B-A4B-it-Q4_K_M.gguf"),
        make_model("gemma-4-e4b", "Gemma 4 E4B", 16 * kGiB, "gemma-4-E4B-it-GGUF", "gemma-4-E4B-it-Q4_K_M.gguf"),
    };
    return models;
}

const LanguageModel& recommended(uint64_t memoryBytes) {
    for (const LanguageModel& model : all()) {
        if (model.recommendedMemoryBytes <= memoryBytes) return model;
    }
    return gemma4_E4B();
}

}  // namespace LanguageModels
}  // namespace tessary::model_store
