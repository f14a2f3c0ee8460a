/*
 * Pins the exact wording of the source messages and the rules for when a file name may be shown.
 * Tables pair inputs with full expected sentences, so a change to punctuation, plural or
 * typographic quotes in the texts fails here. The message and the recovery button are checked on
 * the same entries, which keeps advice and action in step. A few direct checks at the end cover
 * the reconnect text by itself.
 */
#include "TessaryApp/window/models/source_messages.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

// Exactly 64 digits, the shortest run that sourceDisplayName rejects.
const std::string kHash(64, 'a');

// Sets the id and the name, the two fields the display-name rule reads; the rest keep their
// defaults.
model::Asset message_asset(std::string id, std::string name) {
    model::Asset made;
    made.id = std::move(id);
    made.name = std::move(name);
    return made;
}

TEST(SourceMessages, DisplayName) {
    struct Case {
        const char* name;
        model::Asset asset;
        std::optional<std::string> want;
    };
    // The id cases differ in what matches: "a1" is the whole name, "a1.mov" matches by its stem.
    // In "copy-" plus the hash, the dash resets the digit count and the following 64 digits still
    // reach the limit. The 63-digit name stops one short, since the dot ends the run, and is shown
    // whole.
    const Case cases[] = {
        {"plain", message_asset("a1", "interview.mov"), "interview.mov"},
        {"blanks and a line break trimmed", message_asset("a1", "  interview.mov\n"), "interview.mov"},
        {"last path component", message_asset("a1", "/media/day 1/interview.mov"), "interview.mov"},
        {"trailing slash", message_asset("a1", "media/take/"), "take"},
        {"empty", message_asset("a1", ""), std::nullopt},
        {"only blanks", message_asset("a1", " \t\n"), std::nullopt},
        {"slash", message_asset("a1", "/"), std::nullopt},
        {"dot", message_asset("a1", "."), std::nullopt},
        {"dot dot", message_asset("a1", ".."), std::nullopt},
        {"the asset id", message_asset("a1", "a1"), std::nullopt},
        {"the asset id with an extension", message_asset("a1", "a1.mov"), std::nullopt},
        {"a content hash inside", message_asset("a1", "copy-" + kHash + ".mov"), std::nullopt},
        {"63 hex digits are a name", message_asset("a1", std::string(63, 'f') + ".mov"), std::string(63, 'f') + ".mov"},
        {"upper-case hash", message_asset("a1", std::string(64, 'F')), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sourceDisplayName(c.asset), c.want);
    }
}

TEST(SourceMessages, MissingSourceMessageAndRecovery) {
    using R = FailureNotice::Recovery;
    struct Case {
        const char* name;
        std::vector<MissingEntry> entries;
        std::optional<std::string> want;
        R recovery;
    };
    // The three-entry case gives "2 more files" although b.mov also has a name: one name is shown
    // and 3 - 1 = 2 are counted. With one unreadable and one gone, the verb names both states, but
    // the recovery stays locate, because revealSource needs every entry to be unreadable. An empty
    // list has no message and still yields locate, as the recovery function always returns a
    // value.
    const Case cases[] = {
        {"none", {}, std::nullopt, R::locate},
        {"one nameless missing",
         {{std::nullopt, false}},
         "A clip’s file is missing. Locate it to bring the picture back.",
         R::locate},
        {"one named missing",
         {{"a.mov", false}},
         "“a.mov” is missing. Locate it to bring the picture back.",
         R::locate},
        {"three, first named",
         {{"interview.mov", false}, {std::nullopt, false}, {"b.mov", false}},
         "“interview.mov” and 2 more files are missing. Locate them to bring the picture back.",
         R::locate},
        {"two nameless unreadable",
         {{std::nullopt, true}, {std::nullopt, true}},
         "2 clip files can’t be opened. Check their permissions in your file manager.",
         R::revealSource},
        {"one named unreadable",
         {{"a.mov", true}},
         "“a.mov” can’t be opened. Check its permissions in your file manager.",
         R::revealSource},
        {"one unreadable, one gone",
         {{std::nullopt, true}, {std::nullopt, false}},
         "2 clip files are missing or can’t be opened. Locate them to bring the picture back.",
         R::locate},
        {"only the second named",
         {{std::nullopt, false}, {"b.mov", false}},
         "“b.mov” and 1 more file are missing. Locate them to bring the picture back.",
         R::locate},
    };
    // Both functions get the same entries, so a case fails if the sentence says "Check" while the
    // button offers Locate, or the reverse.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(missingSourceMessage(c.entries), c.want);
        EXPECT_EQ(missing_recovery(c.entries), c.recovery);
    }
}

TEST(SourceMessages, ReconnectedAndStillMissing) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> reconnected;
        std::vector<MissingEntry> remaining;
        std::optional<std::string> still;
    };
    // The first two cases cover the two reasons for no message: nothing found, and nothing left.
    // After that, the number found selects the first sentence and the number left the second,
    // independently: two found with three left gives "the missing files" and "3 clip files". A
    // single nameless source left reads "Another clip’s file", since one has just been found. The
    // unreadable case switches to the full missing-source text with its permissions advice.
    const Case cases[] = {
        {"nothing found", {}, {{"b.mov", false}}, std::nullopt},
        {"nothing left", {"a.mov"}, {}, std::nullopt},
        {"one named left",
         {"a.mov"},
         {{"b.mov", false}},
         "Found “a.mov” and reconnected it. “b.mov” is still missing."},
        {"three nameless left",
         {"a.mov", "c.mov"},
         {{std::nullopt, false}, {std::nullopt, false}, {std::nullopt, false}},
         "Found the missing files and reconnected them. 3 clip files are still missing."},
        {"one nameless left",
         {std::nullopt},
         {{std::nullopt, false}},
         "Found a clip’s file and reconnected it. Another clip’s file is still missing."},
        {"two left, second named",
         {"a.mov"},
         {{std::nullopt, false}, {"c.mov", false}},
         "Found “a.mov” and reconnected it. “c.mov” and 1 more file are still missing."},
        {"an unreadable one left",
         {"a.mov"},
         {{"b.mov", true}},
         "Found “a.mov” and reconnected it. “b.mov” can’t be opened. Check its permissions in your file manager."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stillMissingMessage(c.reconnected, c.remaining), c.still);
    }
    // These texts end without a full stop, which stillMissingMessage adds when it joins them to a
    // second sentence. With two sources the names are dropped altogether.
    EXPECT_EQ(reconnectedMessage({"a.mov", "b.mov"}), "Found the missing files and reconnected them");
    EXPECT_EQ(reconnectedMessage({std::nullopt}), "Found a clip’s file and reconnected it");
    EXPECT_EQ(reconnectedMessage({"a.mov"}), "Found “a.mov” and reconnected it");
}

}  // namespace
}  // namespace tessary::app
