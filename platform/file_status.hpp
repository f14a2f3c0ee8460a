#pragma once

#include "platform/error.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace tessary::platform {

// lstat(2): the item's own metadata, a symbolic link reported as a link. Nothing when no item is there
// (ENOENT, or a parent that is not a folder); other failures are errors.
[[nodiscard]] Result<std::optional<struct stat>> inspect(const std::filesystem::path& path);

[[nodiscard]] inline bool is_folder(const struct stat& status) noexcept { return S_ISDIR(status.st_mode); }
[[nodiscard]] inline bool is_regular_file(const struct stat& status) noexcept { return S_ISREG(status.st_mode); }
[[nodiscard]] inline bool is_symbolic_link(const struct stat& status) noexcept { return S_ISLNK(status.st_mode); }

}  // namespace tessary::platform
