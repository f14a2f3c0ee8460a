#pragma once

#include "Brenvale/asr/asr_models.hpp"
#include "Brenvale/model-hub/repo.hpp"
#include "model-runtime/model.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// The two CTC model sets vocabulary boosting can run.
enum class CtcModelVariant { ctc110m, ctc06b };

inline constexpr std::array<CtcModelVariant, 2> kAllCtcModelVariants{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
[[nodiscard]] std::string_view rawValue(CtcModelVariant variant);
// The variant of exactly that raw value (case-sensitive); nothing otherwise.
[[nodiscard]] std::optional<CtcModelVariant> ctcModelVariant(std::string_view rawValue);
[[nodiscard]] std::string_view displayName(CtcModelVariant variant);
[[nodiscard]] Repo repo(CtcModelVariant variant);

// A revision and the SHA-256 of each file of a repository, by its path inside the repository folder.
struct RepositoryPin {
    std::string revision;  // a 40-digit commit
    std::map<std::string, std::string> sha256;
};

// The pin of a repository the speech models download: the revision and file digests recorded for it, or nothing
// when none is recorded (such a repository is never downloaded: a moving revision would load whatever code the
// repository holds then).
[[nodiscard]] std::optional<RepositoryPin> recordedPin(Repo repo);

// The CTC model pair (mel front end, encoder with CTC head) and its token vocabulary. A value: copies share
// the loaded models.
struct CtcModels {
    model_runtime::Model melSpectrogram;
    model_runtime::Model encoder;
    model_runtime::ModelConfiguration configuration;
    std::map<std::int64_t, std::string> vocabulary;
    CtcModelVariant variant = CtcModelVariant::ctc110m;

    using Result = std::expected<CtcModels, AsrModelsError>;

    // The models folder's folder of the variant's repository; `loadingFailed` with `kNoPerUserModelFolder`
    // when there is no per-user models folder. Creates nothing.
    [[nodiscard]] static std::expected<std::filesystem::path, AsrModelsError> defaultCacheDirectory(
        CtcModelVariant variant);
    // The encoder's: CPU and neural engine, low-precision accumulation allowed.
    [[nodiscard]] static model_runtime::ModelConfiguration defaultConfiguration();
    // The mel front end's: CPU only, low-precision accumulation allowed.
    [[nodiscard]] static model_runtime::ModelConfiguration melSpectrogramConfiguration();
    // Both compiled models and "vocab.json" exist in the folder (existence only).
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& directory);

    // Makes sure the folder holds the models: at once when present (unless `force`, which removes the folder
    // first), else through the model hub at the repository's pinned revision; a repository without a recorded
    // pin is refused with the hub's download error.
    [[nodiscard]] static std::expected<std::filesystem::path, AsrModelsError> download(
        const std::optional<std::filesystem::path>& directory, CtcModelVariant variant, bool force = false);
    // Loads through the model hub (fetching what is missing, as `download` does) and reads the vocabulary from
    // the folder.
    [[nodiscard]] static Result load(const std::filesystem::path& directory, CtcModelVariant variant);
    [[nodiscard]] static Result downloadAndLoad(const std::optional<std::filesystem::path>& directory,
                                                CtcModelVariant variant);
    // Loads straight from the folder, without the hub: a model that does not load is compiled once (as a model
    // package) and its compiled copy loaded.
    [[nodiscard]] static Result loadDirect(const std::filesystem::path& directory, CtcModelVariant variant);

    // Token id to text from "vocab.json" in the folder: an object of strings, else empty; keys that are no
    // decimal id are skipped.
    [[nodiscard]] static std::expected<std::map<std::int64_t, std::string>, AsrModelsError> readVocabulary(
        const std::filesystem::path& directory);
};

}  // namespace tessary::brenvale
