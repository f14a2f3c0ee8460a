#pragma once

#include <cstdint>

namespace tessary::engine {

// The rows of a causal convolution along a token's channels, each element's taps summed from zero in order (nothing
// fused), so every form below gives the same floats.

// The widest convolution a model may have (the image format refuses wider), its taps summed in registers in one
// pass over a token's channels.
inline constexpr int kRegisterTaps = 8;

// y[e] = ((0 + w[0][e]·y[e]) + w[1][e]·from[1][e]) + … for e < n over `taps` ≤ kRegisterTaps taps, w's tap i at
// w + i·stride, in place (from[0] unused: the first tap reads y).
void convolve_row(const float* w, int64_t stride, int taps, const float* const* from, float* y, int n) noexcept;

#if defined(__x86_64__)
// Four tokens' rows at once in 16-lane registers, for processors that have them: in[k] is the input row of the last
// token − k (in[0] to in[3] are the rows written, out[0] to out[3]), each element as convolve_row sums it. Returns
// the elements done (whole runs of sixteen), the rest left to convolve_row.
int convolve_rows4(const float* w, int64_t stride, int taps, const float* const* in, float* const* out, int n);
#endif

}  // namespace tessary::engine
