#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project-model/snapshot.hpp"

namespace tessary::app {

// What one edit changed on the timeline, by id: main segments that are new, changed or moved against the clips
// kept around them, and overlays that are new or changed. Items that only the earlier snapshot has are never
// named.
struct AgentChangeSet {
    std::set<std::string> clips;
    std::set<std::string> overlays;

    AgentChangeSet() = default;
    AgentChangeSet(const model::Snapshot& before, const model::Snapshot& after);
    // Every main segment and overlay of a snapshot.
    [[nodiscard]] static AgentChangeSet existing(const model::Snapshot& snapshot);
    // The longest common subsequence of two id lists; on ties the element of `a` is the one left out.
    [[nodiscard]] static std::vector<std::string> commonSubsequence(const std::vector<std::string>& a,
                                                                    const std::vector<std::string>& b);
    [[nodiscard]] bool empty() const { return clips.empty() && overlays.empty(); }
    friend bool operator==(const AgentChangeSet&, const AgentChangeSet&) = default;
};

// The clips and overlays that edits the user did not make by hand changed (planned edits: chat, rough reels,
// outside agents). They add up over such edits, shrink when the user edits the same items, and vanish for
// items that no longer exist. Main thread only.
class AgentChangeMarks {
public:
    [[nodiscard]] const AgentChangeSet& marks() const { return m_marks; }
    // The timeline's marked ids: clips and overlays together.
    [[nodiscard]] std::set<std::string> markedIDs() const;

    // Replaces the marks; `onChange` runs only when they differ.
    void setMarks(AgentChangeSet marks);
    // After an edit not made by hand: its changes are added, or taken away when `request` is an undo or a redo.
    // With `current` of the same project and a later revision, what the user changed since is not credited and
    // the marks keep only what exists in `current`.
    void record(const model::Snapshot& before, const model::Snapshot& after, std::optional<std::string_view> request,
                const model::Snapshot* current);
    // After a user edit: everything it changed is no longer marked. Costs nothing while no marks exist.
    void forget(const model::Snapshot& before, const model::Snapshot& after);
    // Keeps the marks whose items still exist in the snapshot.
    void prune(const model::Snapshot& snapshot);

    // A request whose commands are all undo or redo (at least one).
    [[nodiscard]] static bool isUndoOrRedo(std::string_view request);

    std::function<void()> onChange;

private:
    AgentChangeSet m_marks;
};

}  // namespace tessary::app
