#pragma once

#include "TessaryProject/source_stamp.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/asset.hpp"

#include <filesystem>
#include <stop_token>
#include <string>

namespace tessary::project {

// The digest of a regular file, opened so that a FIFO or device never blocks and checked to be regular first;
// missing_source when it is not an accessible regular file.
[[nodiscard]] Result<std::string> hash_regular_file(const std::filesystem::path& path, std::stop_token stop);
// The file's digest, read only while its stamp is the expected one before and after: changed_source when it moved.
[[nodiscard]] Result<std::string> hash_unchanged_file(const std::filesystem::path& source, const SourceStamp& stamp,
                                                      std::stop_token stop = {});
// changed_source when the digested asset's file no longer hashes to its digest, or its stamp moved; nothing to
// check for an asset without a digest.
[[nodiscard]] Result<void> verify_linked_content(const model::Asset& asset, const std::filesystem::path& source,
                                                 const SourceStamp& stamp, std::stop_token stop = {});

}  // namespace tessary::project
