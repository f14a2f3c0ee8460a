#pragma once

#include <string>
#include <vector>

#include "editcore/agent/signals/signals.hpp"
#include "editcore/agent/view/project_view.hpp"

namespace tessary::agent::view {

// The outline of a project for a language model: a header line, each clip with its sentences, the texts and
// overlays, the longest pauses, measured silences and shots, and a notation line. Every line ends with a
// line feed. Never fails.
[[nodiscard]] std::string outline(const ProjectView& view, const std::vector<lib::SilenceSpan>& silences,
                                  const std::vector<lib::ShotSpan>& shots);

}  // namespace tessary::agent::view
