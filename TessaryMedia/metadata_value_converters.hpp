#pragma once

#include "TessaryMedia/source_metadata.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::media {

// A still image's properties as the metadata readers see them: texts, numbers (booleans told apart), lists,
// dictionaries of named properties, and opaque data (binary blocks, dates) that never becomes text.
struct PropertyValue;
struct PropertyEntry;
using PropertyList = std::vector<PropertyValue>;
using PropertyDictionary = std::vector<PropertyEntry>;  // in the source's own order

struct PropertyNumber {
    std::variant<bool, std::int64_t, double> value{};
    [[nodiscard]] bool isBoolean() const { return std::holds_alternative<bool>(value); }
    [[nodiscard]] double doubleValue() const;
    friend bool operator==(const PropertyNumber&, const PropertyNumber&) = default;
};

struct PropertyData {
    std::string bytes{};
    friend bool operator==(const PropertyData&, const PropertyData&) = default;
};

struct PropertyValue {
    // No default member initialiser: it would need PropertyEntry complete here, which clang insists on.
    std::variant<std::string, PropertyNumber, PropertyList, PropertyDictionary, PropertyData> value;
    friend bool operator==(const PropertyValue&, const PropertyValue&) = default;
};

struct PropertyEntry {
    std::string key{};
    PropertyValue value{};
    friend bool operator==(const PropertyEntry&, const PropertyEntry&) = default;
};

// The value under `key` in a dictionary (the first when repeated), or nullptr.
[[nodiscard]] const PropertyValue* property(const PropertyDictionary& dictionary, std::string_view key);
// The dictionary under `key`; an empty one when missing or not a dictionary.
[[nodiscard]] const PropertyDictionary& property_dictionary(const PropertyDictionary& dictionary, std::string_view key);

// Raw values turned into clean ones; none of them fails: a value that breaks the rules gives nothing.

// "true"/"false" for a boolean, else the shortest decimal text when it is a valid metadata line; nothing for
// NaN and the infinities.
[[nodiscard]] std::optional<std::string> metadataNumberText(const PropertyNumber& number);
// A valid metadata text unchanged; a number's text; a list of 1 to 16 valid texts and finite numbers as compact
// JSON of at most 1024 bytes; nothing for anything else.
[[nodiscard]] std::optional<std::string> metadataPropertyText(const PropertyValue& value);
// A text the cleaning rule accepts, cleaned, with still-image provenance under `identifier`.
[[nodiscard]] std::optional<SourceMetadataValue<std::string>> imageIOTextValue(const PropertyValue* value,
                                                                               std::string identifier);
// A number (not a boolean) that is integral and within the signed 32-bit range.
[[nodiscard]] std::optional<std::int64_t> metadataInteger(const PropertyValue* value);
// A boolean as itself, a number exactly 0 or 1 as false or true; nothing for anything else.
[[nodiscard]] std::optional<bool> metadataBoolean(const PropertyValue* value);

// A decimal number with an optional sign ("+12.5", "-3"), when it is finite; nothing for any other text.
[[nodiscard]] std::optional<double> finite_decimal(std::string_view text);

// The capture groups 1…n of the first case-insensitive match of an ICU pattern (a group that took no part is
// empty text); with `wholeText` the match must span the text. Nothing for no match or a pattern that does not
// compile.
[[nodiscard]] std::optional<std::vector<std::string>> regexCaptures(std::string_view pattern, std::string_view text,
                                                                    bool wholeText);

}  // namespace tessary::media
