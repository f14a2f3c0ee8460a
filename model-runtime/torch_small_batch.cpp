// Products of a few rows against a large constant weight, taken off the BLAS library's general product (which
// repacks the whole weight on every call) onto a copy of the weight packed once, at its first such product.
#include "model-runtime/detail/torch_small_batch.hpp"
#include "model-runtime/small_batch_product.hpp"

#include <ATen/ops/empty.h>
#include <ATen/ops/linear.h>
#include <ATen/ops/matmul.h>
#include <torch/csrc/jit/api/function_impl.h>
#include <torch/csrc/jit/ir/ir.h>
#include <torch/csrc/jit/passes/inliner.h>
#include <torch/custom_class.h>
#include <torch/library.h>

#include <mutex>
#include <optional>

namespace tessary::model_runtime::detail {
namespace {

using torch::jit::Node;
using torch::jit::Value;

// Up to this many rows the packed copy serves: decoder steps (one row) and windows of a few frames. A copy
// doubles the weight's memory, so an encoder fed chunks of a dozen frames or more, whose weights are most of
// a model, stays with the library, where the repack costs less beside the product.
constexpr std::int64_t kMaxRows = 8;
// Smaller weights cost little to repack and stay with the library.
constexpr std::int64_t kMinWeightElements = std::int64_t{1} << 16;

// How the rewritten node combined its operands.
enum Form : std::int64_t { input_times_weight = 0, weight_times_input = 1, linear_layer = 2 };

// The packed copy of one product's weight, made by the first product with few rows.
struct PackedOperand : torch::CustomClassHolder {
    const PackedWeight& packed(const at::Tensor& weight, std::int64_t form) {
        std::call_once(m_once, [&] {
            // matmul(x, w) multiplies by a depth x outputs operand; the other forms hold outputs x depth.
            const bool depth_first = form == input_times_weight;
            m_packed = std::make_unique<PackedWeight>(
                weight.data_ptr<float>(), weight.size(depth_first ? 1 : 0), weight.size(depth_first ? 0 : 1),
                weight.stride(depth_first ? 1 : 0), weight.stride(depth_first ? 0 : 1));
        });
        return *m_packed;
    }

private:
    std::once_flag m_once;
    std::unique_ptr<PackedWeight> m_packed;
};

at::Tensor general_product(const at::Tensor& input, const at::Tensor& weight, const c10::optional<at::Tensor>& bias,
                           std::int64_t form) {
    if (form == input_times_weight) return at::matmul(input, weight);
    if (form == weight_times_input) return at::matmul(weight, input);
    return at::linear(input, weight, bias);
}

at::Tensor small_batch_product(const at::Tensor& input, const at::Tensor& weight, const c10::optional<at::Tensor>& bias,
                               const c10::intrusive_ptr<PackedOperand>& packed, std::int64_t form) {
    const bool plain_float = input.scalar_type() == at::kFloat && weight.scalar_type() == at::kFloat &&
                             input.device().is_cpu() && weight.device().is_cpu() && weight.dim() == 2 &&
                             input.dim() >= 1 && (!bias || bias->scalar_type() == at::kFloat);
    const bool tracks_gradients = at::GradMode::is_enabled() && (input.requires_grad() || weight.requires_grad());
    if (!plain_float || tracks_gradients) return general_product(input, weight, bias, form);
    const std::int64_t depth = weight.size(form == input_times_weight ? 0 : 1);
    const std::int64_t outputs = weight.size(form == input_times_weight ? 1 : 0);
    // Weight-first products take the input's columns as the rows.
    const bool columns = form == weight_times_input && input.dim() >= 2;
    at::Tensor rows = columns ? input.transpose(-1, -2) : input;
    if (depth == 0 || rows.size(-1) != depth) return general_product(input, weight, bias, form);
    const std::int64_t count = rows.numel() / depth;
    if (count < 1 || count > kMaxRows) return general_product(input, weight, bias, form);
    std::vector<std::int64_t> sizes(rows.sizes().begin(), rows.sizes().end() - 1);
    sizes.push_back(outputs);
    rows = rows.reshape({count, depth}).contiguous();
    at::Tensor out = at::empty({count, outputs}, at::TensorOptions().dtype(at::kFloat));
    packed->packed(weight, form).multiply(rows.data_ptr<float>(), count, out.data_ptr<float>());
    out = out.view(sizes);
    if (columns) out = out.transpose(-1, -2).contiguous();
    if (form == linear_layer && bias) out.add_(*bias);
    return out;
}

TORCH_LIBRARY(tessary_runtime, library) {
    library.class_<PackedOperand>("PackedOperand");
    library.def("small_batch_product", &small_batch_product);
}

// The tensor a chain of attribute reads from `self` names, if `value` is one.
std::optional<at::Tensor> attribute_tensor(const torch::jit::Module& module, Value* value, Value* self) {
    std::vector<std::string> names;
    while (value != self) {
        const Node* node = value->node();
        if (node->kind() != c10::prim::GetAttr) return std::nullopt;
        names.push_back(node->s(c10::attr::name));
        value = node->input(0);
    }
    c10::IValue current = module._ivalue();
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!current.isObject()) return std::nullopt;
        const auto object = current.toObject();
        const auto slot = object->type()->findAttributeSlot(*name);
        if (!slot) return std::nullopt;
        current = object->getSlot(*slot);
    }
    if (names.empty() || !current.isTensor()) return std::nullopt;
    return current.toTensor();
}

bool mutated_where_used(const Value* value) {
    for (const torch::jit::Use& use : value->uses()) {
        const c10::FunctionSchema* schema = use.user->maybeSchema();
        if (schema != nullptr && schema->is_mutable()) return true;
    }
    return false;
}

// Whether `value` is a large float weight of the module that no call changes: a parameter or buffer, or a
// transposed view of one.
bool constant_weight(const torch::jit::Module& module, Value* value, Value* self) {
    while (value->node()->kind() == c10::aten::t || value->node()->kind() == c10::aten::transpose) {
        if (mutated_where_used(value)) return false;
        value = value->node()->input(0);
    }
    if (mutated_where_used(value)) return false;
    std::optional<at::Tensor> tensor = attribute_tensor(module, value, self);
    if (!tensor && value->node()->kind() == c10::prim::Constant && value->type()->cast<c10::TensorType>())
        tensor = torch::jit::toIValue(value)->toTensor();
    return tensor && tensor->dim() == 2 && tensor->scalar_type() == at::kFloat && tensor->numel() >= kMinWeightElements;
}

struct Candidate {
    Node* node;
    Value* input;
    Value* weight;
    Value* bias;  // null when the product has none
    Form form;
};

void collect(const torch::jit::Module& module, torch::jit::Block* block, Value* self, std::vector<Candidate>& found,
             bool& sets_attributes) {
    for (Node* node : block->nodes()) {
        for (torch::jit::Block* inner : node->blocks()) collect(module, inner, self, found, sets_attributes);
        const c10::Symbol kind = node->kind();
        if (kind == c10::prim::SetAttr) sets_attributes = true;
        if (kind == c10::aten::matmul || kind == c10::aten::mm) {
            if (constant_weight(module, node->input(1), self))
                found.push_back({node, node->input(0), node->input(1), nullptr, input_times_weight});
            else if (constant_weight(module, node->input(0), self))
                found.push_back({node, node->input(1), node->input(0), nullptr, weight_times_input});
        } else if (kind == c10::aten::linear && node->inputs().size() == 3 &&
                   constant_weight(module, node->input(1), self)) {
            found.push_back({node, node->input(0), node->input(1), node->input(2), linear_layer});
        }
    }
}

}  // namespace

void pack_small_batch_products(torch::jit::Module& module, const std::string& method) {
    const std::shared_ptr<torch::jit::Graph> graph =
        torch::jit::toGraphFunction(module.get_method(method).function()).graph();
    torch::jit::Inline(*graph);
    std::vector<Candidate> found;
    bool sets_attributes = false;
    collect(module, graph->block(), graph->inputs().at(0), found, sets_attributes);
    // A method that assigns attributes may replace a weight between calls; its products stay as they are.
    if (sets_attributes) return;
    static const c10::Symbol product = c10::Symbol::fromQualString("tessary_runtime::small_batch_product");
    for (const Candidate& candidate : found) {
        const torch::jit::WithInsertPoint here(candidate.node);
        Value* bias = candidate.bias != nullptr ? candidate.bias : graph->insertConstant(c10::IValue());
        Value* packed = graph->insertConstant(c10::IValue(c10::make_intrusive<PackedOperand>()));
        Value* replacement = graph->insert(product, {candidate.input, candidate.weight, bias, packed,
                                                     graph->insertConstant(static_cast<std::int64_t>(candidate.form))});
        replacement->setType(candidate.node->output()->type());
        candidate.node->output()->replaceAllUsesWith(replacement);
        candidate.node->destroy();
    }
}

}  // namespace tessary::model_runtime::detail
