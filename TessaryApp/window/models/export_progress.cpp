/*
 * Folds the reports of one export run into a single label and a fraction that does not fall,
 * keeping the last stage and fraction between calls.
 */
#include "TessaryApp/window/models/export_progress.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tessary::app {

std::uint64_t ExportProgress::next_id() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

std::optional<ExportProgress::Shown> ExportProgress::advance(Stage reported, double reported_fraction) {
    if (stage && reported < *stage) return std::nullopt;
    const double v = std::clamp(std::isfinite(reported_fraction) ? reported_fraction : 0.0, 0.0, 1.0);
    std::string label;
    double overall = 0;
    if (reported == Stage::writing) {
        label = "Exporting…";
        // Without a measuring stage writing owns the whole bar; after one, 0.5 shows as 0.55.
        overall = measured ? 0.1 + 0.9 * v : v;
    } else {
        measured = true;
        label = "Measuring loudness…";
        overall = 0.1 * v;
    }
    // An equal fraction still passes; NaN has become 0 above, so after 0.6 it is dropped.
    if (overall < fraction && stage == reported) return std::nullopt;
    stage = reported;
    fraction = std::max(overall, fraction);
    return Shown{label, fraction};
}

}  // namespace tessary::app
