/*
 * Lays the editor's findings over the library rows' states and tells from such states whether a
 * reconcile is due; both functions work on the rows passed in and keep nothing between calls.
 */
#include "TessaryApp/view-models/library_items.hpp"

#include <algorithm>

namespace tessary::app {

std::vector<project::LibraryItem> library_items(std::vector<project::LibraryItem> rows, const MissingSources& sources,
                                                const std::set<std::string>& failedAssets) {
    for (project::LibraryItem& row : rows) {
        // A changed source can be recorded in `sources` as well, so this test comes first;
        // otherwise it would show as "missing".
        if (sources.changedSourceIDs.contains(row.id()))
            row.state = "sourceChanged";
        else if (sources.contains(row.id()))
            row.state = "missing";
        else if (failedAssets.contains(row.id()) && row.state != "missing" && row.state != "sourceChanged")
            row.state = "failed";
    }
    return rows;
}

bool library_needs_reconcile(const std::vector<project::LibraryItem>& rows) {
    return std::ranges::any_of(rows, [](const project::LibraryItem& row) {
        return row.asset.contentHash &&
               (row.state == "queued" || row.state == "missing" || row.state == "sourceChanged");
    });
}

}  // namespace tessary::app
