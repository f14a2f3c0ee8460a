#pragma once

// JSON helpers of the model module, shared by manifests, store records and the catalogue. Internal.

#include "QuorvelModels/model_manifest.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::model_store::detail {

// Parses a whole document; malformed text fails with a JsonError.
[[nodiscard]] Result<nlohmann::json> parse_json(std::string_view text);
// The object at `key` of an object; a missing key or another type fails with a JsonError.
[[nodiscard]] Result<std::string> string_field(const nlohmann::json& object, const char* key);
[[nodiscard]] Result<int64_t> integer_field(const nlohmann::json& object, const char* key);
[[nodiscard]] Result<uint64_t> unsigned_field(const nlohmann::json& object, const char* key);
[[nodiscard]] Result<std::vector<ModelFile>> files_field(const nlohmann::json& object, const char* key);
// Fails with a JsonError unless the value is an object.
[[nodiscard]] Result<void> require_object(const nlohmann::json& value, const char* what);

[[nodiscard]] nlohmann::json file_to_json(const ModelFile& file);
[[nodiscard]] nlohmann::json files_to_json(const std::vector<ModelFile>& files);

}  // namespace tessary::model_store::detail
