/*
 * Checks subject tracks, converts them to and from JSON, and turns them into a smooth path for a
 * crop window. crop() gives the window's size as fractions of the source, and path() takes that
 * size with a track and simulates the window's motion at a fixed step. The resulting SubjectPath
 * is then read at any time through center(). path() sorts and filters the cuts itself, so their
 * order in the track is free.
 */
#include "TessaryMedia/subject_track.hpp"

#include "platform/json/json_member.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::media {
namespace {

bool unit(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

platform::JsonResult<double> number_member(const platform::JsonValue& object, std::string_view key) {
    auto member = platform::json_member(object, key);
    if (!member) return std::unexpected(member.error());
    if (!(*member)->is_number())
        return std::unexpected(platform::JsonError{"key \"" + std::string(key) + "\" is not a number"});
    return (*member)->as_number();
}

}  // namespace

bool SubjectTrack::isValid() const {
    // Written as !(interval > 0) so that NaN fails as well.
    if (!(interval > 0) || !std::isfinite(interval)) return false;
    if (points.size() > kMaximumPoints) return false;
    for (const auto& point : points)
        if (point && (!unit(point->x) || !unit(point->y))) return false;
    for (double cut : cuts)
        if (!(cut > 0) || !std::isfinite(cut)) return false;
    return true;
}

platform::JsonValue to_json(const SubjectTrack& track) {
    platform::JsonValue::Array points;
    points.reserve(track.points.size());
    for (const auto& point : track.points) {
        if (!point) {
            // A gap must keep its place as null, because a point's index is what gives its time.
            points.emplace_back(nullptr);
            continue;
        }
        points.emplace_back(platform::JsonValue::Object{{"x", point->x}, {"y", point->y}});
    }
    return platform::JsonValue::Object{{"interval", track.interval}, {"points", std::move(points)}};
}

// Checks the shape only: a zero interval or a point at x = 7 is read without error, and isValid()
// is what rejects them.
platform::JsonResult<SubjectTrack> subject_track_from_json(const platform::JsonValue& value) {
    SubjectTrack track;
    auto interval = number_member(value, "interval");
    if (!interval) return std::unexpected(interval.error());
    track.interval = *interval;
    auto points = platform::array_member(value, "points");
    if (!points) return std::unexpected(points.error());
    track.points.reserve((*points)->size());
    for (std::size_t i = 0; i < (*points)->size(); ++i) {
        const platform::JsonValue& element = (**points)[i];
        if (element.is_null()) {
            track.points.emplace_back();
            continue;
        }
        auto x = number_member(element, "x");
        // When x failed, y takes over its error and the second lookup is skipped.
        auto y = x ? number_member(element, "y") : x;
        if (!x || !y || !element.is_object())
            return std::unexpected(platform::JsonError{"points[" + std::to_string(i) + "] is not a point"});
        track.points.push_back(SubjectPoint{*x, *y});
    }
    return track;
}

SubjectPoint SubjectPath::center(double t) const {
    if (centers.empty()) return {0.5, 0.5};
    if (!(t > 0) || !std::isfinite(t)) return centers.front();
    const double f = t / step;
    const double floored = std::floor(f);
    // Compared as doubles before the cast, so a huge `t` cannot overflow the index and i + 1
    // exists below. With 301 centres, index 299 blends and 300 returns the last.
    if (!(floored + 1 < double(centers.size()))) return centers.back();
    const auto i = std::size_t(floored);
    const SubjectPoint a = centers[i], b = centers[i + 1];
    const double u = f - floored;
    // Within a shot path() moves at most maxSpeed × step, about 0.017, between centres, so a gap
    // above 2 × step, about 0.067, can only be a cut.
    if (std::fabs(b.x - a.x) > 2 * step || std::fabs(b.y - a.y) > 2 * step) return u < 0.5 ? a : b;
    return {a.x + u * (b.x - a.x), a.y + u * (b.y - a.y)};
}

namespace SubjectFraming {

Size crop(Size source, Size canvas, std::string_view fit, double scale) {
    if (!(source.width > 0) || !(source.height > 0) || !(canvas.width > 0) || !(canvas.height > 0) || !(scale > 0) ||
        !std::isfinite(scale))
        return {1, 1};
    const double wr = canvas.width / source.width;
    const double hr = canvas.height / source.height;
    // For 1920 x 1080 on 1080 x 1920 the ratios are 0.5625 and 1.778. Filling takes the larger and
    // shows 0.316 of the width and all of the height; "fit" takes the smaller and shows
    // everything.
    const double k = fit == "fit" ? std::min(wr, hr) : std::max(wr, hr);
    const double s = scale * k;
    return {std::min(canvas.width / (source.width * s), 1.0), std::min(canvas.height / (source.height * s), 1.0)};
}

SubjectPath path(const SubjectTrack& track, Size cropSize, double duration) {
    const auto& P = track.points;
    const std::size_t N = P.size();
    const double I = track.interval;
    if (!(duration > 0) || !std::isfinite(duration)) duration = I * double(N);
    // Both ends get a centre: 10 s gives 300 steps and 301 centres, and a duration of 0 gives one.
    const double count = std::ceil(duration / step) + 1;
    const std::size_t n = count >= 1 && std::isfinite(count) ? std::size_t(count) : 1;

    std::vector<double> cuts;
    for (double c : track.cuts)
        if (c > 0 && c < duration) cuts.push_back(c);
    std::sort(cuts.begin(), cuts.end());
    // The number of cuts at or before `t`, which serves as the shot's index. The small margin puts
    // a sample lying on a cut into the new shot despite rounding.
    const auto cuts_up_to = [&](double t) {
        return std::size_t(std::upper_bound(cuts.begin(), cuts.end(), t + 1e-9) - cuts.begin());
    };
    std::vector<std::size_t> segment(N);
    for (std::size_t j = 0; j < N; ++j) segment[j] = cuts_up_to(double(j) * I);

    // Gaps take the last position seen before them in their shot, or the first one after them at a shot's
    // start; no position crosses a cut.
    std::vector<std::optional<SubjectPoint>> F = P;
    for (std::size_t j = 1; j < N; ++j)
        if (!F[j] && segment[j] == segment[j - 1]) F[j] = F[j - 1];
    if (N > 0) {
        std::optional<SubjectPoint> carried = P[N - 1];
        // After the forward pass only gaps at the start of a shot are left. This one walks back
        // with the nearest later real point and forgets it at each cut, so a shot without points
        // stays empty.
        for (std::size_t j = N - 1; j-- > 0;) {
            if (segment[j] != segment[j + 1]) carried.reset();
            if (P[j]) carried = P[j];
            if (!F[j]) F[j] = carried;
        }
    }

    const double w = std::clamp(cropSize.width, 0.001, 1.0);
    const double h = std::clamp(cropSize.height, 0.001, 1.0);
    // Keeps the window inside the picture: an extent of 0.3 allows centres from 0.15 to 0.85, and
    // a full extent leaves just 0.5.
    const auto clamp_axis = [](double v, double extent) {
        return extent >= 1 ? 0.5 : std::clamp(v, extent / 2, 1 - extent / 2);
    };
    const auto target = [&](double t) {
        SubjectPoint raw{0.5, 0.5};
        if (!F.empty() && I > 0) {
            const double index = std::floor(t / I + 1e-9);
            std::size_t i = index <= 0 ? 0 : std::min(std::size_t(std::min(index, double(N - 1))), N - 1);
            // A cut can fall between samples. With an interval of 0.125 and a cut at 2.05, sample
            // 16 (2.0 s) still shows the old shot, so the index moves on to 17.
            const std::size_t s = cuts_up_to(t);
            while (i < N - 1 && segment[i] < s) ++i;
            if (F[i]) raw = *F[i];
        }
        return SubjectPoint{clamp_axis(raw.x, w), clamp_axis(raw.y, h)};
    };

    SubjectPoint start = target(0);
    // Positions are held in crop sizes, the unit of deadZone and maxSpeed: a centre of 0.5 in a
    // window 0.2 wide is 2.5.
    double px = start.x / w, py = start.y / h, vx = 0, vy = 0;
    std::size_t nextCut = 0;
    constexpr double dt = 1.0 / 120;
    SubjectPath result{step, {}};
    result.centers.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0)
            for (int j = 1; j <= 4; ++j) {
                const double t = double(k) * step - step + double(j) * dt;
                // The inner loop passes all cuts reached in this substep, so close cuts cause one
                // jump. Zeroing the velocity stops motion from the old shot carrying over.
                if (nextCut < cuts.size() && cuts[nextCut] - 1e-9 <= t) {
                    while (nextCut < cuts.size() && cuts[nextCut] - 1e-9 <= t) ++nextCut;
                    const SubjectPoint jump = target(t);
                    px = jump.x / w, py = jump.y / h, vx = 0, vy = 0;
                    continue;
                }
                const SubjectPoint goal = target(t);
                const double dx = goal.x / w - px, dy = goal.y / h - py;
                const double dist = std::hypot(dx, dy);
                double ax = 0, ay = 0;
                // The pull grows from the dead zone's edge, not its middle, so it starts at zero:
                // a distance of 0.25 counts as 0.2. Stiffness 25 with damping 10 is critical,
                // since 10² = 4 × 25.
                if (dist > deadZone) {
                    ax = dx * (dist - deadZone) / dist * 25;
                    ay = dy * (dist - deadZone) / dist * 25;
                }
                vx += (ax - 10 * vx) * dt;
                vy += (ay - 10 * vy) * dt;
                // Both components shrink by the same factor, which keeps the direction.
                if (const double speed = std::hypot(vx, vy); speed > maxSpeed) {
                    vx *= maxSpeed / speed;
                    vy *= maxSpeed / speed;
                }
                px += vx * dt;
                py += vy * dt;
            }
        result.centers.push_back({clamp_axis(px * w, w), clamp_axis(py * h, h)});
    }
    return result;
}

}  // namespace SubjectFraming
}  // namespace tessary::media
