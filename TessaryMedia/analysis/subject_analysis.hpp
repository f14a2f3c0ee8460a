#pragma once

#include "TessaryMedia/analysis/subject_region.hpp"
#include "TessaryMedia/analysis/vision.hpp"
#include "TessaryMedia/media_render_error.hpp"
#include "TessaryMedia/subject_track.hpp"

#include <filesystem>
#include <stop_token>
#include <vector>

namespace tessary::media::SubjectAnalysis {

// Where the main subject of the video at `path` sits over time: up to 8 frames a second (at most 57,600),
// each frame's faces, else people, else salient objects weighed and one point chosen per frame. Without a
// picture track or a usable duration, the empty track with interval 0.125. Fails with the movie's opening
// error, "analysis_unavailable" when the detectors cannot be loaded, or "cancelled".
[[nodiscard]] MediaResult<SubjectTrack> read(const std::filesystem::path& path, std::stop_token stop = {});

// The sample times of a video `seconds` long: k × max(seconds / 57600, 0.125) while below seconds − 1e-6.
[[nodiscard]] std::vector<double> sampleTimes(double seconds);

// The candidates of one frame: its faces (anchor 0.5); else its people (anchor 0.25, near the head); else its
// salient objects; else the region that draws attention.
[[nodiscard]] std::vector<Candidate> frameCandidates(Vision& vision, const SdrImage& frame);

}  // namespace tessary::media::SubjectAnalysis
