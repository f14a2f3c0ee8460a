#pragma once

// Option scoring: a small text model reads a context and 2 to 32 option texts as UTF-8 bytes and scores each
// option; the scorer checks the model's interface and outputs strictly and picks the most probable option.

#include "Brenvale/model-hub/download_types.hpp"
#include "model-runtime/model.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// Refusals of the scorer, in this order of kinds; a model runtime failure and a cancellation follow them and
// carry the runtime's or the cancellation's own description.
struct CuaS1FormsError {
    enum class Kind {
        invalidOptionCount,
        emptyOption,
        invalidModel,
        invalidOutput,
        emptyContext,
        modelFailed,
        cancelled,
        fileFailed,
        downloadFailed,
    };
    Kind kind = Kind::invalidOutput;
    std::int64_t number = 0;  // invalidOptionCount: the count; emptyOption: the index
    std::string text;         // invalidModel, invalidOutput and the last three kinds

    [[nodiscard]] static CuaS1FormsError invalidOptionCount(std::int64_t count) {
        return {Kind::invalidOptionCount, count, {}};
    }
    [[nodiscard]] static CuaS1FormsError emptyOption(std::int64_t index) { return {Kind::emptyOption, index, {}}; }
    [[nodiscard]] static CuaS1FormsError invalidModel(std::string why) {
        return {Kind::invalidModel, 0, std::move(why)};
    }
    [[nodiscard]] static CuaS1FormsError invalidOutput(std::string why) {
        return {Kind::invalidOutput, 0, std::move(why)};
    }
    [[nodiscard]] static CuaS1FormsError emptyContext() { return {Kind::emptyContext, 0, {}}; }
    [[nodiscard]] static CuaS1FormsError fromModel(const model_runtime::ModelError& error);
    [[nodiscard]] static CuaS1FormsError cancelled() { return {Kind::cancelled, 0, {}}; }
    // The model hub refused or failed; the text is its description.
    [[nodiscard]] static CuaS1FormsError downloadFailed(std::string description) {
        return {Kind::downloadFailed, 0, std::move(description)};
    }
    // A file operation failed; the text names it and the path.
    [[nodiscard]] static CuaS1FormsError fileFailed(std::string what) { return {Kind::fileFailed, 0, std::move(what)}; }

    // The message for people.
    [[nodiscard]] std::string errorDescription() const;
    friend bool operator==(const CuaS1FormsError&, const CuaS1FormsError&) = default;
};

template <class T> using CuaS1FormsResultOr = std::expected<T, CuaS1FormsError>;

// The three input tensors' values and what was cut to fit them.
struct CuaS1FormsInputs {
    std::vector<std::int32_t> contextIds;  // 224
    std::vector<std::int32_t> optionIds;   // 32 x 96, row-major
    std::vector<std::int32_t> optionMask;  // 32
    bool contextWasTruncated = false;
    std::vector<std::int64_t> truncatedOptionIndices;  // ascending
};

// The chosen option and the scores of the given options.
struct CuaS1FormsResult {
    std::int64_t selectedIndex = 0;
    std::string selectedOption;           // the caller's text, untruncated
    std::vector<float> probabilities;     // softmax of the logits, recomputed
    std::vector<float> rawProbabilities;  // the model's own
    std::vector<float> logits;
    bool contextWasTruncated = false;
    std::vector<std::int64_t> truncatedOptionIndices;
    friend bool operator==(const CuaS1FormsResult&, const CuaS1FormsResult&) = default;
};

// A model package ready to compile: the package itself, or a private copy (mkdtemp, mode 0700) without
// symbolic links that the value owns and removes when dropped.
class CuaS1FormsPackage {
public:
    // Resolves the package's path and, when anything inside is a symbolic link, copies it resolving every link;
    // a link back to a folder or one of its ancestors fails with `invalidModel` "Package contains a
    // symbolic-link cycle" and leaves no copy behind.
    [[nodiscard]] static CuaS1FormsResultOr<CuaS1FormsPackage> prepare(const std::filesystem::path& package);

    CuaS1FormsPackage(CuaS1FormsPackage&& other) noexcept;
    CuaS1FormsPackage& operator=(CuaS1FormsPackage&&) = delete;
    CuaS1FormsPackage(const CuaS1FormsPackage&) = delete;
    CuaS1FormsPackage& operator=(const CuaS1FormsPackage&) = delete;
    ~CuaS1FormsPackage() { cleanup(); }

    [[nodiscard]] const std::filesystem::path& url() const { return m_url; }
    [[nodiscard]] const std::optional<std::filesystem::path>& temporaryDirectory() const { return m_temporary; }
    // Removes the copy, if any; a failure is ignored.
    void cleanup();

private:
    CuaS1FormsPackage(std::filesystem::path url, std::optional<std::filesystem::path> temporary)
        : m_url(std::move(url)), m_temporary(std::move(temporary)) {}
    std::filesystem::path m_url;
    std::optional<std::filesystem::path> m_temporary;
};

// Scores one call at a time over a model that passed the interface check.
class CuaS1FormsManager {
public:
    static constexpr std::int64_t contextByteLimit = 224;
    static constexpr std::int64_t optionByteLimit = 96;
    static constexpr std::int64_t maximumOptions = 32;

    // Fails with `invalidModel` when the inputs are not exactly "context_ids" [1, 224], "option_ids"
    // [1, 32, 96] and "option_mask" [1, 32], all int32, or "logits" or "probabilities" is not float32 [1, 32].
    [[nodiscard]] static CuaS1FormsResultOr<std::unique_ptr<CuaS1FormsManager>> create(model_runtime::Model model);
    [[nodiscard]] static CuaS1FormsResultOr<void> validateModelDescription(const model_runtime::Model& model);

    // Every UTF-8 byte b becomes token b + 1 (0 pads); texts are cut at a byte boundary. Refuses an empty
    // context first, then an option count outside 2 ... 32, then the first empty option.
    [[nodiscard]] static CuaS1FormsResultOr<CuaS1FormsInputs> makeInputs(std::string_view context,
                                                                         const std::vector<std::string>& options);
    // Checks the 32 logits and probabilities for `optionCount` options and recomputes the probabilities; ties
    // go to the lowest index.
    [[nodiscard]] static CuaS1FormsResultOr<CuaS1FormsResult> interpretOutputs(
        const std::array<float, maximumOptions>& logits, const std::array<float, maximumOptions>& probabilities,
        std::int64_t optionCount);

    [[nodiscard]] const model_runtime::Model& model() const { return m_model; }

    // Scores the options against the context. A call stopped before it starts fails with `cancelled`.
    [[nodiscard]] CuaS1FormsResultOr<CuaS1FormsResult> score(std::string_view context,
                                                             const std::vector<std::string>& options,
                                                             std::stop_token stop = {});

    // A model the caller has: "<name>.mlmodelc" opened as it is, or "<name>.mlpackage" compiled (a package with
    // symbolic links is first copied with every link replaced by what it points to). `location` is a path or a
    // "file://" URL; any other URL is refused with `invalidModel` "A local file URL is required", any other
    // extension with "Expected a .mlpackage or .mlmodelc URL".
    [[nodiscard]] static CuaS1FormsResultOr<std::unique_ptr<CuaS1FormsManager>> loadFrom(
        std::string_view location, model_runtime::ComputeUnits computeUnits);

    // The model from its repository folder below `cacheDirectory` (default: the per-user models folder; without
    // one `invalidModel` "No per-user model folder (set XDG_DATA_HOME or HOME)."), fetched first at the
    // repository's recorded pin; a repository without one is refused with `downloadFailed` before any fetch.
    [[nodiscard]] static CuaS1FormsResultOr<std::unique_ptr<CuaS1FormsManager>> load(
        const std::optional<std::filesystem::path>& cacheDirectory, model_runtime::ComputeUnits computeUnits,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    explicit CuaS1FormsManager(model_runtime::Model model) : m_model(std::move(model)) {}

private:
    model_runtime::Model m_model;
    std::mutex m_calls;  // serialises `score`
};

}  // namespace tessary::brenvale
