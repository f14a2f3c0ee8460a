#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryMedia/source_metadata.hpp"
#include "TessaryProject/library/library_cache_folder.hpp"
#include "project-model/asset.hpp"

namespace tessary::project {

// The cached identity and descriptive metadata of one source, kept as "analysis.json" in its cache folder:
//   {"metadata":{…},"metadataCompanionIdentity":<64 hex, left out when absent>,"sourceHash":<64 hex>,
//    "sourceIdentity":<library key>,"version":3}
// compact with sorted keys. Trusted only for the asset form and file content it was made for.
struct LibraryAnalysis {
    static constexpr std::int64_t kVersion = 3;
    static constexpr const char* kFileName = "analysis.json";

    std::int64_t version = kVersion;
    std::string sourceHash;
    std::string sourceIdentity;
    std::optional<std::string> metadataCompanionIdentity;
    media::SourceMetadata metadata;

    friend bool operator==(const LibraryAnalysis&, const LibraryAnalysis&) = default;

    // Version 3, the expected content hash, the asset's library key for that hash, a companion identity absent
    // or 64 lower-case hexadecimal digits, and metadata within the metadata record's field rules.
    [[nodiscard]] bool isValid(const model::Asset& asset, const std::string& expectedHash) const;

    // The record's JSON text; fails only on metadata holding a number JSON cannot hold.
    [[nodiscard]] Result<std::string> encoded() const;
    // The record of a JSON text; the four required keys missing or of the wrong type, or metadata breaking its
    // rules, give invalid_json.
    [[nodiscard]] static Result<LibraryAnalysis> decode(std::string_view text);

    // Replaces the folder's "analysis.json"; library_limit over 4 MiB, the cache folder's write failures otherwise.
    [[nodiscard]] Result<void> write(const LibraryCacheFolder& folder) const;
};

// The identity of a source's subtitle companions: the lower-case hexadecimal SHA-256 of the stamp's components
// joined by NUL characters.
[[nodiscard]] std::string companionIdentity(const std::vector<std::string>& components);

// The cached analysis of an asset in the project, when one is stored that is valid for the asset and the expected
// content hash; none when it is missing, not a regular file within 4 MiB, undecodable or not valid (it is left
// in place for the next analysis to replace). missing_identity "This source is still being identified." without
// a content hash; the cache folder's failures, and library_cache for a record that cannot be opened safely (a
// symbolic link among them), pass through.
[[nodiscard]] Result<std::optional<LibraryAnalysis>> cachedAnalysis(const std::filesystem::path& projectRoot,
                                                                    const model::Asset& asset,
                                                                    const std::string& expectedHash);

}  // namespace tessary::project
