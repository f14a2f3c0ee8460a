/*
 * Turns the importer's statuses into the caption lines shown beside the library's rows, and tells
 * from the rows alone whether a reconcile is due. Statuses and rows meet by asset id through a
 * lookup built per call; a status without a row, or with nothing worth saying, gives no entry in
 * the result.
 */
#include "TessaryApp/library/models/library_items.hpp"

#include <algorithm>

#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryApp/kit/models/import_status_text.hpp"

namespace tessary::app {

namespace {

// The line names what it is about, unless its sentence begins with it already.
std::string captions_line(const std::string& sentence) {
    // The trailing space makes this a whole-word test: "Captions aren’t available" stays as it is,
    // while "Couldn’t make captions for this clip" gets the prefix.
    if (sentence.starts_with("Captions ") || sentence.starts_with("Captions\u2019")) return sentence;
    return "Captions: " + sentence;
}

}  // namespace

std::map<std::string, LibraryTranscription> library_transcriptions(const std::vector<project::ImportStatus>& statuses,
                                                                   const std::vector<project::LibraryItem>& rows) {
    // Points into `rows` instead of copying the assets; the map lives no longer than this call.
    std::map<std::string, const model::Asset*> assets;
    for (const project::LibraryItem& row : rows) assets.emplace(row.id(), &row.asset);
    std::map<std::string, LibraryTranscription> lines;
    for (const project::ImportStatus& status : statuses) {
        const auto asset = assets.find(status.assetID);
        if (asset == assets.end() || status.state == "complete" || status.state == "ready") continue;
        if (status.state == "noAudio" && asset->second->kind == "image") continue;
        LibraryTranscription line;
        if (status.state == "failed") {
            const FailureNotice notice = captionFailureNotice(status);
            line = {captions_line(notice.message), true,
                    notice.recovery == FailureNotice::Recovery::retryTranscription};
        } else {
            line.text = captions_line(captionFailure(status));
        }
        // When two statuses share an asset id, emplace keeps the line of the earlier one.
        lines.emplace(status.assetID, std::move(line));
    }
    return lines;
}

bool library_needs_reconcile(const std::vector<project::LibraryItem>& rows) {
    return std::ranges::any_of(rows, [](const project::LibraryItem& row) {
        return row.asset.contentHash &&
               (row.state == "queued" || row.state == "missing" || row.state == "sourceChanged");
    });
}

}  // namespace tessary::app
