#pragma once

// The interface between Model and the backends, which alone see their libraries' headers.

#include "model-runtime/model.hpp"
#include "model-runtime/pack_writer.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::model_runtime::detail {

class Backend {
public:
    virtual ~Backend() = default;
    // Runs the function on `inputs` (in described order, checked against the description), followed by its
    // `states` (in described order, of the described shapes and types; empty for a function without state), which
    // the function updates in place, and writes each output into `outputs` (in described order): into the given
    // array when one is set, else into a new one.
    [[nodiscard]] virtual Result<void> predict(std::span<const MultiArray> inputs, std::span<const MultiArray> states,
                                               std::span<std::optional<MultiArray>> outputs) const = 0;
};

// The TorchScript backend: `weights/weight.bin` is a TorchScript archive whose method `function.method` runs
// the function and returns one tensor or a tuple of them in described order.
[[nodiscard]] Result<std::unique_ptr<Backend>> make_torchscript_backend(const std::filesystem::path& folder,
                                                                        const FunctionDescription& function);

// A parameter of a TorchScript module with its values, in row-major order.
struct ParameterValues {
    std::string name;
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

// The values of a seeded parameter of a pack source: normally distributed from its own seed, times its scale.
[[nodiscard]] std::vector<float> seeded_values(const PackParameter& parameter);

// Compiles TorchScript source over its parameters into the bytes of a TorchScript archive. Fails with
// `backend_refused` (naming `model_name`) when the source does not compile.
[[nodiscard]] Result<std::string> torchscript_archive(const std::string& source,
                                                      std::span<const ParameterValues> parameters,
                                                      std::string_view model_name);

// Single-threaded operators in the backend library (called once per process).
void set_torch_operator_threads(int threads);

}  // namespace tessary::model_runtime::detail
