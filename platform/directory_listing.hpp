#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tessary::platform {

// Every name in a folder, hidden ones included, without "." and "..", in the file system's order.
// Fails with `Operation::list` when the folder cannot be opened or read.
[[nodiscard]] Result<std::vector<std::string>> list_directory(const std::filesystem::path& folder);

}  // namespace tessary::platform
