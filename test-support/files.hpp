#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessary::test_support {

// Replaces the file with the bytes, creating missing folders on the way.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a file, or "<missing>" when it cannot be opened (so a missing file never reads as an
// empty one).
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Whether a new open file description (as another process would have) can take an exclusive flock on the
// file now; false when it is held elsewhere or cannot be opened. Releases it at once.
[[nodiscard]] bool lockable_from_outside(const std::filesystem::path& lockFile);

// Whether another process could take the owner lock of the project in `folder` now.
[[nodiscard]] bool project_lockable_from_outside(const std::filesystem::path& folder);

}  // namespace tessary::test_support
