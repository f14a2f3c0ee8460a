#include "editcore/core/model/project.hpp"

#include <array>
#include <set>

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

std::map<std::string, std::uint8_t> Project::clip_colors() const {
    std::vector<std::string_view> used;  // distinct asset ids in order of their first clip
    std::set<std::string_view> seen;
    for (const MainSegment& clip : main) {
        if (seen.insert(clip.asset_id).second) used.push_back(clip.asset_id);
    }
    constexpr std::size_t kColorCount = 8;
    std::array<std::size_t, kColorCount> uses{};
    std::map<std::string, std::uint8_t> colors;
    // Explicit colours are placed first, so the automatic ones avoid them.
    for (std::string_view id : used) {
        auto it = asset_colors.find(id);
        if (it == asset_colors.end()) continue;
        colors.emplace(id, it->second);
        // A stored index beyond the palette cannot pass validation; it still counts nowhere here.
        if (it->second < kColorCount) ++uses[it->second];
    }
    for (std::string_view id : used) {
        if (colors.contains(std::string(id))) continue;
        std::size_t least = 0;
        for (std::size_t index = 1; index < kColorCount; ++index) {
            if (uses[index] < uses[least]) least = index;
        }
        colors.emplace(id, static_cast<std::uint8_t>(least));
        ++uses[least];
    }
    return colors;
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
