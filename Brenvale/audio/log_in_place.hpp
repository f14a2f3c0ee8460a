#pragma once

// Natural logarithms of many values at once, for log-mel features.

#include <cstdint>

namespace tessary::brenvale {

// values[i] = ln(guard + values[i]) for i = 0 … count − 1, within one unit in the last place of std::log (the
// same value for zero, negative, subnormal, infinite and NaN sums). Processors with AVX-512 or AVX2 take 16 or 8
// lanes at a time; the operations and their order are the same (no fused multiply-add), so are the values.
void logInPlace(float* values, std::int64_t count, float guard);

}  // namespace tessary::brenvale
