#pragma once

#include "TessaryProject/store_error.hpp"
#include "platform/file_stamp.hpp"
#include "platform/json/json_value.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace tessary::project {

// The cheap identity of a file on disk, the one stamp type the store shares with the media layer.
using SourceStamp = platform::FileStamp;

// The stamp of the file a path names, following symbolic links. missing_source when the status cannot be read
// (missing, no permission, broken link) or the path is not a regular file.
[[nodiscard]] Result<SourceStamp> source_stamp_of(const std::filesystem::path& path);

// {"device", "inode", "size", "modifiedSeconds", "modifiedNanos", "changedSeconds", "changedNanos"}, integers.
[[nodiscard]] platform::JsonValue to_json(const SourceStamp& stamp);
// Reads that object back; invalid_record when a key is missing or not an integer of the field's range.
[[nodiscard]] Result<SourceStamp> source_stamp_from_json(const platform::JsonValue& json);

}  // namespace tessary::project
