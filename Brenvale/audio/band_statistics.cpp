/*
 * Accumulates sums and squared deviations for a group of rows at once, and rescales a single row
 * in place. The deviations need finished means, so the sums have to be taken first. Both
 * accumulators add to what the caller's array already holds, so it must be initialised, and long
 * rows can be fed in consecutive pieces.
 */
#include "Brenvale/audio/band_statistics.hpp"
#include "Brenvale/audio/vector_lanes.hpp"

namespace tessary::brenvale {

BRENVALE_VECTOR_LANES void addBandSums(const float* const* rows, std::int64_t count, double* sums) {
    // Starting from the caller's totals keeps the addition order unbroken across calls.
    double partial[kBandGroup];
    for (int j = 0; j < kBandGroup; ++j) partial[j] = sums[j];
    for (std::int64_t t = 0; t < count; ++t)
        for (int j = 0; j < kBandGroup; ++j) partial[j] += rows[j][t];
    for (int j = 0; j < kBandGroup; ++j) sums[j] = partial[j];
}

BRENVALE_VECTOR_LANES void bandSquaredDeviations(const float* const* rows, std::int64_t count, const double* means,
                                                 double* squares) {
    double partial[kBandGroup];
    for (int j = 0; j < kBandGroup; ++j) partial[j] = squares[j];
    for (std::int64_t t = 0; t < count; ++t)
        for (int j = 0; j < kBandGroup; ++j) {
            const double d = rows[j][t] - means[j];
            partial[j] += d * d;
        }
    for (int j = 0; j < kBandGroup; ++j) squares[j] = partial[j];
}

// The float is widened to double for the arithmetic and rounded back once, at the store.
BRENVALE_VECTOR_LANES void normaliseBand(float* row, std::int64_t count, double mean, double divisor) {
    for (std::int64_t t = 0; t < count; ++t) row[t] = static_cast<float>((row[t] - mean) / divisor);
}

}  // namespace tessary::brenvale
