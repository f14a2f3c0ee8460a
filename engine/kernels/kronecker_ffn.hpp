#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/kernels/kronecker_products.hpp"
#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {

// One feed-forward block's float weights: five scales of the feed-forward width (in and out use the first
// `hidden`), the factors A1, B1, A2, B2, A3, B3, the router (hidden × 8) and the eight gain vectors (8 × width).
struct FfnWeights {
    const float* in_scale = nullptr;
    const float* gate_scale = nullptr;
    const float* gate_bias = nullptr;
    const float* mid_scale = nullptr;
    const float* out_scale = nullptr;
    std::array<const float*, 6> factors{};
    const float* router_matrix = nullptr;
    const float* router_vectors = nullptr;
};

// How the SiLU argument is formed: the text network fuses (gain·g)·y + bias into one multiply-add, the speech
// network adds the bias to the product.
enum class GateRounding { fused, separate };

// The sizes and shared data of a model's feed-forward blocks: width = c·d ≥ hidden.
struct KroneckerFfnShape {
    int hidden = 0;
    int width = 0;
    int c = 0;
    int d = 0;
    const int32_t* perm1 = nullptr;
    const int32_t* perm2 = nullptr;
    ThreadPool* pool = nullptr;  // runs the d = 32 products in two phases when called outside a job
    GateRounding gate = GateRounding::fused;
    // The gate's scale and bias, the gain vectors' columns and the middle scale stored in the order of the maps'
    // outputs (gate_scale[j] belongs to the output j that perm1 sends somewhere, and so on), as a model whose two
    // permutations are one to one may store them: the steps between the maps then run in that order without
    // gathering, and each permutation is applied where the next map reads its input. The same results. Such a block
    // runs its maps on the calling thread.
    bool product_order = false;
    // The permutations as 16-bit indices (kronecker_ffn_narrow_permutations), which the gathered maps of product
    // order read where present: the same elements, half the bytes.
    const uint16_t* narrow_perm1 = nullptr;
    const uint16_t* narrow_perm2 = nullptr;
};

// Whether both permutations of the shape are one to one, so that its weights may be stored in product order.
[[nodiscard]] bool kronecker_ffn_permutations_one_to_one(const KroneckerFfnShape& shape);
// Both permutations of the shape as 16-bit indices, perm1's width then perm2's; none where the width is past 65,536.
[[nodiscard]] std::vector<uint16_t> kronecker_ffn_narrow_permutations(const KroneckerFfnShape& shape);
// The two maps of product order that read their input through a permutation.
enum class GatheredMap { second, last };
// Rows [first, end) of that map, its input gathered from `source` through the map's permutation (the 16-bit copy
// where the shape has one), each element of out stored times its scale if one is given; t holds c·d floats.
void kronecker_ffn_gathered_map(const KroneckerFfnShape& shape, GatheredMap map, const float* source,
                                const FfnWeights& w, float* t, float* out, int first, int end,
                                const float* scale = nullptr) noexcept;
// Moves one block's gate scale and bias, gain vectors (8 × width) and middle scale into product order, in place.
void kronecker_ffn_weights_to_product_order(const KroneckerFfnShape& shape, float* gate_scale, float* gate_bias,
                                            float* router_vectors, float* mid_scale);

// The Kronecker-factored block on one row x (hidden floats) into out (hidden floats): routed gain, zero padding,
// three factored maps with the permutations, the SiLU gate and the scales. With `ask_ahead`, for weights as read
// (not in product order) that come from memory, the weights of each step between the maps and of the maps after are
// asked for while the maps before compute, and so are the spans `after` (reads that follow the block) during its
// last two maps. Asking gains nothing where the weights are still in the caches (a block run again on them).
void kronecker_ffn(const KroneckerFfnShape& shape, const float* x, const FfnWeights& w, float* out,
                   bool ask_ahead = false, std::span<const LineSpan> after = {});
// The same with the router's softmax weights p of x given (router_softmax_rows computes them for several rows).
void kronecker_ffn_routed(const KroneckerFfnShape& shape, const float* x, const float* p, const FfnWeights& w,
                          float* out);
// The same with the routed gains given (`width` floats, routed_gains_rows computes them for several rows), which
// the block overwrites.
void kronecker_ffn_gained(const KroneckerFfnShape& shape, const float* x, float* gain, const FfnWeights& w, float* out);
// The same with the first map's input already formed (kronecker_ffn_input of x, kronecker_ffn_input_size floats):
// the same results.
void kronecker_ffn_gained_input(const KroneckerFfnShape& shape, const float* x, const float* input, float* gain,
                                const FfnWeights& w, float* out);

}  // namespace tessary::engine

namespace tessary::engine {

// Work cut into phases of `slices` slices each, for the participants of one pool job: a participant claims its own
// slice of a phase first and then any other nobody has taken, until none is left, then waits until every slice of it
// has ended before the next phase. Each participant then meets the same slices in every call, whose weights it can
// ask for ahead (kronecker_ffn_prefetch_slice). A participant that comes late finds the phases done and claims
// nothing, so one that is asleep or descheduled delays only the slices it holds.
class PhasedSlices {
public:
    static constexpr int kMaxPhases = 8;
    static constexpr int kMaxSlices = 16;

    void reset(int slices) noexcept;  // before the job, at most kMaxSlices
    // Slice `home` (taken modulo the slices) when nobody has it yet, else the next one left; −1 when none is left.
    [[nodiscard]] int claim(int phase, int home) noexcept;
    void finish(int phase) noexcept;  // after each claimed slice
    void wait(int phase) noexcept;    // until every slice of the phase has ended
    // A participant's part of `phases` phases: on_slice(phase, slice) for every slice it claims (`home` first), and
    // the wait after each phase but the last.
    template <class OnSlice> void run(int phases, int home, OnSlice on_slice) {
        for (int phase = 0; phase < phases; ++phase) {
            for (int slice; (slice = claim(phase, home)) >= 0; finish(phase)) on_slice(phase, slice);
            if (phase != phases - 1) wait(phase);
        }
    }

private:
    struct alignas(64) Counter {
        std::atomic<int> value{0};
    };
    struct alignas(64) Done {
        CountWait count;
    };
    Counter m_taken[kMaxPhases];  // a bit a slice
    Done m_done[kMaxPhases];
    int m_slices = 1;
};

// What participants computing one row's block together share: the wide values between its maps, the slicing and
// its phases.
struct KroneckerFfnShared {
    std::vector<float> x, y, gain, t, mid;
    int slices = 1;
    PhasedSlices phases;
};

// The phases of one row's block: 0 the routed gains and the first map, 1 the gated values, 2 the second map, 3 the
// permuted values, 4 the last map and the output; in product order three: 0 the gains, the first map and the gated
// values, 1 the second map and the middle values, 2 the last map and the output. Each phase reads what the phases
// before it wrote.
[[nodiscard]] int kronecker_ffn_phases(const KroneckerFfnShape& shape);

// Whether the block of this shape can be cut into `slices` slices per phase.
[[nodiscard]] bool kronecker_ffn_slices_fit(const KroneckerFfnShape& shape, int slices);
// Sizes the shared values and resets the phases for `slices` slices, before the job that shares them.
void kronecker_ffn_share(const KroneckerFfnShape& shape, int slices, KroneckerFfnShared& shared);
// The first map's input from the row m (rows of d, padded with zeros): kronecker_ffn_input_size floats, which every
// slice of the first phase reads whole.
[[nodiscard]] int kronecker_ffn_input_size(const KroneckerFfnShape& shape);
void kronecker_ffn_input(const KroneckerFfnShape& shape, const float* m, const FfnWeights& w, float* input);
// Asks for the cache lines of the weights that slice `slice` of `slices` reads over all the phases of one row's block
// (kronecker_ffn_phase), those that every slice reads among them: only a hint, for the participant that will take
// that slice. A block's weights are read a phase at a time behind each phase's wait, in short runs: from memory each
// phase starts by waiting for its lines.
void kronecker_ffn_prefetch_slice(const KroneckerFfnShape& shape, const FfnWeights& w, int slice, int slices) noexcept;
// Slice `slice` of phase `phase` of kronecker_ffn of the row m whose first-map input is `input`: each element is
// computed as there, so the same results. The last phase writes columns [first, end) of out and returns them.
// `router`, where given, holds the router's softmax weights of m (router_softmax_rows: the same eight floats), which
// the first phase's slices then take instead of forming them each.
std::pair<int, int> kronecker_ffn_phase(const KroneckerFfnShape& shape, const float* m, const float* input,
                                        const FfnWeights& w, KroneckerFfnShared& shared, int phase, int slice,
                                        float* out, const float* router = nullptr);

}  // namespace tessary::engine
