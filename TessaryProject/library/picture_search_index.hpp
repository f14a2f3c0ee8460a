#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "TessaryProject/library/library_pictures.hpp"
#include "TessaryProject/library/library_search_result.hpp"
#include "project-model/project.hpp"

namespace tessary::project {

// Where the project's videos show what a query describes: the cached frame embeddings of the project's video
// sources, compared with a query's text embedding. A plain value built for one search.
class PictureSearchIndex {
public:
    using Frame = PictureSearchFrame;
    struct Entry {
        std::string assetId;
        std::int64_t index = 0;  // position in the source's frame list as handed over
        Frame frame;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The frames of the project's videos (not audio, stills or dual-fisheye originals) that end within their
    // asset; a left-out frame keeps its index free, so later frames keep theirs.
    PictureSearchIndex(const model::Project& project,
                       const std::unordered_map<std::string, std::vector<Frame>>& frames);

    // At most `limit` frames whose similarity to the query is at least `minimumScore`, best first; equal scores go
    // to the lower frame of one source, else to the later listed source. Empty for a limit below 1, an empty
    // query or embeddings of another length.
    [[nodiscard]] std::vector<LibraryPictureHit> search(const std::vector<float>& query, std::int64_t limit,
                                                        float minimumScore) const;

    // Distinct sources among the kept frames, and the number of kept frames.
    [[nodiscard]] std::int64_t sourceCount() const;
    [[nodiscard]] std::int64_t frameCount() const { return static_cast<std::int64_t>(m_frames.size()); }

    [[nodiscard]] const std::vector<Entry>& frames() const { return m_frames; }
    [[nodiscard]] const std::unordered_map<std::string, std::string>& names() const { return m_names; }
    [[nodiscard]] const std::unordered_map<std::string, std::int64_t>& order() const { return m_order; }

private:
    std::vector<Entry> m_frames;
    std::unordered_map<std::string, std::string> m_names;
    std::unordered_map<std::string, std::int64_t> m_order;
};

}  // namespace tessary::project
