#pragma once

#include "model-runtime/feature_provider.hpp"
#include "model-runtime/multi_array.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// Model inputs over arrays that already exist: the values are held, never copied (an array shares its memory),
// so a model's output can be handed on as the next model's input under another name.
class ZeroCopyFeatureProvider {
public:
    using Features = std::map<std::string, model_runtime::MultiArray, std::less<>>;
    explicit ZeroCopyFeatureProvider(Features features) : m_features(std::move(features)) {}

    [[nodiscard]] std::set<std::string> featureNames() const;
    // The value of `name`, or nothing.
    [[nodiscard]] std::optional<model_runtime::MultiArray> featureValue(std::string_view name) const;
    [[nodiscard]] const Features& features() const { return m_features; }
    // The same features as the model runtime takes them (the arrays shared, not copied).
    [[nodiscard]] model_runtime::FeatureProvider provider() const;

    // A provider holding only `source`'s `outputName` value, named `to`; nothing when `source` lacks it.
    [[nodiscard]] static std::optional<ZeroCopyFeatureProvider> chain(const model_runtime::FeatureProvider& source,
                                                                      std::string_view outputName, std::string to);

private:
    Features m_features;
};

// The same for a diarizer's inputs: chaining onto further features, and waveform-and-mask batches.
class ZeroCopyDiarizerFeatureProvider : public ZeroCopyFeatureProvider {
public:
    using ZeroCopyFeatureProvider::ZeroCopyFeatureProvider;

    // `additionalFeatures` with `source`'s `outputName` value stored as `to` (replacing an entry of that name);
    // nothing when `source` lacks it.
    [[nodiscard]] static std::optional<ZeroCopyDiarizerFeatureProvider> chain(
        const model_runtime::FeatureProvider& source, std::string_view outputName, std::string to,
        Features additionalFeatures);
    // One provider {"waveform", "mask"} per pair, up to the shorter list.
    [[nodiscard]] static std::vector<ZeroCopyDiarizerFeatureProvider> batchProvider(
        const std::vector<model_runtime::MultiArray>& waveforms, const std::vector<model_runtime::MultiArray>& masks);
};

}  // namespace tessary::brenvale
