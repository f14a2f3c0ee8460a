#include "Brenvale/asr/per_user_models_root.hpp"

#include "Brenvale/model-hub/model_cache.hpp"

#include <cstdlib>

namespace tessary::brenvale {

AsrResult<std::filesystem::path> perUserModelsRoot() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const bool hasXdg = xdg != nullptr && xdg[0] == '/';
    const bool hasHome = home != nullptr && home[0] == '/';
    if (!hasXdg && !hasHome) return std::unexpected(ASRError::processingFailed(std::string(kNoPerUserModelFolder)));
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

}  // namespace tessary::brenvale
