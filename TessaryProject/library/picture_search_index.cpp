/*
 * Ranks analysed video frames by how similar their embeddings are to a query. The constructor
 * flattens the frames of eligible assets into one list and keeps each asset's title and project
 * position beside it. A search scores the whole list, drops weak matches and orders just the best
 * ones. The index works on its own entries, so a changed project needs a new index.
 */
#include "TessaryProject/library/picture_search_index.hpp"

#include <algorithm>
#include <unordered_set>

#include "TessaryMedia/picture/picture_analysis.hpp"

namespace tessary::project {

PictureSearchIndex::PictureSearchIndex(const model::Project& project,
                                       const std::unordered_map<std::string, std::vector<Frame>>& frames) {
    for (std::size_t position = 0; position < project.assets.size(); ++position) {
        const model::Asset& asset = project.assets[position];
        if (asset.kind != "video" || asset.projection == "insta360_dual_fisheye") continue;
        const auto entry = frames.find(asset.id);
        if (entry == frames.end()) continue;
        m_names.insert_or_assign(asset.id, project.displayTitle(asset));
        m_order.insert_or_assign(asset.id, static_cast<std::int64_t>(position));
        for (std::size_t index = 0; index < entry->second.size(); ++index) {
            const Frame& frame = entry->second[index];
            // A frame ending exactly at the duration is kept.
            if (asset.duration < frame.range.end) continue;
            // The index is the position in the source's full list, so skipped frames leave gaps:
            // if the first of three is dropped, the others keep 1 and 2.
            m_frames.push_back({asset.id, static_cast<std::int64_t>(index), frame});
        }
    }
}

std::int64_t PictureSearchIndex::sourceCount() const {
    // The views point into m_frames, which does not change during this call.
    std::unordered_set<std::string_view> sources;
    for (const Entry& entry : m_frames) sources.insert(entry.assetId);
    return static_cast<std::int64_t>(sources.size());
}

std::vector<LibraryPictureHit> PictureSearchIndex::search(const std::vector<float>& query, std::int64_t limit,
                                                          float minimumScore) const {
    // Must precede the cast to size_t below, where a negative limit would turn into a huge count.
    if (limit <= 0) return {};
    struct Kept {
        const Entry* entry;
        float score;
        std::int64_t order;
    };
    std::vector<Kept> kept;
    for (const Entry& entry : m_frames) {
        const auto score = media::picture_analysis::similarity(query, entry.frame.embedding);
        // Written as a negated >= so that a NaN score is dropped too; a plain < would let it
        // through and upset the sort.
        if (!score || !(*score >= minimumScore)) continue;
        const auto order = m_order.find(entry.assetId);
        kept.push_back({&entry, *score, order != m_order.end() ? order->second : 0});
    }
    // On equal scores, frames of one asset keep their index order, while between assets the later
    // project position comes first: position 4 before position 1.
    const auto better = [](const Kept& a, const Kept& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.entry->assetId == b.entry->assetId) return a.entry->index < b.entry->index;
        return a.order > b.order;
    };
    // Clamped so the sort's middle never passes the end: a limit of 50 with 12 matches gives 12.
    const std::size_t count = std::min(kept.size(), static_cast<std::size_t>(limit));
    // Only the best `limit` are ordered: a search keeps a few dozen of thousands of frames.
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count), kept.end(), better);
    std::vector<LibraryPictureHit> hits;
    hits.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& entry = *kept[i].entry;
        const auto name = m_names.find(entry.assetId);
        hits.push_back({entry.assetId, entry.index, entry.frame.range, kept[i].score,
                        name != m_names.end() ? name->second : entry.assetId});
    }
    return hits;
}

}  // namespace tessary::project
