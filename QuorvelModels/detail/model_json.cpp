/*
 * Reads and writes the JSON form of model files on top of the platform JSON library. The field
 * readers hand the lookup to the library and pass its result through from_library, so callers meet
 * one error type. files_field combines them into a list of ModelFile, and files_to_json builds the
 * matching array for json_text to print.
 */
#include "QuorvelModels/detail/model_json.hpp"

#include "base/try.hpp"
#include "platform/json/json_member.hpp"

#include <cassert>

namespace tessary::model_store::detail {
namespace {

using platform::JsonValue;

// The JSON library's diagnostic ("missing key ...", "key ... is not ...") as the module's JsonError.
template <class T> Result<T> from_library(platform::JsonResult<T> result) {
    if (!result) return std::unexpected(JsonError{std::move(result).error().message});
    return std::move(*result);
}

}  // namespace

Result<JsonValue> parse_json(std::string_view text) {
    auto value = platform::parse_json(text);
    // The library's own diagnostic is dropped here, unlike in from_library, which keeps the
    // message.
    if (!value) return std::unexpected(JsonError{"malformed JSON"});
    return std::move(*value);
}

Result<void> require_object(const JsonValue& value, const char* what) {
    // The caller's word for the value leads the message, as in "file is not an object".
    if (!value.is_object()) return std::unexpected(JsonError{std::string(what) + " is not an object"});
    return {};
}

Result<std::string> string_field(const JsonValue& object, const char* key) {
    return from_library(platform::string_member(object, key));
}

Result<int64_t> integer_field(const JsonValue& object, const char* key) {
    return from_library(platform::int64_member(object, key));
}

Result<uint64_t> unsigned_field(const JsonValue& object, const char* key) {
    return from_library(platform::uint64_member(object, key));
}

// Gives a pointer, not a copy of the array.
Result<const JsonValue::Array*> array_field(const JsonValue& object, const char* key) {
    return from_library(platform::array_member(object, key));
}

// The first bad entry fails the whole call, so a caller never gets a partial list. Other keys in
// an entry are not looked at.
Result<std::vector<ModelFile>> files_field(const JsonValue& object, const char* key) {
    const JsonValue::Array* items = TRY(array_field(object, key));
    std::vector<ModelFile> files;
    files.reserve(items->size());
    for (const JsonValue& item : *items) {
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

// The four keys must stay the same as those files_field reads, or written records could not be
// read back.
JsonValue file_to_json(const ModelFile& file) {
    return JsonValue::Object{{"path", file.path}, {"bytes", file.bytes}, {"sha256", file.sha256}, {"url", file.url}};
}

JsonValue files_to_json(const std::vector<ModelFile>& files) {
    JsonValue::Array array;
    array.reserve(files.size());
    for (const ModelFile& file : files) array.push_back(file_to_json(file));
    return array;
}

std::string json_text(const JsonValue& value, platform::JsonStyle style) {
    auto text = platform::write_json(value, style);
    assert(text && "a tree without floats always prints");
    // With assertions compiled out, a failed print yields an empty string.
    return std::move(text).value_or(std::string());
}

}  // namespace tessary::model_store::detail
