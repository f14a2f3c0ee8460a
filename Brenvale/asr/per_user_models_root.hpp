#pragma once

// Where the speech models that are code live: the per-user models folder and nowhere else.

#include "Brenvale/asr/asr_error.hpp"

#include <filesystem>
#include <string_view>

namespace tessary::brenvale {

// A model pack is code, so it is never looked for in a folder that other users can write to.
inline constexpr std::string_view kNoPerUserModelFolder = "No per-user model folder (set XDG_DATA_HOME or HOME).";

// $XDG_DATA_HOME/Brenvale/Models when XDG_DATA_HOME is absolute, else $HOME/.local/share/Brenvale/Models when HOME is
// absolute. Fails with `processingFailed` and `kNoPerUserModelFolder` when neither names a folder. Creates nothing.
[[nodiscard]] AsrResult<std::filesystem::path> perUserModelsRoot();

}  // namespace tessary::brenvale
