#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessary::media {

// The file a media location names: a path as given, or the percent-decoded path of a "file://" URL (host empty
// or "localhost"); nothing for an empty location or a URL of another scheme or host.
[[nodiscard]] std::optional<std::filesystem::path> local_media_path(const std::string& location);

// The extension of a path in ASCII lower case, with its dot (".mov"); empty when it has none.
[[nodiscard]] std::string lowercase_extension(const std::filesystem::path& path);

}  // namespace tessary::media
