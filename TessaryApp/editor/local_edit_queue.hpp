#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryProject/store_error.hpp"
#include "project-model/command_dictionary.hpp"
#include "project-model/project.hpp"

namespace tessary::editor {

// The record of local edits applied while a burst of queued edits is in flight (and after it, while a view does
// not show them yet), and the carrying of a command list planned on an older project over those edits. Main thread
// only.
//
// An edit waits in the edit chain behind the edits submitted before it, but its commands were built from the
// project the user saw. The queue tells whether the store's current project was reached from that one by the
// recorded local edits only, and rewrites the few commands that copy a whole object (an asset, an overlay, a
// source range, caption settings, a transform) so that they change only what the user changed.
class LocalEditQueue {
public:
    struct Commit {
        model::Project before;  // normalized: the store's project the request was applied to
        model::Project after;   // normalized: the project of the returned snapshot
    };

    // Edits submitted and not yet finished (regular and planned).
    int pending = 0;

    // Records an applied edit. Only normalized projects are kept, so a burst costs what its edits changed.
    void recordCommit(const model::Project& before, const model::Project& after);
    [[nodiscard]] const std::vector<Commit>& commits() const { return m_commits; }
    // What happens to the records once no edit is pending any more.
    enum class Records { clear, keepRecent };
    static constexpr std::size_t kRecentRecords = 8;
    // One edit has left the chain. When none is pending any more the records go; with `keepRecent` the last
    // kRecentRecords stay, for a view that does not show those edits yet.
    void finishOne(Records records = Records::clear);
    // Forgets every record.
    void clear() { m_commits.clear(); }

    // The commands carried from the planned-on project to the current one, and whether the current project was
    // reached some other way than by the recorded local edits (an outside edit of project.json, an agent's
    // edit): the commands are carried over it alike, and the edit core then judges whether they still apply.
    struct Rebased {
        std::vector<model::CommandDictionary> commands;
        bool outside = false;
    };
    // A JSON error of a model value unchanged. Nothing of the queue changes.
    [[nodiscard]] project::Result<Rebased> rebase(std::vector<model::CommandDictionary> commands,
                                                  const model::Project& planned, const model::Project& current) const;

    // One command carried over (see rebase); a command it does not know is returned unchanged.
    [[nodiscard]] static project::Result<model::CommandDictionary> rebaseCommand(model::CommandDictionary command,
                                                                                 const model::Project& planned,
                                                                                 const model::Project& current);

    // The current object with every key the edit changed against the base taken from the edit; inside a deep
    // key whose "kind" agrees, the merge goes one level down.
    [[nodiscard]] static platform::JsonValue::Object mergeJSON(const platform::JsonValue::Object& edited,
                                                               const platform::JsonValue::Object& base,
                                                               const platform::JsonValue::Object& current,
                                                               const std::set<std::string, std::less<>>& deepKeys);

    // The project as the queue compares it: no schema version, revision or transcripts, and only the assets
    // that a clip or overlay uses, without their locators and content hashes. So transcription, relinking and
    // collecting never make an edit stale; everything a user edit can change does.
    [[nodiscard]] static model::Project normalized(const model::Project& project);

private:
    std::vector<Commit> m_commits;
};

}  // namespace tessary::editor
