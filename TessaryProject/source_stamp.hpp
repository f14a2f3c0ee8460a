#pragma once

#include "TessaryProject/store_error.hpp"
#include "platform/json/json_value.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace tessary::project {

// The cheap identity of a file on disk: which file, how large, and when its contents and its status last
// changed. Equal only when all seven fields are equal, so a rewrite, a permission change, a new hard link or
// a replacement by an identical copy all make a fresh stamp differ.
struct SourceStamp {
    std::uint64_t device = 0;  // the full st_dev of Linux
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanos = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanos = 0;

    // The stamp of the file a path names, following symbolic links. missing_source when the status cannot be
    // read (missing, no permission, broken link) or the path is not a regular file.
    [[nodiscard]] static Result<SourceStamp> of(const std::filesystem::path& path);
    // The stamp fields copied from a status already queried.
    [[nodiscard]] static SourceStamp fromStatus(const struct stat& status);

    friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

// {"device", "inode", "size", "modifiedSeconds", "modifiedNanos", "changedSeconds", "changedNanos"}, integers.
[[nodiscard]] platform::JsonValue to_json(const SourceStamp& stamp);
// Reads that object back; invalid_record when a key is missing or not an integer of the field's range.
[[nodiscard]] Result<SourceStamp> sourceStampFromJson(const platform::JsonValue& json);

}  // namespace tessary::project
