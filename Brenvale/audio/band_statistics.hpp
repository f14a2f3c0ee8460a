#pragma once

// Per-band normalisation of log-mel features in double precision, eight bands side by side: each band's sums
// still run over its frames in order, while eight independent chains keep the processor's adders busy.
// Processors with AVX-512 or AVX2 run wider lanes; the operations and their order are the same (no fused multiply-add),
// so are the values.

#include <cstdint>

namespace tessary::brenvale {

inline constexpr int kBandGroup = 8;

// sums[j] += rows[j][0] + … + rows[j][count − 1], in that order, for the eight rows.
void addBandSums(const float* const* rows, std::int64_t count, double* sums);
// squares[j] += (rows[j][0] − means[j])² + … + (rows[j][count − 1] − means[j])², in that order, for the eight
// rows.
void bandSquaredDeviations(const float* const* rows, std::int64_t count, const double* means, double* squares);
// row[t] = (row[t] − mean) ÷ divisor in double, for t = 0 … count − 1.
void normaliseBand(float* row, std::int64_t count, double mean, double divisor);

}  // namespace tessary::brenvale
