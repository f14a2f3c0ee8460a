/*
 * Turns the property tree of a still image into a source metadata record. The tree is used twice:
 * a bounded walk copies its readable leaves into additional fields, then a few known keys are
 * looked up directly for camera, colour profile, orientation, capture date and location. A value
 * can therefore appear in both places, and a key the walk did not reach can still fill its named
 * field. Warnings are added in the order of these steps.
 */
#include "TessaryMedia/still_image_metadata.hpp"

#include "TessaryMedia/image_properties.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tessary::media {
namespace {

using Origin = SourceMetadataProvenance::Origin;

constexpr std::size_t kWalkBudget = SourceMetadata::kAdditionalFieldLimit;
constexpr int kDeepestDictionary = 4;  // dictionaries at this depth are not entered: five levels of fields

constexpr const char* kUnreadable = "Image metadata could not be loaded; missing fields remain unknown.";
constexpr const char* kBadKey = "An empty, malformed or oversized image metadata key was ignored.";
constexpr const char* kBadText = "An empty, malformed or oversized image metadata value was ignored.";
constexpr const char* kBadValue = "A malformed or oversized image metadata value was ignored.";
constexpr const char* kLimit = "Image metadata item or nesting limit reached; some fields were not inspected.";
constexpr const char* kBadExifDate = "A malformed Exif capture date was ignored.";

// One path component escaped as in a JSON pointer: "~" as "~0", then "/" as "~1".
std::string escaped(std::string_view component) {
    // One pass over the input, so the ~ of a fresh ~1 is not escaped again: a/b~c becomes a~1b~0c.
    std::string out;
    for (char c : component) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Walks every property into additional fields, within one budget of visited entries for the whole walk.
class FieldWalk {
public:
    explicit FieldWalk(SourceMetadata& record) : m_record(record) {}

    // The cut to the remaining budget happens in stored order, and only then are the survivors
    // sorted. Stored order thus decides which keys survive, and key order how they are listed.
    void walk(const PropertyDictionary& dictionary, const std::string& path, int depth) {
        const std::size_t budget = kWalkBudget - std::min(m_count, kWalkBudget);
        const std::size_t take = std::min(budget, dictionary.size());
        if (take < dictionary.size()) m_limit = true;
        std::vector<const PropertyEntry*> taken;
        for (std::size_t i = 0; i < take; ++i) taken.push_back(&dictionary[i]);
        // UTF-8 byte order is code point order.
        std::stable_sort(taken.begin(), taken.end(),
                         [](const PropertyEntry* a, const PropertyEntry* b) { return a->key < b->key; });
        for (const PropertyEntry* entry : taken) {
            // Nested dictionaries draw on the same count, so it can run out after take was
            // computed. With 100 entries whose first by key holds 50 leaves, 51 are spent after
            // that one, 77 more fit into a budget of 128 and 22 stay uninspected.
            if (m_count >= kWalkBudget) {
                m_limit = true;
                return;
            }
            // Counted before the checks, so refused keys and dictionaries use up budget too, and
            // the walk cannot add more fields than the budget.
            ++m_count;
            const std::string identifier = path + "/" + escaped(entry->key);
            // A refused key takes the whole dictionary below it along, with one warning.
            if (!isValidMetadataLine(identifier)) {
                m_record.warnings.emplace_back(kBadKey);
                continue;
            }
            if (const auto* inner = std::get_if<PropertyDictionary>(&entry->value.value)) {
                if (depth >= kDeepestDictionary)
                    m_limit = true;
                else
                    walk(*inner, identifier, depth + 1);
                continue;
            }
            leaf(entry->value, identifier);
        }
    }

    [[nodiscard]] bool limitReached() const { return m_limit; }

private:
    // A string or number without usable text earns a warning; lists, data and other kinds without
    // text are dropped silently.
    void leaf(const PropertyValue& value, const std::string& identifier) {
        if (const auto text = metadataPropertyText(value)) {
            if (isValidMetadataText(*text))
                m_record.additionalFields.push_back({*text, {Origin::imageIO, identifier}});
            else
                m_record.warnings.emplace_back(kBadText);
        } else if (std::holds_alternative<std::string>(value.value) ||
                   std::holds_alternative<PropertyNumber>(value.value)) {
            m_record.warnings.emplace_back(kBadValue);
        }
    }

    SourceMetadata& m_record;
    std::size_t m_count = 0;
    bool m_limit = false;
};

// A number that is not a boolean and is finite.
std::optional<double> number_reading(const PropertyValue* value) {
    if (!value) return std::nullopt;
    const auto* number = std::get_if<PropertyNumber>(&value->value);
    if (!number || number->isBoolean() || !std::isfinite(number->doubleValue())) return std::nullopt;
    return number->doubleValue();
}

// Null both for a missing key and for a value that is not a string.
const std::string* text_property(const PropertyDictionary& dictionary, std::string_view key) {
    const PropertyValue* value = property(dictionary, key);
    return value ? std::get_if<std::string>(&value->value) : nullptr;
}

// The shortest text that reads back as the same number, whole numbers with ".0".
std::string number_text(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string out(text, end);
    // A point, an exponent or the n of inf and nan marks text that stays as it is: 5 becomes 5.0,
    // while 122.25 and 1e+30 do not change.
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

// DateTimeOriginal settles the matter once it is present as text: if it does not parse, a warning
// follows and TIFF DateTime is not tried. A TIFF date that does not parse is dropped without a
// warning.
void read_capture_date(SourceMetadata& record, const PropertyDictionary& tiff, const PropertyDictionary& exif) {
    if (const std::string* original = text_property(exif, "DateTimeOriginal")) {
        std::string text = *original;
        // An empty fraction would leave a bare point. With all three parts the text reads like
        // 2024:05:01 12:34:56.5+02:00.
        if (const std::string* subsec = text_property(exif, "SubsecTimeOriginal"); subsec && !subsec->empty())
            text += "." + *subsec;
        if (const std::string* offset = text_property(exif, "OffsetTimeOriginal")) text += *offset;
        if (auto date = SourceCaptureDate::parse(text))
            record.creationDate = {std::move(*date),
                                   {Origin::imageIO, "Exif.DateTimeOriginal+SubsecTimeOriginal+OffsetTimeOriginal"}};
        else
            record.warnings.emplace_back(kBadExifDate);
        return;
    }
    if (const std::string* dateTime = text_property(tiff, "DateTime"))
        if (auto date = SourceCaptureDate::parse(*dateTime))
            record.creationDate = {std::move(*date), {Origin::imageIO, "TIFF.DateTime"}};
}

// Coordinates come as magnitudes with the hemisphere in a separate letter, so a negative number is
// refused rather than negated again. All four values are needed; without them the record gets no
// location and no warning.
void read_location(SourceMetadata& record, const PropertyDictionary& gps) {
    const auto latitude = number_reading(property(gps, "Latitude"));
    const auto longitude = number_reading(property(gps, "Longitude"));
    const std::string* latitudeRef = text_property(gps, "LatitudeRef");
    const std::string* longitudeRef = text_property(gps, "LongitudeRef");
    if (!latitude || !longitude || *latitude < 0 || *longitude < 0 || !latitudeRef || !longitudeRef) return;
    if ((*latitudeRef != "N" && *latitudeRef != "S") || (*longitudeRef != "E" && *longitudeRef != "W")) return;
    const double signedLatitude = *latitudeRef == "S" ? -*latitude : *latitude;
    const double signedLongitude = *longitudeRef == "W" ? -*longitude : *longitude;
    if (signedLatitude < -90 || signedLatitude > 90 || signedLongitude < -180 || signedLongitude > 180) return;

    const auto altitude = number_reading(property(gps, "Altitude"));
    const auto altitudeRef = metadataInteger(property(gps, "AltitudeRef"));
    SourceLocation location{signedLatitude, signedLongitude, std::nullopt, {}};
    // Altitude is optional: a missing or odd one leaves the location standing without it.
    // Reference 0 is above sea level and 1 below, so 12 with 1 gives -12.
    if (altitude && *altitude >= 0 && altitudeRef && (*altitudeRef == 0 || *altitudeRef == 1))
        location.altitudeMeters = *altitudeRef == 0 ? *altitude : -*altitude;
    // Keeps the magnitudes and references as read, including an altitude that was refused above.
    location.rawValue = "latitude=" + number_text(*latitude) + *latitudeRef + ";longitude=" + number_text(*longitude) +
                        *longitudeRef + ";altitude=" + (altitude ? number_text(*altitude) : "missing") +
                        ";altitudeRef=" + (altitudeRef ? std::to_string(*altitudeRef) : "missing");
    record.location = {std::move(location),
                       {Origin::imageIO, "GPS.Latitude+LatitudeRef+Longitude+LongitudeRef+Altitude+AltitudeRef"}};
}

}  // namespace

SourceMetadata imageMetadata(const PropertyDictionary& properties) {
    SourceMetadata record;
    FieldWalk walk(record);
    walk.walk(properties, "", 0);
    if (walk.limitReached()) record.warnings.emplace_back(kLimit);

    const PropertyDictionary& tiff = property_dictionary(properties, "{TIFF}");
    const PropertyDictionary& exif = property_dictionary(properties, "{Exif}");
    // The second argument becomes the provenance, written TIFF.Make here but /{TIFF}/Make for the
    // same value in the walk.
    record.cameraMake = imageIOTextValue(property(tiff, "Make"), "TIFF.Make");
    record.cameraModel = imageIOTextValue(property(tiff, "Model"), "TIFF.Model");
    record.software = imageIOTextValue(property(tiff, "Software"), "TIFF.Software");
    record.imageColorProfile = imageIOTextValue(property(properties, "ProfileName"), "ProfileName");
    // Values outside 1 to 8 are left out without a warning; the walk can still list them.
    if (const auto orientation = metadataInteger(property(properties, "Orientation"));
        orientation && *orientation >= 1 && *orientation <= 8)
        record.imageOrientation = {*orientation, {Origin::imageIO, "Orientation"}};
    read_capture_date(record, tiff, exif);
    read_location(record, property_dictionary(properties, "{GPS}"));
    return record;
}

MediaResult<SourceMetadata> readImageMetadata(const std::filesystem::path& path, std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    const auto properties = read_image_properties(path);
    // Checked before the result, so a stop during the read reports cancellation and not an
    // unreadable image.
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    if (!properties) {
        SourceMetadata record;
        record.warnings.emplace_back(kUnreadable);
        return record;
    }
    return imageMetadata(*properties);
}

}  // namespace tessary::media
