/*
 * Checks the metadata record at two levels. Property dictionaries built in memory pin down the
 * exact values, refusals, limits and warnings of imageMetadata without touching a file. The file
 * tests then make real images, tag them through exiv2 and read them with readImageMetadata, which
 * covers the way from stored tags to properties as well. Small ICC profiles built byte by byte
 * serve both the profile name test and the profile embedded in a JPEG.
 */
#include "TessaryMedia/still_image_metadata.hpp"

#include "TessaryMedia/image_properties.hpp"
#include "TessaryMedia/testing/test_media.hpp"

#include <gtest/gtest.h>
#include <exiv2/exiv2.hpp>

#include <cmath>

namespace tessary::media {
namespace {

using testing::TestFolder;
using Origin = SourceMetadataProvenance::Origin;

PropertyValue text_value(std::string value) { return {std::move(value)}; }
// The argument's own type picks the kind of number: true is a boolean, std::int64_t{6} an integer,
// 37.5 a floating-point value. The boolean matters because coordinate readings refuse it.
PropertyValue number_value(std::variant<bool, std::int64_t, double> value) { return {PropertyNumber{value}}; }
PropertyValue dictionary(PropertyDictionary entries) { return {std::move(entries)}; }

// Tags written by exiv2 as strings it converts to each tag's own type ("37/1 20/1 0/1" for a rational triple).
bool tag_image(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& tags) {
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        // Loads the tags already in the file first, so that writing adds to them instead of
        // replacing them.
        image->readMetadata();
        for (const auto& [key, value] : tags) {
            if (key.starts_with("Xmp."))
                image->xmpData()[key] = value;
            else if (key.starts_with("Iptc."))
                image->iptcData()[key] = value;
            else
                image->exifData()[key] = value;
        }
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        // exiv2 reports trouble by throwing; returned as false, it stops the test at its
        // ASSERT_TRUE.
        return false;
    }
}

// Big-endian, as ICC profiles need it: i = 0 takes the top byte, and 144 is written as 00 00 00
// 90. It overwrites in place, so the string must already reach at + 4.
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (24 - 8 * i));
}

// The smallest ICC profile with a description: header, one tag entry, and the tag ("desc" ASCII, or "mluc"
// with one UTF-16 record).
std::string icc_profile(std::string_view description, bool multiLocalized) {
    std::string tag;
    if (multiLocalized) {
        // 28 bytes come before the text: eight of signature and reserved space, then four each for
        // record count, record size, language with country, text length and text offset. The
        // explicit 8 is needed because the literal contains NULs.
        tag = std::string("mluc\0\0\0\0", 8) + std::string(20, '\0');
        put32(tag, 8, 1);
        put32(tag, 12, 12);
        tag.replace(16, 4, "enUS");
        // In bytes, two for each character: Display P3 takes 20.
        put32(tag, 20, std::uint32_t(description.size() * 2));
        put32(tag, 24, 28);
        // A zero high byte in front of each char makes big-endian UTF-16, which holds for ASCII
        // text only.
        for (char c : description) tag += std::string{'\0', c};
    } else {
        tag = std::string("desc\0\0\0\0\0\0\0\0", 12) + std::string(description) + '\0';
        // The count includes the closing NUL, so Display P3 has 11.
        put32(tag, 8, std::uint32_t(description.size() + 1));
    }
    // 128 header bytes, a four-byte tag count and one 12-byte tag entry make 144, which is also
    // where the tag data begins.
    std::string profile(144, '\0');
    put32(profile, 128, 1);
    profile.replace(132, 4, "desc");
    put32(profile, 136, 144);
    put32(profile, 140, std::uint32_t(tag.size()));
    profile.replace(36, 4, "acsp");
    profile += tag;
    // Comes after the tag is appended, as it holds the total: Display P3 as desc has a 23-byte tag
    // and gives 167.
    put32(profile, 0, std::uint32_t(profile.size()));
    return profile;
}

SourceMetadataProvenance imageIO(std::string identifier) { return {Origin::imageIO, std::move(identifier)}; }

TEST(StillImageMetadata, NamedValues) {
    const PropertyDictionary properties{
        {"Orientation", number_value(std::int64_t{6})},
        {"ProfileName", text_value("sRGB IEC61966-2.1")},
        {"{TIFF}",
         dictionary({{"Make", text_value("  Acme ")}, {"Model", text_value("X1")}, {"Software", text_value("   ")}})},
        {"{Exif}", dictionary({{"DateTimeOriginal", text_value("2024:05:01 12:34:56")},
                               {"SubsecTimeOriginal", text_value("5")},
                               {"OffsetTimeOriginal", text_value("+02:00")}})},
        {"{GPS}", dictionary({{"Latitude", number_value(37.5)},
                              {"LatitudeRef", text_value("N")},
                              {"Longitude", number_value(122.25)},
                              {"LongitudeRef", text_value("W")},
                              {"Altitude", number_value(12.0)},
                              {"AltitudeRef", number_value(std::int64_t{1})}})},
    };
    const SourceMetadata m = imageMetadata(properties);
    ASSERT_TRUE(m.cameraMake && m.cameraModel && m.imageColorProfile && m.imageOrientation);
    EXPECT_EQ(m.cameraMake->value, "Acme");
    EXPECT_EQ(m.cameraMake->provenance, imageIO("TIFF.Make"));
    EXPECT_FALSE(m.software);
    EXPECT_EQ(m.imageOrientation->value, 6);
    EXPECT_EQ(m.imageColorProfile->provenance, imageIO("ProfileName"));
    ASSERT_TRUE(m.creationDate);
    // 12:34:56.5 at two hours ahead of UTC is 10:34:56.500Z, and the offset is kept as 120
    // minutes.
    EXPECT_EQ(m.creationDate->value,
              (SourceCaptureDate{"2024:05:01 12:34:56.5+02:00", "2024-05-01T10:34:56.500Z", 120}));
    EXPECT_EQ(m.creationDate->provenance, imageIO("Exif.DateTimeOriginal+SubsecTimeOriginal+OffsetTimeOriginal"));
    ASSERT_TRUE(m.location);
    // West and reference 1 turn the longitude and the altitude negative, while the raw text keeps
    // the unsigned numbers with their references.
    EXPECT_EQ(m.location->value,
              (SourceLocation{37.5, -122.25, -12.0, "latitude=37.5N;longitude=122.25W;altitude=12.0;altitudeRef=1"}));
    // The additional fields keep the make with its spaces, under its path, in key order.
    ASSERT_FALSE(m.additionalFields.empty());
    // O sorts before P and before the brace that opens the group names.
    EXPECT_EQ(m.additionalFields[0].provenance, imageIO("/Orientation"));
    bool foundMake = false;
    for (const auto& field : m.additionalFields)
        if (field.provenance.identifier == "/{TIFF}/Make") foundMake = field.value == "  Acme ";
    EXPECT_TRUE(foundMake);
    // The blank software is no field either.
    EXPECT_EQ(m.warnings, std::vector<std::string>{"A malformed or oversized image metadata value was ignored."});
}

TEST(StillImageMetadata, DatesLocationsAndOrientationsThatAreRefused) {
    auto with_exif = [](PropertyDictionary exif, PropertyDictionary tiff = {}) {
        return imageMetadata({{"{Exif}", dictionary(std::move(exif))}, {"{TIFF}", dictionary(std::move(tiff))}});
    };
    // The TIFF date is valid here, so this shows that it does not stand in for a bad Exif date.
    const auto bad =
        with_exif({{"DateTimeOriginal", text_value("yesterday")}}, {{"DateTime", text_value("2024:01:02 03:04:05")}});
    EXPECT_FALSE(bad.creationDate);
    // The date is read after the walk, so its warning comes last.
    EXPECT_EQ(bad.warnings.back(), "A malformed Exif capture date was ignored.");
    const auto tiffDate = with_exif({}, {{"DateTime", text_value("2024:01:02 03:04:05")}});
    ASSERT_TRUE(tiffDate.creationDate);
    EXPECT_EQ(tiffDate.creationDate->provenance, imageIO("TIFF.DateTime"));

    auto located = [](PropertyDictionary gps) { return imageMetadata({{"{GPS}", dictionary(std::move(gps))}}); };
    // An accepted base: each case below swaps one value, so a refusal can only come from that
    // value.
    PropertyDictionary gps{{"Latitude", number_value(10.0)},
                           {"LatitudeRef", text_value("N")},
                           {"Longitude", number_value(20.0)},
                           {"LongitudeRef", text_value("E")}};
    struct Case {
        const char* name;
        std::string key;
        PropertyValue value;
    };
    const Case refused[] = {{"lower-case reference", "LatitudeRef", text_value("s")},
                            {"negative latitude", "Latitude", number_value(-1.0)},
                            {"latitude 91", "Latitude", number_value(91.0)},
                            {"boolean latitude", "Latitude", number_value(true)}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        PropertyDictionary changed = gps;
        for (auto& entry : changed)
            if (entry.key == c.key) entry.value = c.value;
        const auto m = located(changed);
        EXPECT_FALSE(m.location);
        // A refused location leaves no warning behind.
        EXPECT_TRUE(m.warnings.empty());
    }
    // Reference 2 is neither above nor below sea level, so only the altitude is lost; the raw text
    // still shows 5.0 and 2.
    PropertyDictionary ref2 = gps;
    ref2.push_back({"Altitude", number_value(5.0)});
    ref2.push_back({"AltitudeRef", number_value(std::int64_t{2})});
    const auto noAltitude = located(ref2);
    ASSERT_TRUE(noAltitude.location);
    EXPECT_FALSE(noAltitude.location->value.altitudeMeters);
    EXPECT_TRUE(noAltitude.location->value.rawValue.ends_with(";altitude=5.0;altitudeRef=2"));
    PropertyDictionary negative = gps;
    negative.push_back({"Altitude", number_value(-5.0)});
    EXPECT_EQ(located(negative).location->value.rawValue,
              "latitude=10.0N;longitude=20.0E;altitude=-5.0;altitudeRef=missing");

    // Two values just outside 1 to 8, one that is not whole, and a digit held as text.
    for (const PropertyValue& orientation :
         {number_value(std::int64_t{0}), number_value(std::int64_t{9}), number_value(6.5), text_value("6")})
        EXPECT_FALSE(imageMetadata({{"Orientation", orientation}}).imageOrientation);
}

TEST(StillImageMetadata, WalkLimitsAndValues) {
    PropertyDictionary many;
    // Counting from 1000 gives each key four digits, so byte order matches number order. The 72
    // entries beyond the budget share a single warning.
    for (int i = 0; i < 200; ++i) many.push_back({"k" + std::to_string(1000 + i), number_value(std::int64_t{i})});
    const auto limited = imageMetadata(many);
    EXPECT_EQ(limited.additionalFields.size(), 128u);
    EXPECT_EQ(limited.warnings, std::vector<std::string>{
                                    "Image metadata item or nesting limit reached; some fields were not inspected."});

    PropertyValue nested = text_value("deep");
    // Built from the inside out, so L1 ends up directly under top. The walk meets top at depth 0
    // and L4 at depth 4, where L4 still holds a dictionary and is not entered; the text in L6 is
    // never seen.
    for (int level = 6; level >= 1; --level) nested = dictionary({{"L" + std::to_string(level), nested}});
    const auto deep = imageMetadata({{"top", nested}});
    EXPECT_TRUE(deep.additionalFields.empty());
    EXPECT_EQ(deep.warnings.size(), 1u);

    PropertyValue five = text_value("deep");
    // Two levels fewer than before: L4 now holds the text itself at depth 4, the deepest place
    // where a leaf is still read.
    for (int level = 4; level >= 1; --level) five = dictionary({{"L" + std::to_string(level), five}});
    const auto fiveLevels = imageMetadata({{"top", five}});
    ASSERT_EQ(fiveLevels.additionalFields.size(), 1u);
    EXPECT_EQ(fiveLevels.additionalFields[0].provenance.identifier, "/top/L1/L2/L3/L4");

    PropertyList seventeen(17, number_value(std::int64_t{1}));
    const auto values = imageMetadata({
        {"a/b~c", text_value("escaped")},
        {"list", {PropertyList{text_value("x"), text_value("y")}}},
        {"long list", {seventeen}},
        {"empty list", {PropertyList{}}},
        {"data", {PropertyData{"\x01"}}},
        {"flag", number_value(true)},
        {"nan", number_value(std::nan(""))},
        {"huge", text_value(std::string(2000, 'x'))},
        {"nul", text_value(std::string("a\0b", 3))},
        {"lines", text_value("one\ttwo\nthree")},
    });
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& field : values.additionalFields) fields.emplace_back(field.provenance.identifier, field.value);
    // In key order. The long list, the empty list and the raw data are absent and were dropped
    // without a warning.
    const std::vector<std::pair<std::string, std::string>> want{
        {"/a~1b~0c", "escaped"}, {"/flag", "true"}, {"/lines", "one\ttwo\nthree"}, {"/list", R"(["x","y"])"}};
    EXPECT_EQ(fields, want);
    // One each for nan, huge and nul; equal warnings are not merged.
    EXPECT_EQ(values.warnings,
              std::vector<std::string>(3, "A malformed or oversized image metadata value was ignored."));
}

TEST(StillImageMetadata, ColourProfileNames) {
    EXPECT_EQ(icc_profile_name(icc_profile("Display P3", false)), "Display P3");
    EXPECT_EQ(icc_profile_name(icc_profile("sRGB IEC61966-2.1", true)), "sRGB IEC61966-2.1");
    std::string truncated = icc_profile("Display P3", false);
    // The tag entry still announces 23 bytes from 144, but the data now ends after six of them.
    truncated.resize(150);
    EXPECT_EQ(icc_profile_name(truncated), std::nullopt);
    EXPECT_EQ(icc_profile_name("short"), std::nullopt);
}

class StillImageFiles : public ::testing::Test {
protected:
    TestFolder folder;
};

TEST_F(StillImageFiles, ReadsExiv2TaggedStills) {
    const auto jpeg = folder / "photo.jpg";
    ASSERT_TRUE(testing::make_still(jpeg, "64x48"));
    // GPS angles are degrees, minutes and seconds: 37 and 30/60 give 37.5, 122 and 15/60 give
    // 122.25. The f-number 28/10 should come out as 2.8.
    ASSERT_TRUE(tag_image(jpeg, {{"Exif.Image.Make", "Acme"},
                                 {"Exif.Image.Model", "Acme X1"},
                                 {"Exif.Image.Software", "Firmware 1.2"},
                                 {"Exif.Image.Orientation", "6"},
                                 {"Exif.Photo.DateTimeOriginal", "2024:05:01 12:34:56"},
                                 {"Exif.Photo.SubSecTimeOriginal", "25"},
                                 {"Exif.Photo.OffsetTimeOriginal", "-05:30"},
                                 {"Exif.Photo.ISOSpeedRatings", "200"},
                                 {"Exif.Photo.FNumber", "28/10"},
                                 {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                 {"Exif.GPSInfo.GPSLatitude", "37/1 30/1 0/1"},
                                 {"Exif.GPSInfo.GPSLongitudeRef", "W"},
                                 {"Exif.GPSInfo.GPSLongitude", "122/1 15/1 0/1"},
                                 {"Exif.GPSInfo.GPSAltitudeRef", "0"},
                                 {"Exif.GPSInfo.GPSAltitude", "30/1"},
                                 {"Iptc.Application2.Keywords", "talk"},
                                 {"Xmp.dc.title", "Opening"}}));
    auto m = readImageMetadata(jpeg);
    ASSERT_TRUE(m);
    // The model already begins with the make, and the name does not repeat it.
    EXPECT_EQ(m->cameraName(), "Acme X1");
    EXPECT_EQ(m->software->value, "Firmware 1.2");
    EXPECT_EQ(m->imageOrientation->value, 6);
    // Five and a half hours behind UTC, 12:34:56.25 becomes 18:04:56.250Z; the offset is -330
    // minutes.
    EXPECT_EQ(m->creationDate->value,
              (SourceCaptureDate{"2024:05:01 12:34:56.25-05:30", "2024-05-01T18:04:56.250Z", -330}));
    ASSERT_TRUE(m->location);
    EXPECT_DOUBLE_EQ(m->location->value.latitude, 37.5);
    EXPECT_DOUBLE_EQ(m->location->value.longitude, -122.25);
    EXPECT_EQ(m->location->value.altitudeMeters, 30.0);
    // Looking up a missing path with operator[] gives an empty string, so the test reports a
    // mismatch and does not throw.
    std::map<std::string, std::string> fields;
    for (const auto& field : m->additionalFields) fields[field.provenance.identifier] = field.value;
    EXPECT_EQ(fields["/PixelWidth"], "64");
    EXPECT_EQ(fields["/{Exif}/ISOSpeedRatings"], "200");
    EXPECT_EQ(fields["/{Exif}/FNumber"], "2.8");
    EXPECT_EQ(fields["/{IPTC}/Keywords"], "talk");
    EXPECT_EQ(fields["/{XMP}/dc:title"], "Opening");
    // front() runs only on failure, when there is a warning to print.
    EXPECT_TRUE(m->warnings.empty()) << m->warnings.front();
    // The record is stored and read back unchanged.
    EXPECT_EQ(source_metadata_from_json(to_json(*m).value()).value(), *m);

    // A TIFF tagged the same way, and a colour profile embedded in the JPEG.
    const auto tiff = folder / "scan.tif";
    ASSERT_TRUE(testing::make_still(tiff, "16x16"));
    ASSERT_TRUE(tag_image(tiff, {{"Exif.Image.Make", "Scanner Co"}}));
    EXPECT_EQ(readImageMetadata(tiff)->cameraMake->value, "Scanner Co");
    {
        auto image = Exiv2::ImageFactory::open(jpeg.string());
        // Read first, so the tags written above survive when the profile is stored; the HEIC below
        // is made from this same file.
        image->readMetadata();
        const std::string profile = icc_profile("Display P3", true);
        Exiv2::DataBuf buffer(reinterpret_cast<const Exiv2::byte*>(profile.data()), long(profile.size()));
        image->setIccProfile(buffer);
        image->writeMetadata();
    }
    const auto profiled = readImageMetadata(jpeg);
    ASSERT_TRUE(profiled->imageColorProfile);
    EXPECT_EQ(profiled->imageColorProfile->value, "Display P3");

    const auto png = folder / "plain.png";
    ASSERT_TRUE(testing::make_still(png, "32x16"));
    auto plain = readImageMetadata(png);
    ASSERT_TRUE(plain);
    // An image without these tags is read normally: absent values stay unset and raise no warning.
    EXPECT_FALSE(plain->cameraMake);
    EXPECT_TRUE(plain->warnings.empty());

    // HEIC: libheif finds the Exif block heif-enc carried over from the JPEG.
    const auto heic = folder / "photo.heic";
    ASSERT_TRUE(testing::run_tool({"heif-enc", "-q", "50", "-o", heic.string(), jpeg.string()}));
    auto fromHeic = readImageMetadata(heic);
    ASSERT_TRUE(fromHeic);
    EXPECT_EQ(fromHeic->cameraName(), "Acme X1");
    EXPECT_EQ(fromHeic->creationDate, m->creationDate);
}

TEST_F(StillImageFiles, UnreadableImagesGiveOneWarning) {
    for (const char* name : {"text.jpg", "truncated.heic"}) {
        SCOPED_TRACE(name);
        // The HEIC box claims 24 bytes but the file stops after 12, so the brand is there and the
        // rest is missing. The literal is split because f is a hex digit and would join the \x18
        // escape, and the explicit 12 keeps the view from ending at the first NUL.
        const auto path =
            folder.write(name, std::string_view(name).ends_with("heic") ? std::string_view("\0\0\0\x18"
                                                                                           "ftypheic",
                                                                                           12)
                                                                        : std::string_view("not an image"));
        auto m = readImageMetadata(path);
        ASSERT_TRUE(m);
        // Comparing whole records also shows that nothing besides the warning was set.
        SourceMetadata want;
        want.warnings = {"Image metadata could not be loaded; missing fields remain unknown."};
        EXPECT_EQ(*m, want);
    }
    // Stopped before the call, so the first check answers and the path is not read; any.jpg need
    // not exist.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(readImageMetadata(folder / "any.jpg", stop.get_token()).error().code, "cancelled");
}

}  // namespace
}  // namespace tessary::media
