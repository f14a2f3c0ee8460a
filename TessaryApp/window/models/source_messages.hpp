#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TessaryApp/kit/models/failure_notice.hpp"
#include "project-model/asset.hpp"

// The words the editor uses for sources that went missing, cannot be opened or were found again. A source is
// named by its display name; a source without one is counted ("A clip’s file", "2 clip files"), so that a
// generated or hash-like file name never reaches the status line.
namespace tessary::app {

// The name shown for a source: the last component of its name, trimmed; none when that is empty, "/", "." or
// "..", when it or its stem equals the asset id, or when it holds a run of 64 hexadecimal digits.
[[nodiscard]] std::optional<std::string> sourceDisplayName(const model::Asset& asset);

// A source as the missing-source texts see it.
struct MissingEntry {
    std::optional<std::string> name;  // the display name
    bool unreadable = false;          // the file exists but cannot be read
    friend bool operator==(const MissingEntry&, const MissingEntry&) = default;
};

// The button a list of missing sources offers: Show in File Manager when every file exists but cannot be
// read (moving it will not help), otherwise Locate.
[[nodiscard]] FailureNotice::Recovery missing_recovery(const std::vector<MissingEntry>& entries);

// "“a.mov” and 2 more files are missing. Locate them to bring the picture back."; none for no entry.
[[nodiscard]] std::optional<std::string> missingSourceMessage(const std::vector<MissingEntry>& entries);

// What an automatic reconnect of these sources says, without a closing full stop.
[[nodiscard]] std::string reconnectedMessage(const std::vector<std::optional<std::string>>& names);

// What was found, then what is still missing; none when nothing was found or nothing is missing.
[[nodiscard]] std::optional<std::string> stillMissingMessage(const std::vector<std::optional<std::string>>& reconnected,
                                                             const std::vector<MissingEntry>& remaining);

}  // namespace tessary::app
