/*
 * Turns loosely typed image properties into clean texts, integers, booleans and decimals, and
 * gives nothing for a value that does not fit. A reader usually looks up an entry with property or
 * property_dictionary and hands the pointer to a converter; those taking a pointer accept null, so
 * a missing key needs no separate check. Texts go through the rules of metadata_text, and numbers
 * through one finiteness test. finite_decimal and regexCaptures work on plain text instead, for
 * values that are written inside a string.
 */
#include "TessaryMedia/metadata_value_converters.hpp"

#include "platform/json/json_value.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace tessary::media {
namespace {

// Counts list items; the length of the finished JSON is limited separately.
constexpr std::size_t kListLimit = 16;

// Ill-formed UTF-8 becomes U+FFFD here rather than an error. Offsets into the result count UTF-16
// units, not bytes.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::optional<double> finite(const PropertyNumber& number) {
    const double value = number.doubleValue();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::string shortest(double value) {
    // The shortest form that reads back as the same double takes at most 24 characters, as in
    // -1.7976931348623157e+308, so the buffer suffices. 0.1 gives "0.1" and 2.0 gives "2".
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

double PropertyNumber::doubleValue() const {
    if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    // Integers beyond 2^53 may be rounded here, so exact text is made from the integer itself in
    // metadataNumberText.
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    return std::get<double>(value);
}

const PropertyValue* property(const PropertyDictionary& dictionary, std::string_view key) {
    for (const PropertyEntry& entry : dictionary)
        if (entry.key == key) return &entry.value;
    return nullptr;
}

const PropertyDictionary& property_dictionary(const PropertyDictionary& dictionary, std::string_view key) {
    // Static so that a reference to it can be returned. Lookups can then be chained through
    // missing levels without a null check.
    static const PropertyDictionary empty;
    const PropertyValue* value = property(dictionary, key);
    if (!value) return empty;
    const auto* inner = std::get_if<PropertyDictionary>(&value->value);
    return inner ? *inner : empty;
}

std::optional<std::string> metadataNumberText(const PropertyNumber& number) {
    if (!finite(number)) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&number.value)) return *b ? "true" : "false";
    std::string text;
    if (const auto* i = std::get_if<std::int64_t>(&number.value))
        text = std::to_string(*i);
    else
        text = shortest(std::get<double>(number.value));
    if (!isValidMetadataLine(text)) return std::nullopt;
    return text;
}

std::optional<std::string> metadataPropertyText(const PropertyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value.value)) {
        if (!isValidMetadataText(*text)) return std::nullopt;
        return *text;
    }
    if (const auto* number = std::get_if<PropertyNumber>(&value.value)) return metadataNumberText(*number);
    const auto* list = std::get_if<PropertyList>(&value.value);
    // An empty list is refused, and so is one of 17 items; it is not shortened to 16.
    if (!list || list->empty() || list->size() > kListLimit) return std::nullopt;
    platform::JsonValue::Array items;
    for (const PropertyValue& item : *list) {
        if (const auto* text = std::get_if<std::string>(&item.value)) {
            // One bad item refuses the whole list, so the result does not silently lack entries.
            if (!isValidMetadataText(*text)) return std::nullopt;
            items.emplace_back(*text);
        } else if (const auto* number = std::get_if<PropertyNumber>(&item.value)) {
            // The text is thrown away; the call serves as the test that keeps NaN and the
            // infinities out of the JSON. The number itself is added below with its own type, so
            // true stays a boolean and 1 an integer.
            if (!metadataNumberText(*number)) return std::nullopt;
            if (const auto* b = std::get_if<bool>(&number->value))
                items.emplace_back(*b);
            else if (const auto* i = std::get_if<std::int64_t>(&number->value))
                items.emplace_back(*i);
            else
                items.emplace_back(std::get<double>(number->value));
        } else {
            // Nested lists, dictionaries and opaque data end here.
            return std::nullopt;
        }
    }
    auto json = platform::write_json(platform::JsonValue(std::move(items)), platform::JsonStyle::compact);
    // Measured again after writing because quotes, commas and escapes add bytes: a valid text of
    // 600 quotation marks takes more than 1200 in JSON.
    if (!json || json->size() > kMetadataTextLimit) return std::nullopt;
    return *json;
}

std::optional<SourceMetadataValue<std::string>> imageIOTextValue(const PropertyValue* value, std::string identifier) {
    if (!value) return std::nullopt;
    const auto* text = std::get_if<std::string>(&value->value);
    if (!text) return std::nullopt;
    // The stricter rule applies here: outer white space is trimmed, but a tab or line break inside
    // the text refuses it.
    auto cleaned = cleanedMetadataText(*text);
    if (!cleaned) return std::nullopt;
    return SourceMetadataValue<std::string>{std::move(*cleaned),
                                            {SourceMetadataProvenance::Origin::imageIO, std::move(identifier)}};
}

std::optional<std::int64_t> metadataInteger(const PropertyValue* value) {
    if (!value) return std::nullopt;
    const auto* number = std::get_if<PropertyNumber>(&value->value);
    // Booleans are turned away first, as doubleValue would pass true off as 1.
    if (!number || number->isBoolean()) return std::nullopt;
    const auto real = finite(*number);
    // The range test comes before the conversion, so the cast cannot overflow. 2147483647 passes
    // and 2147483648 gives nothing.
    if (!real || *real < std::numeric_limits<std::int32_t>::min() || *real > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    // A double such as 3.0 is accepted as 3, while 3.5 is refused and not rounded.
    if (std::round(*real) != *real) return std::nullopt;
    return static_cast<std::int64_t>(*real);
}

std::optional<bool> metadataBoolean(const PropertyValue* value) {
    if (!value) return std::nullopt;
    const auto* number = std::get_if<PropertyNumber>(&value->value);
    if (!number) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&number->value)) return *b;
    // Compared as doubles, so 1 and 1.0 are both true and -0.0 is false; 0.5, 2 and NaN match
    // neither test.
    if (number->doubleValue() == 0) return false;
    if (number->doubleValue() == 1) return true;
    return std::nullopt;
}

std::optional<double> finite_decimal(std::string_view text) {
    // from_chars accepts a leading minus but no plus, so the plus is taken off first.
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12px" stops at "p" and gives nothing, as does " 3", since
    // from_chars skips no white space. It does read "inf" and "nan", which the last test refuses.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::vector<std::string>> regexCaptures(std::string_view pattern, std::string_view text, bool wholeText) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(unicode(pattern), UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status) || !compiled) return std::nullopt;
    // The matcher refers to this string and does not copy it, so it must be a named variable that
    // outlives the matcher.
    const icu::UnicodeString subject = unicode(text);
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(subject, status));
    if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    // Only the first match is judged, with no search for a longer one: the pattern "a|ab" on "ab"
    // matches "a", ends at 1 instead of 2, and gives nothing. Both positions count UTF-16 units.
    if (wholeText && (matcher->start(status) != 0 || matcher->end(status) != subject.length())) return std::nullopt;
    std::vector<std::string> groups;
    // Group 0 is the whole match and is left out, so groups[0] holds capture group 1.
    for (std::int32_t group = 1; group <= matcher->groupCount(); ++group) {
        std::string out;
        // start is -1 for a group that took no part. It still adds an empty text, which keeps
        // later groups at their own index.
        if (matcher->start(group, status) >= 0) matcher->group(group, status).toUTF8String(out);
        groups.push_back(std::move(out));
    }
    // One check after the loop is enough, because ICU calls do nothing once status holds a
    // failure.
    if (U_FAILURE(status)) return std::nullopt;
    return groups;
}

}  // namespace tessary::media
