#pragma once

// Where the speech models that are code live: the per-user models folder and nowhere else.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/model_cache.hpp"

#include <filesystem>

namespace tessary::brenvale {

// The per-user models folder (`MLModelConfigurationUtils::defaultModelsDirectory`). Fails with `processingFailed`
// and `kNoPerUserModelFolder` when neither XDG_DATA_HOME nor HOME names a folder. Creates nothing.
[[nodiscard]] AsrResult<std::filesystem::path> perUserModelsRoot();

}  // namespace tessary::brenvale
