#pragma once

#include <vector>

#include "project-model/asset.hpp"

namespace tessary::app {

// Whether Collect Assets has work: every asset carries its content hash (without one a project cannot be
// collected), there is at least one, and some asset is not yet linked to its copy "assets/<hash>…" inside the
// project folder.
[[nodiscard]] bool assetsNeedCollecting(const std::vector<model::Asset>& assets);

}  // namespace tessary::app
