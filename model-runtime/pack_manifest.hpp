#pragma once

#include "model-runtime/data_type.hpp"
#include "model-runtime/model_error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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

// An input that takes exactly one of these whole shapes (each of the described rank, no dimension of any size).
struct EnumeratedShapes {
    std::vector<std::vector<std::int64_t>> shapes;
    friend bool operator==(const EnumeratedShapes&, const EnumeratedShapes&) = default;
};

// The sizes one dimension may take: from `lower` up to `upper`, both included; an `upper` of -1 has no bound.
struct DimensionRange {
    std::int64_t lower = 0;
    std::int64_t upper = -1;
    friend bool operator==(const DimensionRange&, const DimensionRange&) = default;
};

// An input whose every dimension has a range of sizes (one range per dimension of the described rank).
struct ShapeRanges {
    std::vector<DimensionRange> dimensions;
    friend bool operator==(const ShapeRanges&, const ShapeRanges&) = default;
};

// The shapes an input may take beyond its described shape: none (the described shape alone decides), an
// enumeration of whole shapes, or per-dimension ranges. With a constraint the described shape is the default
// shape only; the constraint decides what fits.
using ShapeConstraint = std::variant<std::monostate, EnumeratedShapes, ShapeRanges>;

// One input or output: its name, element type and shape, with -1 for a dimension of any size, and for an input
// an optional shape constraint. Constructed from the first three alone as well, as manifests without
// constraints always were.
struct FeatureDescription {
    FeatureDescription() = default;
    FeatureDescription(std::string name, DataType data_type, std::vector<std::int64_t> shape,
                       ShapeConstraint constraint = {})
        : name(std::move(name)), data_type(data_type), shape(std::move(shape)), constraint(std::move(constraint)) {}

    std::string name;
    DataType data_type = DataType::float32;
    std::vector<std::int64_t> shape;
    ShapeConstraint constraint;
    friend bool operator==(const FeatureDescription&, const FeatureDescription&) = default;
};

// One callable function of a pack: its name, the backend's method that runs it, its features in order, and the
// state tensors it keeps between calls (none for most functions). A state tensor has a fixed shape: the
// runtime makes it before the first call. Constructed from the first four alone as well, as manifests without
// state always were.
struct FunctionDescription {
    FunctionDescription() = default;
    FunctionDescription(std::string name, std::string method, std::vector<FeatureDescription> inputs,
                        std::vector<FeatureDescription> outputs, std::vector<FeatureDescription> states = {})
        : name(std::move(name)),
          method(std::move(method)),
          inputs(std::move(inputs)),
          outputs(std::move(outputs)),
          states(std::move(states)) {}

    std::string name;
    std::string method;
    std::vector<FeatureDescription> inputs;
    std::vector<FeatureDescription> outputs;
    std::vector<FeatureDescription> states;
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
// Reads a manifest, the text of the file `manifest_file` of the model `model_name`. Text that is not this
// runtime's manifest (another format, another version, no JSON object at all) fails with `not_a_pack`; a
// manifest of this runtime that is cut short or malformed fails with `damaged`, naming the file.
[[nodiscard]] Result<PackManifest> parse_pack_manifest(std::string_view text, std::string_view model_name,
                                                       std::string_view manifest_file = kManifestFileName);

// The `damaged` error of the file `file` (relative to the model's folder) of the model `model_name`:
// "Model <name> is damaged: <file> <what>.", with `detail` for logs.
[[nodiscard]] ModelError damaged_model_file(std::string_view model_name, std::string_view file, std::string_view what,
                                            std::string detail = {});
// The bytes of the file `file` inside the model folder `folder`: nothing when no such file exists, `damaged`
// (naming the file) when something is there that cannot be read (a folder, no permission, a read error).
[[nodiscard]] Result<std::optional<std::string>> read_model_file(const std::filesystem::path& folder,
                                                                 std::string_view file);

// Whether `shape` fits a described shape (same rank; every fixed dimension equal).
[[nodiscard]] bool shape_fits(const std::vector<std::int64_t>& described, const std::vector<std::int64_t>& shape);

// A shape as text: "[1, -1, 16]".
[[nodiscard]] std::string shape_text(const std::vector<std::int64_t>& shape);

// Whether `shape` is one the feature takes: its constraint decides where it has one, else its described shape.
[[nodiscard]] bool shape_allowed(const FeatureDescription& feature, const std::vector<std::int64_t>& shape);

// The shapes a feature takes, for people and logs: "[1, -1, 16]" without a constraint, "one of [1, 80, 100],
// [1, 80, 200]" for an enumeration, "[1, 80, 1..3000]" for ranges ("n" for a range of one size, "n.." for one
// without an upper bound).
[[nodiscard]] std::string describe_shapes(const FeatureDescription& feature);

}  // namespace tessary::model_runtime
