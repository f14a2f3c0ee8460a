#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "TessaryMedia/subject_track.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/asset.hpp"

// Subject tracks kept in the project folder, so that a source is analysed once, not at every opening. Each
// source has a cache folder ".tessary/cache/library/<library key>"; its track lives there in "subject.json":
//   {"cuts": [seconds…], "sourceIdentity": <library key>, "track": <the track's JSON form>, "version": 1}
// The key covers the file's contents (its content hash) and what the project knows of its picture (kind,
// projection, duration, size), so a relinked or replaced source with other contents never meets an old track.
// A file that is missing, too large, a link, undecodable, of another version or key, or holding an invalid
// track counts as no track and is overwritten by the next analysis.
namespace tessary::editor {

// The library index key of a source: the lower-case hexadecimal SHA-256 of "library-index-v4", the content
// hash, the kind, the projection ("flat" without one), "<duration value>/<timescale>" and "<width>x<height>",
// joined by NUL characters.
[[nodiscard]] std::string libraryKey(const model::Asset& asset, const std::string& contentHash);

// Creates (mode 0700) and checks the folder chain ".tessary", "cache", "library", `key` below the project folder
// without following links: a link or file anywhere in it gives unsafe_path "The library index must remain inside
// this project."; other failures library_cache "The library index folder could not be created.".
[[nodiscard]] project::Result<std::filesystem::path> prepare_library_cache_folder(
    const std::filesystem::path& projectRoot, const std::string& key);

namespace SubjectTrackCache {

inline constexpr const char* kFileName = "subject.json";
inline constexpr std::int64_t kVersion = 1;
inline constexpr std::size_t kSizeLimit = 16'777'216;

// The cached track of an asset with its cuts, or none (no content hash, no file, or a file that does not hold a
// valid track for this asset's key).
[[nodiscard]] std::optional<media::SubjectTrack> read(const std::filesystem::path& projectRoot,
                                                      const model::Asset& asset);
// Stores a track with its cuts, replacing the file atomically; an asset without a content hash is not cached
// (nothing is written, no failure). The cache folder's failures and the write's are passed on.
[[nodiscard]] project::Result<void> write(const std::filesystem::path& projectRoot, const model::Asset& asset,
                                          const media::SubjectTrack& track);

}  // namespace SubjectTrackCache

}  // namespace tessary::editor
