/*
 * Splits a movie into shots and rates each one for sharpness, stability, faces and open eyes. The
 * reader takes frames at evenly spaced times and reduces each to a small sample holding a grey
 * histogram, an edge measure, face results and the distance to the sample before. Once the frames
 * are read, cuts are placed where neighbouring samples differ far more than is usual for that
 * movie, and the samples between two cuts are summed up as one shot. The later steps are plain
 * arithmetic on samples and rely on them being in ascending time order.
 */
#include "TessaryMedia/analysis/shot_analysis.hpp"

#include "TessaryMedia/analysis/subject_region.hpp"
#include "TessaryMedia/analysis/vision.hpp"
#include "TessaryMedia/video_frame_sampler.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::media {
namespace {

double round3(double x) { return std::round(x * 1000) / 1000; }

}  // namespace

namespace ShotAnalysis {

std::vector<double> sampleTimes(double seconds) {
    std::vector<double> times;
    if (!(seconds > 0) || !std::isfinite(seconds)) return times;
    // Steps are 0.25 s up to two hours (7200 / 28800 = 0.25) and grow beyond that, which holds the
    // count to about 28800. Three hours give 0.375 s. The small margin in the loop keeps rounding
    // from adding a sample at the very end.
    const double interval = std::max(seconds / 28800, 0.25);
    for (double t = 0; t < seconds - 1e-6; t = t + interval) times.push_back(t);
    return times;
}

// Scales the longer side to maxSide, keeps the proportions and never enlarges. A 1920 × 1080
// picture with a limit of 320 becomes 320 × 180, each output pixel averaging a 6 × 6 block.
SdrImage thumbnail(const SdrImage& picture, int maxSide) {
    const int longer = std::max(picture.width, picture.height);
    if (longer <= maxSide) return picture;
    const double scale = double(maxSide) / longer;
    const int width = std::max(int(std::lround(scale * picture.width)), 1);
    const int height = std::max(int(std::lround(scale * picture.height)), 1);
    // Area averaging: every source pixel counts once, as a high-quality downscale does.
    SdrImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3)};
    for (int y = 0; y < height; ++y) {
        // Integer edges make neighbouring blocks meet without gap or overlap, and the maximum
        // guarantees at least one row, so the count divided by below is not zero.
        const int y0 = y * picture.height / height, y1 = std::max(y0 + 1, (y + 1) * picture.height / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = x * picture.width / width, x1 = std::max(x0 + 1, (x + 1) * picture.width / width);
            unsigned sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c) sum[c] += picture.pixel(sx, sy)[c];
            const unsigned count = unsigned((y1 - y0) * (x1 - x0));
            std::uint8_t* p = out.rgb.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
            for (int c = 0; c < 3; ++c) p[c] = std::uint8_t((sum[c] + count / 2) / count);
        }
    }
    return out;
}

std::optional<Sample> sample(const SdrImage& thumb, double time) {
    const int W = thumb.width, H = thumb.height;
    // The edge filter needs at least 3 pixels each way. The upper limit keeps the pixel count
    // within 2^24, up to which a float bin still counts exactly.
    if (W < 3 || W > 4096 || H < 3 || H > 4096 || thumb.rgb.size() != std::size_t(W) * std::size_t(H) * 3)
        return std::nullopt;
    Sample s;
    s.time = time;
    s.histogram.assign(32, 0.0f);
    std::vector<float> picture(std::size_t(W) * std::size_t(H));
    for (std::size_t i = 0; i < picture.size(); ++i) {
        const std::uint8_t* p = thumb.rgb.data() + i * 3;
        // Rec. 601 luma weights, as a device-grey drawing computes them.
        const int grey = (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000;
        // The weights add up to 1000, so grey is at most 255 and the bin at most 31.
        s.histogram[std::size_t(grey / 8)] += 1;
        picture[i] = float(grey) * 0.003921569f;
    }
    const float share = 1.0f / float(W * H);
    for (float& bin : s.histogram) bin *= share;
    s.laplacianVariance = laplacianVariance(picture, W, H);
    return s;
}

double laplacianVariance(std::span<const float> picture, int width, int height) {
    // Border pixels lack a neighbour and are left out. A flat picture gives 0, and so does input
    // whose size does not match.
    if (width < 3 || height < 3 || picture.size() != std::size_t(width) * std::size_t(height)) return 0;
    float sum = 0, squares = 0;
    const auto at = [&](int x, int y) { return picture[std::size_t(y) * std::size_t(width) + std::size_t(x)]; };
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x) {
            const float response = at(x, y - 1) + at(x - 1, y) - 4 * at(x, y) + at(x + 1, y) + at(x, y + 1);
            sum += response;
            squares += response * response;
        }
    const float count = float((width - 2) * (height - 2));
    const float mean = sum / count;
    const double variance = double(squares / count) - double(mean) * double(mean);
    // Subtracting two nearly equal numbers can come out slightly below zero, which a variance
    // cannot be.
    return variance < 0 ? 0 : variance;
}

// Height over width of the box around the points: an outline 10 wide and 3 high gives 0.3. Fewer
// than four points or no width gives no answer.
std::optional<double> eyeOpenness(const std::vector<SubjectPoint>& points) {
    if (points.size() < 4) return std::nullopt;
    double minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (const SubjectPoint& p : points) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    if (!(maxX - minX > 0)) return std::nullopt;
    return (maxY - minY) / (maxX - minX);
}

float histogramDistance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    float sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
    // For histograms that each sum to 1, half the summed difference runs from 0 for equal ones to
    // 1 for ones sharing no bin.
    return sum / 2;
}

float median(std::vector<float> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

// The limit lies four scaled median deviations above the median, so a few real cuts barely raise
// it. For 0.02, 0.02, 0.02 and 0.9 the median is 0.02 and the deviation 0, so the floor decides.
float threshold(const std::vector<float>& values, float floor) {
    if (values.empty()) return floor;
    const float m = median(values);
    std::vector<float> deviations;
    deviations.reserve(values.size());
    for (float v : values) deviations.push_back(std::fabs(v - m));
    const float t = m + median(std::move(deviations)) * 1.4826f * 4;
    return floor <= t ? t : floor;
}

// Returns the index of the first sample of each new shot; the opening shot at index 0 is implied.
std::vector<std::size_t> boundaries(const std::vector<Sample>& samples, double duration) {
    const std::size_t n = samples.size();
    if (n < 2) return {};
    std::vector<float> jumps;
    for (std::size_t j = 0; j + 1 < n; ++j)
        jumps.push_back(histogramDistance(samples[j].histogram, samples[j + 1].histogram));
    const float histogramThreshold = threshold(jumps, 0.2f);
    std::vector<float> distances;
    for (std::size_t j = 1; j < n; ++j)
        if (samples[j].featureDistance) distances.push_back(*samples[j].featureDistance);
    const float featureThreshold = threshold(distances, 0.25f);
    std::vector<std::size_t> found;
    double last = 0;
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const Sample& next = samples[j + 1];
        // Both measures must agree on a cut, but where no feature distance exists the histogram
        // decides alone. The limit just under half a second admits cuts exactly 0.5 s apart, and
        // with last starting at 0 it also refuses a cut at 0.25 s.
        if (jumps[j] > histogramThreshold && (!next.featureDistance || *next.featureDistance > featureThreshold) &&
            next.time - last >= 0.499999999) {
            found.push_back(j + 1);
            last = next.time;
        }
    }
    // A final shot that would be too short joins the one before. Removing one cut is enough, as
    // accepted cuts are already about half a second apart.
    if (!found.empty() && duration - samples[found.back()].time < 0.499999999) found.pop_back();
    return found;
}

std::vector<DetectedShot> shots(const std::vector<Sample>& samples, double duration) {
    if (samples.empty() || !(duration > 0)) return {};
    std::vector<std::size_t> firsts{0};
    for (std::size_t b : boundaries(samples, duration)) firsts.push_back(b);
    std::vector<DetectedShot> result;
    for (std::size_t i = 0; i < firsts.size(); ++i) {
        const std::size_t from = firsts[i];
        const std::size_t to = i + 1 < firsts.size() ? firsts[i + 1] : samples.size();
        // Shots join without gaps: the first starts at 0 and the last ends at the duration. Cuts
        // at 2 s and 4 s in a 6 s movie give 0–2, 2–4 and 4–6.
        result.push_back({i == 0 ? 0 : samples[from].time, i + 1 < firsts.size() ? samples[to].time : duration,
                          quality(std::span(samples).subspan(from, to - from))});
    }
    return result;
}

ShotQuality quality(std::span<const Sample> samples) {
    const std::size_t m = samples.size();
    ShotQuality q;
    std::vector<double> variances;
    for (const Sample& s : samples) variances.push_back(s.laplacianVariance);
    std::sort(variances.begin(), variances.end());
    const double med = m == 0 ? 0 : variances[m / 2];
    // Maps the variance to a range from 0 to below 1; a median equal to the constant gives 0.5.
    const double s = med / (med + 0.0015378700499807767);
    q.sharpness = s >= 0 ? round3(std::min(s, 1.0)) : 0;

    double faceSum = 0;
    std::size_t faces = 0, flags = 0, open = 0;
    for (const Sample& sample : samples) {
        if (sample.faceQuality) faceSum += *sample.faceQuality, ++faces;
        if (sample.eyesOpen) ++flags, open += *sample.eyesOpen ? 1 : 0;
    }
    if (faces > 0) {
        const double mean = faceSum / double(faces);
        q.faceQuality = mean >= 0 ? round3(std::min(mean, 1.0)) : 0;
    }
    if (flags > 0) q.eyesOpen = round3(std::min(double(open) / double(flags), 1.0));

    std::vector<double> D;
    double scale = 0.5;
    // Starting at 1 leaves out the distance across the cut into this shot, which would make a calm
    // shot look unstable.
    for (std::size_t i = 1; i < m; ++i)
        if (samples[i].featureDistance) D.push_back(*samples[i].featureDistance);
    if (D.empty() && m >= 2) {
        scale = double(0.2f);
        for (std::size_t i = 0; i + 1 < m; ++i)
            D.push_back(histogramDistance(samples[i].histogram, samples[i + 1].histogram));
    }
    double mean = 0;
    for (double d : D) mean += d;
    if (!D.empty()) mean /= double(D.size());
    // A mean feature distance of 0.1 gives 1 - 0.1 / 0.5 = 0.8. A single sample has no distances
    // and counts as fully stable.
    const double v = 1 - mean / scale;
    q.stability = v >= 0 ? round3(std::min(v, 1.0)) : 0;
    return q;
}

MediaResult<std::vector<DetectedShot>> read(const std::filesystem::path& path, std::stop_token stop) {
    auto sampler = TRY(VideoFrameSampler::open(path, stop));
    if (!sampler.hasVideo()) return std::vector<DetectedShot>{};
    const double seconds = sampler.durationSeconds();
    if (!(seconds > 0) || !std::isfinite(seconds)) return std::vector<DetectedShot>{};
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    // The detectors are loaded only after the movie proved to have pictures and a usable length,
    // so a sound file returns its empty result without them.
    Vision vision = TRY(Vision::load());

    const std::vector<double> times = sampleTimes(seconds);
    std::vector<Sample> samples;
    std::optional<std::vector<float>> previousPrint;
    TRY_VOID(sampler.read(times, faceSize, [&](std::size_t index, const SdrImage* frame) {
        const double time = times[index];
        const double last = samples.empty() ? -1 : samples.back().time;
        // Times must strictly rise; the -1 lets the first sample at 0 through. A stop request only
        // skips frames here and is turned into an error after the read.
        if (!frame || !std::isfinite(time) || !(time > last) || stop.stop_requested()) {
            previousPrint.reset();  // the next sample has nothing to compare with
            return;
        }
        const SdrImage thumb = thumbnail(*frame, thumbnailSize);
        auto s = sample(thumb, time);
        if (!s) {
            previousPrint.reset();
            return;
        }
        auto print = Vision::featurePrint(thumb);
        if (print && previousPrint)
            if (auto distance = Vision::featureDistance(*print, *previousPrint); distance && std::isfinite(*distance))
                s->featureDistance = distance;
        // Faces are found at the subject analysis's size (boxes are fractions of the picture, so they hold for
        // the full frame); only the chosen face is measured on the full frame. Four times less cascade work.
        const std::vector<SubjectRegion> faces = vision.faces(thumbnail(*frame, SubjectAnalysis::thumbnailSize));
        if (const auto best = SubjectRegion::bestIndex(faces)) {
            const Vision::FaceDetail detail = vision.faceDetail(*frame, faces[*best]);
            s->faceQuality = detail.quality;
            if (detail.leftEye && detail.rightEye) {
                const auto left = eyeOpenness(*detail.leftEye), right = eyeOpenness(*detail.rightEye);
                // The average of both eyes decides: 0.30 and 0.14 give 0.22, which counts as open.
                if (left && right) s->eyesOpen = (*left + *right) / 2 > 0.2;
            }
        }
        // This runs even when no print was made, so the next sample is not compared with an older
        // one.
        previousPrint = std::move(print);
        samples.push_back(std::move(*s));
    }));
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    return shots(samples, seconds);
}

}  // namespace ShotAnalysis
}  // namespace tessary::media
