#include "model-runtime/pack_manifest.hpp"

#include "platform/json/json_value.hpp"

#include <cstdint>

namespace tessary::model_runtime {
namespace {

using platform::JsonValue;

JsonValue feature_json(const FeatureDescription& feature) {
    JsonValue::Array shape;
    for (std::int64_t dimension : feature.shape) shape.emplace_back(dimension);
    return JsonValue::Object{
        {"name", feature.name}, {"dtype", std::string(data_type_name(feature.data_type))}, {"shape", std::move(shape)}};
}

// Reads a list of features; nothing when any member is missing or of the wrong kind.
std::optional<std::vector<FeatureDescription>> read_features(const JsonValue* list) {
    if (list == nullptr || !list->is_array()) return std::nullopt;
    std::vector<FeatureDescription> features;
    for (const JsonValue& entry : list->as_array()) {
        const JsonValue* name = entry.find("name");
        const JsonValue* type = entry.find("dtype");
        const JsonValue* shape = entry.find("shape");
        if (name == nullptr || !name->is_string() || type == nullptr || !type->is_string() || shape == nullptr ||
            !shape->is_array())
            return std::nullopt;
        FeatureDescription feature{name->as_string(), DataType::float32, {}};
        const std::optional<DataType> parsed = parse_data_type(type->as_string());
        if (!parsed) return std::nullopt;
        feature.data_type = *parsed;
        for (const JsonValue& dimension : shape->as_array()) {
            if (!dimension.is_integer()) return std::nullopt;
            // A dimension is a signed 64-bit size (or -1 for any); a larger one would turn negative when held.
            if (dimension.is_unsigned() ? dimension.as_uint64() > std::uint64_t(INT64_MAX) : dimension.as_int64() < -1)
                return std::nullopt;
            feature.shape.push_back(dimension.is_unsigned() ? static_cast<std::int64_t>(dimension.as_uint64())
                                                            : dimension.as_int64());
        }
        features.push_back(std::move(feature));
    }
    return features;
}

}  // namespace

std::string write_pack_manifest(const PackManifest& manifest) {
    JsonValue::Array functions;
    for (const FunctionDescription& function : manifest.functions) {
        JsonValue::Array inputs;
        JsonValue::Array outputs;
        for (const FeatureDescription& feature : function.inputs) inputs.push_back(feature_json(feature));
        for (const FeatureDescription& feature : function.outputs) outputs.push_back(feature_json(feature));
        functions.emplace_back(JsonValue::Object{{"name", function.name},
                                                 {"method", function.method},
                                                 {"inputs", std::move(inputs)},
                                                 {"outputs", std::move(outputs)}});
    }
    const JsonValue root = JsonValue::Object{{"format", std::string(kPackFormat)},
                                             {"version", manifest.version},
                                             {"backend", manifest.backend},
                                             {"functions", std::move(functions)}};
    return platform::write_json(root, platform::JsonStyle::indented).value() + "\n";
}

Result<PackManifest> parse_pack_manifest(std::string_view text, std::string_view model_name) {
    auto refuse = [&](std::string detail) {
        return std::unexpected(ModelError{ModelErrorCode::not_a_pack,
                                          "Model is not a pack of this runtime: " + std::string(model_name),
                                          std::move(detail)});
    };
    const platform::JsonResult<JsonValue> parsed = platform::parse_json(text);
    if (!parsed) return refuse("coremldata.bin is no JSON manifest");
    const JsonValue* format = parsed->find("format");
    if (format == nullptr || !format->is_string() || format->as_string() != kPackFormat)
        return refuse("coremldata.bin has no \"format\" of " + std::string(kPackFormat));
    const JsonValue* version = parsed->find("version");
    if (version == nullptr || !version->is_integer() || version->as_int64() != kPackVersion)
        return refuse("unsupported manifest version");
    const JsonValue* backend = parsed->find("backend");
    const JsonValue* functions = parsed->find("functions");
    if (backend == nullptr || !backend->is_string() || functions == nullptr || !functions->is_array() ||
        functions->as_array().empty())
        return refuse("manifest without backend or functions");
    PackManifest manifest{kPackVersion, backend->as_string(), {}};
    for (const JsonValue& entry : functions->as_array()) {
        const JsonValue* name = entry.find("name");
        const JsonValue* method = entry.find("method");
        if (name == nullptr || !name->is_string() || method == nullptr || !method->is_string())
            return refuse("function without name or method");
        auto inputs = read_features(entry.find("inputs"));
        auto outputs = read_features(entry.find("outputs"));
        if (!inputs || !outputs) return refuse("function " + name->as_string() + " has malformed features");
        manifest.functions.push_back({name->as_string(), method->as_string(), std::move(*inputs), std::move(*outputs)});
    }
    return manifest;
}

bool shape_fits(const std::vector<std::int64_t>& described, const std::vector<std::int64_t>& shape) {
    if (described.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (described[i] != -1 && described[i] != shape[i]) return false;
    return true;
}

}  // namespace tessary::model_runtime
