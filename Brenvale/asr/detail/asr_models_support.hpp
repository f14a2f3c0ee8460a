#pragma once

// What the model-set loaders share (not for use outside the target).
#include "Brenvale/asr/asr_models.hpp"
#include "Brenvale/model-hub/app_logger.hpp"

#include <expected>
#include <string>

namespace tessary::brenvale::detail {

// The "AsrModels" logger, made on first use.
[[nodiscard]] const AppLogger& asr_models_logger();
[[nodiscard]] std::unexpected<AsrModelsError> loadingFailed(std::string message);

}  // namespace tessary::brenvale::detail
