#pragma once

#include "model-runtime/multi_array.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::model_runtime {

// Named multi-arrays: the inputs given to a prediction, or its outputs.
class FeatureProvider {
public:
    // Adds or replaces the feature `name`.
    void set(std::string name, MultiArray value) { m_features.insert_or_assign(std::move(name), std::move(value)); }
    // The feature `name`, or nullptr.
    [[nodiscard]] const MultiArray* find(std::string_view name) const {
        const auto found = m_features.find(name);
        return found == m_features.end() ? nullptr : &found->second;
    }
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& [name, value] : m_features) all.push_back(name);
        return all;
    }
    [[nodiscard]] std::size_t size() const { return m_features.size(); }
    // The (name, value) pairs in name order, without copying the names.
    [[nodiscard]] auto begin() const { return m_features.begin(); }
    [[nodiscard]] auto end() const { return m_features.end(); }

private:
    std::map<std::string, MultiArray, std::less<>> m_features;
};

}  // namespace tessary::model_runtime
