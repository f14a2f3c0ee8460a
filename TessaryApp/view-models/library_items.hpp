#pragma once

#include <set>
#include <string>
#include <vector>

#include "TessaryApp/view-models/source_record.hpp"
#include "TessaryProject/library/library_item.hpp"

// The rows of the library pane: the source library's own rows, with what the editor itself has found on top.
namespace tessary::app {

// The library's rows in their order, each with the state the editor knows better: a source the editor recorded
// as changed shows "sourceChanged", one it recorded missing "missing", one whose captions failed "failed" (Retry
// queues them again); every other row keeps the library's state. Reads no file.
[[nodiscard]] std::vector<project::LibraryItem> library_items(std::vector<project::LibraryItem> rows,
                                                              const MissingSources& sources,
                                                              const std::set<std::string>& failedAssets);

// Whether the library should be brought in line with the project again: a row whose source is identified is
// still queued, or its file was found missing or changed.
[[nodiscard]] bool library_needs_reconcile(const std::vector<project::LibraryItem>& rows);

}  // namespace tessary::app
