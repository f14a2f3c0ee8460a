/*
 * Works out which clips, overlays and words differ between two project snapshots, and keeps a
 * running set of marks from those differences. AgentChangeSet does the comparing: clips and
 * overlays by id and equality, clip order by a longest common subsequence, and words by what the
 * render plan shows. AgentChangeMarks builds such a set for an edit, adds it to or subtracts it
 * from a copy of its marks, and hands the copy to setMarks. That last step is the single place
 * where the stored marks change and onChange runs.
 */
#include "TessaryApp/kit/models/agent_change_marks.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/json/json_value.hpp"

namespace tessary::app {

namespace {

// Items by id, the first of an id winning.
template <typename Item> std::unordered_map<std::string, const Item*> indexed(const std::vector<Item>& items) {
    // The index points into `items`, so the vector must outlive it and stay unmodified while it is
    // in use.
    std::unordered_map<std::string, const Item*> index;
    for (const Item& item : items) index.emplace(item.id, &item);
    return index;
}

// The two sets must be different objects: erasing from the set being walked would invalidate the
// loop's iterator.
template <typename Set> void subtract(Set& from, const Set& taken) {
    for (const auto& id : taken) from.erase(id);
}

template <typename Set> void intersect(Set& set, const Set& kept) {
    std::erase_if(set, [&](const auto& id) { return !kept.contains(id); });
}

void subtract(AgentChangeSet& from, const AgentChangeSet& taken) {
    subtract(from.clips, taken.clips);
    subtract(from.overlays, taken.overlays);
    subtract(from.words, taken.words);
}

void intersect(AgentChangeSet& set, const AgentChangeSet& kept) {
    intersect(set.clips, kept.clips);
    intersect(set.overlays, kept.overlays);
    intersect(set.words, kept.words);
}

// Halves away from zero, so 400.5 ms counts as 401 and a half-millisecond change shows.
std::int64_t length_milliseconds(const model::TimeRange& range) {
    return static_cast<std::int64_t>(std::llround(1000.0 * range.durationSeconds()));
}

}  // namespace

AgentChangeSet::AgentChangeSet(const model::Snapshot& before, const model::Snapshot& after) {
    const auto beforeClips = indexed(before.project.main);
    for (const model::MainSegment& segment : after.project.main) {
        const auto found = beforeClips.find(segment.id);
        if (found == beforeClips.end() || !(*found->second == segment)) clips.insert(segment.id);
    }
    // Clips kept by the edit that no longer follow the same order among the kept ones moved.
    std::set<std::string> afterIDs;
    for (const model::MainSegment& segment : after.project.main) afterIDs.insert(segment.id);
    std::vector<std::string> keptBefore;
    // Both lists hold the same surviving ids, so an insertion or deletion alone never looks like a
    // move. Going from A, B, C to A, X, B, C gives A, B, C twice, and X is named only because it
    // is new.
    for (const model::MainSegment& segment : before.project.main)
        if (afterIDs.contains(segment.id)) keptBefore.push_back(segment.id);
    std::vector<std::string> keptAfter;
    for (const model::MainSegment& segment : after.project.main)
        if (beforeClips.contains(segment.id)) keptAfter.push_back(segment.id);
    const std::vector<std::string> common = commonSubsequence(keptBefore, keptAfter);
    const std::set<std::string> inOrder(common.begin(), common.end());
    // Whatever falls outside the common order counts as moved. From A, B, C to B, C, A the common
    // order is B, C, so A alone is inserted here.
    for (const std::string& id : keptAfter)
        if (!inOrder.contains(id)) clips.insert(id);

    const auto beforeOverlays = indexed(before.project.overlays);
    for (const model::Overlay& overlay : after.project.overlays) {
        const auto found = beforeOverlays.find(overlay.id);
        if (found == beforeOverlays.end() || !(*found->second == overlay)) overlays.insert(overlay.id);
    }

    const auto beforeWords = shownWords(before);
    // An atom that turns from a word into a pause also counts, since the kind is part of the
    // comparison.
    for (const auto& [key, shownAfter] : shownWords(after)) {
        const auto found = beforeWords.find(key);
        if (found == beforeWords.end() || !(found->second == shownAfter)) words.insert(key);
    }
}

std::vector<std::string> AgentChangeSet::wordKeys(const model::TranscriptElement& element) {
    std::vector<std::string> keys;
    keys.reserve(element.atomIds.size());
    // Atom a7 in segment s1 gives "s1/a7", and in segment s2 "s2/a7", so one can be marked without
    // the other.
    for (const std::string& atom : element.atomIds) keys.push_back(element.segmentId + "/" + atom);
    return keys;
}

AgentChangeSet::Shown AgentChangeSet::shown(const model::TranscriptElement& element) {
    // A word's length stays 0, so a word that merely shifts or stretches on the timeline is not a
    // change.
    if (element.kind == "word") return {.kind = "word", .text = element.text, .length = 0};
    if (element.kind == "pause") return {.kind = "pause", .text = {}, .length = length_milliseconds(element.timeline)};
    return {.kind = element.kind, .text = {}, .length = 0};
}

std::unordered_map<std::string, AgentChangeSet::Shown> AgentChangeSet::shownWords(const model::Snapshot& snapshot) {
    std::unordered_map<std::string, Shown> words;
    for (const model::TranscriptElement& element : snapshot.plan().elements) {
        const Shown value = shown(element);
        // All atoms of an element share one value, so new text in a two-atom word changes both
        // keys.
        for (std::string& key : wordKeys(element)) words.insert_or_assign(std::move(key), value);
    }
    return words;
}

AgentChangeSet AgentChangeSet::existing(const model::Snapshot& snapshot) {
    AgentChangeSet all;
    for (const model::MainSegment& segment : snapshot.project.main) all.clips.insert(segment.id);
    for (const model::Overlay& overlay : snapshot.project.overlays) all.overlays.insert(overlay.id);
    for (const model::TranscriptElement& element : snapshot.plan().elements)
        for (std::string& key : wordKeys(element)) all.words.insert(std::move(key));
    return all;
}

std::vector<std::string> AgentChangeSet::commonSubsequence(const std::vector<std::string>& a,
                                                           const std::vector<std::string>& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    if (n == 0 || m == 0) return {};
    // One extra row and column of zeros stand for the empty tails, so the fill needs no bounds
    // checks. Memory and time grow with n times m.
    std::vector<std::size_t> table((n + 1) * (m + 1), 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return table[i * (m + 1) + j]; };
    // at(i, j) is the best length for the tails starting at i and j. It reads the cells after it,
    // so both loops run backwards.
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    std::vector<std::string> common;
    std::size_t i = 0;
    std::size_t j = 0;
    // Follows the larger neighbour from the front. For A, B against B, A the first step is a tie
    // at 1, so A is skipped in `a` and the result is B.
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            common.push_back(a[i]);
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            ++j;
        } else {
            ++i;
        }
    }
    return common;
}

std::set<std::string> AgentChangeMarks::markedIDs() const {
    std::set<std::string> ids = m_marks.clips;
    ids.insert(m_marks.overlays.begin(), m_marks.overlays.end());
    return ids;
}

void AgentChangeMarks::setMarks(AgentChangeSet marks) {
    if (marks == m_marks) return;
    m_marks = std::move(marks);
    // Runs after the new marks are stored, so a callback that reads marks() sees them.
    if (onChange) onChange();
}

void AgentChangeMarks::record(const model::Snapshot& before, const model::Snapshot& after,
                              std::optional<std::string_view> request, const model::Snapshot* current) {
    AgentChangeSet changes(before, after);
    const model::Snapshot* base = &after;
    // With `after` at revision 7 and `current` at 9, the difference between them is taken out of
    // the changes. An equal or older revision, or another project, leaves `after` as the base.
    if (current && current->project.id == after.project.id && after.project.revision < current->project.revision) {
        // Edits made after the agent's are the user's, not the agent's.
        subtract(changes, AgentChangeSet(after, *current));
        base = current;
    }
    // Works on a copy so that setMarks can compare old with new and notify at most once, however
    // many steps follow.
    AgentChangeSet marks = m_marks;
    if (request && isUndoOrRedo(*request)) {
        subtract(marks, changes);
    } else {
        marks.clips.insert(changes.clips.begin(), changes.clips.end());
        marks.overlays.insert(changes.overlays.begin(), changes.overlays.end());
        marks.words.insert(changes.words.begin(), changes.words.end());
    }
    // A change set never names deleted items, so their old marks have to be dropped by this
    // separate step.
    intersect(marks, AgentChangeSet::existing(*base));
    setMarks(std::move(marks));
}

void AgentChangeMarks::forget(const model::Snapshot& before, const model::Snapshot& after) {
    if (m_marks.empty()) return;
    AgentChangeSet marks = m_marks;
    // Moved clips lose their marks too. If a user swaps neighbours A and B and changes nothing
    // else, only A counts as moved and B keeps its mark.
    subtract(marks, AgentChangeSet(before, after));
    setMarks(std::move(marks));
}

void AgentChangeMarks::prune(const model::Snapshot& snapshot) {
    if (m_marks.empty()) return;
    AgentChangeSet marks = m_marks;
    intersect(marks, AgentChangeSet::existing(snapshot));
    setMarks(std::move(marks));
}

bool AgentChangeMarks::isUndoOrRedo(std::string_view request) {
    const auto parsed = platform::parse_json(request);
    if (!parsed || !parsed->is_object()) return false;
    const platform::JsonValue* commands = parsed->find("commands");
    // The empty list is turned away here because all_of is true for an empty range.
    if (!commands || !commands->is_array() || commands->as_array().empty()) return false;
    // One other command among the undos makes the whole request an ordinary edit, whose changes
    // are added. Unparsable requests are treated the same way.
    return std::ranges::all_of(commands->as_array(), [](const platform::JsonValue& command) {
        if (!command.is_object()) return false;
        const platform::JsonValue* type = command.find("type");
        return type && type->is_string() && (type->as_string() == "undo" || type->as_string() == "redo");
    });
}

AgentChangeMarks::Style AgentChangeMarks::wordFill(bool dark, bool increaseContrast) {
    // Width is 0 because a fill has no line; the dark scheme takes the larger share of the accent
    // in both contrast settings.
    if (increaseContrast) return {dark ? 0.4 : 0.3, 0};
    return {dark ? 0.24 : 0.14, 0};
}

AgentChangeMarks::Style AgentChangeMarks::outline(bool dark, bool increaseContrast) {
    if (increaseContrast) return {1.0, 2.0};
    return {dark ? 0.75 : 0.6, 1.5};
}

}  // namespace tessary::app
