#pragma once

#include <cstdint>

// The kernels' row arithmetic: sums, sums of squares, norms and rounding to codes.

namespace tessary::engine {

// out[i] = fma(a, x[i], y[i]) for i < n; out may be y.
void fused_scaled_add(float a, const float* x, const float* y, float* out, int n) noexcept;
// out[i] += x[i] for i < n: each element one sum whatever the lanes.
void add_in_place(float* out, const float* x, int n) noexcept;

// y[i] = x[i]·r·(1 + w[i]) with r = 1/√(Σx²/n + 1e−6) and f16 gains w; y may be x.
void rms_norm(const float* x, const uint16_t* w, float* y, int n) noexcept;

// Σx² of each of `rows` rows of n floats (row r at x + r·stride), each one chain of additions in element order, as
// rms_norm sums: eight rows advance together, so eight chains run side by side instead of one after another.
void squares_sums_in_order(const float* x, int64_t stride, int n, int rows, float* sums) noexcept;
// rms_norm on `rows` rows, the same bits row by row; y may be x (with the same stride).
void rms_norm_rows(const float* x, int64_t x_stride, const uint16_t* w, float* y, int64_t y_stride, int n,
                   int rows) noexcept;

// Σx² over n floats as 64 interleaved sums (element i joins sum i mod 64, each a chain of fused multiply-adds in
// order) added pairwise in a fixed order: the same bits on every processor, and a multiply-add's latency per 64
// elements instead of per element, for the sums that stand alone on a decoded token's path.
[[nodiscard]] float squares_sum_lanes(const float* x, int n) noexcept;
// squares_sum_lanes(x, n), with largest_magnitude(x, n) into *largest from the same pass.
[[nodiscard]] float squares_sum_lanes_largest(const float* x, int n, float* largest) noexcept;
// rms_norm with its Σx² from squares_sum_lanes.
void rms_norm_lanes(const float* x, const uint16_t* w, float* y, int n) noexcept;
// The same with the gains already converted to floats (once, where a model binds): the same results.
void rms_norm_lanes_floats(const float* x, const float* gains, float* y, int n) noexcept;
// The factor rms_norm_lanes and rms_norm_lanes_floats scale a row by, 1/√(Σx²/n + 10⁻⁶) with Σx² from
// squares_sum_lanes, for a kernel that forms the normed values itself.
[[nodiscard]] float rms_inverse_root(const float* x, int n) noexcept;
// The three steps of a residual add between two norms: with x′ = rms_norm_lanes_floats(x, first_gains),
// r = fused_scaled_add(a, x′, y) and out = rms_norm_lanes_floats(r, second_gains), each element the same results as
// those calls; x is left as it was. With `scaled`, also scaled[i] = scale[i]·out[i] from the same pass.
void norm_add_norm(const float* x, const float* first_gains, float a, const float* y, const float* second_gains,
                   float* r, float* out, int n, const float* scale = nullptr, float* scaled = nullptr) noexcept;

}  // namespace tessary::engine
