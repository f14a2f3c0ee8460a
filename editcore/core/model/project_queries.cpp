#include "editcore/core/model/project.hpp"

#include <algorithm>
#include <array>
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
    // The distinct asset ids of the clips, each with the position of its first clip, in id order: sorted as
    // a list rather than found in a tree, since a compile asks for the colours of every clip of the project.
    struct Use {
        std::string_view asset_id;
        std::size_t first = 0;
        std::optional<std::uint8_t> color;
    };
    std::vector<Use> by_id;
    by_id.reserve(main.size());
    for (std::size_t position = 0; position < main.size(); ++position)
        by_id.push_back(Use{main[position].asset_id, position, std::nullopt});
    std::ranges::sort(by_id, [](const Use& a, const Use& b) {
        return a.asset_id != b.asset_id ? a.asset_id < b.asset_id : a.first < b.first;
    });
    const auto repeated = std::ranges::unique(by_id, {}, &Use::asset_id);  // keeps each id's first clip
    by_id.erase(repeated.begin(), repeated.end());
    std::vector<Use*> used;  // in order of their first clip
    used.reserve(by_id.size());
    for (Use& use : by_id) used.push_back(&use);
    std::ranges::sort(used, {}, [](const Use* use) { return use->first; });

    constexpr std::size_t kColorCount = 8;
    std::array<std::size_t, kColorCount> uses{};
    // Explicit colours are placed first, so the automatic ones avoid them.
    for (Use* use : used) {
        auto it = asset_colors.find(use->asset_id);
        if (it == asset_colors.end()) continue;
        use->color = (*it).second;
        // A stored index beyond the palette cannot pass validation; it still counts nowhere here.
        if (*use->color < kColorCount) ++uses[*use->color];
    }
    for (Use* use : used) {
        if (use->color) continue;
        std::size_t least = 0;
        for (std::size_t index = 1; index < kColorCount; ++index) {
            if (uses[index] < uses[least]) least = index;
        }
        use->color = static_cast<std::uint8_t>(least);
        ++uses[least];
    }
    AssetColors::Builder colors;
    for (const Use& use : by_id) colors.add(use.asset_id, *use.color);
    return std::move(colors).finish();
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
