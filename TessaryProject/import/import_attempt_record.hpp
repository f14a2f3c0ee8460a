#pragma once

#include "TessaryProject/import/import_records.hpp"
#include "TessaryProject/store_error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::project {

// The operation that an import of some files into one place of a project runs under, kept in
// .tessary/import-attempts/ from before it starts until it has been answered. Running the same import again
// after it was cut short (a full disk, a killed program, a failure reported after the commit went through)
// continues that operation instead of adding the files a second time. Writers share a lock on the folder while
// they write, as the store's opening expects of it.
struct ImportAttempt {
    std::string operationID;
    std::uint64_t expectedRevision = 0;

    friend bool operator==(const ImportAttempt&, const ImportAttempt&) = default;

    // The name of the attempt to import `files` (as given, with their current stamps) into `destination` of
    // project `projectID`: the same files, unchanged, into the same place give the same key. The files' stamps'
    // failures pass through.
    [[nodiscard]] static Result<std::string> key(const std::string& projectID,
                                                 const std::vector<std::filesystem::path>& files,
                                                 const ImportDestination& destination);
    // The attempt of a kept record's text: a JSON object with a string "operationId" and an unsigned
    // "expectedRevision". invalid_record "A kept import attempt is damaged." otherwise.
    [[nodiscard]] static Result<ImportAttempt> decode(std::string_view text);
    // The record's text, compact with sorted keys, which decode reads back.
    [[nodiscard]] Result<std::string> encoded() const;
    // The attempt kept under `key`, or nothing. invalid_record when the record is damaged.
    [[nodiscard]] static Result<std::optional<ImportAttempt>> find(const std::filesystem::path& root,
                                                                   const std::string& key);
    // Keeps this attempt under `key`, durably. write_failed "The import could not be prepared. Free some disk
    // space, then import again." with the reason as detail.
    [[nodiscard]] Result<void> save(const std::filesystem::path& root, const std::string& key) const;
    // Forgets the attempt under `key`; nothing there is no failure.
    [[nodiscard]] static Result<void> forget(const std::filesystem::path& root, const std::string& key);
};

}  // namespace tessary::project
