#include "TessaryApp/view-models/library_items.hpp"

#include <system_error>

namespace tessary::app {

std::vector<LibraryItem> library_items(const model::Project& project, const project::LibraryManifest& manifest,
                                       const std::filesystem::path& directory, const MissingSources& sources,
                                       const std::set<std::string>& failedAssets) {
    std::vector<LibraryItem> items;
    for (const model::Asset& asset : project.assets) {
        if (!manifest.assetIDs.contains(asset.id)) continue;
        std::string state = "ready";
        if (sources.changedSourceIDs.contains(asset.id)) {
            state = "sourceChanged";
        } else {
            const auto file = asset.locator.resolve(directory);
            std::error_code error;
            if (sources.contains(asset.id) || !file || !std::filesystem::exists(*file, error))
                state = "missing";
            else if (failedAssets.contains(asset.id))
                state = "failed";
        }
        items.push_back({asset, std::move(state)});
    }
    return items;
}

}  // namespace tessary::app
