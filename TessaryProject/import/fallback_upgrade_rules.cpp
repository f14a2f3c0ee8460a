/*
 * Decides whether a fallback transcript may be replaced by running a fixed series of checks over a
 * project in memory and naming the first one that fails. The second function turns that name into
 * a store error, so both share one decision. Neither changes the project or keeps state, so an
 * answer holds just for the project passed in.
 */
#include "TessaryProject/import/fallback_upgrade_rules.hpp"

#include <algorithm>

namespace tessary::project {

std::optional<std::string> fallback_upgrade_blocker(const model::Project& project, std::string_view assetID,
                                                    std::string_view transcriptID, std::string_view fallbackModel) {
    const model::Transcript* latest = nullptr;
    // The comparison is strict, so among equal generations the first in the list stays latest: of
    // 1, 3, 3 the second entry wins.
    for (const model::Transcript& transcript : project.transcripts)
        if (transcript.assetId == assetID && (!latest || transcript.generation > latest->generation))
            latest = &transcript;
    // An asset without transcripts ends here as well, with latest still null.
    if (!latest || latest->id != transcriptID) return "superseded";
    if (latest->model != fallbackModel) return "not a fallback transcript";
    const auto asset = std::find_if(project.assets.begin(), project.assets.end(),
                                    [&](const model::Asset& candidate) { return candidate.id == assetID; });
    if (asset == project.assets.end() || !asset->contentHash) return "unidentified source";
    if (std::any_of(project.corrections.begin(), project.corrections.end(),
                    [&](const model::Correction& c) { return c.transcriptId == transcriptID; }))
        return "corrected";
    // Looked at for the whole project, unlike the corrections above, which must name this
    // transcript.
    if (!project.captionOverrides.empty()) return "caption overrides";
    for (const model::MainSegment& segment : project.main) {
        if (segment.assetId != assetID) continue;
        if (!segment.omissions.empty() || !segment.pauses.empty()) return "edited words";
        if (segment.source != segment.originalSource) return "trimmed or split";
    }
    return std::nullopt;
}

Result<void> require_fallback_upgradable(const model::Project& project, std::string_view assetID,
                                         std::string_view transcriptID, std::string_view fallbackModel) {
    if (const auto reason = fallback_upgrade_blocker(project, assetID, transcriptID, fallbackModel))
        return std::unexpected(StoreError{"transcript_has_edits", "Kept the basic transcript (" + *reason + ")."});
    return {};
}

}  // namespace tessary::project
