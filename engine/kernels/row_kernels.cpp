#include "engine/kernels/detail/row_kernels.hpp"

#include <cmath>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/half.hpp"

namespace tessary::engine::detail {
namespace {

// Σ level · act over one group in the kind's lane order, widening each product to 32 bits.
int32_t portable_group_sum(const RowBlockArgs& a, const uint8_t* codes, const int8_t* act) noexcept {
    uint8_t raw[512];
    decode_group_codes(a.kind, codes, a.group, raw);
    const int ways = activation_ways(a.kind);
    int32_t sum = 0;
    for (int j = 0; j < a.group; ++j) {
        sum += int32_t{a.levels[raw[j]]} * int32_t{act[kernel_position(j, ways, a.group)]};
    }
    return sum;
}

}  // namespace

void portable_qdot_rows(const RowBlockArgs& a, int count, float* out) noexcept {
    const uint32_t bytes = group_code_bytes(a.kind, a.group);
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int g = 0; g < a.groups; ++g) {
        const int8_t* act = a.act + int64_t{a.group} * g;
        for (int r = 0; r < count; ++r) {
            const uint8_t* codes = a.codes + a.row_stride * r + uint64_t{bytes} * g;
            const int32_t d = portable_group_sum(a, codes, act);
            const float h = half_to_float(a.scales[int64_t{a.groups} * r + g]);
            acc[r] = std::fma((a.level_scale * h) * a.act_scales[g], static_cast<float>(d), acc[r]);
        }
    }
    for (int r = 0; r < count; ++r) out[r] = acc[r];
}

int32_t portable_dot_i8(const int8_t* a, const int8_t* b, int64_t n) noexcept {
    int32_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += int32_t{a[i]} * int32_t{b[i]};
    return sum;
}

const FastKernels* active_fast_kernels() noexcept {
    switch (kernel_path()) {
    case KernelPath::avx_vnni: return &fast_kernels_avx_vnni();
    case KernelPath::avx512_vnni: return &fast_kernels_avx512_vnni();
    case KernelPath::portable: break;
    }
    return nullptr;
}

}  // namespace tessary::engine::detail
