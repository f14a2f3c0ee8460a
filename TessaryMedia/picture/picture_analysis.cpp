#include "TessaryMedia/picture/picture_analysis.hpp"

#include <cmath>
#include <tuple>

namespace tessary::media::picture_analysis {
namespace {

std::int64_t partCount(double duration, double divisor) {
    if (duration < 2) return 1;
    if (duration < 6) return 2;
    if (duration <= 30) return 3;
    return static_cast<std::int64_t>(std::ceil(duration / divisor));
}

}  // namespace

std::vector<Part> parts(std::span<const Part> shots, std::int64_t limit) {
    std::vector<Part> kept;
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
    while (sum > limit && divisor < 1'000'000) {
        divisor *= 2;
        std::tie(counts, sum) = countsFor(divisor);
    }
    if (sum > limit) counts.assign(kept.size(), 1);

    std::vector<Part> result;
    for (std::size_t i = 0; i < kept.size() && static_cast<std::int64_t>(result.size()) < limit; ++i) {
        const Part& shot = kept[i];
        const double step = (shot.end - shot.start) / static_cast<double>(counts[i]);
        for (std::int64_t j = 0; j < counts[i]; ++j) {
            const double start = shot.start + step * static_cast<double>(j);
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
    if (!std::isfinite(norm) || !(norm > 1e-12f)) return std::nullopt;
    std::vector<float> unit(vector.begin(), vector.end());
    for (float& element : unit) element /= norm;
    return unit;
}

}  // namespace tessary::media::picture_analysis
