#include "engine/network/convolution_rows.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "engine/kernels/cpu_features.hpp"

namespace tessary::engine {
namespace {

// Every width the image format allows and rows that end before, on and past a run of sixteen: each row the sum
// ((0 + w0·y) + w1·from1) + … in that order, bit for bit, and the four-row form (where the processor has it) the same
// floats as the one-row form, the rows it leaves finished by convolve_row as the network does.
TEST(ConvolutionRows, EveryWidthSumsInTapOrderAndTheFourRowFormAgrees) {
    for (int taps = 1; taps <= kRegisterTaps; ++taps) {
        for (const int n : {1, 15, 16, 17, 48, 70}) {
            SCOPED_TRACE(::testing::Message() << "taps " << taps << ", n " << n);
            const int64_t stride = n + 3;
            std::mt19937 random(static_cast<unsigned>(100 * taps + n));
            std::uniform_real_distribution<float> value(-2.0f, 2.0f);
            std::vector<float> w(size_t(stride) * taps);
            for (float& x : w) x = value(random);
            // Input row k belongs to the last token − k: rows 0 to 3 are the four tokens written.
            std::vector<std::vector<float>> rows(size_t(4 + taps - 1), std::vector<float>(size_t(n)));
            for (auto& row : rows) {
                for (float& x : row) x = value(random);
            }
            for (int r = 0; r < 4; ++r) {
                std::vector<float> y = rows[size_t(r)];
                const float* from[kRegisterTaps] = {};
                for (int i = 1; i < taps; ++i) from[i] = rows[size_t(r + i)].data();
                convolve_row(w.data(), stride, taps, from, y.data(), n);
                for (int e = 0; e < n; ++e) {
                    float sum = 0.0f + w[size_t(e)] * rows[size_t(r)][size_t(e)];
                    for (int i = 1; i < taps; ++i) sum += w[size_t(i * stride + e)] * rows[size_t(r + i)][size_t(e)];
                    ASSERT_EQ(std::bit_cast<uint32_t>(y[size_t(e)]), std::bit_cast<uint32_t>(sum)) << "row " << r;
                }
            }
#if defined(__x86_64__)
            if (!has_avx512()) continue;
            std::vector<std::vector<float>> four = rows;
            const float* in[4 + kRegisterTaps - 1] = {};
            for (int k = 0; k < 4 + taps - 1; ++k) in[k] = four[size_t(k)].data();
            float* const out[4] = {four[0].data(), four[1].data(), four[2].data(), four[3].data()};
            const int done = convolve_rows4(w.data(), stride, taps, in, out, n);
            EXPECT_EQ(done, n / 16 * 16);
            for (int r = 0; r < 4 && done < n; ++r) {
                const float* from[kRegisterTaps] = {};
                for (int i = 1; i < taps; ++i) from[i] = in[r + i] + done;
                convolve_row(w.data() + done, stride, taps, from, out[r] + done, n - done);
            }
            for (int r = 0; r < 4; ++r) {
                std::vector<float> y = rows[size_t(r)];
                const float* from[kRegisterTaps] = {};
                for (int i = 1; i < taps; ++i) from[i] = rows[size_t(r + i)].data();
                convolve_row(w.data(), stride, taps, from, y.data(), n);
                for (int e = 0; e < n; ++e) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(four[size_t(r)][size_t(e)]),
                              std::bit_cast<uint32_t>(y[size_t(e)]))
                        << "row " << r << ", element " << e;
                }
            }
#endif
        }
    }
}

}  // namespace
}  // namespace tessary::engine
