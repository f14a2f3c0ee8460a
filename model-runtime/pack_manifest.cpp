/*
 * Turns a pack's manifest into JSON text and back, reads files from a model folder, and checks or
 * prints the shapes a feature takes. Writing goes from functions to features to shapes through
 * small helpers that each return a JSON value. Reading mirrors that nesting: the inner readers
 * return nothing on any malformed member, and the manifest parser turns that into a single error
 * for the caller. The keys and the meaning of -1 must therefore stay the same on both sides. No
 * state is kept between calls.
 */
#include "model-runtime/pack_manifest.hpp"

#include "platform/json/json_value.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace tessary::model_runtime {
namespace {

using platform::JsonValue;

JsonValue shape_json(const std::vector<std::int64_t>& shape) {
    JsonValue::Array dimensions;
    for (std::int64_t dimension : shape) dimensions.emplace_back(dimension);
    return dimensions;
}

// Needs a constraint that is present: with the empty alternative the `std::get` below would throw,
// so `feature_json` tests for it before calling.
JsonValue constraint_json(const ShapeConstraint& constraint) {
    if (const auto* enumerated = std::get_if<EnumeratedShapes>(&constraint)) {
        JsonValue::Array shapes;
        for (const std::vector<std::int64_t>& shape : enumerated->shapes) shapes.push_back(shape_json(shape));
        return JsonValue::Object{{"enumerated", std::move(shapes)}};
    }
    JsonValue::Array ranges;
    // Each range becomes a two-element array with an open end kept as -1, so {1, 3000} is written
    // as [1,3000] and {1, -1} as [1,-1], the pairs `read_constraint` expects.
    for (const DimensionRange& range : std::get<ShapeRanges>(constraint).dimensions)
        ranges.emplace_back(JsonValue::Array{range.lower, range.upper});
    return JsonValue::Object{{"ranges", std::move(ranges)}};
}

// The constraint is written for whatever feature holds one, but `read_features` takes it back only
// for inputs, so outputs and states must be described without it for the text to be readable
// again.
JsonValue feature_json(const FeatureDescription& feature) {
    JsonValue::Object object{{"name", feature.name},
                             {"dtype", std::string(data_type_name(feature.data_type))},
                             {"shape", shape_json(feature.shape)}};
    // Written only when present, so a manifest without constraints stays what it always was.
    if (!std::holds_alternative<std::monostate>(feature.constraint))
        object.emplace("shapeConstraint", constraint_json(feature.constraint));
    return object;
}

// A dimension is a signed 64-bit size no smaller than `minimum` (-1 standing for any size where allowed); a
// larger one would turn negative when held.
std::optional<std::int64_t> read_dimension(const JsonValue& dimension, std::int64_t minimum) {
    if (!dimension.is_integer()) return std::nullopt;
    // A value held as unsigned cannot lie below either minimum in use (0 or -1), so only the upper
    // end is tested: 9223372036854775807 passes and one more gives nothing.
    if (dimension.is_unsigned())
        return dimension.as_uint64() > std::uint64_t(INT64_MAX) ? std::nullopt
                                                                : std::optional(std::int64_t(dimension.as_uint64()));
    if (dimension.as_int64() < minimum) return std::nullopt;
    return dimension.as_int64();
}

// Takes the pointer that `find` returns, so a missing key and a value that is not an array fail
// alike. One bad dimension rejects the whole shape, while an empty array is valid and gives a
// shape of rank 0.
std::optional<std::vector<std::int64_t>> read_shape(const JsonValue* shape, std::int64_t minimum) {
    if (shape == nullptr || !shape->is_array()) return std::nullopt;
    std::vector<std::int64_t> dimensions;
    for (const JsonValue& entry : shape->as_array()) {
        const std::optional<std::int64_t> dimension = read_dimension(entry, minimum);
        if (!dimension) return std::nullopt;
        dimensions.push_back(*dimension);
    }
    return dimensions;
}

// Reads a constraint of the given rank: an object holding exactly one of "enumerated" (a non-empty list of
// whole shapes) or "ranges" (one [lower, upper] pair per dimension, upper -1 for no bound, else at least lower).
std::optional<ShapeConstraint> read_constraint(const JsonValue& constraint, std::size_t rank) {
    // Requiring a single member rejects an object with both kinds or with an unknown extra key, so
    // neither kind silently wins over the other.
    if (!constraint.is_object() || constraint.as_object().size() != 1) return std::nullopt;
    if (const JsonValue* enumerated = constraint.find("enumerated")) {
        // An empty enumeration is refused because `shape_allowed` would then find no match for any
        // shape.
        if (!enumerated->is_array() || enumerated->as_array().empty()) return std::nullopt;
        EnumeratedShapes shapes;
        for (const JsonValue& entry : enumerated->as_array()) {
            // The minimum of 0 refuses -1 here: enumerated shapes are compared whole, so an open
            // dimension would only ever match a literal -1. The rank must equal that of the
            // described shape.
            std::optional<std::vector<std::int64_t>> shape = read_shape(&entry, 0);
            if (!shape || shape->size() != rank) return std::nullopt;
            shapes.shapes.push_back(std::move(*shape));
        }
        return shapes;
    }
    const JsonValue* ranges = constraint.find("ranges");
    if (ranges == nullptr || !ranges->is_array() || ranges->as_array().size() != rank) return std::nullopt;
    ShapeRanges result;
    for (const JsonValue& entry : ranges->as_array()) {
        if (!entry.is_array() || entry.as_array().size() != 2) return std::nullopt;
        const std::optional<std::int64_t> lower = read_dimension(entry.as_array()[0], 0);
        const std::optional<std::int64_t> upper = read_dimension(entry.as_array()[1], -1);
        // An upper end of -1 has to skip the comparison, or every open range would fail for lying
        // below its lower end. So [1, -1] and [4, 4] are accepted, while [4, 2] is not.
        if (!lower || !upper || (*upper != -1 && *upper < *lower)) return std::nullopt;
        result.dimensions.push_back({*lower, *upper});
    }
    return result;
}

// What a list of features may hold: only inputs may carry a shape constraint (an output's shape is what the
// model gives), and a state's shape is fixed (the runtime makes it before any call).
enum class FeatureKind { input, output, state };

// Reads a list of features; nothing when any member is missing or of the wrong kind for `kind`.
std::optional<std::vector<FeatureDescription>> read_features(const JsonValue* list, FeatureKind kind) {
    // A missing list is a failure, but an empty one is not: it gives an empty vector, so a
    // function may have no inputs or no outputs.
    if (list == nullptr || !list->is_array()) return std::nullopt;
    const bool constraints_allowed = kind == FeatureKind::input;
    std::vector<FeatureDescription> features;
    for (const JsonValue& entry : list->as_array()) {
        const JsonValue* name = entry.find("name");
        const JsonValue* type = entry.find("dtype");
        if (name == nullptr || !name->is_string() || type == nullptr || !type->is_string()) return std::nullopt;
        const std::optional<DataType> parsed = parse_data_type(type->as_string());
        // Inputs and outputs may leave a dimension open with -1; for a state the minimum is 0, so
        // [1, -1] fails there and [1, 0] passes.
        std::optional<std::vector<std::int64_t>> shape =
            read_shape(entry.find("shape"), kind == FeatureKind::state ? 0 : -1);
        if (!parsed || !shape) return std::nullopt;
        FeatureDescription feature{name->as_string(), *parsed, std::move(*shape)};
        if (const JsonValue* constraint = entry.find("shapeConstraint")) {
            // A constraint in the wrong place fails the whole list instead of being dropped, so a
            // manifest is never accepted with part of its meaning ignored.
            if (!constraints_allowed) return std::nullopt;
            // The rank comes from `feature.shape` because the local `shape` was moved into the
            // feature just above and no longer holds the dimensions.
            std::optional<ShapeConstraint> read = read_constraint(*constraint, feature.shape.size());
            if (!read) return std::nullopt;
            feature.constraint = std::move(*read);
        }
        features.push_back(std::move(feature));
    }
    return features;
}

// A parsed lower end is at least 0, so an open upper end of -1 cannot be taken for a range of one
// size. {80, 80} gives "80", {1, 3000} gives "1..3000" and {1, -1} gives "1..".
std::string range_text(const DimensionRange& range) {
    if (range.upper == range.lower) return std::to_string(range.lower);
    return std::to_string(range.lower) + ".." + (range.upper == -1 ? "" : std::to_string(range.upper));
}

}  // namespace

std::string write_pack_manifest(const PackManifest& manifest) {
    JsonValue::Array functions;
    for (const FunctionDescription& function : manifest.functions) {
        JsonValue::Array inputs;
        JsonValue::Array outputs;
        for (const FeatureDescription& feature : function.inputs) inputs.push_back(feature_json(feature));
        for (const FeatureDescription& feature : function.outputs) outputs.push_back(feature_json(feature));
        JsonValue::Object object{{"name", function.name},
                                 {"method", function.method},
                                 {"inputs", std::move(inputs)},
                                 {"outputs", std::move(outputs)}};
        // Written only when present, so a manifest without state stays what it always was.
        if (!function.states.empty()) {
            JsonValue::Array states;
            for (const FeatureDescription& feature : function.states) states.push_back(feature_json(feature));
            object.emplace("states", std::move(states));
        }
        functions.emplace_back(std::move(object));
    }
    const JsonValue root = JsonValue::Object{{"format", std::string(kPackFormat)},
                                             {"version", manifest.version},
                                             {"backend", manifest.backend},
                                             {"functions", std::move(functions)}};
    return platform::write_json(root, platform::JsonStyle::indented).value() + "\n";
}

ModelError damaged_model_file(std::string_view model_name, std::string_view file, std::string_view what,
                              std::string detail) {
    return ModelError{
        ModelErrorCode::damaged,
        "Model " + std::string(model_name) + " is damaged: " + std::string(file) + " " + std::string(what) + ".",
        std::move(detail)};
}

// The model's name in the messages is the last component of `folder`; a path ending in a separator
// has an empty one, and the message would then name no model.
Result<std::optional<std::string>> read_model_file(const std::filesystem::path& folder, std::string_view file) {
    const std::filesystem::path path = folder / file;
    const std::string model_name = folder.filename().string();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // This test must come before the one on `error`, since a missing file may set the error code
    // as well and would then be reported as damage instead of as absent.
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    if (error) return std::unexpected(damaged_model_file(model_name, file, "cannot be read", error.message()));
    // `status` follows symbolic links, so a link to a regular file passes, while a folder or a
    // device is refused before it is opened.
    if (!std::filesystem::is_regular_file(status))
        return std::unexpected(damaged_model_file(model_name, file, "is not a file", path.string()));
    std::ifstream stream(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    // A stream that did not open yields no bytes, so without this check an unreadable file would
    // look like an empty one. A file that really is empty returns an empty string, which differs
    // from the nothing returned for a missing file.
    if (!stream.is_open() || stream.bad())
        return std::unexpected(damaged_model_file(model_name, file, "cannot be read", path.string()));
    return bytes;
}

// The order of checks decides the error: until format and version match, the text counts as
// foreign, and after that each fault counts as damage. A version mismatch is therefore reported as
// such even when the backend or functions are also missing.
Result<PackManifest> parse_pack_manifest(std::string_view text, std::string_view model_name,
                                         std::string_view manifest_file) {
    const std::string file(manifest_file);
    auto foreign = [&](std::string detail) {
        return std::unexpected(ModelError{ModelErrorCode::not_a_pack,
                                          "Model is not a pack of this runtime: " + std::string(model_name),
                                          std::move(detail)});
    };
    auto damaged = [&](std::string detail) {
        return std::unexpected(damaged_model_file(model_name, file, "is not a complete manifest", std::move(detail)));
    };
    const platform::JsonResult<JsonValue> parsed = platform::parse_json(text);
    if (!parsed) {
        // A manifest of this runtime is a JSON object; text that starts like one but does not read is one cut
        // short or spoilt, anything else another framework's file.
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        // Text such as `{"format": "tess` that breaks off is reported as damaged, while `abc`,
        // empty text or text of whitespace alone (where `first` is npos) is reported as foreign.
        if (first != std::string_view::npos && text[first] == '{') return damaged(file + " is not valid JSON");
        return foreign(file + " is no JSON manifest");
    }
    const JsonValue* format = parsed->find("format");
    if (format == nullptr || !format->is_string() || format->as_string() != kPackFormat)
        return foreign(file + " has no \"format\" of " + std::string(kPackFormat));
    const JsonValue* version = parsed->find("version");
    if (version == nullptr || !version->is_int64() || version->as_int64() != kPackVersion)
        return foreign("unsupported manifest version");
    const JsonValue* backend = parsed->find("backend");
    const JsonValue* functions = parsed->find("functions");
    if (backend == nullptr || !backend->is_string() || functions == nullptr || !functions->is_array() ||
        functions->as_array().empty())
        return damaged("manifest without backend or functions");
    PackManifest manifest{kPackVersion, backend->as_string(), {}};
    for (const JsonValue& entry : functions->as_array()) {
        const JsonValue* name = entry.find("name");
        const JsonValue* method = entry.find("method");
        if (name == nullptr || !name->is_string() || method == nullptr || !method->is_string())
            return damaged("function without name or method");
        auto inputs = read_features(entry.find("inputs"), FeatureKind::input);
        auto outputs = read_features(entry.find("outputs"), FeatureKind::output);
        const JsonValue* state_list = entry.find("states");
        // An absent "states" key means no state, matching the writer, which leaves the key out for
        // an empty list. A key that is present but holds null or another non-array goes through
        // `read_features` and makes the manifest damaged.
        auto states = state_list == nullptr ? std::optional<std::vector<FeatureDescription>>(std::in_place)
                                            : read_features(state_list, FeatureKind::state);
        if (!inputs || !outputs || !states) return damaged("function " + name->as_string() + " has malformed features");
        manifest.functions.emplace_back(name->as_string(), method->as_string(), std::move(*inputs), std::move(*outputs),
                                        std::move(*states));
    }
    return manifest;
}

bool shape_fits(const std::vector<std::int64_t>& described, const std::vector<std::int64_t>& shape) {
    if (described.size() != shape.size()) return false;
    // The rank test above keeps both indexes in range. Described [1, -1, 16] takes [1, 7, 16], but
    // neither [1, 7, 8] nor [1, 7].
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (described[i] != -1 && described[i] != shape[i]) return false;
    return true;
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    return text + "]";
}

bool shape_allowed(const FeatureDescription& feature, const std::vector<std::int64_t>& shape) {
    // Once a constraint is present, `feature.shape` is not consulted: even the default shape is
    // refused if the enumeration does not list it.
    if (const auto* enumerated = std::get_if<EnumeratedShapes>(&feature.constraint))
        return std::ranges::find(enumerated->shapes, shape) != enumerated->shapes.end();
    if (const auto* ranges = std::get_if<ShapeRanges>(&feature.constraint)) {
        if (ranges->dimensions.size() != shape.size()) return false;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const DimensionRange& range = ranges->dimensions[i];
            // Both ends are included, so a range of 1 to 3000 takes 1 and 3000 but not 0 or 3001.
            // With an upper end of -1 only the lower end is tested.
            if (shape[i] < range.lower || (range.upper != -1 && shape[i] > range.upper)) return false;
        }
        return true;
    }
    return shape_fits(feature.shape, shape);
}

// Picks its case in the same order as `shape_allowed`, so the text states the rule that is
// applied; a new kind of constraint has to be added to both, or it would fall through to the
// described shape.
std::string describe_shapes(const FeatureDescription& feature) {
    if (const auto* enumerated = std::get_if<EnumeratedShapes>(&feature.constraint)) {
        std::string text = "one of ";
        for (std::size_t i = 0; i < enumerated->shapes.size(); ++i)
            text += (i == 0 ? "" : ", ") + shape_text(enumerated->shapes[i]);
        return text;
    }
    if (const auto* ranges = std::get_if<ShapeRanges>(&feature.constraint)) {
        std::string text = "[";
        for (std::size_t i = 0; i < ranges->dimensions.size(); ++i)
            text += (i == 0 ? "" : ", ") + range_text(ranges->dimensions[i]);
        return text + "]";
    }
    return shape_text(feature.shape);
}

}  // namespace tessary::model_runtime
