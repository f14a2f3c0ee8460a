#include "QuorvelModels/detail/model_json.hpp"

#include "base/try.hpp"

#include <limits>

namespace tessary::model_store::detail {
namespace {

Result<const nlohmann::json*> field(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::unexpected(JsonError{std::string("missing key \"") + key + "\""});
    return &*found;
}

JsonError wrong_type(const char* key, const char* type) {
    return JsonError{std::string("key \"") + key + "\" is not " + type};
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::unexpected(JsonError{"malformed JSON"});
    return value;
}

Result<void> require_object(const nlohmann::json& value, const char* what) {
    if (!value.is_object()) return std::unexpected(JsonError{std::string(what) + " is not an object"});
    return {};
}

Result<std::string> string_field(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = TRY(field(object, key));
    if (!value->is_string()) return std::unexpected(wrong_type(key, "a string"));
    return value->get<std::string>();
}

Result<int64_t> integer_field(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = TRY(field(object, key));
    if (value->is_number_unsigned()) {
        const auto number = value->get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::unexpected(wrong_type(key, "a signed 64-bit integer"));
        return static_cast<int64_t>(number);
    }
    if (!value->is_number_integer()) return std::unexpected(wrong_type(key, "an integer"));
    return value->get<int64_t>();
}

Result<uint64_t> unsigned_field(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = TRY(field(object, key));
    if (!value->is_number_unsigned()) return std::unexpected(wrong_type(key, "an unsigned integer"));
    return value->get<uint64_t>();
}

Result<std::vector<ModelFile>> files_field(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = TRY(field(object, key));
    if (!value->is_array()) return std::unexpected(wrong_type(key, "an array"));
    std::vector<ModelFile> files;
    files.reserve(value->size());
    for (const nlohmann::json& item : *value) {
        TRY_VOID(require_object(item, "file"));
        ModelFile file;
        file.path = TRY(string_field(item, "path"));
        file.bytes = TRY(integer_field(item, "bytes"));
        file.sha256 = TRY(string_field(item, "sha256"));
        file.url = TRY(string_field(item, "url"));
        files.push_back(std::move(file));
    }
    return files;
}

nlohmann::json file_to_json(const ModelFile& file) {
    return nlohmann::json{{"path", file.path}, {"bytes", file.bytes}, {"sha256", file.sha256}, {"url", file.url}};
}

nlohmann::json files_to_json(const std::vector<ModelFile>& files) {
    nlohmann::json array = nlohmann::json::array();
    for (const ModelFile& file : files) array.push_back(file_to_json(file));
    return array;
}

}  // namespace tessary::model_store::detail
