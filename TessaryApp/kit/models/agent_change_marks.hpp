#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "project-model/snapshot.hpp"

namespace tessary::app {

// What one edit changed, by id: main segments that are new, changed or moved against the clips kept around them,
// overlays that are new or changed, and word keys whose shown word or pause changed. Items that only the earlier
// snapshot has are never named.
struct AgentChangeSet {
    std::set<std::string> clips;
    std::set<std::string> overlays;
    // "<segment id>/<atom id>": one atom as one main segment shows it, so the same atom shown twice has two keys.
    std::set<std::string> words;

    // What the word comparison looks at for one key: a pause by its length on the timeline in whole milliseconds.
    struct Shown {
        std::string kind;
        std::string text;
        std::int64_t length = 0;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    AgentChangeSet() = default;
    AgentChangeSet(const model::Snapshot& before, const model::Snapshot& after);
    // Every main segment, overlay and word key of a snapshot, whatever the kind of the key's element.
    [[nodiscard]] static AgentChangeSet existing(const model::Snapshot& snapshot);
    // The keys of one transcript element, one per atom, in its order. The transcript view marks an element by
    // these same keys.
    [[nodiscard]] static std::vector<std::string> wordKeys(const model::TranscriptElement& element);
    [[nodiscard]] static Shown shown(const model::TranscriptElement& element);
    // Every key of the render plan with what it shows; a later element of the same key wins.
    [[nodiscard]] static std::unordered_map<std::string, Shown> shownWords(const model::Snapshot& snapshot);
    // The longest common subsequence of two id lists; on ties the element of `a` is the one left out.
    [[nodiscard]] static std::vector<std::string> commonSubsequence(const std::vector<std::string>& a,
                                                                    const std::vector<std::string>& b);
    [[nodiscard]] bool empty() const { return clips.empty() && overlays.empty() && words.empty(); }
    friend bool operator==(const AgentChangeSet&, const AgentChangeSet&) = default;
};

// The clips, overlays and words that edits the user did not make by hand changed (planned edits: chat, rough reels,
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

    // How strongly a mark shows the accent colour: its share of the accent (the alpha, or how far the background
    // is blended toward the accent where transparency is reduced), and for an outline the line width.
    struct Style {
        double fraction = 0;
        double width = 0;
        friend bool operator==(const Style&, const Style&) = default;
    };
    // The fill of marked words: light enough to read the word through it, stronger with more contrast.
    [[nodiscard]] static Style wordFill(bool dark, bool increaseContrast);
    // The outline of marked clips and overlays: the full accent, wider, with more contrast.
    [[nodiscard]] static Style outline(bool dark, bool increaseContrast);

    std::function<void()> onChange;

private:
    AgentChangeSet m_marks;
};

}  // namespace tessary::app
