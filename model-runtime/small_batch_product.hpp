#pragma once

#include <cstdint>
#include <memory>

namespace tessary::model_runtime::detail {

// A float32 weight of `outputs` x `depth` (as a linear layer keeps it: one row of `depth` per output), copied
// once into blocks of 16 outputs interleaved by depth, so that a product with a few input rows reads the
// weight once, in order, and never repacks it. The BLAS library's general product repacks its whole operand on
// every call, which for a handful of rows against a large weight costs several times the product itself.
class PackedWeight {
public:
    static constexpr std::int64_t kBlock = 16;

    // Element (o, d) of the weight is `weight[o * output_stride + d * depth_stride]`.
    PackedWeight(const float* weight, std::int64_t outputs, std::int64_t depth, std::int64_t output_stride,
                 std::int64_t depth_stride);

    [[nodiscard]] std::int64_t outputs() const { return m_outputs; }
    [[nodiscard]] std::int64_t depth() const { return m_depth; }

    // The widest vector kernel the processor runs; the 256-bit one (where it runs); the plain loops every
    // processor runs. A kernel the processor lacks falls back to the plain loops.
    enum class Kernel { best, narrow, plain };

    // out[r * outputs + o] = sum over d of rows[r * depth + d] * weight(o, d), for r < row_count; each sum runs
    // over d in order, so a row gives the same values whatever other rows come with it.
    void multiply(const float* rows, std::int64_t row_count, float* out, Kernel kernel = Kernel::best) const;

private:
    struct FreeAligned {
        void operator()(float* p) const noexcept;
    };
    std::int64_t m_outputs;
    std::int64_t m_depth;
    std::unique_ptr<float[], FreeAligned> m_blocks;  // ceil(outputs / 16) blocks of depth x 16, zero-padded
};

}  // namespace tessary::model_runtime::detail
