/*
 * Carries edit commands planned on an older project over to the current one, and remembers the
 * before and after state of applied edits. The rebase walks those records from the planned project
 * to see whether they lead to the current one, then passes each command through a three-way merge
 * of edited, planned and current JSON. States are compared only in normalized form, so recording
 * and rebasing must normalize alike. An applied edit should be recorded before it is reported
 * finished, because the last finish clears or trims the records.
 */
#include "TessaryApp/editor/local_edit_queue.hpp"

#include <algorithm>
#include <utility>

#include "base/try.hpp"
#include "project-model/model_json.hpp"

namespace tessary::editor {

namespace {

using platform::JsonValue;
using Object = JsonValue::Object;

// The string under key of an object; nullptr when absent or not a string.
const std::string* string_member(const Object& object, std::string_view key) {
    // The returned pointer refers into the object, so it is valid only while that entry stays in
    // place and unreplaced.
    const auto found = object.find(key);
    return found != object.end() && found->second.is_string() ? &found->second.as_string() : nullptr;
}

// The object under key; nullptr when absent or not an object.
const Object* object_member(const Object& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->second.is_object() ? &found->second.as_object() : nullptr;
}

// A model value's JSON form as an object; the empty object for a value that is not written as one.
template <class T> Object json_form(const T& value) {
    JsonValue json = model::to_json(value);
    return json.is_object() ? std::move(json.as_object()) : Object{};
}

// Returns the first match as a pointer into the vector, or nullptr.
template <class T> const T* find_by_id(const std::vector<T>& items, std::string_view id) {
    const auto found = std::ranges::find_if(items, [&](const T& item) { return item.id == id; });
    return found == items.end() ? nullptr : &*found;
}

// The transform of the main segment with that id, else of the overlay with that id.
const model::Transform* find_transform(const model::Project& project, std::string_view id) {
    // Main segments are searched first, so a segment wins if an overlay has the same id.
    if (const auto* segment = find_by_id(project.main, id)) return &segment->transform;
    if (const auto* overlay = find_by_id(project.overlays, id)) return &overlay->transform;
    return nullptr;
}

// Replaces command[key] with the merge of the edited object over the planned and current JSON forms.
void merge_member(model::CommandDictionary& command, std::string_view key, const Object& planned, const Object& current,
                  const std::set<std::string, std::less<>>& deepKeys) {
    // This points into the command itself, so the merge has to be complete before the member is
    // replaced below.
    const Object* edited = object_member(command, key);
    if (edited == nullptr) return;
    Object merged = LocalEditQueue::mergeJSON(*edited, planned, current, deepKeys);
    command.find(key)->second = JsonValue(std::move(merged));
}

}  // namespace

void LocalEditQueue::recordCommit(const model::Project& before, const model::Project& after) {
    // When nothing else happens between two edits, the after of one equals the before of the next,
    // which is what lets rebase chain them.
    m_commits.push_back(Commit{normalized(before), normalized(after)});
}

void LocalEditQueue::finishOne(Records records) {
    // Records stay while any edit is pending, since a waiting edit may still need them for its
    // rebase. The reset to 0 keeps an extra call from leaving a negative count.
    pending -= 1;
    if (pending > 0) return;
    pending = 0;
    if (records == Records::clear) return m_commits.clear();
    // Drops the oldest first: with 11 records the first 3 go and 8 stay. The size test keeps the
    // erase range from starting before the vector does.
    if (m_commits.size() > kRecentRecords)
        m_commits.erase(m_commits.begin(), m_commits.end() - static_cast<std::ptrdiff_t>(kRecentRecords));
}

model::Project LocalEditQueue::normalized(const model::Project& project) {
    // Fields not copied keep their defaults on both sides and so never count as a difference. A
    // new project field that edits can change has to be copied here, or rebase will not notice it.
    model::Project copy;
    // Field by field rather than copy-and-clear: the transcripts are most of a long project's size.
    copy.id = project.id;
    copy.title = project.title;
    copy.assetTitles = project.assetTitles;
    copy.main = project.main;
    copy.overlays = project.overlays;
    copy.corrections = project.corrections;
    copy.captionSettings = project.captionSettings;
    copy.captionOverrides = project.captionOverrides;
    copy.captionBreaks = project.captionBreaks;
    copy.assetColors = project.assetColors;
    copy.output = project.output;
    for (const model::Asset& asset : project.assets) {
        const bool used =
            std::ranges::any_of(project.main, [&](const auto& segment) { return segment.assetId == asset.id; }) ||
            std::ranges::any_of(project.overlays,
                                [&](const auto& overlay) { return overlay.content.assetId == asset.id; });
        if (!used) continue;
        // The locator and hash are cleared on a copy, so the caller's project keeps them.
        model::Asset kept = asset;
        kept.locator = model::Locator{};
        kept.contentHash.reset();
        copy.assets.push_back(std::move(kept));
    }
    return copy;
}

project::Result<LocalEditQueue::Rebased> LocalEditQueue::rebase(std::vector<model::CommandDictionary> commands,
                                                                const model::Project& planned,
                                                                const model::Project& current) const {
    // This compares the full projects, so a mere difference in revision goes on to the walk below.
    if (planned == current) return Rebased{std::move(commands), false};
    model::Project reached = normalized(planned);
    // One pass in recorded order: with planned state A and records X to X, A to B and B to C, the
    // first is skipped and reached ends at C. If the current project normalizes to C, outside is
    // false.
    for (const Commit& commit : m_commits) {
        if (commit.before == reached) reached = commit.after;
    }
    // Only reported to the caller; the commands are rewritten either way.
    const bool outside = reached != normalized(current);
    // An error from one command fails the whole list, so no partly carried list is returned.
    for (model::CommandDictionary& command : commands)
        command = TRY(rebaseCommand(std::move(command), planned, current));
    return Rebased{std::move(commands), outside};
}

project::Result<model::CommandDictionary> LocalEditQueue::rebaseCommand(model::CommandDictionary command,
                                                                        const model::Project& planned,
                                                                        const model::Project& current) {
    const std::string* type = string_member(command, "type");
    if (type == nullptr) return command;
    // The command holds a copy of the asset. It is swapped for the current one only if it still
    // equals the planned one, so a relinked locator is picked up while a copy that was altered
    // stays as sent.
    if (*type == "append") {
        const Object* asset = object_member(command, "asset");
        const std::string* id = asset ? string_member(*asset, "id") : nullptr;
        const model::Asset* before = id ? find_by_id(planned.assets, *id) : nullptr;
        const model::Asset* after = id ? find_by_id(current.assets, *id) : nullptr;
        if (before == nullptr || after == nullptr) return command;
        if (*asset == json_form(*before)) command.find("asset")->second = JsonValue(json_form(*after));
    } else if (*type == "update_overlay") {
        const Object* overlay = object_member(command, "overlay");
        const std::string* id = overlay ? string_member(*overlay, "id") : nullptr;
        const model::Overlay* before = id ? find_by_id(planned.overlays, *id) : nullptr;
        const model::Overlay* after = id ? find_by_id(current.overlays, *id) : nullptr;
        // An overlay missing from either project leaves no pair to merge, so the command stays as
        // it was. The other id-based branches do the same.
        if (before == nullptr || after == nullptr) return command;
        // The three nested objects merge key by key, so an edit of the text keeps a font size
        // changed meanwhile.
        merge_member(command, "overlay", json_form(*before), json_form(*after), {"content", "transform", "anchor"});
    } else if (*type == "trim") {
        const std::string* id = string_member(command, "segmentId");
        const model::MainSegment* before = id ? find_by_id(planned.main, *id) : nullptr;
        const model::MainSegment* after = id ? find_by_id(current.main, *id) : nullptr;
        if (before == nullptr || after == nullptr) return command;
        merge_member(command, "source", json_form(before->source), json_form(after->source), {});
    } else if (*type == "set_captions") {
        // A project has one caption settings object, so no id lookup is needed.
        merge_member(command, "settings", json_form(planned.captionSettings), json_form(current.captionSettings), {});
    } else if (*type == "set_transform") {
        // The id may belong to a main segment or an overlay.
        const std::string* id = string_member(command, "id");
        const model::Transform* before = id ? find_transform(planned, *id) : nullptr;
        const model::Transform* after = id ? find_transform(current, *id) : nullptr;
        if (before == nullptr || after == nullptr) return command;
        merge_member(command, "transform", json_form(*before), json_form(*after), {});
    }
    return command;
}

Object LocalEditQueue::mergeJSON(const Object& edited, const Object& base, const Object& current,
                                 const std::set<std::string, std::less<>>& deepKeys) {
    // Starting from the current object keeps what the edit left alone. With base {a:1, b:2},
    // edited {a:1, b:5} and current {a:9, b:2, c:3}, the result is {a:9, b:5, c:3}. If both sides
    // changed a key, the edit wins.
    Object result = current;
    auto merge_key = [&](const std::string& key) {
        const auto e = edited.find(key);
        const auto b = base.find(key);
        const bool hasE = e != edited.end();
        const bool hasB = b != base.end();
        if (hasE && hasB && e->second == b->second) return;  // the edit did not change it
        if (!hasE && !hasB) return;
        if (deepKeys.contains(key) && hasE && hasB && e->second.is_object() && b->second.is_object()) {
            const auto c = result.find(key);
            if (c != result.end() && c->second.is_object()) {
                const std::string* kindE = string_member(e->second.as_object(), "kind");
                const std::string* kindB = string_member(b->second.as_object(), "kind");
                // Objects that both lack a kind agree as well; a kind on only one side does not.
                const bool agree = (kindE == nullptr && kindB == nullptr) || (kindE && kindB && *kindE == *kindB);
                if (agree) {
                    // The empty key set stops the merge at this level, so objects nested deeper
                    // are taken whole.
                    c->second =
                        JsonValue(mergeJSON(e->second.as_object(), b->second.as_object(), c->second.as_object(), {}));
                    return;
                }
            }
        }
        // A key present in the base but absent from the edit was removed by the user, so it is
        // removed from the result too.
        if (hasE)
            result.insert_or_assign(key, e->second);
        else
            result.erase(key);
    };
    for (const auto& [key, value] : edited) merge_key(key);
    // Catches keys the edit removed; those it still has were handled by the first loop.
    for (const auto& [key, value] : base)
        if (!edited.contains(key)) merge_key(key);
    return result;
}

}  // namespace tessary::editor
