/*
 * Decides from hashes and locators alone, without touching the file system.
 */
#include "TessaryApp/kit/models/asset_collection_rule.hpp"

#include <algorithm>

namespace tessary::app {

bool assetsNeedCollecting(const std::vector<model::Asset>& assets) {
    // Must come first: the test below dereferences each asset's hash, which is valid only once all
    // are known to have one.
    if (std::ranges::any_of(assets, [](const model::Asset& asset) { return !asset.contentHash; })) return false;
    if (assets.empty()) return false;
    return std::ranges::any_of(assets, [](const model::Asset& asset) {
        return asset.locator.kind != "relative" || !asset.locator.path.starts_with("assets/" + *asset.contentHash);
    });
}

}  // namespace tessary::app
