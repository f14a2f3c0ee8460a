/*
 * Loads a JSON file into a MetadataObject and answers typed lookups on it. File and syntax
 * problems surface as errors while loading, whereas a missing or unsuitable value in a lookup
 * quietly yields the caller's fallback. The lookups share one strict conversion, which refuses to
 * round or wrap a number.
 */
#include "Brenvale/nemotron/detail/metadata_reading.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

namespace tessary::brenvale::detail {

namespace {

// A number with an exact integer value that fits 64 bits ("112" and "112.0", not "112.5" or "1e30").
std::optional<std::int64_t> exact_integer(const platform::JsonValue& value) {
    // Compared while still unsigned, because 18446744073709551615 would turn into -1 if it were
    // cast first.
    if (value.is_unsigned())
        return value.as_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::optional<std::int64_t>(static_cast<std::int64_t>(value.as_uint64()))
                   : std::nullopt;
    if (value.is_integer()) return value.as_int64();
    // Strings, booleans and null end here: "112" in quotes is not taken as a number.
    if (!value.is_double()) return std::nullopt;
    const double number = value.as_double();
    // 2^63 itself does not fit; every double below it with no fraction does.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0)
        return std::nullopt;
    // The checks above keep this cast defined, since converting a double outside the 64-bit range
    // is undefined behaviour. The lower bound -2^63 is itself accepted.
    return static_cast<std::int64_t>(number);
}

}  // namespace

std::int64_t MetadataObject::integer(std::string_view key, std::int64_t fallback) const {
    const platform::JsonValue* value = m_object.find(key);
    if (value == nullptr) return fallback;
    // A value of the wrong kind gives the same result as a missing key, so callers can't tell the
    // two apart.
    return exact_integer(*value).value_or(fallback);
}

std::vector<std::int64_t> MetadataObject::integers(std::string_view key, std::vector<std::int64_t> fallback) const {
    const platform::JsonValue* value = m_object.find(key);
    if (value == nullptr || !value->is_array()) return fallback;
    std::vector<std::int64_t> result;
    for (const platform::JsonValue& element : value->as_array()) {
        const auto number = exact_integer(element);
        // One bad element discards the whole list: [70, 6.5] gives the fallback, not [70]. An
        // empty array is valid and gives an empty list.
        if (!number) return fallback;
        result.push_back(*number);
    }
    return result;
}

std::map<std::string, std::int64_t, std::less<>> MetadataObject::integerTable(
    std::string_view key, std::map<std::string, std::int64_t, std::less<>> fallback) const {
    const platform::JsonValue* value = m_object.find(key);
    if (value == nullptr || !value->is_object()) return fallback;
    std::map<std::string, std::int64_t, std::less<>> result;
    for (const auto& [name, element] : value->as_object()) {
        const auto number = exact_integer(element);
        // As with lists, a partly usable table is never returned, while an empty object gives an
        // empty table.
        if (!number) return fallback;
        result.emplace(name, *number);
    }
    return result;
}

AsrResult<MetadataObject> read_metadata_object(const std::filesystem::path& path, std::string_view notAnObject) {
    std::ifstream file(path, std::ios::binary);
    // errno is read right after the failed open, before another call can change it.
    if (!file)
        return std::unexpected(
            ASRError::processingFailed("cannot read " + path.string() + ": " + std::strerror(errno)));
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) return std::unexpected(ASRError::processingFailed("cannot read " + path.string()));
    auto parsed = platform::parse_json(bytes.str());
    if (!parsed) return std::unexpected(ASRError::processingFailed(path.string() + ": " + parsed.error().message));
    // The caller's text is used as it is, without the path that the other errors carry.
    if (!parsed->is_object()) return std::unexpected(ASRError::processingFailed(std::string(notAnObject)));
    // Reached only with an object at the top level, which the key lookups rely on.
    return MetadataObject(std::move(*parsed));
}

}  // namespace tessary::brenvale::detail
