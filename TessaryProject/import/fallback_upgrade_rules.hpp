#pragma once

#include "TessaryProject/store_error.hpp"
#include "project-model/project.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tessary::project {

// Why the asset's fallback transcript must stay rather than be replaced by the default model's: "superseded" (it is
// not the asset's latest), "not a fallback transcript" (another model made it), "unidentified source" (the asset has
// no digest), "corrected", "caption overrides", "edited words" (omissions or pauses in a clip of the asset) or
// "trimmed or split"; nothing when it may be replaced.
[[nodiscard]] std::optional<std::string> fallback_upgrade_blocker(const model::Project& project,
                                                                  std::string_view assetID,
                                                                  std::string_view transcriptID,
                                                                  std::string_view fallbackModel);
// transcript_has_edits "Kept the basic transcript (<reason>)." when fallback_upgrade_blocker yields a reason.
[[nodiscard]] Result<void> require_fallback_upgradable(const model::Project& project, std::string_view assetID,
                                                       std::string_view transcriptID, std::string_view fallbackModel);

}  // namespace tessary::project
