/*
 * Chooses which moments of a video get an embedding and collects those embeddings, and holds the
 * vector arithmetic for comparing them. The path runs from shots through parts, which cuts them up
 * under a limit, to read, which asks the sampler for the picture nearest each part's middle and
 * hands each one to the encoder. The normalized and similarity functions belong together: the dot
 * product of two vectors is their cosine only once both have unit length.
 */
#include "TessaryMedia/picture/picture_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "TessaryMedia/picture/picture_encoder.hpp"
#include "TessaryMedia/video_frame_sampler.hpp"

namespace tessary::media::picture_analysis {
namespace {

// The limits fall as 2 s to two parts, 6 s and 30 s to three. The divisor counts only above 30 s:
// 45 s gives 5 parts at 10 and 1 part at 80. The result is at least 1 for a positive duration, so
// parts can divide by it.
std::int64_t partCount(double duration, double divisor) {
    if (duration < 2) return 1;
    if (duration < 6) return 2;
    if (duration <= 30) return 3;
    return static_cast<std::int64_t>(std::ceil(duration / divisor));
}

}  // namespace

std::vector<Part> parts(std::span<const Part> shots, std::int64_t limit) {
    std::vector<Part> kept;
    // The finiteness tests are needed beside the order test, since a shot from 0 to infinity would
    // pass start < end.
    for (const Part& shot : shots)
        if (std::isfinite(shot.start) && std::isfinite(shot.end) && shot.start < shot.end) kept.push_back(shot);
    if (limit <= 0 || kept.empty()) return {};

    const auto countsFor = [&](double divisor) {
        std::vector<std::int64_t> counts;
        std::int64_t sum = 0;
        for (const Part& shot : kept) {
            counts.push_back(partCount(shot.end - shot.start, divisor));
            sum += counts.back();
        }
        return std::pair{counts, sum};
    };
    double divisor = 10;
    auto [counts, sum] = countsFor(divisor);
    // Doubling lowers only the counts of shots longer than 30 s. 300 shots of 10 s stay at 900
    // parts whatever the divisor, so the upper bound ends the loop and the line after it gives
    // each shot one part.
    while (sum > limit && divisor < 1'000'000) {
        divisor *= 2;
        std::tie(counts, sum) = countsFor(divisor);
    }
    if (sum > limit) counts.assign(kept.size(), 1);

    std::vector<Part> result;
    // The size test matters after that fallback: 700 shots of one second stop at 600 parts.
    // Otherwise the counts already add up to no more than the limit.
    for (std::size_t i = 0; i < kept.size() && static_cast<std::int64_t>(result.size()) < limit; ++i) {
        const Part& shot = kept[i];
        const double step = (shot.end - shot.start) / static_cast<double>(counts[i]);
        for (std::int64_t j = 0; j < counts[i]; ++j) {
            const double start = shot.start + step * static_cast<double>(j);
            // The last part takes the shot's own end, because start + step can miss it by a
            // rounding error.
            result.push_back({start, j + 1 == counts[i] ? shot.end : start + step});
        }
    }
    if (static_cast<std::int64_t>(result.size()) > limit) result.resize(static_cast<std::size_t>(limit));
    return result;
}

std::optional<float> similarity(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) return std::nullopt;
    float sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

std::optional<std::vector<float>> normalized(std::span<const float> vector) {
    float squares = 0;
    for (float element : vector) squares += element * element;
    const float norm = std::sqrt(squares);
    // This also catches a sum that overflowed: an element of 1e20 squares to infinity in single
    // precision. An empty vector has norm 0 and gives none.
    if (!std::isfinite(norm) || !(norm > 1e-12f)) return std::nullopt;
    std::vector<float> unit(vector.begin(), vector.end());
    for (float& element : unit) element /= norm;
    return unit;
}

double timeTolerance(std::span<const Part> parts) {
    // Starting from infinity makes an empty list yield the 0.25 s cap. A shortest part of 0.4 s
    // gives 0.1 s.
    double shortest = INFINITY;
    for (const Part& part : parts) shortest = std::min(shortest, part.end - part.start);
    return std::min(0.25 * shortest, 0.25);
}

PictureResult<std::vector<Frame>> read(const std::filesystem::path& path, std::span<const Part> shots,
                                       const PictureEncoder& encoder, std::stop_token stop) {
    const std::vector<Part> cut = parts(shots, kFrameLimit);
    if (cut.empty()) return std::vector<Frame>{};
    const auto cancelled = [] {
        return std::unexpected(PictureModelError{PictureModelError::Kind::cancelled, "Cancelled.", "picture frames"});
    };
    auto sampler = VideoFrameSampler::open(path, stop);
    if (!sampler) {
        if (sampler.error().code == "cancelled") return cancelled();
        return std::unexpected(PictureModelError{PictureModelError::Kind::file, sampler.error().message,
                                                 "picture frames: " + path.string()});
    }
    if (!sampler->hasVideo()) return std::vector<Frame>{};
    if (stop.stop_requested()) return cancelled();

    // Each part's middle at 1/600 s; of parts with the same middle the later one keeps it.
    std::map<std::int64_t, std::size_t> partAt;
    // The part from 20 to 40 s has its middle at 30 s and the key 18000. If the same shot 0 to 1 s
    // is given twice, both parts get key 300 and only the second receives a frame.
    for (std::size_t index = 0; index < cut.size(); ++index)
        partAt.insert_or_assign(static_cast<std::int64_t>(std::round((cut[index].start + cut[index].end) * 0.5 * 600)),
                                index);
    std::vector<double> times;
    std::vector<std::size_t> owners;
    // The map yields its keys in ascending order without repeats, so the times suit a single
    // forward pass. `owners` runs parallel to `times` and leads from a requested time back to its
    // part.
    for (const auto& [units, index] : partAt) {
        times.push_back(static_cast<double>(units) / 600.0);
        owners.push_back(index);
    }
    // Keyed by part and not by time, so the frames come out in part order even when shots overlap
    // or are not sorted.
    std::map<std::size_t, Frame> recorded;
    const auto deliver = [&](std::size_t at, const SdrImage* picture) {
        if (picture == nullptr) return;
        auto embedding = encoder.embed(*picture);
        if (!embedding) return;  // this part alone goes without a frame
        const Part& part = cut[owners[at]];
        recorded.insert_or_assign(owners[at], Frame{part.start, part.end, std::move(*embedding)});
    };
    auto decoded = sampler->readNearest(times, timeTolerance(cut), static_cast<int>(2 * encoder.imageSize()), deliver);
    if (!decoded || stop.stop_requested()) return cancelled();
    std::vector<Frame> frames;
    for (auto& [index, frame] : recorded) frames.push_back(std::move(frame));
    return frames;
}

}  // namespace tessary::media::picture_analysis
