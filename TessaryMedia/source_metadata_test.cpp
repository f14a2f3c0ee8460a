/*
 * Exercises the JSON form of source metadata, the text cleaning around it and the values derived
 * from it. Most tests build a document as text, pass it through `decode`, and compare the record
 * or the exact error message, so the wording of those messages is fixed here as well. The
 * round-trip tests also go back through `encode`, which checks reader and writer against each
 * other. The tests share no state, so they can run in any order.
 */
#include "TessaryMedia/source_metadata.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessary::media {
namespace {

using platform::JsonValue;
using Origin = SourceMetadataProvenance::Origin;

// A parse failure and a decoding failure leave through the same error channel. A test that only
// expects refusal passes for either, so its text has to be well-formed JSON for the refusal to
// come from the metadata decoder.
platform::JsonResult<SourceMetadata> decode(std::string_view text) {
    auto json = platform::parse_json(text);
    if (!json) return std::unexpected(json.error());
    return source_metadata_from_json(*json);
}

// Folds failure into the returned text so that callers can compare plain strings. A refusal by
// `to_json` starts with "error: ", while a failure of the writer gives "unprintable", which keeps
// the two stages distinguishable.
std::string encode(const SourceMetadata& metadata) {
    auto json = to_json(metadata);
    if (!json) return "error: " + json.error().message;
    return platform::write_json(*json, platform::JsonStyle::compact).value_or("unprintable");
}

// Builds the item as a JsonValue and lets the writer escape it, so values holding tabs, quotes or
// a NUL still become valid JSON. The origin defaults to imageIO here, while `provenance` below
// defaults to avFoundation; tests that depend on the origin have to name it.
std::string field(std::string_view value, std::string_view identifier = "/TIFF/Make",
                  std::string_view origin = "imageIO") {
    JsonValue item = JsonValue::Object{
        {"value", value}, {"provenance", JsonValue::Object{{"origin", origin}, {"identifier", identifier}}}};
    return platform::write_json(item, platform::JsonStyle::compact).value();
}

// The items are JSON text already and are joined verbatim: A and B give
// {"additionalFields":[A,B]}.
std::string fields(const std::vector<std::string>& items) {
    std::string text = "{\"additionalFields\":[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
    return text + "]}";
}

SourceMetadataProvenance provenance(std::string identifier, Origin origin = Origin::avFoundation) {
    return {origin, std::move(identifier)};
}

TEST(SourceMetadata, EmptyRecordRoundTrips) {
    // The three arrays and the version are written even in an empty record, while unset optional
    // values leave no key at all. Keys come out in alphabetical order, and the exact comparison
    // depends on that.
    EXPECT_EQ(encode(SourceMetadata{}), R"({"additionalFields":[],"schemaVersion":1,"tracks":[],"warnings":[]})");
    auto empty = decode("{}");
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(*empty, SourceMetadata{});
    // An unfamiliar version number is kept as it stands, not refused or reset to 1.
    EXPECT_EQ(decode(R"({"schemaVersion":7})")->schemaVersion, 7);
    // Null counts as an absent list, but an object in the list's place is an error.
    EXPECT_TRUE(decode(R"({"additionalFields":null})")->additionalFields.empty());
    EXPECT_FALSE(decode(R"({"additionalFields":{}})"));
}

TEST(SourceMetadata, FullRecordRoundTripsWithExactTimes) {
    SourceMetadata m;
    // The three parts are the text as found, the same instant in UTC and the offset in minutes:
    // 12:34:56 less 120 minutes is 10:34:56Z.
    m.creationDate = {{"2024:05:01 12:34:56+02:00", "2024-05-01T10:34:56Z", 120}, provenance("udta/%A9day")};
    m.cameraMake = {"Acme", provenance("mdta/com.apple.quicktime.make")};
    m.location = {{37.3349, -122.009, 30.0, "+37.3349-122.0090+030.000/"}, provenance("udta/%A9xyz")};
    m.imageOrientation = {6, provenance("Orientation", Origin::imageIO)};
    m.additionalFields.push_back({"Acme\n", provenance("udta/%A9mak")});
    SourceMetadataTrack track{.trackID = 1, .mediaType = "vide"};
    track.start = SourceMetadataTime{0, 600, 0};
    // The smallest 64-bit value has no positive counterpart, so a reader that collects the digits
    // first and negates afterwards would overflow on it.
    track.duration = SourceMetadataTime{std::numeric_limits<std::int64_t>::min(), 30000, -1};
    track.preferredTransform = std::vector<double>{0, 1, -1, 0, 48, 0};
    track.declaresHDR = false;
    track.formats.push_back({.codec = "avc1",
                             .encodedWidth = 64,
                             .fullRange = true,
                             .provenance = provenance("AVAssetTrack[1].formatDescriptions[0]")});
    track.provenance = provenance("AVAssetTrack[1]");
    m.tracks.push_back(track);
    SourceMetadataSidecarCue cue{.startMilliseconds = 0, .endMilliseconds = 1000, .text = "iso: 100"};
    cue.iso = {{100}, provenance("clip.srt:cue[1]", Origin::sidecar)};
    m.sidecar = SourceMetadataSidecar{"clip.srt", {cue}, false};
    m.warnings = {"A malformed capture date was ignored."};

    const std::string text = encode(m);
    // Value and epoch are written as strings because many JSON readers hold numbers as doubles,
    // which are exact only up to 2^53. The timescale is small enough to stay a number.
    EXPECT_NE(text.find(R"("duration":{"epoch":"-1","timescale":30000,"value":"-9223372036854775808"})"),
              std::string::npos)
        << text;
    auto back = decode(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, m);
    EXPECT_EQ(encode(*back), text);

    // JSON has no NaN. The "error:" prefix shows that `to_json` itself refuses the record, before
    // the writer sees it.
    m.location->value.latitude = std::nan("");
    EXPECT_EQ(encode(m).substr(0, 6), "error:");
}

TEST(SourceMetadata, AdditionalFieldRules) {
    const std::string valid = field("ok");
    // The limit is inclusive: 128 items pass, and a 129th fails the whole document instead of
    // being dropped.
    std::vector<std::string> many(128, valid);
    EXPECT_EQ(decode(fields(many))->additionalFields.size(), 128u);
    many.push_back(valid);
    EXPECT_EQ(decode(fields(many)).error().message, "Too many descriptive metadata fields.");

    struct Case {
        const char* name;
        std::string item;
        bool accepted;
    };
    // Lengths are counted in bytes, with 1024 still accepted. Tab, line feed and carriage return
    // are allowed in a value, but an identifier may contain neither a tab nor a line feed.
    const Case cases[] = {
        {"tab, line feed and carriage return kept", field("a\tb\nc\rd"), true},
        {"NUL", field(std::string("a\0b", 3)), false},
        {"DEL", field("a\x7F"), false},
        {"zero-width space (a format character)", field("a\u200Bb"), false},
        {"1025 bytes", field(std::string(1025, 'x')), false},
        {"1024 bytes", field(std::string(1024, 'x')), true},
        {"only spaces", field("   "), false},
        {"identifier with a tab", field("ok", "/a\tb"), false},
        {"identifier with a line feed", field("ok", "/a\nb"), false},
        {"1024-byte identifier", field("ok", std::string(1024, 'i')), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decode(fields({c.item}));
        EXPECT_EQ(result.has_value(), c.accepted);
        // Asking a successful result for its error is not allowed, hence the second test; the
        // expectation above has already recorded the mismatch.
        if (!c.accepted && !result) {
            EXPECT_EQ(result.error().message, "A descriptive metadata field is empty, malformed or oversized.");
        }
        // Whatever the decoder accepts must also be writable, otherwise a record could be loaded
        // but not saved again.
        if (c.accepted && result) {
            EXPECT_TRUE(to_json(*result));
        }
    }
    EXPECT_EQ(decode(fields({field("a\tb\nc\rd")}))->additionalFields[0].value, "a\tb\nc\rd");
}

TEST(SourceMetadata, SoftwareFromTheEncodingTool) {
    // The encoding tool's field fills `software` with the trimmed text, while the field itself
    // keeps its spaces and line feed.
    auto m = decode(fields({field("  Lavf59.27.100\n", "itsk/%A9too", "avFoundation")}));
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->software);
    EXPECT_EQ(m->software->value, "Lavf59.27.100");
    EXPECT_EQ(m->software->provenance, provenance("itsk/%A9too"));
    EXPECT_EQ(m->additionalFields[0].value, "  Lavf59.27.100\n");

    // The identifier alone is not enough: the same one from imageIO sets no software.
    EXPECT_FALSE(decode(fields({field("Lavf", "itsk/%A9too", "imageIO")}))->software);
    // Trimming only reaches the ends, so an inner line feed rules the text out as software. The
    // field itself is still valid, so decoding succeeds and only `software` stays empty.
    EXPECT_FALSE(decode(fields({field("Lav\nf", "itsk/%A9too", "avFoundation")}))->software);
    // A refused one is passed over for the next.
    EXPECT_EQ(
        decode(fields({field("Lav\nf", "itsk/%A9too", "avFoundation"), field("Second", "itsk/%A9too", "avFoundation")}))
            ->software->value,
        "Second");
    // A stored software always wins.
    auto stored =
        decode(R"({"software":{"value":"Mine","provenance":{"origin":"imageIO","identifier":"TIFF.Software"}},)"
               R"("additionalFields":[)" +
               field("Lavf", "itsk/%A9too", "avFoundation") + "]}");
    EXPECT_EQ(stored->software->value, "Mine");
}

TEST(SourceMetadata, CleanedMetadataText) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> want;
    };
    // The order of the checks shows in two cases. 1020 letters and 5 spaces would fit after
    // trimming but are refused, so the length is tested first. A vertical tab at the start is
    // removed while a tab inside is refused, so control characters are looked for after trimming.
    const Case cases[] = {
        {"trimmed", "  text\n", "text"},
        {"blank", "    ", std::nullopt},
        {"tab inside", "a\tb", std::nullopt},
        {"1024 letters", std::string(1024, 'a'), std::string(1024, 'a')},
        {"1025 bytes ending in spaces", std::string(1020, 'a') + "     ", std::nullopt},
        {"vertical tab and NEL at the ends go", "\v\u0085text\u2028", "text"},
        {"not UTF-8", "a\xFF", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cleanedMetadataText(c.text), c.want);
    }
    EXPECT_EQ(utf8Prefix("a\u20ACb", 3), "a");  // the euro sign's three bytes are cut after two
    // One byte for the letter and three for the euro sign make exactly 4, so the whole character
    // fits.
    EXPECT_EQ(utf8Prefix("a\u20ACb", 4), "a\u20AC");
    EXPECT_EQ(utf8Prefix("abc", 5), "abc");
}

TEST(SourceMetadata, ExactTimes) {
    // The value is spliced in unquoted, so each case chooses its JSON type: 5 arrives as a number,
    // and "5" with its own quotes as a string.
    auto time = [](std::string value, std::string timescale = "1") {
        return decode(R"({"tracks":[{"trackID":1,"mediaType":"vide","formats":[],)"
                      R"("provenance":{"origin":"avFoundation","identifier":"t"},)"
                      R"("start":{"value":)" +
                      value + R"(,"epoch":"0","timescale":)" + timescale + "}}]}");
    };
    struct Case {
        const char* name;
        std::string value;
        std::optional<std::int64_t> want;
    };
    // The accepted range is lopsided: -9223372036854775808 fits, but the same digits without the
    // minus are one more than the largest 64-bit value.
    const Case cases[] = {
        {"integer", "5", 5},
        {"text", "\"5\"", 5},
        {"leading zeros", "\"007\"", 7},
        {"minus zero", "\"-0\"", 0},
        {"smallest", "\"-9223372036854775808\"", std::numeric_limits<std::int64_t>::min()},
        {"plus sign", "\"+5\"", std::nullopt},
        {"decimal point", "\"5.0\"", std::nullopt},
        {"empty", "\"\"", std::nullopt},
        {"lone minus", "\"-\"", std::nullopt},
        {"too large", "\"9223372036854775808\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = time(c.value);
        if (c.want) {
            // ASSERT leaves the test at the first failure, which keeps the next line from
            // dereferencing an empty result.
            ASSERT_TRUE(m) << m.error().message;
            EXPECT_EQ(m->tracks[0].start->value, *c.want);
        } else {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error().message, "Expected an exact signed 64-bit decimal integer.");
        }
    }
    EXPECT_FALSE(time("5.5"));
    EXPECT_EQ(time("1", "0").error().message, "A time requires a positive timescale.");
    EXPECT_EQ(time("1", "-1").error().message, "A time requires a positive timescale.");
    EXPECT_TRUE(time("1", "1"));
}

TEST(SourceMetadata, DecodingRefusesWrongShapes) {
    // Each text breaks one rule: the origin's letter case, a missing provenance, a null value, a
    // track without formats, a track ID one above the 32-bit maximum, an orientation given as
    // text, and a warning that is not text.
    const char* cases[] = {
        R"({"cameraMake":{"value":"A","provenance":{"origin":"AVFoundation","identifier":"x"}}})",
        R"({"cameraMake":{"value":"A"}})",
        R"({"cameraMake":{"value":null,"provenance":{"origin":"imageIO","identifier":"x"}}})",
        R"({"tracks":[{"trackID":1,"mediaType":"vide","provenance":{"origin":"imageIO","identifier":"x"}}]})",
        R"({"tracks":[{"trackID":2147483648,"mediaType":"vide","formats":[],"provenance":{"origin":"imageIO","identifier":"x"}}]})",
        R"({"imageOrientation":{"value":"6","provenance":{"origin":"imageIO","identifier":"x"}}})",
        R"({"warnings":[1]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decode(text));
    }
    // The same track shape with `formats` present decodes, and a null transform reads as absent.
    auto track = decode(R"({"tracks":[{"trackID":1,"mediaType":"vide","formats":[],"preferredTransform":null,)"
                        R"("provenance":{"origin":"imageIO","identifier":"x"}}]})");
    ASSERT_TRUE(track) << track.error().message;
    EXPECT_FALSE(track->tracks[0].preferredTransform);
}

TEST(SourceMetadata, DerivedValues) {
    // Leaves a part unset when given nullopt, so that a missing make and an empty one can be
    // tested apart.
    auto named = [](std::optional<std::string> make, std::optional<std::string> model) {
        SourceMetadata m;
        if (make) m.cameraMake = {{*make}, provenance("m")};
        if (model) m.cameraModel = {{*model}, provenance("m")};
        return m.cameraName();
    };
    EXPECT_EQ(named("Acme", std::nullopt), "Acme");
    EXPECT_EQ(named(std::nullopt, "X1"), "X1");
    // The make is dropped when the model already starts with it. The match need not end at a word:
    // "Ac" is a prefix of "Acme X1".
    EXPECT_EQ(named("Ac", "Acme X1"), "Acme X1");
    EXPECT_EQ(named("Acme", "acme x1"), "acme x1");
    EXPECT_EQ(named("Acme", "ACME X1"), "ACME X1");
    EXPECT_EQ(named("Acme", "X1"), "Acme X1");
    // An empty make adds no leading space.
    EXPECT_EQ(named("", "X1"), "X1");
    // Case is ignored beyond ASCII too, so É matches é.
    EXPECT_EQ(named("\u00C9clair", "\u00E9CLAIR 2"), "\u00E9CLAIR 2");
    EXPECT_EQ(named(std::nullopt, std::nullopt), std::nullopt);

    SourceMetadata m;
    EXPECT_EQ(m.descriptiveSearchText(), "");
    m.software = {{"Cam 2.0"}, provenance("s")};
    m.creationDate = {{"2024:05:01 12:34:56"}, provenance("d")};
    // Software comes before the date, with a single space between, and the date appears as
    // originally written.
    EXPECT_EQ(m.descriptiveSearchText(), "Cam 2.0 2024:05:01 12:34:56");
    EXPECT_EQ(m.capturedDateText(), "2024:05:01 12:34:56");
    EXPECT_FALSE(m.locationCoordinate());
}

TEST(SourceMetadata, Equality) {
    SourceMetadata a;
    a.cameraMake = {{"Caf\u00E9"}, provenance("one")};
    SourceMetadata b = a;
    b.cameraMake->value = "Cafe\u0301";  // canonically equivalent
    EXPECT_EQ(a, b);
    // Provenance takes part in equality even when the values match.
    b.cameraMake->provenance.identifier = "two";
    EXPECT_NE(a, b);

    SourceMetadataTrack half{.trackID = 1, .mediaType = "vide"};
    half.duration = SourceMetadataTime{1, 2, 0};
    SourceMetadataTrack quarters = half;
    // 2/4 is the same length of time as 1/2, yet the records differ: times are compared by their
    // parts, not by the instant they denote.
    quarters.duration = SourceMetadataTime{2, 4, 0};
    SourceMetadata c, d;
    c.tracks = {half};
    d.tracks = {quarters};
    EXPECT_NE(c, d);

    c.tracks[0].nominalFrameRate = 0.0;
    d.tracks = c.tracks;
    // Floating-point members follow the usual == rules: 0.0 equals -0.0, and NaN differs from
    // itself, so a record holding NaN is not even equal to its own copy.
    d.tracks[0].nominalFrameRate = -0.0;
    EXPECT_EQ(c, d);
    c.tracks[0].nominalFrameRate = d.tracks[0].nominalFrameRate = std::nan("");
    EXPECT_NE(c, d);
}

}  // namespace
}  // namespace tessary::media
