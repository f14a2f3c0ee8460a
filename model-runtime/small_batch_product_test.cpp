/*
 * Checks a blocked matrix product against two references: a double-precision loop written out
 * here, and the library running the same TorchScript methods unrewritten. Weights and inputs come
 * from one deterministic sine generator, so two modules built by the same helper hold equal values
 * and can be compared call for call. The rewriting tests build one module to leave alone and one
 * to pass to pack_small_batch_products, which runs before any rewritten method is called. The last
 * test starts several threads on a module that no call has touched yet, so that its first product
 * is reached concurrently.
 */
#include "model-runtime/small_batch_product.hpp"
#include "model-runtime/detail/torch_small_batch.hpp"

#include <ATen/TensorOperators.h>
#include <ATen/core/grad_mode.h>
#include <ATen/ops/allclose.h>
#include <ATen/ops/from_blob.h>
#include <gtest/gtest.h>
#include <torch/csrc/jit/api/function_impl.h>

#include <cmath>
#include <thread>

namespace tessary::model_runtime::detail {
namespace {

// Index i of seed s gives sin(0.37 * (i + 101 s)), so values stay between -1 and 1 and repeat from
// run to run. Seeds are shifts along one curve: index 101 of seed 1 equals index 0 of seed 2.
std::vector<float> wave(std::int64_t count, int seed) {
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) values[i] = static_cast<float>(std::sin(0.37 * (i + seed * 101.0)));
    return values;
}

TEST(PackedWeight, EveryKernelSumsEveryOutputOfEveryTail) {
    struct Case {
        std::int64_t outputs, depth, rows;
        bool transposed;  // the weight read as depth x outputs, as matmul(x, v) holds it
    };
    // The output counts cover whole blocks and tails of the 16-wide packing: 16 and 64 end on a
    // block, 37 is two blocks and 5 over, 200 is twelve and 8 over, and 5 never fills one.
    const Case cases[] = {{1, 1, 1, false},   {16, 19, 4, false},  {37, 19, 3, false}, {70, 33, 2, true},
                          {70, 33, 6, false}, {5, 8, 17, true},    {100, 7, 1, false}, {64, 9, 4, false},
                          {130, 5, 3, true},  {200, 11, 14, false}};
    for (const Case& c : cases) {
        for (const auto kernel :
             {PackedWeight::Kernel::best, PackedWeight::Kernel::narrow, PackedWeight::Kernel::plain}) {
            SCOPED_TRACE(testing::Message()
                         << c.outputs << " outputs, depth " << c.depth << ", " << c.rows << " rows, transposed "
                         << c.transposed << ", kernel " << static_cast<int>(kernel));
            const std::vector<float> weight = wave(c.outputs * c.depth, 1);
            const std::vector<float> rows = wave(c.rows * c.depth, 2);
            // The two strides carry the whole difference between the layouts. With 70 outputs and
            // depth 33, element (2, 3) sits at 2 * 33 + 3 = 69 row by row, and at 2 + 3 * 70 = 212
            // when transposed.
            const PackedWeight packed(weight.data(), c.outputs, c.depth, c.transposed ? 1 : c.depth,
                                      c.transposed ? c.outputs : 1);
            // One element more than the product needs, as a sentinel: a kernel that stored all 16
            // lanes of a part block in the last row would overwrite it.
            std::vector<float> out(static_cast<std::size_t>(c.rows * c.outputs) + 1, -7.0f);
            packed.multiply(rows.data(), c.rows, out.data(), kernel);
            EXPECT_EQ(out.back(), -7.0f) << "written past the last output";
            for (std::int64_t r = 0; r < c.rows; ++r)
                for (std::int64_t o = 0; o < c.outputs; ++o) {
                    // The reference widens the row value before multiplying, so its products are
                    // not rounded to float and the 1e-5 allowance is left to the kernel's own
                    // rounding.
                    double sum = 0;
                    for (std::int64_t d = 0; d < c.depth; ++d)
                        sum +=
                            double{rows[r * c.depth + d]} * weight[c.transposed ? d * c.outputs + o : o * c.depth + d];
                    ASSERT_NEAR(out[r * c.outputs + o], sum, 1e-5) << "row " << r << ", output " << o;
                }
            // A row alone gives bit for bit what it gives among others, whichever kernel serves the group (a
            // batched step equals single steps).
            for (std::int64_t r = 0; r < c.rows; ++r) {
                std::vector<float> alone(static_cast<std::size_t>(c.outputs));
                // The comparison below has no tolerance, so a kernel that summed in another order
                // for a group of rows than for a single one could fail here while passing the
                // check above.
                packed.multiply(rows.data() + r * c.depth, 1, alone.data(), kernel);
                EXPECT_TRUE(std::equal(alone.begin(), alone.end(), out.begin() + r * c.outputs)) << "row " << r;
            }
        }
    }
}

// Above the size where the weights are packed: 300 x 256 (300 outputs end in a part block).
const char* const kProducts = R"(
def right(self, x: Tensor):
    return torch.matmul(x, self.w.t())
def plain(self, x: Tensor):
    return torch.matmul(x, self.v)
def mm(self, x: Tensor):
    return torch.mm(x, self.v)
def left(self, x: Tensor):
    return torch.matmul(self.w, x)
def layer(self, x: Tensor):
    return torch.linear(x, self.w, self.b)
def via(self, x: Tensor):
    return self.right(x) * 2.0
def small(self, x: Tensor):
    return torch.matmul(x, self.s)
def assigns(self, x: Tensor):
    self.v = self.v * 1.0
    return torch.matmul(x, self.v)
)";

// Parameters are registered before define, because compiling the methods resolves self.w and the
// others against the module's attributes.
torch::jit::Module products_module() {
    torch::jit::Module module("products");
    const auto values = [](std::vector<std::int64_t> shape, int seed) {
        // The blob borrows a vector that dies when the lambda returns, so what is returned has to
        // own its memory.
        const std::vector<float> data = wave(c10::multiply_integers(shape), seed);
        return at::from_blob(const_cast<float*>(data.data()), shape, at::kFloat).clone() * 0.1;
    };
    module.register_parameter("w", values({300, 256}, 1), false);
    module.register_parameter("v", values({256, 300}, 2), false);
    module.register_parameter("b", values({300}, 3), false);
    module.register_parameter("s", values({256, 8}, 4), false);
    module.define(kProducts);
    module.eval();
    return module;
}

std::string graph_of(torch::jit::Module& module, const std::string& method) {
    return toGraphFunction(module.get_method(method).function()).graph()->toString();
}

TEST(SmallBatchProducts, RewrittenMethodsComputeWhatTheLibraryComputes) {
    torch::jit::Module bare = products_module();
    torch::jit::Module rewritten = products_module();
    const std::vector<std::string> methods = {"right", "plain", "mm", "left", "layer", "via", "small", "assigns"};
    for (const std::string& method : methods) pack_small_batch_products(rewritten, method);
    for (const std::string& method : methods) {
        SCOPED_TRACE(method);
        // A 256 x 8 weight is below the packing size, and a method that assigns self.v must keep
        // reading the current value, which a packed copy would not follow. "via" has to show the
        // operator in its own graph, although its product is written in "right".
        const bool packed = method != "small" && method != "assigns";
        EXPECT_EQ(graph_of(rewritten, method).find("small_batch_product") != std::string::npos, packed);
    }
    struct Case {
        std::string method;
        std::vector<std::int64_t> shape;
    };
    // The shapes vary the rank and the side of the weight: {2, 3, 256} is six rows under two
    // leading dimensions, {256} is a vector, and for "left" the 256 is the second-to-last
    // dimension once there are two.
    const Case cases[] = {{"right", {1, 256}}, {"right", {4, 256}},   {"right", {2, 3, 256}}, {"right", {256}},
                          {"right", {9, 256}}, {"plain", {5, 256}},   {"mm", {3, 256}},       {"left", {256}},
                          {"left", {256, 3}},  {"left", {2, 256, 3}}, {"layer", {3, 256}},    {"layer", {256}},
                          {"via", {4, 256}}};
    at::NoGradGuard no_grad;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " of " << c10::IntArrayRef(c.shape));
        const std::vector<float> data = wave(c10::multiply_integers(c.shape), 5);
        const at::Tensor x = at::from_blob(const_cast<float*>(data.data()), c.shape, at::kFloat).clone();
        const at::Tensor expected = bare.get_method(c.method)({x}).toTensor();
        // Twice: the first call packs the weight, the second reads the packed copy.
        for (int call = 0; call < 2; ++call) {
            const at::Tensor got = rewritten.get_method(c.method)({x}).toTensor();
            ASSERT_EQ(got.sizes(), expected.sizes());
            EXPECT_TRUE(got.is_contiguous());
            // The allowance is 1e-4 + 1e-5 * |expected|, so an expected value of 2 may be missed
            // by 1.2e-4.
            EXPECT_TRUE(at::allclose(got, expected, 1e-5, 1e-4)) << (got - expected).abs().max().item<float>();
        }
    }
}

TEST(SmallBatchProducts, ThreadsThatMeetAtTheFirstProductShareOnePackedWeight) {
    torch::jit::Module bare = products_module();
    torch::jit::Module rewritten = products_module();
    pack_small_batch_products(rewritten, "right");
    at::NoGradGuard no_grad;
    constexpr int kThreads = 8;
    std::vector<at::Tensor> inputs;
    for (int t = 0; t < kThreads; ++t) {
        const std::vector<float> data = wave(2 * 256, 10 + t);
        inputs.push_back(at::from_blob(const_cast<float*>(data.data()), {2, 256}, at::kFloat).clone());
    }
    // Sized before the threads start, so that each one writes its own slot and the vector never
    // reallocates under them.
    std::vector<at::Tensor> results(kThreads);
    {
        // The enclosing block ends the jthreads' lifetime, which joins them before the results are
        // read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Grad mode is kept per thread, so the guard of the test's own thread does not
                // reach this one.
                at::NoGradGuard thread_no_grad;
                results[t] = rewritten.get_method("right")({inputs[t]}).toTensor();
            });
    }
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(at::allclose(results[t], bare.get_method("right")({inputs[t]}).toTensor(), 1e-5, 1e-4));
    }
}

}  // namespace
}  // namespace tessary::model_runtime::detail
