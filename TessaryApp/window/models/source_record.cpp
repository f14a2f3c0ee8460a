/*
 * Keeps the lists of missing and changed sources consistent and picks the response to a preview
 * failure. A failed asset is noted in the record first; the filtered lists, and the entries made
 * from them, then feed media_failure_outcome. That function reads the record without changing it,
 * so retry counts and reconnect results must be updated by the caller. Assets are matched by id
 * throughout.
 */
#include "TessaryApp/window/models/source_record.hpp"

#include <algorithm>

namespace tessary::app {

bool MissingSources::contains(const std::string& assetId) const {
    return std::ranges::any_of(missingAssets, [&](const model::Asset& asset) { return asset.id == assetId; });
}

bool MissingSources::append(const model::Asset& asset) {
    // An id already present keeps its first stored asset; the newer copy's fields are not taken
    // over.
    if (contains(asset.id)) return false;
    missingAssets.push_back(asset);
    return true;
}

void MissingSources::pruneChanged() {
    std::erase_if(changedSourceIDs, [&](const std::string& id) { return !contains(id); });
}

void MissingSources::noteFailedAsset(const model::Asset& asset, const std::optional<std::string>& code) {
    // Must come before pruneChanged, which would otherwise drop the id just marked as changed. The
    // return value is ignored because a known asset may still switch state: one that failed with
    // changed_source and now fails with another code loses the mark and is listed again.
    append(asset);
    if (code == "changed_source")
        changedSourceIDs.insert(asset.id);
    else
        changedSourceIDs.erase(asset.id);
    pruneChanged();
}

std::vector<model::Asset> MissingSources::listed() const {
    std::vector<model::Asset> result;
    for (const model::Asset& asset : missingAssets)
        if (!changedSourceIDs.contains(asset.id)) result.push_back(asset);
    return result;
}

std::vector<model::Asset> MissingSources::takeReconnectCandidates() {
    std::vector<model::Asset> candidates;
    // Assets without a content hash are passed over and not marked as searched.
    for (const model::Asset& asset : missingAssets)
        if (!changedSourceIDs.contains(asset.id) && asset.contentHash && !relinkSearched.contains(asset.id))
            candidates.push_back(asset);
    // Marking at the moment of taking means a second call returns none of these, even if the
    // search finds nothing.
    for (const model::Asset& asset : candidates) relinkSearched.insert(asset.id);
    return candidates;
}

std::vector<model::Asset> MissingSources::remainingAfterReconnect() const {
    std::vector<model::Asset> result;
    for (const model::Asset& asset : missingAssets)
        if (!reconnectedIDs.contains(asset.id) && !changedSourceIDs.contains(asset.id)) result.push_back(asset);
    return result;
}

MediaFailureOutcome media_failure_outcome(const MediaFailure& failure, const MissingSources& record,
                                          const std::vector<MissingEntry>& entries, bool hasSnapshot) {
    const editor::OperationError& error = failure.error;
    if (failure.assetID && error.code == "file_unavailable") {
        // No entries means no text, and control then falls through to the general notice below.
        if (std::optional<std::string> text = missingSourceMessage(entries)) {
            const std::vector<model::Asset> listed = record.listed();
            // If a listed source is among those reconnected, it has failed again, and saying it
            // was found would contradict the list; the plain missing text stays.
            const bool noneReconnected = std::ranges::none_of(
                listed, [&](const model::Asset& asset) { return record.reconnectedIDs.contains(asset.id); });
            if (record.reconnectedNames && noneReconnected)
                if (auto still = stillMissingMessage(*record.reconnectedNames, entries)) text = std::move(still);
            return {{*text, missing_recovery(entries), false}, true, false};
        }
    }
    // A full disk and a refused permission first, then the preview's notice for the code.
    const FailureNotice notice = FailureNotice::make(error, FailureNotice::Context::preview);
    // Counts 0 and 1 allow a retry and 2 stops it, giving two automatic attempts. Without a
    // snapshot there is no retry.
    return {notice, false, notice.isTransient && record.previewRetries <= 1 && hasSnapshot};
}

bool mediaFailureStillApplies(const model::RenderPlan& plan, const std::vector<model::Asset>& missing) {
    // Tested first, so a plan without spans gives false even when nothing is missing or an overlay
    // uses a missing source.
    if (plan.spans.empty()) return false;
    if (missing.empty()) return true;
    // Overlays count as well as spans: a missing source used just as an overlay keeps the failure
    // relevant, while one used by neither does not.
    return std::ranges::any_of(missing, [&](const model::Asset& asset) {
        return std::ranges::any_of(plan.spans,
                                   [&](const model::RenderSpan& span) { return span.assetId == asset.id; }) ||
               std::ranges::any_of(plan.overlays,
                                   [&](const model::RenderOverlay& overlay) { return overlay.assetId == asset.id; });
    });
}

}  // namespace tessary::app
