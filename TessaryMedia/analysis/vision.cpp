#include "TessaryMedia/analysis/vision.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/saliency.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

namespace tessary::media {
namespace {

constexpr double kProfileYaw = 75.0 * 3.141592653589793 / 180;

double logistic(double x) { return 1 / (1 + std::exp(-x)); }

// The picture's pixels as an OpenCV matrix without copying.
cv::Mat view_of(const SdrImage& picture) {
    return cv::Mat(picture.height, picture.width, CV_8UC3, const_cast<std::uint8_t*>(picture.rgb.data()));
}
cv::Mat grey_of(const SdrImage& picture) {
    cv::Mat grey;
    cv::cvtColor(view_of(picture), grey, cv::COLOR_RGB2GRAY);
    return grey;
}

NormalizedBox normalised(const cv::Rect& r, int width, int height) {
    return {double(r.x) / width, double(r.y) / height, double(r.width) / width, double(r.height) / height};
}

double overlap(const cv::Rect& a, const cv::Rect& b) {
    const double shared = (a & b).area();
    const double joined = a.area() + b.area() - shared;
    return joined > 0 ? shared / joined : 0;
}

// Boxes of the bright parts of a binary map, largest first, with the mean saliency inside as confidence.
std::vector<SubjectRegion> boxes_of(const cv::Mat& binary, const cv::Mat& saliency, std::size_t limit,
                                    double minimumShare) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect> rects;
    for (const auto& contour : contours) {
        const cv::Rect r = cv::boundingRect(contour);
        if (double(r.area()) >= minimumShare * binary.cols * binary.rows) rects.push_back(r);
    }
    std::stable_sort(rects.begin(), rects.end(),
                     [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
    if (rects.size() > limit) rects.resize(limit);
    double peak = 0;
    cv::minMaxLoc(saliency, nullptr, &peak);
    std::vector<SubjectRegion> regions;
    for (const cv::Rect& r : rects) {
        const double mean = cv::mean(saliency(r))[0];
        regions.push_back({normalised(r, binary.cols, binary.rows), std::nullopt, std::nullopt,
                           peak > 0 ? std::clamp(mean / peak, 0.0, 1.0) : 0.0});
    }
    return regions;
}

// The share of a box's pixels in the range of human skin tones (YCrCb), which face textures in crowds,
// foliage or fabric rarely reach: detections are trusted in proportion, down to 30 %.
double skin_trust(const cv::Mat& ycrcb, const cv::Rect& box) {
    const cv::Rect inner =
        cv::Rect(box.x + box.width / 5, box.y + box.height / 5, box.width * 3 / 5, box.height * 3 / 5) &
        cv::Rect(0, 0, ycrcb.cols, ycrcb.rows);
    if (inner.area() <= 0) return 0.3;
    cv::Mat skin;
    cv::inRange(ycrcb(inner), cv::Scalar(0, 133, 77), cv::Scalar(255, 173, 127), skin);
    const double share = double(cv::countNonZero(skin)) / inner.area();
    return 0.3 + 0.7 * std::min(share / 0.5, 1.0);
}

// Sharpness of a grey patch: the variance of its Laplacian, mapped so that a variance of (10/255)² is 0.5.
double sharpness_of(const cv::Mat& grey) {
    if (grey.cols < 3 || grey.rows < 3) return 0;
    cv::Mat unit, laplacian;
    grey.convertTo(unit, CV_32F, 1.0 / 255);
    cv::Laplacian(unit, laplacian, CV_32F, 1);
    cv::Scalar mean, deviation;
    cv::meanStdDev(laplacian, mean, deviation);
    const double variance = deviation[0] * deviation[0];
    return variance / (variance + 0.0015378700499807767);
}

// The outline of the dark part (iris, pupil, lashes) of an eye patch, normalised to the patch: a round outline
// for an open eye, a flat one for a closed eye.
std::optional<std::vector<SubjectPoint>> eye_outline(const cv::Mat& eye) {
    if (eye.cols < 4 || eye.rows < 4) return std::nullopt;
    cv::Mat dark;
    cv::threshold(eye, dark, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dark, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    const auto largest = std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
        return cv::contourArea(a) < cv::contourArea(b);
    });
    if (largest == contours.end() || largest->size() < 4) return std::nullopt;
    std::vector<SubjectPoint> points;
    for (const cv::Point& p : *largest) points.push_back({double(p.x) / eye.cols, double(p.y) / eye.rows});
    return points;
}

// OpenCV reports failures by exception; a frame it cannot analyse simply shows nothing.
template <class Work, class Result> Result guarded(Work&& work, Result fallback) {
    try {
        return work();
    } catch (const cv::Exception&) {
        return fallback;
    }
}

}  // namespace

struct Vision::State {
    cv::CascadeClassifier frontal;
    cv::CascadeClassifier profile;
    cv::CascadeClassifier eyes;
    cv::HOGDescriptor hog;
};

// Loaded detectors that analyses have finished with, for the next ones: loading them parses some 2 MB of cascade
// XML (about 50 ms) every time an analysis starts. A detector is used by one object at a time, taken from here
// and given back when that object goes; what it finds depends only on the picture it is given.
struct Vision::Spares {
    static constexpr std::size_t kKept = 2;
    std::mutex mutex;
    std::vector<std::unique_ptr<State>> states;

    Spares() { states.reserve(kKept); }  // giving back (in a destructor) never allocates
    // Never destroyed: an analysis may still end while the program exits.
    static Spares& all() {
        static Spares& spares = *new Spares;
        return spares;
    }
};

Vision::Vision(std::unique_ptr<State> state) noexcept : m_state(std::move(state)) {}
Vision::Vision(Vision&&) noexcept = default;
Vision& Vision::operator=(Vision&&) noexcept = default;

Vision::~Vision() {
    if (!m_state) return;
    Spares& spares = Spares::all();
    std::scoped_lock lock(spares.mutex);
    if (spares.states.size() < Spares::kKept) spares.states.push_back(std::move(m_state));
}

MediaResult<Vision> Vision::load() {
    {
        Spares& spares = Spares::all();
        std::scoped_lock lock(spares.mutex);
        if (!spares.states.empty()) {
            std::unique_ptr<State> state = std::move(spares.states.back());
            spares.states.pop_back();
            return Vision(std::move(state));
        }
    }
    auto state = std::make_unique<State>();
    const std::filesystem::path folder = TESSARY_OPENCV_CASCADES;
    try {
        if (!state->frontal.load((folder / "haarcascade_frontalface_default.xml").string()) ||
            !state->profile.load((folder / "haarcascade_profileface.xml").string()) ||
            !state->eyes.load((folder / "haarcascade_eye.xml").string()))
            return std::unexpected(
                MediaRenderError{"analysis_unavailable", "The picture analysis could not be started.", {}});
        state->hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    } catch (const cv::Exception&) {
        return std::unexpected(
            MediaRenderError{"analysis_unavailable", "The picture analysis could not be started.", {}});
    }
    return Vision(std::move(state));
}

std::vector<SubjectRegion> Vision::faces(const SdrImage& picture) {
    return guarded(
        [&]() -> std::vector<SubjectRegion> {
            if (picture.width < 24 || picture.height < 24) return {};
            cv::Mat grey = grey_of(picture);
            cv::equalizeHist(grey, grey);
            cv::Mat ycrcb;
            cv::cvtColor(view_of(picture), ycrcb, cv::COLOR_RGB2YCrCb);
            const cv::Size smallest(std::max(20, picture.height / 20), std::max(20, picture.height / 20));
            std::vector<SubjectRegion> found;
            std::vector<cv::Rect> frontal;
            {
                std::vector<int> levels;
                std::vector<double> weights;
                m_state->frontal.detectMultiScale(grey, frontal, levels, weights, 1.1, 4, 0, smallest, cv::Size(),
                                                  true);
                for (std::size_t i = 0; i < frontal.size(); ++i)
                    found.push_back(
                        {normalised(frontal[i], grey.cols, grey.rows), std::nullopt, 0.0,
                         logistic(i < weights.size() ? weights[i] - 1 : 0) * skin_trust(ycrcb, frontal[i])});
            }
            // The profile cascade knows faces turned one way; the mirrored picture gives the other.
            for (const bool mirrored : {false, true}) {
                cv::Mat source = grey;
                if (mirrored) cv::flip(grey, source, 1);
                std::vector<cv::Rect> profiles;
                std::vector<int> levels;
                std::vector<double> weights;
                m_state->profile.detectMultiScale(source, profiles, levels, weights, 1.1, 4, 0, smallest, cv::Size(),
                                                  true);
                for (std::size_t i = 0; i < profiles.size(); ++i) {
                    cv::Rect r = profiles[i];
                    if (mirrored) r.x = grey.cols - r.x - r.width;
                    if (std::any_of(frontal.begin(), frontal.end(),
                                    [&](const cv::Rect& f) { return overlap(f, r) > 0.3; }))
                        continue;
                    found.push_back({normalised(r, grey.cols, grey.rows), std::nullopt,
                                     mirrored ? -kProfileYaw : kProfileYaw,
                                     logistic(i < weights.size() ? weights[i] - 1 : 0) * skin_trust(ycrcb, r)});
                }
            }
            return found;
        },
        std::vector<SubjectRegion>{});
}

std::vector<SubjectRegion> Vision::people(const SdrImage& picture) {
    return guarded(
        [&]() -> std::vector<SubjectRegion> {
            if (picture.width < 64 || picture.height < 128) return {};
            const cv::Mat grey = grey_of(picture);
            std::vector<cv::Rect> boxes;
            std::vector<double> weights;
            m_state->hog.detectMultiScale(grey, boxes, weights, 0, cv::Size(8, 8), cv::Size(), 1.05, 2);
            std::vector<SubjectRegion> found;
            for (std::size_t i = 0; i < boxes.size(); ++i)
                found.push_back({normalised(boxes[i], grey.cols, grey.rows), std::nullopt, std::nullopt,
                                 logistic(i < weights.size() ? 2 * weights[i] : 0)});
            return found;
        },
        std::vector<SubjectRegion>{});
}

std::vector<SubjectRegion> Vision::salientObjects(const SdrImage& picture) {
    return guarded(
        [&]() -> std::vector<SubjectRegion> {
            if (picture.width < 8 || picture.height < 8) return {};
            // Objects stand out from the picture as a whole: each pixel's distance in Lab colour, after a slight
            // blur, from the picture's mean colour; Otsu's threshold separates them from the rest.
            cv::Mat blurred, lab;
            cv::GaussianBlur(view_of(picture), blurred, cv::Size(5, 5), 0);
            blurred.convertTo(lab, CV_32F, 1.0 / 255);
            cv::cvtColor(lab, lab, cv::COLOR_RGB2Lab);
            const cv::Scalar mean = cv::mean(lab);
            std::vector<cv::Mat> channels;
            cv::split(lab, channels);
            cv::Mat distance = (channels[0] - mean[0]).mul(channels[0] - mean[0]) +
                               (channels[1] - mean[1]).mul(channels[1] - mean[1]) +
                               (channels[2] - mean[2]).mul(channels[2] - mean[2]);
            cv::sqrt(distance, distance);
            double peak = 0;
            cv::minMaxLoc(distance, nullptr, &peak);
            if (peak < 5) return {};  // a flat picture shows no object
            cv::Mat map8, binary;
            distance.convertTo(map8, CV_8U, 255 / peak);
            cv::threshold(map8, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
            cv::morphologyEx(binary, binary, cv::MORPH_OPEN,
                             cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
            return boxes_of(binary, distance, 8, 0.002);
        },
        std::vector<SubjectRegion>{});
}

std::vector<SubjectRegion> Vision::attention(const SdrImage& picture) {
    return guarded(
        [&]() -> std::vector<SubjectRegion> {
            if (picture.width < 8 || picture.height < 8) return {};
            cv::Ptr<cv::saliency::StaticSaliencyFineGrained> detector =
                cv::saliency::StaticSaliencyFineGrained::create();
            cv::Mat map;
            if (!detector->computeSaliency(view_of(picture), map) || map.empty()) return {};
            double peak = 0;
            cv::minMaxLoc(map, nullptr, &peak);
            if (peak <= 0) return {};
            cv::Mat binary;
            cv::threshold(map, binary, 0.6 * peak, 255, cv::THRESH_BINARY);
            binary.convertTo(binary, CV_8U);
            return boxes_of(binary, map, 1, 0);
        },
        std::vector<SubjectRegion>{});
}

std::optional<std::vector<float>> Vision::featurePrint(const SdrImage& picture) {
    return guarded(
        [&]() -> std::optional<std::vector<float>> {
            if (picture.width < 1 || picture.height < 1) return std::nullopt;
            const cv::Mat rgb = view_of(picture);
            // Layout: a 16 × 16 grey miniature, values 0...1.
            cv::Mat grey, small;
            cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
            cv::resize(grey, small, cv::Size(16, 16), 0, 0, cv::INTER_AREA);
            small.convertTo(small, CV_32F, 1.0 / 255);
            // Colours: hue, saturation and value in 8 × 3 × 3 bins, shares of the picture.
            cv::Mat hsv;
            cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
            std::vector<float> colours(72, 0);
            for (int y = 0; y < hsv.rows; ++y)
                for (int x = 0; x < hsv.cols; ++x) {
                    const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
                    const int h = std::min(p[0] * 8 / 180, 7), s = std::min(p[1] * 3 / 256, 2),
                              v = std::min(p[2] * 3 / 256, 2);
                    colours[std::size_t(h * 9 + s * 3 + v)] += 1;
                }
            const float share = 1.0f / float(hsv.rows * hsv.cols);
            std::vector<float> print(small.begin<float>(), small.end<float>());
            for (float c : colours) print.push_back(c * share);
            return print;
        },
        std::optional<std::vector<float>>{});
}

std::optional<float> Vision::featureDistance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.size() != 256 + 72) return std::nullopt;
    double layout = 0, colour = 0;
    for (std::size_t i = 0; i < 256; ++i) layout += double(a[i] - b[i]) * (a[i] - b[i]);
    for (std::size_t i = 256; i < a.size(); ++i) colour += std::fabs(double(a[i]) - b[i]);
    // The miniatures' RMS difference (about 0.3 for unrelated pictures, a few hundredths when an object moves
    // a little) and the share of colours that differ, weighted so that unrelated pictures lie about 1 apart.
    return float(1.5 * std::sqrt(layout / 256) + 0.5 * (colour / 2));
}

Vision::FaceDetail Vision::faceDetail(const SdrImage& picture, const SubjectRegion& face) {
    return guarded(
        [&]() -> Vision::FaceDetail {
            FaceDetail detail;
            const cv::Rect frame(0, 0, picture.width, picture.height);
            const cv::Rect box =
                cv::Rect(int(std::lround(face.box.x * picture.width)), int(std::lround(face.box.y * picture.height)),
                         int(std::lround(face.box.width * picture.width)),
                         int(std::lround(face.box.height * picture.height))) &
                frame;
            if (box.width < 8 || box.height < 8) return detail;
            const cv::Mat grey = grey_of(picture);
            const cv::Mat patch = grey(box);
            const double size = std::min(double(box.height) / 120, 1.0);
            const double frontal = face.yaw && std::fabs(*face.yaw) > 1.0471975511965976 ? 0.7 : 1.0;
            detail.quality = std::clamp((0.5 * size + 0.5 * sharpness_of(patch)) * frontal, 0.0, 1.0);

            // Eyes sit in the upper part of a frontal face.
            const cv::Mat upper = patch(cv::Rect(0, 0, patch.cols, patch.rows * 3 / 5));
            std::vector<cv::Rect> eyes;
            const int smallest = std::max(6, box.width / 8);
            m_state->eyes.detectMultiScale(upper, eyes, 1.1, 3, 0, cv::Size(smallest, smallest));
            std::stable_sort(eyes.begin(), eyes.end(),
                             [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
            if (eyes.size() < 2) return detail;
            eyes.resize(2);
            std::sort(eyes.begin(), eyes.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
            detail.leftEye = eye_outline(upper(eyes[0]));
            detail.rightEye = eye_outline(upper(eyes[1]));
            return detail;
        },
        Vision::FaceDetail{});
}

}  // namespace tessary::media
