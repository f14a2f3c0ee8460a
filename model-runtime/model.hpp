#pragma once

#include "model-runtime/feature_provider.hpp"
#include "model-runtime/model_error.hpp"
#include "model-runtime/output_checks.hpp"
#include "model-runtime/pack_manifest.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::model_runtime {

// The processors a model may run on. Recorded for callers that choose them; every backend here runs on the CPU.
enum class ComputeUnits { cpu_only, cpu_and_gpu, all, cpu_and_neural_engine };
// The units' name as the model records and logs spell it ("cpuOnly", "cpuAndGPU", ...).
[[nodiscard]] std::string compute_units_name(ComputeUnits units);

// How a model is loaded.
struct ModelConfiguration {
    ComputeUnits compute_units = ComputeUnits::all;
    bool allow_low_precision_accumulation_on_gpu = false;
    // The manifest function to run; the first one when absent.
    std::optional<std::string> function_name;
};

// What a loaded model offers: the chosen function's features and every function the pack holds.
struct ModelDescription {
    FunctionDescription function;
    std::vector<std::string> function_names;
    std::string backend;
    // The pack folder's file name ("AudioEncoder.mlmodelc"): how messages name the model.
    std::string name;
};

// Where outputs go: an output named here is written into that array (of any strides and element type, even
// one that is also an input) instead of a new one.
struct PredictionOptions {
    FeatureProvider output_backings;
};

namespace detail {
class Backend;
}

// The state tensors one stream of predictions keeps between calls of a function that declares them, made
// zeroed by `Model::make_state`. One per stream: the prediction updates it in place, so a state is used by one
// thread at a time, while different states may run on one model from many threads at once. Move-only (a copy
// would alias the same stream).
class ModelState {
public:
    ModelState(ModelState&&) noexcept = default;
    ModelState& operator=(ModelState&&) noexcept = default;
    ModelState(const ModelState&) = delete;
    ModelState& operator=(const ModelState&) = delete;
    ~ModelState() = default;

    // The state tensors in described order, for reading (and for a caller that seeds them).
    [[nodiscard]] const std::vector<MultiArray>& arrays() const { return m_arrays; }
    [[nodiscard]] const MultiArray* find(std::string_view name) const;
    // Sets every element back to zero, as made.
    void reset() const;

private:
    friend class Model;
    ModelState() = default;
    std::vector<FeatureDescription> m_described;
    std::vector<MultiArray> m_arrays;
};

// A loaded model pack: a folder "<name>.mlmodelc" with the manifest coremldata.bin and the backend's files.
// Immutable once loaded; `predict` may run from many threads at once on one model.
class Model {
public:
    // Loads the pack. Fails with `not_found`, `not_a_folder`, `no_manifest` (the model name in the message is
    // the folder's file name), `not_a_pack`, `damaged` (a manifest or weights there but unreadable, cut short
    // or malformed, naming the file), `unknown_function` or `backend_refused`.
    [[nodiscard]] static Result<Model> load(const std::filesystem::path& folder,
                                            const ModelConfiguration& configuration = {});

    [[nodiscard]] const ModelDescription& description() const { return *m_description; }
    [[nodiscard]] const ModelConfiguration& configuration() const { return *m_configuration; }

    // Runs the chosen function. Every described input must be given with its element type and a fitting shape;
    // outputs come in the described element types (converted by value). Fails with `invalid_input`,
    // `invalid_backing` or `prediction_failed`; a failed prediction leaves the backings in an unspecified state.
    [[nodiscard]] Result<FeatureProvider> predict(const FeatureProvider& inputs,
                                                  const PredictionOptions& options = {}) const;

    // A zeroed state of the chosen function (empty when it declares none).
    [[nodiscard]] ModelState make_state() const;
    // Runs the chosen function with its state: the state tensors follow the inputs, and the function updates
    // them in place. Fails like `predict`, and with `invalid_input` when the function declares no state or
    // `state` was made for other state tensors; a function that declares state cannot run without one.
    [[nodiscard]] Result<FeatureProvider> predict(const FeatureProvider& inputs, ModelState& state,
                                                  const PredictionOptions& options = {}) const;

    // `predict`, for readers that take every output's values as they come: an output (or, with a state, a
    // state tensor) holding NaN or an infinity (under `FiniteRule::scores`, NaN or plus infinity) fails the
    // prediction with `invalid_output`, naming the model and the output. A broken model is then an error
    // rather than silence, blank frames or no speech.
    [[nodiscard]] Result<FeatureProvider> predict_finite(const FeatureProvider& inputs,
                                                         const PredictionOptions& options = {},
                                                         FiniteRule rule = FiniteRule::finite_only) const;
    [[nodiscard]] Result<FeatureProvider> predict_finite(const FeatureProvider& inputs, ModelState& state,
                                                         const PredictionOptions& options = {},
                                                         FiniteRule rule = FiniteRule::finite_only) const;

private:
    Model() = default;
    [[nodiscard]] Result<FeatureProvider> run(const FeatureProvider& inputs, std::span<const MultiArray> states,
                                              const PredictionOptions& options) const;
    std::shared_ptr<const ModelDescription> m_description;
    std::shared_ptr<const ModelConfiguration> m_configuration;
    std::shared_ptr<const detail::Backend> m_backend;
};

// How many predictions the process runs side by side. Set once, before the first load (later calls do
// nothing); each prediction then runs single-threaded in the backend and the BLAS library gets cores/workers
// threads. Without a call the first load sets it to the number of cores.
void configure_prediction_threads(int workers);

// While one lives, the BLAS library runs every call on its caller's thread alone: for a run of small
// predictions (a decoder's steps, each a few matrix-vector products), where handing a call's little work to
// the library's threads and back costs more than the work, and on a busy machine far more (each hand-off
// waits for a descheduled thread). The thread count is the whole process's, so this takes effect only where
// the process runs one prediction at a time (`configure_prediction_threads(1)`); with several side by side
// each already has few threads, and narrowing would take them from the others' large predictions. Scopes
// nest and may live on several threads; the last one to end restores the count.
class StepPredictionScope {
public:
    StepPredictionScope();
    ~StepPredictionScope();
    StepPredictionScope(const StepPredictionScope&) = delete;
    StepPredictionScope& operator=(const StepPredictionScope&) = delete;

private:
    bool m_counted = false;
};

}  // namespace tessary::model_runtime
