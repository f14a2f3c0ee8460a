/*
 * Pins down which values the field rules accept and the exact error that comes with a refusal.
 * Text and number rules run as tables of input and verdict through one shared helper, so a table
 * has a single expected error for its refused rows. Asset rules start from a valid record, change
 * it and compare the message, which also fixes which of two broken rules is reported. The
 * duplicate-id check runs on lists with known repeats, under the standard hash and under one that
 * collides on purpose, and must name the same id both times.
 */
#include "editcore/core/validate/field_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::validate {
namespace {

// NaN compares false with any number, so a rule written as v < low || v > high would let it
// through. The rows holding this value guard against that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Builds texts of an exact length: piece.size() * times bytes. A piece may take several bytes, so
// 128 times U+00E9, two bytes in UTF-8, gives 256 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Runs `rule` over rows of (input, accepted) and checks the error of every refused input.
template <class Input> void expect_rule(const char* rule_name, std::function<Result<void>(const Input&)> rule,
                                        const std::vector<std::pair<Input, bool>>& rows, const CoreError& error) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows have no names, so a failure is found by the rule's name and the row's index,
        // counted from zero.
        SCOPED_TRACE(std::string(rule_name) + " row " + std::to_string(i));
        Result<void> result = rule(rows[i].first);
        EXPECT_EQ(result.has_value(), rows[i].second);
        // Follows the actual result, not the expected one: an input refused by mistake still has
        // its error compared, and one accepted by mistake is not asked for an error it does not
        // hold.
        if (!result) {
            EXPECT_EQ(result.error(), error);
        }
    }
}

TEST(FieldRules, TextRules) {
    using Text = std::string;
    // The template argument is spelled out because Input cannot be deduced from a lambda. The
    // limit counts bytes, 256 in and 257 out. U+0085 is a control character beyond ASCII, two
    // bytes in UTF-8, so looking for bytes below 0x20 would miss it; 0x7f lies above the printable
    // ASCII range.
    expect_rule<Text>("check_id", [](const Text& t) { return check_id(t); },
                      {{repeat("a", 256), true},
                       {repeat("a", 257), false},
                       {"", false},
                       {"a\u0085b", false},
                       {"a\x7f", false},
                       {"clip 1 é", true}},
                      {"invalid_project", "IDs must contain 1 to 256 bytes without control characters"});
    // The limit is in bytes, not characters: 128 two-byte letters make 256 bytes and pass, 256 of
    // them make 512 and do not. Trimming covers Unicode spaces too, as the leading no-break space
    // shows.
    expect_rule<Text>(
        "check_title", [](const Text& t) { return check_title(t); },
        {{"My title", true},
         {" My title", false},
         {"My title\t", false},
         {"\u00a0T", false},
         {repeat("\u00e9", 128), true},
         {repeat("\u00e9", 256), false},
         {"  ", false},
         {"a\nb", false}},
        {"invalid_title", "A video title must be 1 to 256 bytes of trimmed text without control characters"});
    // Unlike a title, a label may keep its outer spaces, but it must hold something besides
    // spaces. The second argument becomes the subject of the error message.
    expect_rule<Text>("check_label_text", [](const Text& t) { return check_label_text(t, "Asset name"); },
                      {{"  padded  ", true},
                       {"   ", false},
                       {"", false},
                       {repeat("a", 1024), true},
                       {repeat("a", 1025), false},
                       {"a\tb", false}},
                      {"invalid_project", "Asset name is empty, too long, or contains control characters"});
    // Sixteen digits four times give the 64 that SHA-256 needs. Lengths 63 and 65 test both sides
    // of that, and g is the first letter past the hexadecimal digits.
    expect_rule<Text>("check_content_hash", [](const Text& t) { return check_content_hash(t); },
                      {{repeat("0123456789abcdef", 4), true},
                       {repeat("0123456789ABCDEF", 4), false},
                       {repeat("a", 63), false},
                       {repeat("a", 65), false},
                       {repeat("g", 64), false}},
                      {"invalid_project", "contentHash must be lowercase SHA-256 hexadecimal"});
    // Three code points of four bytes and two joiners of three bytes: 3 * 4 + 2 * 3 = 18.
    const std::string emoji = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one grapheme, 18 bytes
    // Length is counted in graphemes: 2000 of the emoji take 36,000 bytes and still pass, and an e
    // with a combining accent counts once. A newline is allowed but a carriage return is not, so
    // Windows line ends are refused.
    expect_rule<Text>(
        "check_text", [](const Text& t) { return check_text(t); },
        {{"two\nlines", true},
         {"two\r\nlines", false},
         {" \n ", false},
         {repeat(emoji, 2000), true},
         {repeat(emoji, 2001), false},
         {repeat("a", 2000), true},
         {repeat("a", 2001), false},
         {repeat("e\u0301", 2000), true}},
        {"invalid_project", "Text must contain 1 to 2000 graphemes without control characters except newlines"});
    // Empty text is a valid value with its own meaning, while a lone space is refused rather than
    // read as empty.
    expect_rule<Text>("check_replacement", [](const Text& t) { return check_replacement(t); },
                      {{"", true},
                       {" ", false},
                       {"new words", true},
                       {"a\nb", false},
                       {repeat("x", 160), true},
                       {repeat("x", 161), false}},
                      {"invalid_correction",
                       "Replacement must be empty (hidden in captions) or up to 160 grapheme clusters of text without "
                       "line breaks; use Cut to remove speech"});
}

TEST(FieldRules, NumberRules) {
    // Both ends are allowed, and 1.0000001 shows that there is no rounding tolerance above 1.
    expect_rule<double>(
        "check_volume", [](const double& v) { return check_volume(v); },
        {{1.0, true}, {0.0, true}, {kNaN, false}, {-0.1, false}, {1.0000001, false}, {kInfinity, false}},
        {"invalid_project", "Volume must be finite and within [0,1]"});
    expect_rule<double>("check_caption_coordinate", [](const double& v) { return check_caption_coordinate(v); },
                        {{0.5, true}, {-kInfinity, false}, {1.5, false}},
                        {"invalid_project", "Caption coordinates must be finite and within [0,1]"});
    // The range is open at zero and closed at 240, unlike the volume, which may be zero.
    expect_rule<double>("check_typewriter_speed", [](const double& v) { return check_typewriter_speed(v); },
                        {{240.0, true}, {0.5, true}, {0.0, false}, {-1.0, false}, {240.5, false}, {kNaN, false}},
                        {"invalid_project", "Typewriter speed must be finite and in (0,240]"});
    // 2^53 - 1 is the largest integer that a double still tells apart from its neighbours; 2^53 +
    // 1 would round to 2^53, so 2^53 itself is already refused.
    expect_rule<std::uint64_t>("check_safe_integer",
                               [](const std::uint64_t& v) { return check_safe_integer(v, "Transcript generation"); },
                               {{(std::uint64_t{1} << 53) - 1, true}, {std::uint64_t{1} << 53, false}},
                               {"invalid_project", "Transcript generation must be a JavaScript-safe integer"});
}

// The valid asset that the cases below start from. It must pass check_asset as it stands, or a
// case would report some other rule than the one it means to break. The kind is left at its
// default, which the cases rely on being video.
timeline::Asset video() {
    timeline::Asset asset;
    asset.id = "a1";
    asset.name = "Interview";
    asset.locator = {timeline::LocatorKind::relative, "media/clip.mov"};
    asset.duration = time::MediaTime::seconds(10);
    asset.width = 1920;
    asset.height = 1080;
    asset.has_audio = true;
    return asset;
}

// A valid image: the video with its length and audio taken away, since an image may have neither.
// Id, name, locator and size stay the same.
timeline::Asset image() {
    timeline::Asset asset = video();
    asset.kind = timeline::AssetKind::image;
    asset.duration = {};
    asset.has_audio = false;
    return asset;
}

TEST(FieldRules, AssetRulesInOrder) {
    using timeline::Asset;
    using timeline::LocatorKind;
    struct Case {
        const char* name;
        std::function<void(Asset&)> change;
        const char* message;  // nullptr: accepted
    };
    // The path is captured by value because the returned lambda outlives the call that made it.
    auto relative = [](std::string path) { return [path](Asset& a) { a.locator = {LocatorKind::relative, path}; }; };
    auto external = [](std::string path) { return [path](Asset& a) { a.locator = {LocatorKind::external, path}; }; };
    // In the relative path rows, pieces between slashes are judged whole: "..clip.mov" is an
    // ordinary name, while a ".." piece is refused. A "." piece passes, but an empty piece, from a
    // leading, double or trailing slash, does not.
    const Case cases[] = {
        {"valid video", [](Asset&) {}, nullptr},
        {"bad id before bad name",
         [](Asset& a) {
             // Both fields are broken, and the id's message is the one expected, so the id must be
             // checked before the name.
             a.id = "";
             a.name = "";
         },
         "IDs must contain 1 to 256 bytes without control characters"},
        {"blank name", [](Asset& a) { a.name = "   "; },
         "Asset name is empty, too long, or contains control characters"},
        {"long name", [](Asset& a) { a.name = repeat("n", 1025); },
         "Asset name is empty, too long, or contains control characters"},
        {"zero width", [](Asset& a) { a.width = 0; }, "Asset dimensions must be positive"},
        {"video of zero length", [](Asset& a) { a.duration = {}; }, "A video must have a positive duration"},
        {"video of negative length",
         [](Asset& a) {
             a.duration = {-1, 1};
         },
         "A video must have a positive duration"},
        {"projection on a video", [](Asset& a) { a.projection = timeline::Projection::equirectangular; }, nullptr},
        {"image", [](Asset& a) { a = image(); }, nullptr},
        {"image with audio",
         [](Asset& a) {
             // The whole record becomes a valid image first, so that the audio is the one thing
             // wrong with it.
             a = image();
             a.has_audio = true;
         },
         "An image has zero source duration and no audio"},
        {"image with length",
         [](Asset& a) {
             a = image();
             a.duration = {1, 2};
         },
         "An image has zero source duration and no audio"},
        {"image with projection",
         [](Asset& a) {
             // The same projection is accepted on a video a few rows above, so the refusal depends
             // on the kind of asset.
             a = image();
             a.projection = timeline::Projection::equirectangular;
         },
         "A projection requires a video asset"},
        {"dot piece", relative("./clip.mov"), nullptr},
        {"empty path", relative(""), "Asset path is empty, too long, or contains control characters"},
        {"path with a tab", relative("a\tb"), "Asset path is empty, too long, or contains control characters"},
        {"longest path", relative(repeat("p", 16384)), nullptr},
        {"path too long", relative(repeat("p", 16385)),
         "Asset path is empty, too long, or contains control characters"},
        {"leading slash", relative("/media/clip.mov"), "Relative asset paths must stay within the project"},
        {"backslash", relative("media\\clip.mov"), "Relative asset paths must stay within the project"},
        {"double slash", relative("media//clip.mov"), "Relative asset paths must stay within the project"},
        {"parent piece", relative("media/../../clip.mov"), "Relative asset paths must stay within the project"},
        {"trailing slash", relative("media/"), "Relative asset paths must stay within the project"},
        {"dots in a name", relative("media/..clip.mov"), nullptr},
        {"absolute external", external("/Users/me/clip.mov"), nullptr},
        {"relative external", external("clip.mov"), "External asset paths must be absolute"},
        {"content hash", [](Asset& a) { a.content_hash = repeat("ab", 32); }, nullptr},
        {"uppercase content hash", [](Asset& a) { a.content_hash = repeat("AB", 32); },
         "contentHash must be lowercase SHA-256 hexadecimal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asset asset = video();
        c.change(asset);
        Result<void> result = check_asset(asset);
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // read from a successful result.
        if (c.message == nullptr) {
            EXPECT_TRUE(result.has_value()) << result.error().message;
        } else {
            // A fatal check, because the next line reads error(), which a successful result does
            // not have. It ends the whole test, so the cases after it do not run.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), CoreError::invalid_project(c.message));
        }
    }
}

TEST(FieldRules, UniqueIdsReportTheFirstRepeat) {
    std::vector<timeline::Asset> assets{video(), video(), video()};
    // The ids are now a1, a2, a1: the third record repeats the first.
    assets[1].id = "a2";
    EXPECT_EQ(check_unique_ids(assets, "asset", &timeline::Asset::id).error(),
              CoreError::invalid_project("Duplicate asset ID: a1"));
    assets[2].id = "a3";
    EXPECT_TRUE(check_unique_ids(assets, "asset", &timeline::Asset::id).has_value());

    // With several ids repeated, the one named is the first record's, in list order, whose id came before.
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        // Empty when no id repeats. An optional is needed because the empty string is itself an id
        // that one case repeats.
        std::optional<std::string> repeat;
    };
    std::vector<std::string> many;
    for (int i = 0; i < 500; ++i) many.push_back("w" + std::to_string(i));
    // w0 to w499, then w250 and w3. Although w3 comes first in the list, w250 is the first to be
    // seen again, so it is the one reported.
    std::vector<std::string> many_repeated = many;
    many_repeated.push_back("w250");
    many_repeated.push_back("w3");
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"later id first", {"z", "a", "z", "a"}, "z"},
        {"earlier id first", {"a", "b", "b", "a"}, "b"},
        {"three of one", {"x", "y", "x", "x", "y"}, "x"},
        {"empty ids", {"", "a", ""}, ""},
        {"many distinct", many, std::nullopt},
        {"many, two repeats at the end", many_repeated, "w250"},
    };
    // Each case also with a hash of three values, which most ids share: ids of one hash are neither taken for one
    // another nor missed.
    struct FewHashes {
        // For w0 to w499 this gives 2 for the ten ids of two bytes, 0 for the ninety of three and
        // 1 for the four hundred of four, so long runs of different ids share a hash.
        std::size_t operator()(std::string_view id) const { return id.size() % 3; }
    };
    // The view points into the string held by the case's list, which outlives the check.
    const auto id_of = [](const std::string& id) { return std::string_view(id); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<void> checks[] = {check_unique_ids(c.ids, "atom", id_of),
                                       check_unique_ids<FewHashes>(c.ids, "atom", id_of)};
        for (const Result<void>& checked : checks) {
            // The loop variable is a reference into the array, so its address tells which of the
            // two checks this is.
            SCOPED_TRACE(&checked == &checks[0] ? "the standard hash" : "ids sharing hashes");
            // Asks whether a repeat is expected, not whether its text is nonempty, so the case of
            // repeated empty ids takes this branch.
            if (c.repeat) {
                ASSERT_FALSE(checked.has_value());
                EXPECT_EQ(checked.error(), duplicate_id("atom", *c.repeat));
            } else {
                EXPECT_TRUE(checked.has_value());
            }
        }
    }
}

}  // namespace
}  // namespace tessary::validate
