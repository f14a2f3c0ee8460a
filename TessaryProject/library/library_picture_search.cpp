/*
 * Connects the project's shots and cached frames with the media layer's picture model, once for
 * reading frames and once for searching them. Both ways pass media errors on unchanged.
 */
#include "TessaryProject/library/library_picture_search.hpp"

#include "TessaryMedia/picture/picture_analysis.hpp"
#include "TessaryProject/library/picture_search_index.hpp"

namespace tessary::project {

media::PictureResult<std::vector<PictureFrame>> readPictureFrames(const std::filesystem::path& source,
                                                                  const std::vector<ShotSignal>& shots,
                                                                  const media::PictureEncoder& encoder,
                                                                  std::stop_token stop) {
    std::vector<media::picture_analysis::Part> parts;
    parts.reserve(shots.size());
    // The frame analysis takes plain seconds, so exact media times become floating-point numbers
    // here; the record later rounds them to milliseconds.
    for (const ShotSignal& shot : shots) parts.push_back({shot.range.start.seconds(), shot.range.end.seconds()});
    auto frames = media::picture_analysis::read(source, parts, encoder, std::move(stop));
    if (!frames) return std::unexpected(frames.error());
    std::vector<PictureFrame> kept;
    kept.reserve(frames->size());
    for (auto& frame : *frames) kept.push_back({frame.start, frame.end, std::move(frame.embedding)});
    return kept;
}

media::PictureResult<std::vector<LibraryPictureHit>> searchPictureFrames(
    const model::Project& project, const std::unordered_map<std::string, std::vector<PictureSearchFrame>>& frames,
    const media::PictureSearchModel& model, std::string_view query, std::int64_t limit) {
    auto encoder = model.encoder();
    if (!encoder) return std::unexpected(encoder.error());
    // Two cases are kept apart: an error from loading was returned above, while a null encoder
    // means there is no model to search with and gives an empty result.
    if (!*encoder) return std::vector<LibraryPictureHit>{};
    auto embedding = (*encoder)->embedText(query);
    if (!embedding) return std::unexpected(embedding.error());
    return PictureSearchIndex(project, frames).search(*embedding, limit, static_cast<float>(model.minimumScore));
}

}  // namespace tessary::project
