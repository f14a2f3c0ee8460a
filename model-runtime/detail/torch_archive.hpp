#pragma once

// Seen only by the TorchScript backend's files: it includes libtorch's headers.

#include "model-runtime/model_error.hpp"

#include <torch/csrc/jit/api/module.h>

#include <filesystem>

namespace tessary::model_runtime::detail {

// The TorchScript archive of the pack folder `folder` (its weights file), loaded; `damaged` naming the file
// when it is missing or no archive.
[[nodiscard]] Result<torch::jit::Module> load_pack_archive(const std::filesystem::path& folder);

}  // namespace tessary::model_runtime::detail
