#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryApp/editor/editor_store.hpp"
#include "project-model/snapshot.hpp"

namespace tessary::app::chat {

// The undo step every chat edit makes; the chat finds its own edits on the undo and redo stacks by it.
inline constexpr std::string_view kChatEditAction = "Chat Edit";

// Which applied chat edit a receipt row stands for: the store it went to (the store token as text, none for a
// project without a store), the project, and the revision it produced (kept current through undo and redo).
struct EditKey {
    std::optional<std::string> store;
    std::string projectID;
    std::uint64_t revision = 0;

    // Whether the chat can still take this edit back: it is the editor's latest step, named "Chat Edit".
    [[nodiscard]] bool matches(const std::optional<std::string>& storeToken, const model::Snapshot* snapshot) const;
    friend bool operator==(const EditKey&, const EditKey&) = default;
};

enum class EntryKind { applied, user, reply, error, note, confirm };

// One row of the conversation. `key` and `undone` belong to applied rows only.
struct Entry {
    std::string id;
    EntryKind kind = EntryKind::note;
    std::string text;
    EditKey key;
    bool undone = false;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// The project around one applied chat edit: the snapshots the editor already holds, shared, not copied.
struct AppliedContent {
    editor::SnapshotPtr before;
    editor::SnapshotPtr after;
};

// Equal projects apart from their revision: the content an undo or redo brings back carries a new revision.
[[nodiscard]] bool sameContent(const model::Project& a, const model::Project& b);

// Brings the applied rows in step with the editor's undo and redo after a snapshot: the candidate whose after
// content is current becomes undoable again (at the snapshot's revision) and later ones are undone; on the redo
// side the candidate whose before content is current and every later one are undone.
[[nodiscard]] std::vector<Entry> reconcileApplied(std::vector<Entry> entries,
                                                  const std::map<std::string, AppliedContent>& content,
                                                  const std::optional<std::string>& storeToken,
                                                  const model::Snapshot& snapshot);

// Download progress is shown at most once every quarter second below the total, since each update rebuilds
// the panel; the first report of a download or after another state, and the final one, always show.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{250};

    // Whether this report is shown; a shown report restarts the interval. `wasDownloading` is whether the state
    // shown now is already a download's progress.
    [[nodiscard]] bool admit(bool wasDownloading, std::int64_t completed, std::int64_t total, Clock::time_point now);
    // A new download starts: its first report shows.
    void reset() { m_last.reset(); }

private:
    std::optional<Clock::time_point> m_last;
};

}  // namespace tessary::app::chat
