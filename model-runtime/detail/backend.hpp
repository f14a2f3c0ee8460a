#pragma once

// The interface between Model and the backends, which alone see their libraries' headers.

#include "model-runtime/model.hpp"

#include <span>

namespace tessary::model_runtime::detail {

class Backend {
public:
    virtual ~Backend() = default;
    // Runs the function on `inputs` (in described order, checked against the description) and writes each output
    // into `outputs` (in described order): into the given array when one is set, else into a new one.
    [[nodiscard]] virtual Result<void> predict(std::span<const MultiArray> inputs,
                                               std::span<std::optional<MultiArray>> outputs) const = 0;
};

// The TorchScript backend: `weights/weight.bin` is a TorchScript archive whose method `function.method` runs
// the function and returns one tensor or a tuple of them in described order.
[[nodiscard]] Result<std::unique_ptr<Backend>> make_torchscript_backend(const std::filesystem::path& folder,
                                                                        const FunctionDescription& function);

// Single-threaded operators in the backend library (called once per process).
void set_torch_operator_threads(int threads);

}  // namespace tessary::model_runtime::detail
