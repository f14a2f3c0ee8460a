/*
 * Asks the model configuration helper for the models folder and turns a missing one into a
 * processing error.
 */
#include "Brenvale/asr/per_user_models_root.hpp"

#include <utility>

namespace tessary::brenvale {

AsrResult<std::filesystem::path> perUserModelsRoot() {
    auto root = MLModelConfigurationUtils::defaultModelsDirectory();
    if (!root) return std::unexpected(ASRError::processingFailed(std::string(kNoPerUserModelFolder)));
    return std::move(*root);
}

}  // namespace tessary::brenvale
