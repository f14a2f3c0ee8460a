/*
 * Loads a model pack from a folder, checks what a caller hands to a prediction against the pack's
 * manifest, and passes the work to a backend. Loading reads the manifest, picks one function and
 * builds the backend for it; the resulting model shares that description and backend read-only.
 * All four public prediction methods end in `run`, which puts inputs and output slots into
 * described order before the backend sees them. Apart from the model, the code keeps process-wide
 * state: a worker count set once, and a counter of live scopes that decides when the BLAS
 * library's thread count is narrowed and restored.
 */
#include "model-runtime/model.hpp"

#include "base/try.hpp"
#include "model-runtime/detail/backend.hpp"
#include "model-runtime/output_checks.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace tessary::model_runtime {

// The switch has no default, so a value cast from outside the enumeration falls through to the
// last line: 7 gives "unknown(7)".
std::string compute_units_name(ComputeUnits units) {
    switch (units) {
    case ComputeUnits::cpu_only: return "cpuOnly";
    case ComputeUnits::cpu_and_gpu: return "cpuAndGPU";
    case ComputeUnits::all: return "all";
    case ComputeUnits::cpu_and_neural_engine: return "cpuAndNeuralEngine";
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}
namespace {

std::once_flag g_threads_once;
// Atomic because `StepPredictionScope` reads it without taking a lock.
std::atomic<int> g_workers{0};  // as configured; 0 before

// The BLAS library comes in through the backend; it is asked by symbol so that any build of it serves (and none
// at all is no failure).
using SetThreads = void (*)(int);
using GetThreads = int (*)();
// Null when no loaded library has the symbol, so callers test the result before using it.
SetThreads blas_thread_setter() {
    return reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
}

// Shares the cores out among the workers: on 16 cores, 4 workers leave the BLAS library 4 threads,
// and a request for 32 is clamped to 16 workers with 1 thread. The lower bound also covers
// `sysconf` returning -1, and keeps the division below away from zero.
void set_threads(int workers) {
    const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
    workers = std::clamp<int>(workers, 1, static_cast<int>(cores));
    g_workers = workers;
    // The operators and the BLAS library come with the backend module; where it does not load, nothing predicts.
    const Result<const detail::BackendModule*> module = detail::backend_module();
    if (!module) return;
    (*module)->set_operator_threads(1);
    // Looked up only now, after the module is loaded, since the library comes in with it.
    if (SetThreads set = blas_thread_setter()) set(std::max(1, static_cast<int>(cores) / workers));
}

std::mutex g_step_mutex;  // guards the two below
int g_step_scopes = 0;
int g_wide_threads = 1;  // the count to restore when the last scope ends

ModelError invalid_input(std::string detail) {
    return ModelError{ModelErrorCode::invalid_input, "The model input is invalid.", std::move(detail)};
}

}  // namespace

// The first call wins: after a call with 2, the one `load` makes with the number of cores changes
// nothing. Threads that call at the same time wait until the first has finished.
void configure_prediction_threads(int workers) {
    std::call_once(g_threads_once, [workers] { set_threads(workers); });
}

// Only the outermost scope reads and narrows the count. With a count of 8, the first scope saves 8
// and sets 1; a second one only raises the counter, because reading again would save 1 and lose
// the 8. Where the scope has no effect, `m_counted` stays false and the destructor leaves the
// counter alone.
StepPredictionScope::StepPredictionScope() {
    const SetThreads set = blas_thread_setter();
    const auto get = reinterpret_cast<GetThreads>(::dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    if (g_workers != 1 || !set || !get) return;
    const std::scoped_lock lock(g_step_mutex);
    m_counted = true;
    if (g_step_scopes++ > 0) return;
    g_wide_threads = get();
    if (g_wide_threads > 1) set(1);
}

StepPredictionScope::~StepPredictionScope() {
    if (!m_counted) return;
    const std::scoped_lock lock(g_step_mutex);
    // The setter needs no null test here: `m_counted` is true only if the constructor found it.
    if (--g_step_scopes == 0 && g_wide_threads > 1) blas_thread_setter()(g_wide_threads);
}

Result<Model> Model::load(const std::filesystem::path& folder, const ModelConfiguration& configuration) {
    // Comes before the backend is made. `hardware_concurrency` may return 0 when the number is
    // unknown, hence the lower bound.
    configure_prediction_threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    const std::string name = folder.filename().string();
    std::error_code error;
    // This overload reports failure through `error` instead of throwing; a missing path then shows
    // up as a status that does not exist.
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (!std::filesystem::exists(status))
        return std::unexpected(ModelError{ModelErrorCode::not_found, "Model file not found: " + name, folder.string()});
    if (!std::filesystem::is_directory(status))
        return std::unexpected(
            ModelError{ModelErrorCode::not_a_folder, "Model path is not a directory: " + name, folder.string()});
    const std::optional<std::string> text = TRY(read_model_file(folder, kManifestFileName));
    if (!text)
        return std::unexpected(ModelError{ModelErrorCode::no_manifest, "Missing coremldata.bin in model: " + name,
                                          (folder / kManifestFileName).string()});
    const PackManifest manifest = TRY(parse_pack_manifest(*text, name));

    auto description = std::make_shared<ModelDescription>();
    description->backend = manifest.backend;
    description->name = name;
    for (const FunctionDescription& function : manifest.functions) description->function_names.push_back(function.name);
    // `value_or` evaluates its argument even when a name is configured, so the manifest must hold
    // at least one function in either case.
    const std::string wanted = configuration.function_name.value_or(manifest.functions.front().name);
    const auto chosen = std::ranges::find(manifest.functions, wanted, &FunctionDescription::name);
    if (chosen == manifest.functions.end())
        return std::unexpected(ModelError{ModelErrorCode::unknown_function,
                                          "Model " + name + " has no function " + wanted + ".", folder.string()});
    description->function = *chosen;

    Model model;
    if (manifest.backend == "torchscript") {
        const detail::BackendModule* module = TRY(detail::backend_module());
        model.m_backend = TRY(module->make_torchscript_backend(folder, description->function));
    } else {
        return std::unexpected(ModelError{ModelErrorCode::backend_refused, "The model backend refused " + name + ".",
                                          "unknown backend \"" + manifest.backend + "\""});
    }
    // Moved last, since the steps above still read through `description`. The pointed-to object
    // stays where it is, so the function passed to the backend keeps its address.
    model.m_description = std::move(description);
    model.m_configuration = std::make_shared<const ModelConfiguration>(configuration);
    return model;
}

// `m_described` and `m_arrays` run in parallel: the same index names and holds one tensor.
const MultiArray* ModelState::find(std::string_view name) const {
    for (std::size_t i = 0; i < m_described.size(); ++i)
        if (m_described[i].name == name) return &m_arrays[i];
    return nullptr;
}

// Can be const because it changes the arrays' elements, not the list of arrays.
void ModelState::reset() const {
    for (const MultiArray& array : m_arrays)
        for (std::int64_t i = 0; i < array.count(); ++i) array.set_value(i, 0.0);
}

// The state keeps its own copy of the descriptions, which `predict` later compares with the
// function's.
ModelState Model::make_state() const {
    ModelState state;
    state.m_described = m_description->function.states;
    for (const FeatureDescription& feature : state.m_described)
        state.m_arrays.push_back(MultiArray::make(feature.shape, feature.data_type));
    return state;
}

Result<FeatureProvider> Model::predict(const FeatureProvider& inputs, const PredictionOptions& options) const {
    if (!m_description->function.states.empty())
        return std::unexpected(invalid_input("function " + m_description->function.name +
                                             " keeps state; predict with a state made by make_state()"));
    return run(inputs, {}, options);
}

Result<FeatureProvider> Model::predict(const FeatureProvider& inputs, ModelState& state,
                                       const PredictionOptions& options) const {
    const FunctionDescription& function = m_description->function;
    if (function.states.empty()) return std::unexpected(invalid_input("function " + function.name + " keeps no state"));
    // Compares the whole lists, order included, not the model they came from: a state from another
    // model with equal state descriptions is accepted.
    if (state.m_described != function.states)
        return std::unexpected(
            invalid_input("the state was made for other state tensors than function " + function.name + "'s"));
    return run(inputs, state.m_arrays, options);
}

Result<FeatureProvider> Model::predict_finite(const FeatureProvider& inputs, const PredictionOptions& options,
                                              FiniteRule rule) const {
    FeatureProvider outputs = TRY(predict(inputs, options));
    for (const auto& [name, output] : outputs) TRY_VOID(require_finite(output, description().name, name, rule));
    return outputs;
}

// The checks run after the prediction has updated the state in place, so on `invalid_output` the
// state may already hold the bad values; `reset` clears them. Outputs are checked first, in name
// order, then the state tensors in described order, and the first failure is the one reported.
Result<FeatureProvider> Model::predict_finite(const FeatureProvider& inputs, ModelState& state,
                                              const PredictionOptions& options, FiniteRule rule) const {
    FeatureProvider outputs = TRY(predict(inputs, state, options));
    for (const auto& [name, output] : outputs) TRY_VOID(require_finite(output, description().name, name, rule));
    for (std::size_t i = 0; i < state.m_arrays.size(); ++i)
        TRY_VOID(require_finite(state.m_arrays[i], description().name, state.m_described[i].name, rule));
    return outputs;
}

// Inputs are looked up by described name, so extra ones are ignored, and the first that does not
// fit ends the call before the backend runs.
Result<FeatureProvider> Model::run(const FeatureProvider& inputs, std::span<const MultiArray> states,
                                   const PredictionOptions& options) const {
    const FunctionDescription& function = m_description->function;
    std::vector<MultiArray> ordered;
    ordered.reserve(function.inputs.size());
    for (const FeatureDescription& feature : function.inputs) {
        const MultiArray* given = inputs.find(feature.name);
        if (given == nullptr) return std::unexpected(invalid_input("input " + feature.name + " is missing"));
        if (given->data_type() != feature.data_type)
            return std::unexpected(invalid_input("input " + feature.name + " is " +
                                                 std::string(data_type_name(given->data_type())) + ", not " +
                                                 std::string(data_type_name(feature.data_type))));
        if (!shape_allowed(feature, given->shape()))
            return std::unexpected(invalid_input("input " + feature.name + " has shape " + shape_text(given->shape()) +
                                                 ", described " + describe_shapes(feature)));
        ordered.push_back(*given);
    }
    // A slot left empty asks the backend for a new array. Backings whose name matches no output
    // are never looked at.
    std::vector<std::optional<MultiArray>> outputs(function.outputs.size());
    for (std::size_t i = 0; i < function.outputs.size(); ++i)
        if (const MultiArray* backing = options.output_backings.find(function.outputs[i].name)) outputs[i] = *backing;
    TRY_VOID(m_backend->predict(ordered, states, outputs));
    FeatureProvider result;
    // Dereferencing relies on the backend having filled every slot when it reports success.
    for (std::size_t i = 0; i < function.outputs.size(); ++i)
        result.set(function.outputs[i].name, std::move(*outputs[i]));
    return result;
}

}  // namespace tessary::model_runtime
