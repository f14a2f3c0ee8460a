#pragma once

// The interface between Model and the backends, which alone see their libraries' headers.

#include "model-runtime/model.hpp"
#include "model-runtime/pack_writer.hpp"

#include <filesystem>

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

// The backend library's definitions of the pack writer's and the compiler's public functions, which the rest
// of the runtime reaches through the loaded module.
namespace torchscript {
[[nodiscard]] Result<void> write_pack(const std::filesystem::path& folder, const TorchScriptPackSource& pack);
[[nodiscard]] Result<void> write_package(const std::filesystem::path& folder, const TorchScriptPackSource& pack);
[[nodiscard]] Result<void> compile_pack(const std::filesystem::path& package, const std::filesystem::path& destination);
[[nodiscard]] Result<std::filesystem::path> compile_package(const std::filesystem::path& package,
                                                            const std::filesystem::path& temporary_base);
}  // namespace torchscript

// The backends live in a shared module of their own (with libtorch behind it), loaded on first use: a process
// that never runs or writes a model never loads libtorch, whose start alone costs about a processor-second.
// The module gives this table through its one exported C function, `kBackendModuleEntry`.
struct BackendModule {
    Result<std::unique_ptr<Backend>> (*make_torchscript_backend)(const std::filesystem::path& folder,
                                                                 const FunctionDescription& function);
    Result<void> (*write_torchscript_pack)(const std::filesystem::path& folder, const TorchScriptPackSource& pack);
    Result<void> (*write_torchscript_package)(const std::filesystem::path& folder, const TorchScriptPackSource& pack);
    Result<void> (*compile_pack)(const std::filesystem::path& package, const std::filesystem::path& destination);
    Result<std::filesystem::path> (*compile_model_package)(const std::filesystem::path& package,
                                                           const std::filesystem::path& temporary_base);
    void (*set_operator_threads)(int threads);
};
inline constexpr const char* kBackendModuleEntry = "tessary_model_runtime_backend_module";
// The module's file name, and the folder it lies in below an ancestor of the program's folder: "lib/tessary"
// of the build tree (where programs lie deeper, in their source folders' places) and of an installation
// (where programs lie in bin/, libexec/tessary/ and libexec/tessary/bin/).
inline constexpr const char* kBackendModuleFile = "libtessary_model_runtime_backend.so";
inline constexpr const char* kBackendModuleFolder = "lib/tessary";

// The loaded module's table, loading it on the first call (once per process; it stays loaded, since backends
// made by it run its code). Fails with `backend_refused` ("could not load the model runtime: ...") when the
// module is not found or does not load; the failure is kept for later calls.
[[nodiscard]] Result<const BackendModule*> backend_module();

}  // namespace tessary::model_runtime::detail
