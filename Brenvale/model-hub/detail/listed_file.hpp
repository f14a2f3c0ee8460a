#pragma once

// Fetching one listed file into place, shared by the repository and the folder downloads.

#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/model-hub/hub_listing.hpp"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace tessary::brenvale::detail {

// The file's address: base, "/", the overridden repository id, "/resolve/", revision, "/", the encoded path.
[[nodiscard]] HubResult<std::string> resolve_address(std::string_view repositoryId, std::string_view revision,
                                                     std::string_view path);

// Transfers `file` through the retry loop (4 attempts, 1 s minimum back-off) into the partial file beside
// `destination`, checks it against its listed content id, and moves it onto `destination` (removing what is
// in the way).
[[nodiscard]] HubResult<void> fetch_listed_file(const RemoteFile& file, std::string_view repositoryId,
                                                std::string_view revision, const std::filesystem::path& destination,
                                                const DownloadConfig& config,
                                                const std::optional<SessionConfiguration>& session,
                                                const ByteProgress& onProgress, std::stop_token stop);

}  // namespace tessary::brenvale::detail
