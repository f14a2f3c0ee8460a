/*
 * Turns a model family into a folder on disk, and a model name in that folder into a loaded model.
 * downloadModelPair settles the folder, fetching it if needed, and returns the path that
 * loadModelOrPackage can take as `directory`. Nothing is kept between calls: what exists on disk
 * decides each time, and a failed step inside TRY ends the call with its error.
 */
#include "Brenvale/auxiliary/model_pair_files.hpp"

#include "Brenvale/auxiliary/models_root.hpp"
#include "Brenvale/auxiliary/pinned_download.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "base/try.hpp"
#include "model-runtime/model_package.hpp"

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool isPresent(const fs::path& path) {
    std::error_code status;
    return fs::exists(path, status);
}

}  // namespace

bool modelPairExists(const ModelPairFamily& family, const fs::path& directory) {
    return isPresent(directory / std::string(family.firstFile)) &&
           isPresent(directory / std::string(family.secondFile));
}

AsrResult<fs::path> downloadModelPair(const ModelPairFamily& family, bool force, const ProgressHandler& progressHandler,
                                      std::stop_token stop) {
    const fs::path root = TRY(perUserModelsRoot());
    const fs::path folder = root / std::string(folderName(family.repo));
    const std::string name(family.displayName);
    if (force) {
        std::error_code ignored;  // a folder that cannot be deleted is fetched over
        fs::remove_all(folder, ignored);
    } else if (modelPairExists(family, folder)) {
        family.logger.info(name + " models already present at: " + folder.string());
        return folder;
    }
    family.logger.info("Downloading " + name + " models from HuggingFace...");
    // Takes `root`, not `folder`: downloadAtPin appends folderName(repo) itself, so both places
    // must build the same path.
    TRY(downloadPinned(family.repo, root, progressHandler, std::move(stop)));
    return folder;
}

AsrResult<model_runtime::Model> loadModelOrPackage(const ModelPairFamily& family, std::string_view name,
                                                   const fs::path& directory,
                                                   model_runtime::ComputeUnits computeUnits) {
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    const fs::path compiled = directory / (std::string(name) + ".mlmodelc");
    // The compiled form wins when both exist, and its load error is returned without trying the
    // package.
    if (isPresent(compiled)) return from_model(model_runtime::Model::load(compiled, configuration));
    const fs::path package = directory / (std::string(name) + ".mlpackage");
    if (!isPresent(package))
        return std::unexpected(
            ASRError::processingFailed(std::string(family.displayName) + " model not found: " + std::string(name)));
    const fs::path temporary = TRY(from_model(model_runtime::compile_model_package(package)));
    // Kept without TRY so that the temporary folder is removed after a failed load too.
    auto loaded = from_model(model_runtime::Model::load(temporary, configuration));
    std::error_code ignored;  // the model is in memory now; a copy left over is private to this user
    // Deletes the enclosing folder, so the compiled result must not share it with anything else.
    fs::remove_all(temporary.parent_path(), ignored);
    return loaded;
}

}  // namespace tessary::brenvale
