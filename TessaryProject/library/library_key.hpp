#pragma once

#include <optional>
#include <string>

#include "project-model/asset.hpp"

namespace tessary::project {

// The library index key of a source: the lower-case hexadecimal SHA-256 of "library-index-v4", the content
// hash, the kind, the projection ("flat" without one), "<duration value>/<timescale>" and "<width>x<height>",
// joined by NUL characters. It names the source's cache folder and records, so a file with other contents or an
// asset of another form never meets an old cache entry.
[[nodiscard]] std::string libraryKey(const model::Asset& asset, const std::string& contentHash);

// The key of an asset with its own content hash; none while the asset has no content hash.
[[nodiscard]] std::optional<std::string> sourceIdentity(const model::Asset& asset);

}  // namespace tessary::project
