/*
 * Scores a list of text options against a context with one fixed-shape model and picks the
 * likeliest. Text becomes byte tokens in zero-padded arrays, with a mask marking the option rows
 * in use; the model's two outputs are then checked and cut back to the real options. The reported
 * probabilities are computed afresh from the logits, while the model's own serve as a check and
 * are kept as raw values. `create` checks the model's description before a manager exists, and
 * scoring holds a mutex throughout, so one manager handles one request at a time.
 */
#include "Brenvale/auxiliary/cua_s1_forms.hpp"

#include "base/try.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace tessary::brenvale {
namespace {

using model_runtime::DataType;
using model_runtime::FeatureDescription;
using model_runtime::FeatureProvider;
using model_runtime::MultiArray;
using Manager = CuaS1FormsManager;

// The same shapes serve the check of the model's description, the building of inputs and the
// reading of outputs, so a change here reaches all three. The mask shares its shape with the
// scores.
const std::vector<std::int64_t> kContextShape = {1, Manager::contextByteLimit};
const std::vector<std::int64_t> kOptionShape = {1, Manager::maximumOptions, Manager::optionByteLimit};
const std::vector<std::int64_t> kScoresShape = {1, Manager::maximumOptions};

// The result points into the given vector and is valid only as long as that vector is; null means
// the name is absent.
const FeatureDescription* described(const std::vector<FeatureDescription>& features, std::string_view name) {
    const auto found = std::ranges::find(features, name, &FeatureDescription::name);
    return found == features.end() ? nullptr : &*found;
}

// Writes the text's first `limit` bytes as tokens at `into`; true when it held more.
bool writeTokens(std::string_view text, std::int64_t limit, std::int32_t* into) {
    const auto used = std::min<std::size_t>(text.size(), static_cast<std::size_t>(limit));
    // Adding 1 keeps 0 free for padding: "A" is byte 65 and becomes 66. Without the step through
    // unsigned char, byte 255 would be -1 where char is signed and would turn into 0, the padding
    // value. The cut counts bytes, so it can fall inside a multi-byte character.
    for (std::size_t i = 0; i < used; ++i) into[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) + 1;
    // A text of exactly `limit` bytes fits and is not reported as cut.
    return text.size() > static_cast<std::size_t>(limit);
}

// The number of bytes copied comes from `values`, so it must hold exactly as many elements as the
// shape describes.
MultiArray makeInt32Array(std::vector<std::int64_t> shape, const std::vector<std::int32_t>& values) {
    MultiArray array = MultiArray::make(std::move(shape), DataType::int32);
    std::memcpy(array.data(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

CuaS1FormsResultOr<std::array<float, Manager::maximumOptions>> readOutput(const FeatureProvider& outputs,
                                                                          std::string_view name) {
    const MultiArray* output = outputs.find(name);
    if (output == nullptr || output->shape() != kScoresShape || output->data_type() != DataType::float32)
        return std::unexpected(CuaS1FormsError::invalidOutput(std::string(name) + " must be float32 [1, 32]"));
    std::array<float, Manager::maximumOptions> values{};
    // Going through value() avoids assuming that the output is stored without gaps.
    for (std::int64_t i = 0; i < Manager::maximumOptions; ++i)
        values[static_cast<std::size_t>(i)] = static_cast<float>(output->value(i));
    return values;
}

}  // namespace

CuaS1FormsError CuaS1FormsError::fromModel(const model_runtime::ModelError& error) {
    // The detail is added only when there is one: "failed" with the detail "bad shape" reads
    // "failed (bad shape)".
    return {Kind::modelFailed, 0, error.message + (error.detail.empty() ? "" : " (" + error.detail + ")")};
}

std::string CuaS1FormsError::errorDescription() const {
    switch (kind) {
    case Kind::invalidOptionCount:
        return "CUA-S1-FORMS requires 2\u201332 options; received " + std::to_string(number) + ".";
    // The number is the zero-based index passed by `makeInputs`, so the first option is reported
    // as option 0.
    case Kind::emptyOption: return "CUA-S1-FORMS option " + std::to_string(number) + " is empty.";
    case Kind::invalidModel: return "Invalid CUA-S1-FORMS model: " + text;
    case Kind::invalidOutput: return "Invalid CUA-S1-FORMS output: " + text;
    case Kind::emptyContext: return "CUA-S1-FORMS requires a nonempty context.";
    case Kind::modelFailed: return text;
    case Kind::cancelled: return "The operation was cancelled.";
    case Kind::fileFailed: return text;
    case Kind::downloadFailed: return text;
    }
    // Reached only when `kind` matches none of the cases; it also gives every path a return value.
    return text;
}

CuaS1FormsResultOr<void> CuaS1FormsManager::validateModelDescription(const model_runtime::Model& model) {
    const model_runtime::FunctionDescription& function = model.description().function;
    std::set<std::string> names;
    for (const FeatureDescription& input : function.inputs) names.insert(input.name);
    // Comparing sets ignores the order of the inputs but refuses a missing name as well as an
    // extra one.
    if (names != std::set<std::string>{"context_ids", "option_ids", "option_mask"})
        return std::unexpected(CuaS1FormsError::invalidModel("Unexpected input names"));
    const std::pair<std::string_view, const std::vector<std::int64_t>*> inputs[] = {
        {"context_ids", &kContextShape}, {"option_ids", &kOptionShape}, {"option_mask", &kScoresShape}};
    for (const auto& [name, shape] : inputs) {
        // Cannot be null, because the set of names has just been matched.
        const FeatureDescription* input = described(function.inputs, name);
        if (input->data_type != DataType::int32 || input->shape != *shape)
            return std::unexpected(CuaS1FormsError::invalidModel("Unexpected shape or type for " + std::string(name)));
    }
    for (std::string_view name : {"logits", "probabilities"}) {
        // Outputs had no such comparison of names: further ones are tolerated, and each required
        // one may be absent, so null is tested first.
        const FeatureDescription* output = described(function.outputs, name);
        if (output == nullptr || output->data_type != DataType::float32 || output->shape != kScoresShape)
            return std::unexpected(CuaS1FormsError::invalidModel("Unexpected shape or type for " + std::string(name)));
    }
    return {};
}

CuaS1FormsResultOr<std::unique_ptr<CuaS1FormsManager>> CuaS1FormsManager::create(model_runtime::Model model) {
    TRY(validateModelDescription(model));
    return std::make_unique<CuaS1FormsManager>(std::move(model));
}

CuaS1FormsResultOr<CuaS1FormsInputs> CuaS1FormsManager::makeInputs(std::string_view context,
                                                                   const std::vector<std::string>& options) {
    if (context.empty()) return std::unexpected(CuaS1FormsError::emptyContext());
    const auto count = std::ssize(options);
    if (count < 2 || count > maximumOptions) return std::unexpected(CuaS1FormsError::invalidOptionCount(count));
    // The buffers have their full size and start as zeros, so whatever is not written below is
    // already padding with a mask of 0.
    CuaS1FormsInputs inputs{std::vector<std::int32_t>(contextByteLimit),
                            std::vector<std::int32_t>(maximumOptions * optionByteLimit),
                            std::vector<std::int32_t>(maximumOptions),
                            false,
                            {}};
    inputs.contextWasTruncated = writeTokens(context, contextByteLimit, inputs.contextIds.data());
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string& option = options[static_cast<std::size_t>(i)];
        if (option.empty()) return std::unexpected(CuaS1FormsError::emptyOption(i));
        // Row i starts at i * optionByteLimit. A text that is too long is shortened and its index
        // noted; it is not an error.
        if (writeTokens(option, optionByteLimit, inputs.optionIds.data() + i * optionByteLimit))
            inputs.truncatedOptionIndices.push_back(i);
        inputs.optionMask[static_cast<std::size_t>(i)] = 1;
    }
    return inputs;
}

CuaS1FormsResultOr<CuaS1FormsResult> CuaS1FormsManager::interpretOutputs(
    const std::array<float, maximumOptions>& logits, const std::array<float, maximumOptions>& probabilities,
    std::int64_t optionCount) {
    // The bounds protect the iterator arithmetic below and ensure that there is an element to take
    // the maximum of.
    if (optionCount < 2 || optionCount > maximumOptions)
        return std::unexpected(CuaS1FormsError::invalidOutput("Unexpected output size"));
    const auto finite = [](float value) { return std::isfinite(value); };
    // All positions are tested, padded ones included, so a nonfinite logit for an unused option
    // also refuses the whole output.
    if (!std::ranges::all_of(logits, finite) || !std::ranges::all_of(probabilities, finite))
        return std::unexpected(CuaS1FormsError::invalidOutput("Model outputs contain a nonfinite value"));
    if (!std::ranges::all_of(probabilities, [](float p) { return p >= 0.0F && p <= 1.0F; }))
        return std::unexpected(CuaS1FormsError::invalidOutput("Probabilities must be between zero and one"));
    const auto n = static_cast<std::size_t>(optionCount);
    // The comparison is exact: even 1e-9 on an unused option is refused.
    if (!std::all_of(probabilities.begin() + optionCount, probabilities.end(), [](float p) { return p == 0.0F; }))
        return std::unexpected(CuaS1FormsError::invalidOutput("Padded options received probability mass"));

    CuaS1FormsResult result;
    result.logits.assign(logits.begin(), logits.begin() + optionCount);
    // Subtracting the maximum leaves the ratios unchanged and prevents overflow. Logits 1000 and
    // 998 become exp(0) = 1 and exp(-2) = 0.135, giving 0.881 and 0.119, whereas exp(1000) is
    // infinite in double. The largest term is always 1, so the sum is never zero.
    const double maximum = *std::ranges::max_element(result.logits);
    std::vector<double> exponentials(n);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        exponentials[i] = std::exp(static_cast<double>(result.logits[i]) - maximum);
        sum += exponentials[i];
    }
    result.probabilities.resize(n);
    for (std::size_t i = 0; i < n; ++i) result.probabilities[i] = static_cast<float>(exponentials[i] / sum);
    // The strict comparison keeps the earlier option on a tie. It compares the rounded float
    // values, so two logits that differ very slightly can tie.
    for (std::size_t i = 1; i < n; ++i)
        if (result.probabilities[i] > result.probabilities[static_cast<std::size_t>(result.selectedIndex)])
            result.selectedIndex = static_cast<std::int64_t>(i);
    result.rawProbabilities.assign(probabilities.begin(), probabilities.begin() + optionCount);
    return result;
}

CuaS1FormsResultOr<CuaS1FormsResult> CuaS1FormsManager::score(std::string_view context,
                                                              const std::vector<std::string>& options,
                                                              std::stop_token stop) {
    // The lock is taken before the stop token is read, so a call that was stopped while waiting
    // for its turn ends without running the model.
    const std::scoped_lock lock(m_calls);
    if (stop.stop_requested()) return std::unexpected(CuaS1FormsError::cancelled());
    CuaS1FormsInputs inputs = TRY(makeInputs(context, options));
    FeatureProvider features;
    features.set("context_ids", makeInt32Array(kContextShape, inputs.contextIds));
    features.set("option_ids", makeInt32Array(kOptionShape, inputs.optionIds));
    features.set("option_mask", makeInt32Array(kScoresShape, inputs.optionMask));
    auto outputs = m_model.predict(features);
    // The model reports its own error type, so it is converted by hand here; the steps around it
    // already share this file's error type and use TRY.
    if (!outputs) return std::unexpected(CuaS1FormsError::fromModel(outputs.error()));
    const auto logits = TRY(readOutput(*outputs, "logits"));
    const auto probabilities = TRY(readOutput(*outputs, "probabilities"));
    CuaS1FormsResult result = TRY(interpretOutputs(logits, probabilities, std::ssize(options)));
    // The index is below the number of options, because `interpretOutputs` was given that same
    // count.
    result.selectedOption = options[static_cast<std::size_t>(result.selectedIndex)];
    result.contextWasTruncated = inputs.contextWasTruncated;
    result.truncatedOptionIndices = std::move(inputs.truncatedOptionIndices);
    return result;
}

}  // namespace tessary::brenvale
