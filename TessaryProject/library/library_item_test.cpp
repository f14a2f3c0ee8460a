/*
 * Checks searching, titles and JSON coding of library rows, and the text folding beneath them. A
 * shared helper builds a small row, and the row tests change only the fields they need. The tables
 * run their cases under a trace, so a failure names the query or the case.
 */
#include "TessaryProject/library/library_item.hpp"

#include <gtest/gtest.h>

#include "TessaryProject/library/library_fold.hpp"

namespace tessary::project {
namespace {

// The name carries "ß", an inner dot and an extension, so the tests reach full case folding and
// the removal of the last extension alone.
LibraryItem item(std::optional<std::string> title, std::optional<std::string> projection = std::nullopt) {
    LibraryItem result;
    result.asset.id = "asset-1";
    result.asset.name = "Straße Take 3.final.mov";
    result.asset.kind = "video";
    result.asset.projection = std::move(projection);
    result.state = "ready";
    result.title = std::move(title);
    return result;
}

TEST(LibraryItem, MatchesEveryPieceFoldedForCaseAndAccents) {
    const LibraryItem titled = item("Café Interview");
    const LibraryItem bare = item(std::nullopt, "insta360_dual_fisheye");
    struct Case {
        const LibraryItem* item;
        const char* query;
        bool want;
    };
    // Pieces match as substrings in any order: "view" is found inside "interview" and "caf" inside
    // "cafe". "strasse" finds "Straße" because full case folding turns "ß" into "ss", and "FISHEYE
    // take" finds one piece in the projection and the other in the name.
    const Case cases[] = {
        {&titled, "", true},
        {&titled, " \n\t ", true},
        {&titled, "cafe", true},
        {&titled, "INTERVIEW", true},
        {&titled, "view caf", true},
        {&titled, "CAFÉ", true},
        {&titled, "cafe zebra", false},
        {&bare, "strasse", true},
        {&bare, "FISHEYE take", true},
        {&bare, "interview", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.query);
        EXPECT_EQ(row.item->matches(row.query), row.want);
    }
    LibraryItem spoken = bare;
    spoken.transcriptText = "Über den Fluss";
    EXPECT_TRUE(spoken.matches("uber fluss"));
    // The leading space comes from the absent title, the double space from the absent analysis.
    EXPECT_EQ(spoken.searchText(), " Straße Take 3.final.mov insta360_dual_fisheye  Über den Fluss");
}

TEST(LibraryItem, ShowsTheCustomTitleOrTheFileName) {
    const LibraryItem titled = item("Café Interview");
    EXPECT_EQ(titled.displayTitle(), "Café Interview");
    const LibraryItem cleared = titled.titled(std::nullopt);
    EXPECT_EQ(cleared.displayTitle(), "Straße Take 3.final");
    // Putting the title back must give an equal row, which shows that titled left the other fields
    // alone.
    EXPECT_EQ(cleared.titled("Café Interview"), titled);
    EXPECT_EQ(cleared.id(), "asset-1");
}

TEST(LibraryFold, SplitsAtUnicodeWhiteSpace) {
    // U+00A0 is a no-break space and U+2003 an em space; both separate pieces.
    EXPECT_EQ(queryPieces("  a\u00a0b\u2003c\n"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(libraryFold("ÅNGSTRÖM"), "angstrom");
}

TEST(LibraryItem, CodesTheRowWithoutItsShotCount) {
    LibraryItem bare = item(std::nullopt);
    const std::string text = bare.encoded().value();
    EXPECT_TRUE(text.starts_with("{\"asset\":{")) << text;
    EXPECT_TRUE(text.ends_with("},\"state\":\"ready\"}")) << text;  // only the asset and the state
    EXPECT_EQ(LibraryItem::decode(text).value(), bare);

    LibraryItem full = item("Café Interview");
    full.message = "Why";
    full.preparedAssetId = "asset-2";
    full.transcriptText = "hello there";
    full.analysis = LibraryAnalysis{3, std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'), {}};
    full.shotCount = 4;
    const LibraryItem decoded = LibraryItem::decode(full.encoded().value()).value();
    EXPECT_EQ(decoded.shotCount, std::nullopt);
    // The shot count is the sole difference, as the comparison after the reset shows.
    EXPECT_NE(decoded, full);
    full.shotCount.reset();
    EXPECT_EQ(decoded, full);

    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // The prefix {"asset": is 9 characters long, so the position of ,"state" less 9 is the length
    // of the asset's JSON.
    const std::string asset = text.substr(std::string("{\"asset\":").size(), text.find(",\"state\"") - 9);
    const Case cases[] = {
        {"null optionals and an ignored shot count",
         "{\"asset\":" + asset + ",\"message\":null,\"shotCount\":3,\"state\":\"ready\",\"title\":null}", true},
        {"no state", "{\"asset\":" + asset + "}", false},
        {"no asset", "{\"state\":\"ready\"}", false},
        {"a title that is no text", "{\"asset\":" + asset + ",\"state\":\"ready\",\"title\":3}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = LibraryItem::decode(c.text);
        EXPECT_EQ(read.has_value(), c.readable);
        // A refused text yields no row to compare.
        if (read) {
            EXPECT_EQ(*read, bare);
        }
    }
}

}  // namespace
}  // namespace tessary::project
