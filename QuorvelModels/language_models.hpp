#pragma once

#include "QuorvelModels/model_manifest.hpp"
#include "QuorvelModels/model_store.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::model_store {

// Whether a model may be fetched without asking the user.
enum class ModelDownloadPolicy { automatic, optIn };
// "automatic" or "optIn", exactly; nothing for any other text.
[[nodiscard]] std::optional<ModelDownloadPolicy> model_download_policy_from_raw_value(std::string_view raw) noexcept;
[[nodiscard]] std::string_view rawValue(ModelDownloadPolicy policy) noexcept;

// A local chat model served by `llama-server`.
struct LanguageModel {
    std::string id;
    std::string displayName;
    std::string license;
    ModelDownloadPolicy download = ModelDownloadPolicy::optIn;
    uint64_t recommendedMemoryBytes = 0;
    ModelManifest manifest;

    // The weight file: the manifest's first file.
    [[nodiscard]] const ModelFile& weights() const { return manifest.files().front(); }
    // The installed weight file in `store`, or nothing when the model is not installed there.
    [[nodiscard]] std::optional<std::filesystem::path> installedWeights(const ModelStore& store) const;
    // Whether its files are pinned, so that a download can pass its check; a model whose pin is a placeholder
    // is never offered for download.
    [[nodiscard]] bool isDownloadable() const noexcept { return !manifest.isPlaceholder(); }

    friend bool operator==(const LanguageModel&, const LanguageModel&) = default;
};

// The built-in chat models, made once on first use (thread-safe).
namespace LanguageModels {

[[nodiscard]] const LanguageModel& gemma4_26B_A4B();
[[nodiscard]] const LanguageModel& gemma4_E4B();
// Larger model first.
[[nodiscard]] const std::vector<LanguageModel>& all();
// The first model of `all()` whose recommended memory fits `memoryBytes`, else `gemma4_E4B()`.
[[nodiscard]] const LanguageModel& recommended(uint64_t memoryBytes);

}  // namespace LanguageModels

}  // namespace tessary::model_store
