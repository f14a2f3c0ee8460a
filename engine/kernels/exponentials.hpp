#pragma once

namespace tessary::engine {

// The four-lane exponential of the kernels: clamped to ±88.37626, 2ⁿ times a degree-5 polynomial.
void vec_exp4(const float* x, float* y) noexcept;
// exp of n values in place: groups of four by vec_exp4, the rest by the library.
void vec_exp_in_place(float* x, int n) noexcept;

// x[i] = x[i] / (1 + e^(−gate[i])): x times the sigmoid of its gate, four lanes by vec_exp4, the rest by the
// library; gate may be x (SiLU).
void gate_by_sigmoid(float* x, const float* gate, int n) noexcept;
// The same gate by the feed-forward gate's exponential (a table of 2^(j/16), other bits: within 2.5e-7 of the exact
// x·sigmoid(gate) relative, e^(−gate) clamped as above), each element the same operations whatever n and wherever
// it sits, and the same bits in every kernel family.
void gate_by_sigmoid_table(float* x, const float* gate, int n) noexcept;
// x = x / (1 + e^(−x)) in place.
void silu_in_place(float* x, int n) noexcept;

}  // namespace tessary::engine
