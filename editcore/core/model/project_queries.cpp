#include "editcore/core/model/project.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "editcore/core/model/transcript_index.hpp"

namespace tessary::timeline {

Result<const Asset*> Project::asset(std::string_view asset_id) const {
    for (const Asset& candidate : assets) {
        if (candidate.id == asset_id) return &candidate;
    }
    return fail("unknown_asset", "Unknown asset: " + std::string(asset_id));
}

const Transcript* Project::current_transcript(std::string_view asset_id) const {
    return current_transcript_of(transcripts, asset_id);
}

AssetColors Project::clip_colors() const {
    // Every compile asks for the colours of every clip's asset: the distinct ids are found by sorting one list on
    // their hashes (integer comparisons, no node per id), then ordered by their first clip and by their bytes.
    struct Use {
        std::size_t hash = 0;
        std::string_view asset_id;
        std::size_t first = 0;  // the position of the asset's first clip
        std::optional<std::uint8_t> color;
    };
    std::vector<Use> uses;
    uses.reserve(main.size());
    for (std::size_t position = 0; position < main.size(); ++position) {
        const std::string_view id = main[position].asset_id;
        uses.push_back(Use{std::hash<std::string_view>{}(id), id, position, std::nullopt});
    }
    std::ranges::sort(uses, [](const Use& a, const Use& b) {
        if (a.hash != b.hash) return a.hash < b.hash;
        if (const auto order = a.asset_id <=> b.asset_id; order != 0) return order < 0;
        return a.first < b.first;
    });
    const auto repeated = std::ranges::unique(uses, {}, &Use::asset_id);  // keeps each id's first clip
    uses.erase(repeated.begin(), repeated.end());
    std::ranges::sort(uses, {}, &Use::first);

    constexpr std::size_t kColorCount = 8;
    std::array<std::size_t, kColorCount> counts{};
    // Explicit colours are placed first, so the automatic ones avoid them.
    if (!asset_colors.empty()) {
        for (Use& use : uses) {
            auto it = asset_colors.find(use.asset_id);
            if (it == asset_colors.end()) continue;
            use.color = (*it).second;
            // A stored index beyond the palette cannot pass validation; it still counts nowhere here.
            if (*use.color < kColorCount) ++counts[*use.color];
        }
    }
    for (Use& use : uses) {
        if (use.color) continue;
        std::size_t least = 0;
        for (std::size_t index = 1; index < kColorCount; ++index) {
            if (counts[index] < counts[least]) least = index;
        }
        use.color = static_cast<std::uint8_t>(least);
        ++counts[least];
    }
    std::ranges::sort(uses, {}, &Use::asset_id);
    AssetColors::Builder colors;
    for (const Use& use : uses) colors.add(use.asset_id, *use.color);
    return std::move(colors).finish_ordered();
}

void Project::pin_clip_colors() {
    // Built once rather than entry by entry: of two entries for one asset the later is kept, so those already
    // there come last.
    AssetColors::Builder pinned;
    for (const auto& [asset_id, color] : clip_colors()) pinned.add(asset_id, color);
    for (const auto& [asset_id, color] : asset_colors) pinned.add(asset_id, color);
    asset_colors = std::move(pinned).finish();
}

}  // namespace tessary::timeline
