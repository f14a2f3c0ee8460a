#pragma once

#include "platform/error.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tessary::platform {

// The value of an extended attribute of the item itself (a final symbolic link is not followed); nothing
// when the item lacks it. Fails with `Operation::attribute` (ENOTSUP where the file system keeps none).
[[nodiscard]] Result<std::optional<std::string>> read_extended_attribute(const std::filesystem::path& path,
                                                                         const std::string& name);

// Sets an extended attribute of the item itself. Fails with `Operation::attribute`.
[[nodiscard]] Result<void> write_extended_attribute(const std::filesystem::path& path, const std::string& name,
                                                    const std::string& value);

}  // namespace tessary::platform
