#pragma once

// Reading a model folder's metadata.json: every key optional, a value of another type than expected taking
// the caller's default. Only this target includes it.

#include "Brenvale/asr/asr_error.hpp"
#include "platform/json/json_value.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale::detail {

// The top-level object of a metadata file.
class MetadataObject {
public:
    explicit MetadataObject(platform::JsonValue object) : m_object(std::move(object)) {}

    // A number with an exact 64-bit integer value under `key`, else `fallback`.
    [[nodiscard]] std::int64_t integer(std::string_view key, std::int64_t fallback) const;
    // An array of such numbers only, else `fallback`.
    [[nodiscard]] std::vector<std::int64_t> integers(std::string_view key, std::vector<std::int64_t> fallback) const;
    // An object whose every value is such a number, else `fallback` whole.
    [[nodiscard]] std::map<std::string, std::int64_t, std::less<>> integerTable(
        std::string_view key, std::map<std::string, std::int64_t, std::less<>> fallback) const;

private:
    platform::JsonValue m_object;
};

// Reads and parses the file. Fails with processingFailed: the path and reason when it cannot be read, the
// parser's diagnostic for malformed JSON, `notAnObject` when the top level is not an object.
[[nodiscard]] AsrResult<MetadataObject> read_metadata_object(const std::filesystem::path& path,
                                                             std::string_view notAnObject);

}  // namespace tessary::brenvale::detail
