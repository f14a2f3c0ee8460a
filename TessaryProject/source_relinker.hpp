#pragma once

#include "project-model/asset.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>

namespace tessary::project {

// Finds a recording that was moved: a file near its old place whose contents hash to the asset's recorded
// content hash. It only looks (three folders at most, not recursively, at most six files read) and changes
// nothing; the caller issues the relink.
class SourceRelinker {
public:
    static constexpr int maximumHashes = 6;              // candidates hashed in one search at most
    static constexpr std::size_t maximumEntries = 2000;  // a folder with more visible entries is not searched

    // The file whose digest equals the asset's contentHash exactly, searched in the old location's folder, the
    // project folder and its parent: files named like the asset or its old file (letter case and Unicode
    // normalisation aside) first, then, in the old folder only, files with the same extension. Nothing when the
    // asset has no content hash, nothing matches, or a stop is requested; every failure on the way only drops
    // a folder or a candidate. The old location itself is never returned. Blocks while it hashes.
    [[nodiscard]] static std::optional<std::filesystem::path> find(const model::Asset& asset,
                                                                   const std::filesystem::path& projectDirectory,
                                                                   std::stop_token stop = {});
};

}  // namespace tessary::project
