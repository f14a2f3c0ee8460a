/*
 * Stores silences and shots in two independent maps and turns the entries that match a project's
 * assets into one JSON tree. Setters, removers and getters each lock for a single map operation,
 * and getters return copies, so no caller holds a reference into a map another thread may change.
 * signalTree copies both maps, matches keys to asset ids with the lock released, and passes the
 * result to wire, which touches no shared state.
 */
#include "TessaryProject/library/source_signals_registry.hpp"

#include "TessaryProject/library/library_key.hpp"
#include "TessaryProject/library/library_time_json.hpp"
#include "project-model/model_json.hpp"

namespace tessary::project {

using platform::JsonValue;

// The language initialises a function's static once, even when several threads make the first call
// together.
SourceSignalsRegistry& SourceSignalsRegistry::shared() {
    // Lives until the process ends, so a late reader on any thread never meets a destroyed registry.
    static auto* registry = new SourceSignalsRegistry();
    return *registry;
}

// Replaces the whole list. An empty list is still an entry, so it stays distinct from a key that
// was never set.
void SourceSignalsRegistry::setSilences(const std::string& key, std::vector<model::TimeRange> silences) {
    const std::lock_guard guard(m_lock);
    m_silences[key] = std::move(silences);
}

void SourceSignalsRegistry::setShots(const std::string& key, std::vector<ShotSignal> shots) {
    const std::lock_guard guard(m_lock);
    m_shots[key] = std::move(shots);
}

// Erasing an unknown key does nothing.
void SourceSignalsRegistry::removeSilences(const std::string& key) {
    const std::lock_guard guard(m_lock);
    m_silences.erase(key);
}

void SourceSignalsRegistry::removeShots(const std::string& key) {
    const std::lock_guard guard(m_lock);
    m_shots.erase(key);
}

std::optional<std::vector<model::TimeRange>> SourceSignalsRegistry::silences(const std::string& key) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_silences.find(key);
    if (found == m_silences.end()) return std::nullopt;
    return found->second;
}

// The returned copy is built before the guard is destroyed, so it is made entirely under the lock.
std::optional<std::vector<ShotSignal>> SourceSignalsRegistry::shots(const std::string& key) const {
    const std::lock_guard guard(m_lock);
    const auto found = m_shots.find(key);
    if (found == m_shots.end()) return std::nullopt;
    return found->second;
}

std::optional<JsonValue> SourceSignalsRegistry::signalTree(const model::Project& project) const {
    std::map<std::string, std::vector<model::TimeRange>> silenceCopy;
    std::map<std::string, std::vector<ShotSignal>> shotCopy;
    {
        // One lock for both copies, so the tree shows silences and shots of the same moment.
        const std::lock_guard guard(m_lock);
        silenceCopy = m_silences;
        shotCopy = m_shots;
    }
    std::map<std::string, std::vector<model::TimeRange>> silencesByAsset;
    std::map<std::string, std::vector<ShotSignal>> shotsByAsset;
    for (const model::Asset& asset : project.assets) {
        // An asset without an identity can't be matched to an entry. Assets with equal identities
        // each get their own copy under their own id.
        const auto key = sourceIdentity(asset);
        if (!key) continue;
        if (const auto found = silenceCopy.find(*key); found != silenceCopy.end())
            silencesByAsset[asset.id] = found->second;
        if (const auto found = shotCopy.find(*key); found != shotCopy.end()) shotsByAsset[asset.id] = found->second;
    }
    // When no asset matched, both maps are empty and wire answers with none.
    return wire(silencesByAsset, shotsByAsset);
}

std::optional<JsonValue> SourceSignalsRegistry::wire(
    const std::map<std::string, std::vector<model::TimeRange>>& silences,
    const std::map<std::string, std::vector<ShotSignal>>& shots) {
    if (silences.empty() && shots.empty()) return std::nullopt;
    JsonValue::Object entries;
    for (const auto& [assetId, list] : silences) {
        JsonValue::Array ranges;
        for (const model::TimeRange& range : list) ranges.push_back(model::to_json(range));
        // Indexing creates the entry if it is new, and a new one is not an object yet, so it must
        // become one before a member is set.
        JsonValue& entry = entries[assetId];
        if (!entry.is_object()) entry = JsonValue(JsonValue::Object{});
        entry.as_object()["silences"] = JsonValue(std::move(ranges));
    }
    for (const auto& [assetId, list] : shots) {
        // Both arrays are filled in one pass, so the quality at a position belongs to the shot at
        // that position.
        JsonValue::Array ranges;
        JsonValue::Array qualities;
        for (const ShotSignal& shot : list) {
            ranges.push_back(model::to_json(shot.range));
            qualities.push_back(media::to_json(shot.quality));
        }
        JsonValue& entry = entries[assetId];
        // An asset with silences already has its object here; replacing it unconditionally would
        // lose them.
        if (!entry.is_object()) entry = JsonValue(JsonValue::Object{});
        entry.as_object()["shots"] = JsonValue(std::move(ranges));
        entry.as_object()["quality"] = JsonValue(std::move(qualities));
    }
    return JsonValue(JsonValue::Object{{"assets", JsonValue(std::move(entries))}});
}

}  // namespace tessary::project
