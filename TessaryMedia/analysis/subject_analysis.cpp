/*
 * Turns a video into a subject track. Frames are sampled at even steps, each is reduced to
 * weighted candidate points by the detectors, and one point per frame is then chosen with the
 * neighbouring frames in view. Detection must finish for the whole video first, because the choice
 * looks ahead as well as back.
 */
#include "TessaryMedia/analysis/subject_analysis.hpp"

#include "TessaryMedia/video_frame_sampler.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::media::SubjectAnalysis {

std::vector<double> sampleTimes(double seconds) {
    std::vector<double> times;
    // The negated comparison also rejects NaN.
    if (!(seconds > 0) || !std::isfinite(seconds)) return times;
    const double interval = std::max(seconds / 57600, 0.125);
    // Multiplying by k keeps rounding errors from adding up over thousands of steps.
    for (std::size_t k = 0; double(k) * interval < seconds - 1e-6; ++k) times.push_back(double(k) * interval);
    return times;
}

// A detector whose regions all lack a weight counts as having found nothing: a lone face rolled by
// 90° lets the people detector run.
std::vector<Candidate> frameCandidates(Vision& vision, const SdrImage& frame) {
    if (auto found = candidates(vision.faces(frame), 0.5); !found.empty()) return found;
    if (auto found = candidates(vision.people(frame), 0.25); !found.empty()) return found;
    if (auto found = candidates(vision.salientObjects(frame), 0.5); !found.empty()) return found;
    return candidates(vision.attention(frame), 0.5);
}

MediaResult<SubjectTrack> read(const std::filesystem::path& path, std::stop_token stop) {
    const SubjectTrack empty{0.125, {}, {}};
    auto sampler = TRY(VideoFrameSampler::open(path, stop));
    if (!sampler.hasVideo()) return empty;
    const double seconds = sampler.durationSeconds();
    if (!(seconds > 0) || !std::isfinite(seconds)) return empty;
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    Vision vision = TRY(Vision::load());

    // Must equal the step in sampleTimes, because choosePoints uses it to turn seconds into a
    // number of frames.
    const double interval = std::max(seconds / 57600, 0.125);
    const std::vector<double> times = sampleTimes(seconds);
    // Sized up front so that a frame that cannot be read keeps an empty slot and later frames stay
    // at their own index.
    std::vector<std::vector<Candidate>> slots(times.size());
    TRY_VOID(sampler.read(times, thumbnailSize, [&](std::size_t index, const SdrImage* frame) {
        if (frame && !stop.stop_requested()) slots[index] = frameCandidates(vision, *frame);
    }));
    // After a stop request the callback skips detection, so the slots may be incomplete and must
    // not become a track.
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    return SubjectTrack{interval, choosePoints(slots, interval), {}};
}

}  // namespace tessary::media::SubjectAnalysis
