#pragma once

// Small file helpers of the audio language model.

#include "Brenvale/lfm3/lfm3_audio_error.hpp"

#include <filesystem>
#include <string>

namespace tessary::brenvale::lfm3 {

// The whole file's bytes; a failure is `fileFailed` naming the path and the system's reason.
[[nodiscard]] LFM3Result<std::string> readFile(const std::filesystem::path& path);

}  // namespace tessary::brenvale::lfm3
