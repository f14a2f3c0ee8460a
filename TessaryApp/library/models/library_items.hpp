#pragma once

#include <map>
#include <string>
#include <vector>

#include "TessaryProject/import/import_records.hpp"
#include "TessaryProject/library/library_item.hpp"

// What the library pane says of each source beside the library's own row: the row carries what the library holds
// (whether the file is there and the same, and its details), and the source's transcription is a fact of its own,
// read from the importer's status of it. Neither is ever shown as the other.
namespace tessary::app {

// A source's transcription as its line in the pane says it.
struct LibraryTranscription {
    std::string text;        // "Captions: " (unless the sentence says so itself) and the state or the failure's
                             // sentence with its remedy
    bool failed = false;     // said as a warning
    bool retryable = false;  // a failure that making the captions again may mend
    friend bool operator==(const LibraryTranscription&, const LibraryTranscription&) = default;
};

// The transcription line of every source of `rows` whose status has something to say, by asset id: captions in
// place need no line, nor a still that has no sound.
[[nodiscard]] std::map<std::string, LibraryTranscription> library_transcriptions(
    const std::vector<project::ImportStatus>& statuses, const std::vector<project::LibraryItem>& rows);

// Whether the library should be brought in line with the project again: a row whose source is identified is
// still queued, or its file was found missing or changed.
[[nodiscard]] bool library_needs_reconcile(const std::vector<project::LibraryItem>& rows);

}  // namespace tessary::app
