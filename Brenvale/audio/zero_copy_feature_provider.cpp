/*
 * Wraps named arrays as model inputs and converts them to the runtime's own provider type. The
 * chain functions look up one output of a finished model and store it under the name the next
 * model expects, while batchProvider pairs two lists by position. A missing output comes back as
 * an empty optional, which callers have to test before use.
 */
#include "Brenvale/audio/zero_copy_feature_provider.hpp"

#include <algorithm>

namespace tessary::brenvale {

using model_runtime::MultiArray;

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : m_features) names.insert(name);
    return names;
}

std::optional<MultiArray> ZeroCopyFeatureProvider::featureValue(std::string_view name) const {
    // The map's std::less<> comparator lets a string_view be looked up without building a
    // std::string.
    const auto found = m_features.find(name);
    if (found == m_features.end()) return std::nullopt;
    return found->second;
}

model_runtime::FeatureProvider ZeroCopyFeatureProvider::provider() const {
    model_runtime::FeatureProvider provider;
    for (const auto& [name, value] : m_features) provider.set(name, value);
    return provider;
}

std::optional<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const model_runtime::FeatureProvider& source,
                                                                      std::string_view outputName, std::string to) {
    // The pointer refers into the source, so the array handle is stored in the new map and the
    // result does not depend on the source provider staying alive.
    const MultiArray* value = source.find(outputName);
    if (value == nullptr) return std::nullopt;
    Features features;
    features.emplace(std::move(to), *value);
    return ZeroCopyFeatureProvider(std::move(features));
}

std::optional<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const model_runtime::FeatureProvider& source, std::string_view outputName, std::string to,
    Features additionalFeatures) {
    const MultiArray* value = source.find(outputName);
    if (value == nullptr) return std::nullopt;
    // Unlike emplace, which would keep an existing entry, this lets the chained output win over an
    // additional feature of the same name.
    additionalFeatures.insert_or_assign(std::move(to), *value);
    return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<MultiArray>& waveforms, const std::vector<MultiArray>& masks) {
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    // Three waveforms with two masks give two providers; the third waveform is left out, and an
    // empty list on either side gives none.
    const std::size_t count = std::min(waveforms.size(), masks.size());
    providers.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        providers.emplace_back(Features{{"waveform", waveforms[i]}, {"mask", masks[i]}});
    return providers;
}

}  // namespace tessary::brenvale
