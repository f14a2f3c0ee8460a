#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TessaryMedia/picture/picture_search_model.hpp"
#include "TessaryProject/library/library_pictures.hpp"
#include "TessaryProject/library/library_search_result.hpp"
#include "TessaryProject/library/source_signals_registry.hpp"
#include "project-model/project.hpp"

namespace tessary::project {

// The picture frames of a video source for its cache record: its shots cut into parts and each embedded from
// the picture nearest its middle (the media layer's frame analysis). Fails only when the file cannot be opened
// or with cancelled.
[[nodiscard]] media::PictureResult<std::vector<PictureFrame>> readPictureFrames(const std::filesystem::path& source,
                                                                                const std::vector<ShotSignal>& shots,
                                                                                const media::PictureEncoder& encoder,
                                                                                std::stop_token stop = {});

// A picture search of the project's cached frames: the query embedded by the model's encoder, then the frames
// at least the model's least score, best first. Empty when the model is not installed; the encoder's load and
// embedding failures pass through.
[[nodiscard]] media::PictureResult<std::vector<LibraryPictureHit>> searchPictureFrames(
    const model::Project& project, const std::unordered_map<std::string, std::vector<PictureSearchFrame>>& frames,
    const media::PictureSearchModel& model, std::string_view query, std::int64_t limit);

}  // namespace tessary::project
