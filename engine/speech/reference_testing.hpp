#pragma once

// Pieces of the tests' double-precision references of the speech network: dequantised linear layers, norms with
// f16 gains, the rotary embedding, and the half feed-forward step (the block itself is the engine's tested
// `encoder_ffn` on the float row).

#include <cmath>
#include <random>
#include <vector>

#include "engine/kernels/half.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/weight_rows.hpp"
#include "engine/speech/speech_model.hpp"
#include "engine/speech/structured_ffn.hpp"
#include "engine/testing/seeded_values.hpp"

namespace tessary::engine::testing {

using Vector = std::vector<double>;

inline std::vector<float> halves(TensorRef entry, size_t n) {
    std::vector<float> out(n);
    halves_to_floats(reinterpret_cast<const uint16_t*>(entry->data), out.data(), n);
    return out;
}

inline Vector rms(const Vector& x, const std::vector<float>& w) {
    double sum = 0.0;
    for (const double v : x) sum += v * v;
    const double r = 1.0 / std::sqrt(sum / double(x.size()) + 1e-6);
    Vector y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] * r * (1.0 + w[i]);
    return y;
}

inline double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// A linear layer with the dequantised weights, in double.
struct Linear {
    std::vector<double> w;
    int rows = 0, cols = 0;
    Linear(const SpeechModel& model, TensorRef entry) {
        const QuantisedMatrix m = quantised_matrix_view(*entry, model.tables.group_size);
        rows = m.rows;
        cols = m.cols;
        std::vector<float> row(cols);
        for (int r = 0; r < rows; ++r) {
            weight_dequantize_row(model.tables, m, r, row.data());
            w.insert(w.end(), row.begin(), row.end());
        }
    }
    Vector operator()(const Vector& x) const {
        Vector y(rows, 0.0);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) y[r] += w[size_t(r) * cols + c] * x[c];
        return y;
    }
};

// The encoder's half feed-forward step: the block itself is the tested `encoder_ffn` on the float row.
inline void ffn_half_step(const SpeechModel& model, Vector& x, TensorRef norm, const FfnWeights& ffn) {
    const Vector n = rms(x, halves(norm, x.size()));
    std::vector<float> in(n.begin(), n.end()), out(x.size());
    encoder_ffn(model, in.data(), ffn, out.data());
    for (size_t i = 0; i < x.size(); ++i) x[i] += 0.5 * out[i];
}

inline void head_norm_rope(const SpeechModel& model, double* x, int dk, const std::vector<float>& w, int position) {
    double sum = 0.0;
    for (int i = 0; i < dk; ++i) sum += x[i] * x[i];
    const double r = 1.0 / std::sqrt(sum / dk + 1e-6);
    for (int i = 0; i < dk; ++i) x[i] = x[i] * r * (1.0 + w[i]);
    const int half = dk / 2;
    for (int i = 0; i < half; ++i) {
        const double angle = double(position) * model.rope.inv_freq[i];
        const double a = x[i], b = x[i + half];
        x[i] = a * std::cos(angle) - b * std::sin(angle);
        x[i + half] = a * std::sin(angle) + b * std::cos(angle);
    }
}

// Softmax attention of one query head over key and value rows in double: Σ_s softmax(q·k_s·scale)·v_s.
inline Vector attend(const double* q, const std::vector<const double*>& keys, const std::vector<const double*>& values,
                     int dk, int dv) {
    Vector scores(keys.size());
    double top = -1e300;
    for (size_t s = 0; s < keys.size(); ++s) {
        double dot = 0.0;
        for (int i = 0; i < dk; ++i) dot += q[i] * keys[s][i];
        scores[s] = dot / std::sqrt(double(dk));
        top = std::max(top, scores[s]);
    }
    double total = 0.0;
    for (double& s : scores) total += (s = std::exp(s - top));
    Vector out(dv, 0.0);
    for (size_t s = 0; s < keys.size(); ++s)
        for (int i = 0; i < dv; ++i) out[i] += scores[s] / total * values[s][i];
    return out;
}

}  // namespace tessary::engine::testing
