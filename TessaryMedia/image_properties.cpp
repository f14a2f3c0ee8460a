/*
 * Builds one property dictionary from the metadata embedded in a still image.
 * read_image_properties sets up Exiv2, looks at the first 12 bytes and takes one of two routes:
 * libheif hands over the raw Exif, XMP and colour profile blocks of a HEIF image, while Exiv2
 * opens other formats itself. Both routes sort their tags with gather, where put merges repeated
 * keys, and finish in assembled, which fixes the order of the top-level entries. libheif reports
 * failure by code and Exiv2 by throwing; the outermost function turns the throws into nullopt.
 */
#include "TessaryMedia/image_properties.hpp"

#include "platform/bounded_read.hpp"
#include "platform/heif_owners.hpp"
#include "platform/open_file.hpp"

#include <fcntl.h>

#include <libheif/heif.h>
#include <unicode/unistr.h>
#include <exiv2/exiv2.hpp>

#include <cmath>
#include <memory>
#include <mutex>

namespace tessary::media {
namespace {

// Metadata blocks beyond this are not decoded: real ones are a few kilobytes.
constexpr std::size_t kBlockLimit = 4 * 1024 * 1024;

// Big-endian read without a bounds check: the caller must know that at + 4 lies within bytes. Each
// char passes through uint8_t first, because a signed char of 0x80 or more would sign-extend and
// spoil the higher bytes when the parts are joined.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// Exiv2 keeps process-wide state for XMP and logs to standard error: set both up once.
void initialise_exiv2() {
    static std::once_flag once;
    // call_once also holds back other threads until the set-up has finished, so none reaches the
    // XMP parser half initialised.
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

PropertyValue number(std::int64_t value) { return {PropertyNumber{value}}; }
PropertyValue number(double value) { return {PropertyNumber{value}}; }

double rational(const Exiv2::Value& value, long index) {
    const Exiv2::Rational r = value.toRational(index);
    // A zero denominator gives NaN, which carries through any sum built on it. An ordinary 1/125
    // gives 0.008.
    if (r.second == 0) return std::nan("");
    return double(r.first) / double(r.second);
}

// Types whose values toLong returns unchanged. Rationals stay out because toLong would drop their
// fraction, and undefined stays out so that its bytes are not taken for a list of numbers.
bool is_integer_type(Exiv2::TypeId type) {
    switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::tiffIfd: return true;
    default: return false;
    }
}

// One value as a property: texts, numbers (or lists of them when there are several), comments as text;
// undefined bytes and everything else as opaque data.
PropertyValue property_value(const Exiv2::Value& value) {
    const Exiv2::TypeId type = value.typeId();
    const long count = value.count();
    // One value stays bare and several become a list: an ISO of 200 is the number 200, while bits
    // per sample of 8, 8, 8 is a list of three. A count of zero would give an empty list, so it is
    // ruled out before this is called.
    auto numbers = [&](auto one) -> PropertyValue {
        if (count == 1) return one(0);
        PropertyList list;
        for (long i = 0; i < count; ++i) list.push_back(one(i));
        return {std::move(list)};
    };
    // Text is handled before any count check, because count() of a text is its length and not a
    // number of values.
    if (type == Exiv2::asciiString || type == Exiv2::string || type == Exiv2::xmpText || type == Exiv2::date ||
        type == Exiv2::time) {
        std::string text = value.toString();
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return {std::move(text)};
    }
    if (type == Exiv2::comment) return {static_cast<const Exiv2::CommentValue&>(value).comment()};
    // Only the x-default text is kept; the other languages are dropped.
    if (type == Exiv2::langAlt) return {static_cast<const Exiv2::LangAltValue&>(value).toString("x-default")};
    // An XMP array stays a list whatever its length, unlike numbers: one item gives a list of one,
    // and no items give an empty list, since this comes before the count check below.
    if (type == Exiv2::xmpBag || type == Exiv2::xmpSeq || type == Exiv2::xmpAlt) {
        PropertyList list;
        for (long i = 0; i < count; ++i) list.push_back({value.toString(i)});
        return {std::move(list)};
    }
    if (count < 1) return {PropertyData{}};
    if (is_integer_type(type)) return numbers([&](long i) { return number(std::int64_t(value.toLong(i))); });
    if (type == Exiv2::unsignedRational || type == Exiv2::signedRational)
        return numbers([&](long i) { return number(rational(value, i)); });
    if (type == Exiv2::tiffFloat || type == Exiv2::tiffDouble)
        return numbers([&](long i) { return number(double(value.toFloat(i))); });
    return {PropertyData{value.toString()}};
}

// Degrees, minutes and seconds as decimal degrees.
PropertyValue degrees(const Exiv2::Value& value) {
    // A coordinate that is not three rationals keeps its stored shape, so consumers of the GPS
    // group cannot count on a single number.
    if (value.count() != 3 || (value.typeId() != Exiv2::unsignedRational && value.typeId() != Exiv2::signedRational))
        return property_value(value);
    // 48/1, 51/1, 30/1 gives 48 + 0.85 + 0.00833 = 48.85833. The hemisphere is not applied: it
    // stays in the separate LatitudeRef or LongitudeRef entry, so a southern latitude is positive
    // here.
    return number(rational(value, 0) + rational(value, 1) / 60 + rational(value, 2) / 3600);
}

// Keeps keys unique within a dictionary, in order of first appearance. The second value of a key
// turns the entry into a list and later ones are appended. If the first value was already a list,
// the second joins that list instead of nesting it.
void put(PropertyDictionary& dictionary, std::string key, PropertyValue value) {
    for (PropertyEntry& entry : dictionary)
        if (entry.key == key) {
            // A repeated dataset (IPTC keywords) becomes a list of its values.
            if (auto* list = std::get_if<PropertyList>(&entry.value.value))
                list->push_back(std::move(value));
            else
                entry.value = {PropertyList{std::move(entry.value), std::move(value)}};
            return;
        }
    dictionary.push_back({std::move(key), std::move(value)});
}

// SubSecTimeOriginal loses its first 10 letters and becomes SubsecTimeOriginal; names without that
// start pass through.
std::string exif_name(const std::string& tag) {
    // The sub-second tags are spelled "Subsec" among image properties.
    if (tag.starts_with("SubSecTime")) return "SubsecTime" + tag.substr(10);
    return tag;
}

struct Gathered {
    PropertyDictionary top, tiff, exif, gps, iptc, xmp;
};

// Sorts tags by their Exiv2 group name. Exif tags from groups not tested here, such as a
// thumbnail's or a maker note's, are dropped, which keeps a thumbnail's own Orientation from
// mixing with that of the main image.
void gather(Gathered& out, const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp) {
    for (const Exiv2::Exifdatum& datum : exif) {
        const std::string group = datum.groupName();
        const std::string tag = datum.tagName();
        if (group == "Image") {
            put(out.tiff, tag, property_value(datum.value()));
            // Orientation is stored twice, in the TIFF group and at the top level.
            if (tag == "Orientation") put(out.top, "Orientation", property_value(datum.value()));
        } else if (group == "Photo") {
            put(out.exif, exif_name(tag), property_value(datum.value()));
        } else if (group == "GPSInfo") {
            const std::string name = tag.starts_with("GPS") ? tag.substr(3) : tag;
            // Whole names are compared, so the Ref tags, which hold a letter such as N or S, are
            // not treated as angles.
            const bool angle =
                name == "Latitude" || name == "Longitude" || name == "DestLatitude" || name == "DestLongitude";
            put(out.gps, name, angle ? degrees(datum.value()) : property_value(datum.value()));
        }
    }
    for (const Exiv2::Iptcdatum& datum : iptc) put(out.iptc, datum.tagName(), property_value(datum.value()));
    for (const Exiv2::Xmpdatum& datum : xmp)
        put(out.xmp, datum.groupName() + ":" + datum.tagName(), property_value(datum.value()));
}

PropertyDictionary assembled(Gathered gathered, std::int64_t width, std::int64_t height,
                             std::optional<std::string> profile) {
    // The order is fixed: size, orientation, profile name, then the groups. A width or height of
    // zero or less is left out, so a missing size reads as absent and not as 0.
    PropertyDictionary top;
    if (width > 0) top.push_back({"PixelWidth", number(width)});
    if (height > 0) top.push_back({"PixelHeight", number(height)});
    for (PropertyEntry& entry : gathered.top) top.push_back(std::move(entry));
    if (profile) top.push_back({"ProfileName", {std::move(*profile)}});
    // Pointers let the loop move each dictionary out of gathered instead of copying it. Empty
    // groups get no key at all.
    const std::pair<const char*, PropertyDictionary*> groups[] = {{"{TIFF}", &gathered.tiff},
                                                                  {"{Exif}", &gathered.exif},
                                                                  {"{GPS}", &gathered.gps},
                                                                  {"{IPTC}", &gathered.iptc},
                                                                  {"{XMP}", &gathered.xmp}};
    for (const auto& [key, dictionary] : groups)
        if (!dictionary->empty()) top.push_back({key, {std::move(*dictionary)}});
    return top;
}

// The metadata blocks of one type ("Exif", or "mime" with a content type) of a HEIF image.
std::vector<std::string> heif_blocks(heif_image_handle* handle, const char* type, const char* contentType) {
    std::vector<std::string> blocks;
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
    if (count <= 0) return blocks;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    // The list may come back shorter than the count asked for, so the loop runs over what was
    // listed; the rest of ids was never filled.
    const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
    for (int i = 0; i < listed; ++i) {
        if (contentType && std::string_view(heif_image_handle_get_metadata_content_type(handle, ids[i])) != contentType)
            continue;
        const std::size_t size = heif_image_handle_get_metadata_size(handle, ids[i]);
        // The size is the file's claim, so it is checked before the block is allocated. A block
        // that is empty, too large or unreadable is skipped and the others are still tried.
        if (size == 0 || size > kBlockLimit) continue;
        std::string block(size, '\0');
        if (heif_image_handle_get_metadata(handle, ids[i], block.data()).code == heif_error_Ok)
            blocks.push_back(std::move(block));
    }
    return blocks;
}

std::optional<PropertyDictionary> read_heif_properties(const std::filesystem::path& path) {
    platform::HeifContextPtr context(heif_context_alloc());
    if (!context || heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) return std::nullopt;
    platform::HeifHandlePtr handle(raw);

    Exiv2::ExifData exif;
    for (const std::string& block : heif_blocks(handle.get(), "Exif", nullptr)) {
        // Four bytes giving how many bytes precede the TIFF header, then the header.
        if (block.size() < 4) continue;
        const std::uint32_t skip = be32(block, 0);
        // Checked by subtraction, which the size test above keeps from wrapping. With the usual
        // six bytes of "Exif" and two NULs, skip is 6 and the TIFF header starts at byte 10.
        if (skip > block.size() - 4) continue;
        const std::string_view tiff = std::string_view(block).substr(4 + skip);
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.data()), long(tiff.size()));
        // The first block with a valid prefix is the one used; blocks with a bad prefix were
        // passed over above.
        break;
    }
    Exiv2::XmpData xmp;
    for (const std::string& block : heif_blocks(handle.get(), "mime", "application/rdf+xml")) {
        Exiv2::XmpParser::decode(xmp, block);
        break;
    }
    std::optional<std::string> profile;
    // Only these two kinds carry ICC bytes; an image whose colour is described by nclx codes gets
    // no profile name.
    if (heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_prof ||
        heif_image_handle_get_color_profile_type(handle.get()) == heif_color_profile_type_rICC) {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
        if (size > 0 && size <= kBlockLimit) {
            std::string icc(size, '\0');
            if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
                profile = icc_profile_name(icc);
        }
    }
    Gathered gathered;
    // This route collects no IPTC, so an empty set is passed and the "{IPTC}" key stays out.
    gather(gathered, exif, Exiv2::IptcData{}, xmp);
    return assembled(std::move(gathered), heif_image_handle_get_width(handle.get()),
                     heif_image_handle_get_height(handle.get()), std::move(profile));
}

std::optional<PropertyDictionary> read_exiv2_properties(const std::filesystem::path& path) {
    auto image = Exiv2::ImageFactory::open(path.string());
    if (!image.get()) return std::nullopt;
    // Must come before the accessors below: until it has run, the image object holds no metadata,
    // profile or pixel size.
    image->readMetadata();
    std::optional<std::string> profile;
    if (image->iccProfileDefined()) {
        const Exiv2::DataBuf* icc = image->iccProfile();
        profile =
            icc_profile_name(std::string_view(reinterpret_cast<const char*>(icc->pData_), std::size_t(icc->size_)));
    }
    Gathered gathered;
    gather(gathered, image->exifData(), image->iptcData(), image->xmpData());
    return assembled(std::move(gathered), image->pixelWidth(), image->pixelHeight(), std::move(profile));
}

// HEIF by content: an "ftyp" box of a brand libheif reads.
bool is_heif(const std::filesystem::path& path) {
    auto fd = platform::open_file(path, O_RDONLY);
    std::uint8_t head[12] = {};
    if (!fd || !platform::read_at(fd->get(), 0, head, sizeof head)) return false;
    // Anything but a definite no counts as HEIF, including brands libheif knows but cannot decode.
    // A file shorter than 12 bytes fails the read above and goes to Exiv2.
    return heif_check_filetype(head, int(sizeof head)) != heif_filetype_no;
}

}  // namespace

std::optional<std::string> icc_profile_name(std::string_view profile) {
    // 128 bytes of header and a 4-byte tag count come before the tag table.
    if (profile.size() < 132) return std::nullopt;
    const std::uint32_t tags = be32(profile, 128);
    // Table entries are 12 bytes each: signature, offset, size. The count is not trusted beyond
    // the data: with 156 bytes at most two entries are looked at. The ull suffix keeps the product
    // in 64 bits, so a huge count cannot wrap it.
    for (std::uint32_t i = 0; i < tags && 132 + (i + 1) * 12ull <= profile.size(); ++i) {
        const std::size_t entry = 132 + i * 12;
        if (profile.substr(entry, 4) != "desc") continue;
        const std::size_t offset = be32(profile, entry + 4), size = be32(profile, entry + 8);
        // Offsets run from the start of the profile. The offset is tested first so that the
        // subtraction cannot wrap, and at least 12 bytes are needed for the reads below. A bad
        // first "desc" entry ends the search.
        if (offset > profile.size() || size > profile.size() - offset || size < 12) return std::nullopt;
        const std::string_view tag = profile.substr(offset, size);
        if (tag.substr(0, 4) == "desc") {
            // The ASCII form has its length at 8 and its text at 12. The length includes the
            // closing NUL, so "sRGB" is stored with 5 and trimmed to 4.
            const std::size_t length = be32(tag, 8);
            if (length > tag.size() - 12) return std::nullopt;
            std::string text(tag.substr(12, length));
            while (!text.empty() && text.back() == '\0') text.pop_back();
            return text;
        }
        // The multi-localised form has a 16-byte header and 12-byte records. Only the first record
        // is read, whatever its language, hence the minimum of 28.
        if (tag.substr(0, 4) == "mluc" && tag.size() >= 28) {
            const std::size_t length = be32(tag, 20), start = be32(tag, 24);
            if (start > tag.size() || length > tag.size() - start) return std::nullopt;
            std::u16string units;
            // Length counts bytes, not characters: length 8 at start 28 gives four UTF-16 units,
            // at 28, 30, 32 and 34. An odd last byte is left out.
            for (std::size_t at = start; at + 1 < start + length; at += 2)
                units.push_back(char16_t(std::uint8_t(tag[at]) << 8 | std::uint8_t(tag[at + 1])));
            std::string text;
            icu::UnicodeString(units.data(), std::int32_t(units.size())).toUTF8String(text);
            return text;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<PropertyDictionary> read_image_properties(const std::filesystem::path& path) {
    initialise_exiv2();
    // The HEIF route is inside the try as well, because it hands its blocks to Exiv2's parsers.
    try {
        if (is_heif(path)) return read_heif_properties(path);
        return read_exiv2_properties(path);
    } catch (const std::exception&) {
        return std::nullopt;  // exiv2 reports damaged or unknown images by throwing
    }
}

}  // namespace tessary::media
