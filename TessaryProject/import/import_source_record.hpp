#pragma once

#include "TessaryProject/source_stamp.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/atomic_write.hpp"
#include "platform/json/json_value.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessary::project {

// The verified identity of one imported asset: which file it came from, the audio track transcription reads
// and the file's stamp at inspection. Written once when the import that creates the asset is prepared, never
// silently replaced, and read back with the care due to a file an outsider could have planted.
struct ImportSourceRecord {
    static constexpr std::int64_t kMaximumBytes = 65'536;

    std::int64_t version = 1;
    std::string projectID;
    std::string assetID;
    std::filesystem::path source;  // absolute; stored as a file URL
    std::optional<std::string> trackID;
    SourceStamp stamp;

    // A record with the stamp of its own file when it was read.
    struct Stamped;

    // <root>/.tessary/import-sources/<sha256 of the asset id>.json; creates the folder (0700) when it is missing.
    // write_failed when it cannot be created, read_failed when it cannot be inspected, unsafe_path when it is not
    // a real directory (a link to one included).
    [[nodiscard]] static Result<std::filesystem::path> fileURL(const std::filesystem::path& root,
                                                               const std::string& assetID);
    // The stored record, or nothing when there is none. invalid_import_identity for a file that is not a bounded
    // regular file, changes while read, is not a record or belongs to another project or asset.
    [[nodiscard]] static Result<std::optional<Stamped>> read(const std::filesystem::path& root,
                                                             const std::string& projectID, const std::string& assetID);
    // Writes this record when none is stored, accepts an equal one, refuses a different one (changed_source).
    // With FolderSync::no the caller makes the folder durable itself (one sync after many records).
    [[nodiscard]] Result<void> persist(const std::filesystem::path& root,
                                       platform::FolderSync sync = platform::FolderSync::yes) const;
    // changed_source unless the stored file still holds exactly this record with the given receipt stamp.
    [[nodiscard]] Result<void> requireUnchanged(const std::filesystem::path& root,
                                                const SourceStamp& receiptStamp) const;

    friend bool operator==(const ImportSourceRecord&, const ImportSourceRecord&) = default;
};

struct ImportSourceRecord::Stamped {
    ImportSourceRecord record;
    SourceStamp receiptStamp;
};

[[nodiscard]] platform::JsonValue to_json(const ImportSourceRecord& record);
// invalid_record for a missing required key or a value of the wrong type.
[[nodiscard]] Result<ImportSourceRecord> import_source_record_from_json(const platform::JsonValue& json);

// The path of a path standardised lexically (dot segments gone) and with its symbolic links resolved; the
// lexical form where it cannot be resolved (a missing file).
[[nodiscard]] std::filesystem::path resolvedPath(const std::filesystem::path& path);

}  // namespace tessary::project
