#pragma once

// JSON helpers of the model module, shared by manifests, store records and the catalogue. Internal.

#include "QuorvelModels/model_manifest.hpp"
#include "platform/json/json_value.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::model_store::detail {

// Parses a whole document; malformed text fails with a JsonError.
[[nodiscard]] Result<platform::JsonValue> parse_json(std::string_view text);
// The object at `key` of an object; a missing key or another type fails with a JsonError.
[[nodiscard]] Result<std::string> string_field(const platform::JsonValue& object, const char* key);
[[nodiscard]] Result<int64_t> integer_field(const platform::JsonValue& object, const char* key);
[[nodiscard]] Result<uint64_t> unsigned_field(const platform::JsonValue& object, const char* key);
[[nodiscard]] Result<std::vector<ModelFile>> files_field(const platform::JsonValue& object, const char* key);
// The array at `key` of an object; a missing key or another type fails with a JsonError.
[[nodiscard]] Result<const platform::JsonValue::Array*> array_field(const platform::JsonValue& object, const char* key);
// Fails with a JsonError unless the value is an object.
[[nodiscard]] Result<void> require_object(const platform::JsonValue& value, const char* what);

[[nodiscard]] platform::JsonValue file_to_json(const ModelFile& file);
[[nodiscard]] platform::JsonValue files_to_json(const std::vector<ModelFile>& files);

// The text of a record, catalogue or manifest in the given form. A tree of strings and integers always prints.
[[nodiscard]] std::string json_text(const platform::JsonValue& value, platform::JsonStyle style);

}  // namespace tessary::model_store::detail
