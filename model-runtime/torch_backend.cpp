// The TorchScript backend over libtorch. libtorch's headers stay in this file and the pack writer.
#include "base/try.hpp"
#include "model-runtime/detail/backend.hpp"
#include "model-runtime/detail/torch_archive.hpp"
#include "model-runtime/detail/torch_small_batch.hpp"

#include <ATen/Parallel.h>
#include <ATen/core/grad_mode.h>
#include <ATen/ops/from_blob.h>
#include <torch/csrc/jit/serialization/import.h>

#include <algorithm>

namespace tessary::model_runtime::detail {
namespace {

// There is no default case, so a compiler can warn about an enumerator the switch does not handle;
// the return after it serves values outside the enumerators.
at::ScalarType scalar_type(DataType type) {
    switch (type) {
    case DataType::float16: return at::kHalf;
    case DataType::float32: return at::kFloat;
    case DataType::float64: return at::kDouble;
    case DataType::int32: return at::kInt;
    }
    return at::kFloat;
}

// A tensor over the array's own memory (no copy), with its strides.
at::Tensor view_of(const MultiArray& array) {
    // from_blob counts strides in elements, not bytes, and takes no ownership: the array has to
    // outlive the tensor. Writing to the tensor writes to the array, which predict uses for states
    // and outputs.
    return at::from_blob(array.data(), array.shape(), array.strides(),
                         at::TensorOptions().dtype(scalar_type(array.data_type())));
}

// The spans are compared as half-open ranges, so arrays that merely touch, such as bytes 0 to 16
// and 16 to 32, do not overlap.
bool overlaps(const MultiArray& a, const MultiArray& b) {
    const auto [a_begin, a_end] = a.byte_span();
    const auto [b_begin, b_end] = b.byte_span();
    return a_begin < b_end && b_begin < a_end;
}

// Half precision and 32-bit integers are widened where they enter the module.
at::Tensor widened(at::Tensor tensor, DataType type) {
    // A conversion yields new memory, while the other types come back as the same view. predict
    // tells the two apart by their data pointers when it writes states back.
    if (type == DataType::float16) return tensor.to(at::kFloat);
    if (type == DataType::int32) return tensor.to(at::kLong);
    return tensor;
}

// Runs one method of a loaded module on the caller's arrays. make_torchscript_backend checks that
// the method exists and takes the described number of arguments before it builds one of these.
class TorchScriptBackend final : public Backend {
public:
    // Members are initialised in the order they are declared: the method is looked up in the
    // module already moved into m_module, and function.method is read before function itself is
    // moved away.
    TorchScriptBackend(torch::jit::Module module, FunctionDescription function, std::string name)
        : m_module(std::move(module)),
          m_method(m_module.get_method(function.method)),
          m_function(std::move(function)),
          m_name(std::move(name)) {}

    // Arguments are positional: the inputs in order, then the states. An empty entry of outputs is
    // filled with a new array, while one that holds an array is written in place. Outputs are
    // handled in turn, so an error at the second leaves the first already written.
    Result<void> predict(std::span<const MultiArray> inputs, std::span<const MultiArray> states,
                         std::span<std::optional<MultiArray>> outputs) const override {
        try {
            at::NoGradGuard no_grad;
            std::vector<c10::IValue> stack;
            stack.reserve(inputs.size() + states.size());
            for (const MultiArray& input : inputs) stack.emplace_back(widened(view_of(input), input.data_type()));
            // A state enters as a view of its own memory, so the method's in-place updates land there; a widened
            // one is a copy and goes back after the call.
            std::vector<at::Tensor> state_tensors;
            state_tensors.reserve(states.size());
            for (const MultiArray& state : states) {
                state_tensors.push_back(widened(view_of(state), state.data_type()));
                // The stack entry and state_tensors refer to the same tensor, so in-place updates
                // stay visible here after the stack has been moved into the call.
                stack.emplace_back(state_tensors.back());
            }
            const c10::IValue result = m_method(std::move(stack));
            // A differing pointer means the state was widened. A float16 state was updated as a
            // float32 copy, and copy_ converts it back to half precision. This runs before the
            // outputs are examined, so an output error does not undo the state update.
            for (std::size_t i = 0; i < states.size(); ++i)
                if (state_tensors[i].data_ptr() != states[i].data()) view_of(states[i]).copy_(state_tensors[i]);
            // A single tensor and a tuple of tensors are brought to one list, so that the checks
            // below need only one form.
            std::vector<at::Tensor> tensors;
            if (result.isTensor()) {
                tensors.push_back(result.toTensor());
            } else if (result.isTuple()) {
                for (const c10::IValue& element : result.toTupleRef().elements()) {
                    if (!element.isTensor()) return std::unexpected(failed("a returned element is no tensor"));
                    tensors.push_back(element.toTensor());
                }
            } else {
                return std::unexpected(failed("the method returned neither a tensor nor a tuple"));
            }
            if (tensors.size() != outputs.size())
                return std::unexpected(failed("the method returned " + std::to_string(tensors.size()) +
                                              " outputs, described " + std::to_string(outputs.size())));
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                // Only the sizes of outputs and tensors were compared above; this index also
                // relies on the caller passing one entry per described output.
                const FeatureDescription& described = m_function.outputs[i];
                at::Tensor& tensor = tensors[i];
                const std::vector<std::int64_t> shape(tensor.sizes().begin(), tensor.sizes().end());
                if (!shape_fits(described.shape, shape))
                    return std::unexpected(ModelError{ModelErrorCode::invalid_output,
                                                      "The model " + m_name + " gave its output " + described.name +
                                                          " in shape " + shape_text(shape) + " where " +
                                                          shape_text(described.shape) + " was expected.",
                                                      "the shape its manifest describes"});
                if (!outputs[i]) {
                    // The new array has the described type, not the tensor's, and copy_ converts
                    // between them.
                    outputs[i] = MultiArray::make(shape, described.data_type);
                    view_of(*outputs[i]).copy_(tensor);
                    continue;
                }
                const MultiArray& backing = *outputs[i];
                // The match has to be exact because copy_ broadcasts: a {1, 4} result would
                // otherwise be repeated silently over a {3, 4} backing.
                if (backing.shape() != shape)
                    return std::unexpected(ModelError{ModelErrorCode::invalid_backing,
                                                      "The output backing does not fit the model output.",
                                                      "backing of " + described.name + " has another shape"});
                // The output goes through the described type first (conversion by value), and through its own
                // memory when the backing shares bytes with an input the output may still be a view of.
                at::Tensor converted = tensor.to(scalar_type(described.data_type));
                const bool shares_input =
                    std::ranges::any_of(inputs, [&](const MultiArray& input) { return overlaps(input, backing); });
                // A method may return a slice of its input. Copying that straight into a backing
                // over the same bytes could read elements already overwritten. If the conversion
                // made new memory, no second copy is needed.
                if (shares_input && converted.data_ptr() == tensor.data_ptr()) converted = converted.clone();
                view_of(backing).copy_(converted);
            }
            return {};
        } catch (const std::exception& error) {
            // libtorch reports its failures by exceptions derived from std::exception; they end
            // here as an error value.
            return std::unexpected(failed(error.what()));
        }
    }

private:
    [[nodiscard]] ModelError failed(std::string detail) const {
        return ModelError{ModelErrorCode::prediction_failed, "The prediction of the model " + m_name + " failed.",
                          std::move(detail)};
    }

    // Must stay declared before m_method, which is looked up in it during construction.
    torch::jit::Module m_module;
    torch::jit::Method m_method;
    FunctionDescription m_function;
    std::string m_name;  // the pack folder's file name, for messages
};

}  // namespace

// Used for loading a pack and for compiling one. The existence test comes first so that a missing
// archive and an unreadable one get different messages; a failing lookup also counts as missing.
Result<torch::jit::Module> load_pack_archive(const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    std::error_code absent;
    if (!std::filesystem::exists(folder / kWeightsPath, absent))
        return std::unexpected(damaged_model_file(name, kWeightsPath, "is missing", (folder / kWeightsPath).string()));
    try {
        return torch::jit::load((folder / kWeightsPath).string());
    } catch (const std::exception& error) {
        return std::unexpected(damaged_model_file(name, kWeightsPath, "is not a model archive", error.what()));
    }
}

Result<std::unique_ptr<Backend>> make_torchscript_backend(const std::filesystem::path& folder,
                                                          const FunctionDescription& function) {
    const std::string name = folder.filename().string();
    auto refuse = [&](std::string detail) {
        return std::unexpected(
            ModelError{ModelErrorCode::backend_refused, "The model backend refused " + name + ".", std::move(detail)});
    };
    torch::jit::Module module = TRY(load_pack_archive(folder));
    try {
        module.eval();
        // Both checks turn a mismatch between manifest and archive into a refusal at load time
        // instead of a failed prediction. With two inputs and one state the schema has to list 2 +
        // 1 + 1 = 4 arguments.
        const auto method = module.find_method(function.method);
        if (!method) return refuse("the archive has no method " + function.method);
        // The schema counts `self` as its first argument.
        if (method->function().getSchema().arguments().size() != function.inputs.size() + function.states.size() + 1)
            return refuse("method " + function.method + " takes another number of inputs and states than described");
        // Has to come before the backend is built, since the constructor takes its method from the
        // module as it stands then.
        pack_small_batch_products(module, function.method);
        return std::make_unique<TorchScriptBackend>(std::move(module), function, name);
    } catch (const std::exception& error) {
        return refuse(error.what());
    }
}

// Sets how many threads libtorch uses inside an operator, for the library as a whole and not for
// one model.
void set_torch_operator_threads(int threads) { at::set_num_threads(threads); }

}  // namespace tessary::model_runtime::detail
