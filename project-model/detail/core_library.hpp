#pragma once

// Helpers of the edit-core library binding: private to the project-model target.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "project-model/core_library.hpp"

namespace tessary::model::detail {

// The library file to open: the caller's path when given (unchecked here), else the installed candidate when a
// file is there, else the environment candidate; none when nothing applies.
std::optional<std::filesystem::path> choose_library_file(
    const std::optional<std::filesystem::path>& callerPath,
    const std::optional<std::filesystem::path>& installedCandidate,
    const std::optional<std::filesystem::path>& environmentCandidate);

// Input the edit core may be given: at most 32 MiB, valid UTF-8, no NUL byte.
[[nodiscard]] bool is_acceptable_core_text(std::string_view text);

// Valid UTF-8 with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string repaired_utf8(std::string_view text);

}  // namespace tessary::model::detail
