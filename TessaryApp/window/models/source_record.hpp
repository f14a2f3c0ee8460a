#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryApp/window/models/source_messages.hpp"
#include "project-model/asset.hpp"
#include "project-model/render_plan.hpp"

// What the editor knows about the open project's sources that went missing or changed, and the rules that turn
// a preview failure into a notice, a search for moved files or an automatic retry. Plain values; the editor
// controller holds one record per open project and runs its tasks around it.
namespace tessary::app {

// The status shown while the preview is loaded again after a failure with no known cause.
inline constexpr const char* kLoadingPreviewAgain = "Loading the preview again…";

// A failure of the preview (preparing it, playing it, or re-checking its sources while it plays).
struct MediaFailure {
    editor::OperationError error;
    std::optional<std::string> assetID;  // the source concerned, when the failure names one
};

struct MissingSources {
    // Sources whose file is missing, unreadable or changed, in the order found; no id twice.
    std::vector<model::Asset> missingAssets;
    // The entries of missingAssets whose file is there but changed: never searched for.
    std::set<std::string> changedSourceIDs;
    // The display names and ids the last automatic reconnect relinked, in relink order.
    std::optional<std::vector<std::optional<std::string>>> reconnectedNames;
    std::set<std::string> reconnectedIDs;
    // Sources already searched for in this project: each is searched once.
    std::set<std::string> relinkSearched;
    // Automatic preview retries since the last good preview or the last manual retry.
    int previewRetries = 0;

    [[nodiscard]] bool contains(const std::string& assetId) const;
    // Adds the asset unless an entry has its id; whether it was added.
    bool append(const model::Asset& asset);
    // Keeps in changedSourceIDs only ids that are still missing (after every change of missingAssets).
    void pruneChanged();
    // Records the asset a failure named: missing from now on, changed exactly when the code says so.
    void noteFailedAsset(const model::Asset& asset, const std::optional<std::string>& code);
    // The missing sources the notice lists: those not recorded as changed, in order.
    [[nodiscard]] std::vector<model::Asset> listed() const;
    // The missing sources to search for now (not changed, with a content hash, not searched before), marked
    // as searched.
    [[nodiscard]] std::vector<model::Asset> takeReconnectCandidates();
    // The missing sources after a reconnect: without the relinked and the changed ones, in order.
    [[nodiscard]] std::vector<model::Asset> remainingAfterReconnect() const;
};

// What the media-failure handler does with a failure.
struct MediaFailureOutcome {
    FailureNotice notice;
    bool startReconnect = false;  // the notice lists missing files: search for them
    bool retry = false;           // load the preview again instead of presenting the notice
};

// The handler's choice, given the record after the failed asset was noted, the missing entries of its listed
// sources, and whether a snapshot is shown. A missing file named by the failure lists every listed source
// (naming what a recent reconnect found when none of them was found then); otherwise the failure's own
// notice, where an unknown failure is retried automatically twice before "Try Again" is offered.
[[nodiscard]] MediaFailureOutcome media_failure_outcome(const MediaFailure& failure, const MissingSources& record,
                                                        const std::vector<MissingEntry>& entries, bool hasSnapshot);

// Whether a saved preview failure still describes the shown plan (no composition being installed is the
// caller's part): the plan has something to show, and nothing is missing or a missing source is shown.
[[nodiscard]] bool mediaFailureStillApplies(const model::RenderPlan& plan, const std::vector<model::Asset>& missing);

}  // namespace tessary::app
