/*
 * Checks the metadata converters with tables that pair an input with the exact optional result,
 * where nullopt means the input is refused. The earlier tests turn numbers, texts and lists into
 * text, integers and booleans; the later ones cover regex captures, capture dates and locations.
 * Two helpers build the property values, and the tests share no state, so their order does not
 * matter.
 */
#include "TessaryMedia/metadata_value_converters.hpp"

#include "TessaryMedia/capture_date_location.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessary::media {
namespace {

// The argument's type picks the variant alternative, and the converters tell these apart:
// number(true) is refused as an integer, number(3.0) gives 3.
PropertyValue number(std::variant<bool, std::int64_t, double> value) { return {PropertyNumber{value}}; }
PropertyValue text(std::string value) { return {std::move(value)}; }

TEST(MetadataValueConverters, NumberAndPropertyText) {
    EXPECT_EQ(metadataNumberText({true}), "true");
    EXPECT_EQ(metadataNumberText({std::int64_t{42}}), "42");
    EXPECT_EQ(metadataNumberText({2.8}), "2.8");
    EXPECT_EQ(metadataNumberText({std::numeric_limits<double>::infinity()}), std::nullopt);
    EXPECT_EQ(metadataNumberText({std::nan("")}), std::nullopt);

    // The two lists sit on either side of the item limit: 17 items refuse the whole list instead
    // of cutting it short.
    PropertyList sixteen(16, number(std::int64_t{1}));
    PropertyList seventeen(17, number(std::int64_t{1}));
    struct Case {
        const char* name;
        PropertyValue value;
        std::optional<std::string> want;
    };
    // One element that cannot be written, such as a dictionary or a NaN, refuses its whole list.
    // The NUL row passes a length of 2 because the literal alone would end at the NUL. The long
    // row's two 600-character texts make 1207 characters of JSON with quotes, comma and brackets.
    const Case cases[] = {
        {"multi-line text unchanged", text("one\ntwo\t"), "one\ntwo\t"},
        {"blank text", text("  "), std::nullopt},
        {"text with NUL", text(std::string("a\0", 2)), std::nullopt},
        {"list of a text and a number", {PropertyList{text("a"), number(2.5)}}, R"(["a",2.5])"},
        {"list with a boolean", {PropertyList{number(false)}}, "[false]"},
        {"16 items", {sixteen}, "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]"},
        {"17 items", {seventeen}, std::nullopt},
        {"empty list", {PropertyList{}}, std::nullopt},
        {"list with a dictionary", {PropertyList{text("a"), {PropertyDictionary{}}}}, std::nullopt},
        {"list with a NaN", {PropertyList{number(std::nan(""))}}, std::nullopt},
        {"list whose JSON is too long", {PropertyList(2, text(std::string(600, 'x')))}, std::nullopt},
        {"dictionary", {PropertyDictionary{}}, std::nullopt},
        {"data", {PropertyData{"\x01\x02"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(metadataPropertyText(c.value), c.want);
    }
}

TEST(MetadataValueConverters, IntegersAndImageTexts) {
    struct Case {
        const char* name;
        PropertyValue value;
        std::optional<std::int64_t> want;
    };
    // The result has 64 bits, but the accepted range is that of a signed 32-bit integer, so each
    // end is tested with its first outside neighbour.
    const Case cases[] = {
        {"smallest", number(std::int64_t{-2147483648}), -2147483648},
        {"largest", number(std::int64_t{2147483647}), 2147483647},
        {"above", number(std::int64_t{2147483648}), std::nullopt},
        {"below", number(std::int64_t{-2147483649}), std::nullopt},
        {"integral float", number(3.0), 3},
        {"fraction", number(3.5), std::nullopt},
        {"boolean", number(true), std::nullopt},
        {"text", text("6"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(metadataInteger(&c.value), c.want);
    }
    EXPECT_EQ(metadataInteger(nullptr), std::nullopt);

    // The arrays are matched by index and the loop is bounded by the first, so a row added to one
    // needs its partner in the other. Numbers equal to 0 or 1 count as booleans, even as a double.
    const PropertyValue booleans[] = {number(true), number(std::int64_t{1}), number(0.0), number(std::int64_t{2}),
                                      text("1")};
    const std::optional<bool> wanted[] = {true, true, false, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < std::size(booleans); ++i) EXPECT_EQ(metadataBoolean(&booleans[i]), wanted[i]) << i;

    const PropertyValue spaced = text("  Acme \n");
    const auto make = imageIOTextValue(&spaced, "TIFF.Make");
    ASSERT_TRUE(make);
    EXPECT_EQ(make->value, "Acme");
    EXPECT_EQ(make->provenance, (SourceMetadataProvenance{SourceMetadataProvenance::Origin::imageIO, "TIFF.Make"}));
    const PropertyValue six = number(std::int64_t{6});
    EXPECT_FALSE(imageIOTextValue(&six, "TIFF.Make"));
    EXPECT_FALSE(imageIOTextValue(nullptr, "TIFF.Make"));
}

TEST(MetadataValueConverters, RegexCaptures) {
    using Groups = std::vector<std::string>;
    // With true the whole text has to match, so the trailing x refuses it. The next line passes
    // false, which searches within the text and ignores case.
    EXPECT_EQ(regexCaptures("a(b)", "abx", true), std::nullopt);
    EXPECT_EQ(regexCaptures("a(b)", "xxABx", false), Groups{"B"});
    // An optional group that took no part yields an empty string, so later groups keep their
    // positions.
    EXPECT_EQ(regexCaptures("a(x)?(b)", "ab", true), (Groups{"", "b"}));
    // A match without groups gives an empty list, distinct from the nullopt of no match or of a
    // malformed pattern.
    EXPECT_EQ(regexCaptures("ab", "ab", true), Groups{});
    EXPECT_EQ(regexCaptures("a(", "a(", false), std::nullopt);
    EXPECT_EQ(regexCaptures("(a)\\1(?=c)", "aac", false), Groups{"a"});
    EXPECT_EQ(regexCaptures("x", "abc", false), std::nullopt);
}

TEST(CaptureDate, Parse) {
    struct Case {
        std::string text;
        std::optional<SourceCaptureDate> want;
    };
    // UTC is the local time minus the offset: 12:34:56-05:30 becomes 18:04:56Z with -330 minutes.
    // An offset of -00:00 counts as an unknown zone, so it leaves both derived fields empty,
    // unlike +00:00. The stored text is trimmed but otherwise kept as written, even with a
    // lowercase t and z.
    const Case cases[] = {
        {"2024:05:01 12:34:56", SourceCaptureDate{"2024:05:01 12:34:56", {}, {}}},
        {"2024-05-01T12:34:56Z", SourceCaptureDate{"2024-05-01T12:34:56Z", "2024-05-01T12:34:56Z", 0}},
        {"2024-05-01t12:34:56z", SourceCaptureDate{"2024-05-01t12:34:56z", "2024-05-01T12:34:56Z", 0}},
        {"2024:05:01 12:34:56.5+02:00",
         SourceCaptureDate{"2024:05:01 12:34:56.5+02:00", "2024-05-01T10:34:56.500Z", 120}},
        {"2024-01-01T00:30:00+0100", SourceCaptureDate{"2024-01-01T00:30:00+0100", "2023-12-31T23:30:00Z", 60}},
        {"2024-05-01 12:34:56-05:30", SourceCaptureDate{"2024-05-01 12:34:56-05:30", "2024-05-01T18:04:56Z", -330}},
        {"2024-05-01 12:34:56-00:00", SourceCaptureDate{"2024-05-01 12:34:56-00:00", {}, {}}},
        {"2024-05-01 12:34:56-0000", SourceCaptureDate{"2024-05-01 12:34:56-0000", {}, {}}},
        {"2024-05-01 12:34:56+00:00", SourceCaptureDate{"2024-05-01 12:34:56+00:00", "2024-05-01T12:34:56Z", 0}},
        {"2024-05-01 12:00:00+14:00", SourceCaptureDate{"2024-05-01 12:00:00+14:00", "2024-04-30T22:00:00Z", 840}},
        {"  2024:05:01 12:34:56\n", SourceCaptureDate{"2024:05:01 12:34:56", {}, {}}},
        {"2024-05-01 12:00:00+14:30", std::nullopt},
        {"2024-05-01 12:00:00+15:00", std::nullopt},
        {"2024-05-01 12:00:00+05:60", std::nullopt},
        {"2023-02-29 10:00:00", std::nullopt},
        {"2024-04-31 10:00:00", std::nullopt},
        {"2024-13-01 10:00:00", std::nullopt},
        {"0000-01-01 10:00:00", std::nullopt},
        {"2024-05-01 24:00:00", std::nullopt},
        {"2024-05-01 12:34:60", std::nullopt},
        {"2024-05:01 12:34:56", std::nullopt},
        {"2024-05-01 12:34:56x", std::nullopt},
        {"2024-05-01 12:34:56.1234567890", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SourceCaptureDate::parse(c.text), c.want);
    }
}

TEST(CaptureLocation, ParseISO6709) {
    struct Case {
        std::string text;
        std::optional<SourceLocation> want;
    };
    // The closing slash is required, the limits of 90 and 180 degrees are themselves allowed, and
    // the degrees-and-minutes form (+3720) is refused.
    const Case cases[] = {
        {"+37.3349-122.0090+030.000/", SourceLocation{37.3349, -122.009, 30.0, "+37.3349-122.0090+030.000/"}},
        {"+37.3349-122.0090/", SourceLocation{37.3349, -122.009, std::nullopt, "+37.3349-122.0090/"}},
        {"-90+180/", SourceLocation{-90, 180, std::nullopt, "-90+180/"}},
        {"+37.3349-122.0090", std::nullopt},
        {"+91.0000+000.0000/", std::nullopt},
        {"+37.3349-122.0090CRSWGS_84/", std::nullopt},
        {"+3720-12201/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SourceLocation::parseISO6709(c.text), c.want);
    }
    EXPECT_EQ(iso8601_utc_text(1714566896789, true), "2024-05-01T12:34:56.789Z");
    EXPECT_EQ(iso8601_utc_text(-62135596800000, false), "0001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace tessary::media
