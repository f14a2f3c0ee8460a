/*
 * Ties the chat's applied rows to the editor's undo and redo history. Rows are matched to a
 * snapshot by project content rather than by revision, because an undo or redo brings old content
 * back under a new revision. Once reconcileApplied has refreshed a row's key, EditKey::matches can
 * compare revisions exactly. A separate throttle thins out download progress reports.
 */
#include "TessaryApp/chat/models/chat_conversation.hpp"

#include <tuple>

namespace tessary::app::chat {
namespace {

// Every stored field but the revision; a field added to the project belongs here too.
auto content(const model::Project& p) {
    // The tuple holds references into `p`, so comparing copies nothing, but it must not outlive
    // `p`.
    return std::tie(p.schemaVersion, p.id, p.title, p.assets, p.assetTitles, p.main, p.overlays, p.transcripts,
                    p.corrections, p.captionSettings, p.captionOverrides, p.captionBreaks, p.assetColors, p.output);
}

}  // namespace

bool EditKey::matches(const std::optional<std::string>& storeToken, const model::Snapshot* snapshot) const {
    return snapshot && store == storeToken && projectID == snapshot->project.id &&
           revision == snapshot->project.revision && snapshot->canUndo && snapshot->undoAction == kChatEditAction;
}

bool sameContent(const model::Project& a, const model::Project& b) { return content(a) == content(b); }

std::vector<Entry> reconcileApplied(std::vector<Entry> entries, const std::map<std::string, AppliedContent>& content,
                                    const std::optional<std::string>& storeToken, const model::Snapshot& snapshot) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const auto found = content.find(entry.id);
        // Both snapshots are required here because the searches below dereference them unchecked.
        if (entry.kind == EntryKind::applied && found != content.end() && found->second.before && found->second.after &&
            entry.key.store == storeToken && entry.key.projectID == snapshot.project.id)
            candidates.push_back(i);
    }
    const auto contentOf = [&](std::size_t index) -> const AppliedContent& { return content.at(entries[index].id); };

    if (snapshot.canUndo && snapshot.undoAction == kChatEditAction && !candidates.empty()) {
        // Newest first, so when two edits left the same content the later one becomes the live
        // row. Rows before the match keep their flags.
        for (std::size_t c = candidates.size(); c-- > 0;) {
            if (!sameContent(contentOf(candidates[c]).after->project, snapshot.project)) continue;
            Entry& live = entries[candidates[c]];
            live.undone = false;
            live.key.revision = snapshot.project.revision;
            for (std::size_t later = c + 1; later < candidates.size(); ++later)
                entries[candidates[later]].undone = true;
            return entries;
        }
    }
    // Also reached when the undo side found no matching content. No key changes here, since
    // nothing becomes undoable.
    if (snapshot.canRedo && snapshot.redoAction == kChatEditAction) {
        for (std::size_t c = candidates.size(); c-- > 0;) {
            if (!sameContent(contentOf(candidates[c]).before->project, snapshot.project)) continue;
            for (std::size_t later = c; later < candidates.size(); ++later) entries[candidates[later]].undone = true;
            break;
        }
    }
    return entries;
}

bool ProgressThrottle::admit(bool wasDownloading, std::int64_t completed, std::int64_t total, Clock::time_point now) {
    // A refused report leaves `m_last` alone, so the interval runs from the last shown report and
    // steady reports cannot postpone it for ever.
    if (wasDownloading && completed < total && m_last && now - *m_last < kInterval) return false;
    m_last = now;
    return true;
}

}  // namespace tessary::app::chat
