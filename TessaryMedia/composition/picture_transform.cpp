/*
 * Checks a picture's placement and computes the rectangle it fills on the frame. pictureRect does
 * not call validateTransform, so bad values reach its arithmetic. Scale comes first, then the
 * centred origin, then the subject shift, which needs both.
 */
#include "TessaryMedia/composition/picture_transform.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::media {

MediaResult<void> validateTransform(const model::Transform& transform) {
    const bool scaleOk = transform.scale > 0 && transform.scale <= 16;  // NaN fails both
    if (!std::isfinite(transform.x) || !std::isfinite(transform.y) || !scaleOk ||
        (transform.fit != "fit" && transform.fit != "fill"))
        return std::unexpected(MediaRenderError{
            "invalid_transform", "A picture transform contains an unsupported position, size, or fit mode."});
    return {};
}

namespace {
// The origin moved by `delta` but kept within [lo, hi], where lo and hi never uncover an edge already covered.
double clamped_shift(double origin, double delta, double frame, double size) {
    const double lo = std::min(origin, frame - size);
    const double hi = std::max(origin, 0.0);
    double v = origin + delta;
    // Negated comparisons also catch NaN, which ends at a bound.
    if (!(lo <= v)) v = lo;
    if (!(v < hi)) v = hi;
    return v;
}
}  // namespace

FrameRect pictureRect(const model::Transform& transform, std::optional<SubjectPoint> subject, double pw, double ph,
                      double W, double H) {
    if (!(pw > 0) || !(ph > 0)) return {};
    const double rx = W / pw, ry = H / ph;
    // A 1920x1080 picture on a 1080x1920 frame has ratios 0.5625 and 1.78: "fit" takes the
    // smaller, filling the larger.
    double k = transform.fit == "fit" ? (ry < rx ? ry : rx) : (rx <= ry ? ry : rx);
    k *= transform.scale;
    const double w = pw * k, h = ph * k;
    double ox = W * transform.x - w * 0.5;
    double oy = H * (1 - transform.y) - h * 0.5;
    if (subject) {
        const double dx = (0.5 - subject->x) * w;
        if (W < w && std::isfinite(dx)) ox = clamped_shift(ox, dx, W, w);
        // The sign is opposite to dx because subject y runs downward while the origin's y runs
        // upward.
        const double dy = (subject->y - 0.5) * h;
        if (H < h && std::isfinite(dy)) oy = clamped_shift(oy, dy, H, h);
    }
    return {ox, oy, w, h};
}

}  // namespace tessary::media
