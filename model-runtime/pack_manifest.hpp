#pragma once

#include "model-runtime/data_type.hpp"
#include "model-runtime/model_error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::model_runtime {

// Name of the manifest file inside a pack folder; the name keeps the cache's completeness checks valid.
inline constexpr std::string_view kManifestFileName = "coremldata.bin";
// The backend's weights and their source, relative to the pack folder.
inline constexpr std::string_view kWeightsPath = "weights/weight.bin";
inline constexpr std::string_view kSourcePath = "model.mil";
inline constexpr std::string_view kProvenancePath = "analytics/coremldata.bin";
// The manifest's "format" value, which tells a pack of this runtime from any other folder content.
inline constexpr std::string_view kPackFormat = "tessary-model-pack";
inline constexpr std::int64_t kPackVersion = 1;

// One input or output: its name, element type and shape, with -1 for a dimension of any size.
struct FeatureDescription {
    std::string name;
    DataType data_type = DataType::float32;
    std::vector<std::int64_t> shape;
    friend bool operator==(const FeatureDescription&, const FeatureDescription&) = default;
};

// One callable function of a pack: its name, the backend's method that runs it, and its features in order.
struct FunctionDescription {
    std::string name;
    std::string method;
    std::vector<FeatureDescription> inputs;
    std::vector<FeatureDescription> outputs;
    friend bool operator==(const FunctionDescription&, const FunctionDescription&) = default;
};

// The manifest: format version, backend name and functions (the first is the default).
struct PackManifest {
    std::int64_t version = kPackVersion;
    std::string backend;
    std::vector<FunctionDescription> functions;
    friend bool operator==(const PackManifest&, const PackManifest&) = default;
};

// The manifest's JSON text.
[[nodiscard]] std::string write_pack_manifest(const PackManifest& manifest);
// Reads a manifest; text that is not this runtime's manifest fails with `not_a_pack` (naming `model_name`).
[[nodiscard]] Result<PackManifest> parse_pack_manifest(std::string_view text, std::string_view model_name);

// Whether `shape` fits a described shape (same rank; every fixed dimension equal).
[[nodiscard]] bool shape_fits(const std::vector<std::int64_t>& described, const std::vector<std::int64_t>& shape);

}  // namespace tessary::model_runtime
