/*
 * Checks that a project printed straight from its records has the same bytes as its printed tree,
 * and that printing and parsing failures arrive as kind json. The two project tests run tables of
 * cases, each changing its own copy of a fixture project. The first compares with the tree's text;
 * the second compares with a plain jsonData call, which the first has tied to the tree, while
 * reusing an earlier text's memory and transcripts. The remaining tests cover the generic helpers
 * on small values.
 */
#include "project-model/model_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "project-model/output.hpp"
#include "project-model/snapshot.hpp"
#include "project-model/testing/fixture.hpp"
#include "project-model/transform.hpp"

namespace tessary::model {
namespace {

using platform::JsonValue;

// A Transform goes through the generic jsonData and its tree. The project printer has its own
// check for such numbers, tried at the end of the next test.
TEST(JsonWriter, NonFiniteNumberFails) {
    Transform transform{std::nan(""), 0, 1, "fit", std::nullopt, std::nullopt};
    auto text = jsonData(transform);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, ModelError::Kind::json);
}

using testing::fixture;

// A project is printed straight from its records; the text must be the tree's, byte for byte.
TEST(JsonWriter, ProjectTextIsTheTreesText) {
    const Project full = decode<Snapshot>(fixture("full-snapshot.json")).value().project;
    const Project tour = decode<Project>(fixture("edit-tour-project.json")).value();
    const Project fresh{};
    // The cases below call front() on `main` and `transcripts`, which is undefined for an empty
    // vector, and an empty list of assets would leave their loop with nothing to change.
    ASSERT_FALSE(full.main.empty());
    ASSERT_FALSE(full.assets.empty());
    ASSERT_FALSE(full.transcripts.empty());
    struct Case {
        const char* name;
        const Project& base;
        std::function<void(Project&)> change;
    };
    const Case cases[] = {
        {"every record and optional field", full, [](Project&) {}},
        {"an edited project", tour, [](Project&) {}},
        {"a new project", fresh, [](Project&) {}},
        {"optional fields absent", full,
         [](Project& project) {
             // An absent optional must leave its key out of the text altogether, unlike the next
             // case, where the optional is present but empty and its key is still printed.
             project.assetTitles.reset();
             project.captionBreaks.reset();
             project.assetColors.reset();
             for (Asset& asset : project.assets) asset.contentHash.reset(), asset.projection.reset();
             for (MainSegment& segment : project.main) segment.transform.sphere.reset();
         }},
        {"empty lists and maps", full,
         [](Project& project) {
             project.assetTitles.emplace();
             project.captionBreaks.emplace();
             project.assetColors.emplace();
             project.main.front().omissions.clear();
             project.transcripts.front().atoms.clear();
         }},
        {"text that needs escapes", full,
         [](Project& project) {
             // Mixes characters JSON must escape (quotation mark, backslash, everything below
             // 0x20) with ones it need not: the slash, 0x7f and UTF-8 sequences of two and four
             // bytes.
             project.title = "a \"quote\", a \\ back/slash, \b\f\n\r\t, \x01\x1f\x7f, caf\xc3\xa9 \xf0\x9f\x8e\xac";
             // Given out of order; the map holds them by byte value as "", "\n", "B", "_", "a",
             // and the printed text must follow that order.
             project.assetTitles = std::map<std::string, std::string>{
                 {"\n", "line"}, {"B", "upper"}, {"a", "lower"}, {"_", "under"}, {"", "empty"}};
             // The minimum prints as -9223372036854775808, a sign and nineteen digits, the longest
             // text a signed 64-bit integer has.
             project.assetColors = std::map<std::string, std::int64_t>{
                 {"z", std::numeric_limits<std::int64_t>::min()}, {"y", -1}, {"x", 0}};
         }},
        {"numbers at the edges of their forms", full,
         [](Project& project) {
             // 18446744073709551615 does not fit a signed 64-bit integer, so it shows that the
             // revision is printed as unsigned.
             project.revision = std::numeric_limits<std::uint64_t>::max();
             project.schemaVersion = -7;
             project.captionSettings.fontSize = 1080;
             project.captionSettings.x = -0.0;
             project.captionSettings.y = 1e16;
             project.captionSettings.maxWidth = 2.5e-7;
             // The sum is 0.30000000000000004 as a double, not 0.3, so it needs seventeen
             // significant digits to read back as the same number.
             project.main.front().volume = 0.1 + 0.2;
             project.main.front().transform.x = 0.00001;
             project.main.front().transform.y = 123456789012345.6;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because `base` refers to a project that several cases share.
        Project project = c.base;
        c.change(project);
        const auto tree = platform::write_json(to_json(project), platform::JsonStyle::pretty);
        ASSERT_TRUE(tree);
        EXPECT_EQ(jsonData(project).value(), *tree);
        // Room made first, too little, exactly enough or more, never changes the text; nor does memory taken
        // from an earlier text, shorter or longer than this one.
        for (const std::size_t room : {std::size_t{1}, tree->size(), 2 * tree->size() + 4096}) {
            EXPECT_EQ(jsonData(project, room).value(), *tree);
            // The filler is there to be noticed: an 'x' left over from the room would break the
            // comparison.
            EXPECT_EQ(jsonData(project, room, std::string(room, 'x')).value(), *tree);
        }
    }

    Project broken = full;
    // Placed in the last segment, so part of the text is already printed when the number is met;
    // the call must still return an error and no partial text.
    broken.main.back().volume = std::numeric_limits<double>::infinity();
    const auto refused = jsonData(broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ModelError::Kind::json);
    EXPECT_EQ(refused.error().message, "JSON cannot hold a number that is not finite");
}

// A text printed after an earlier one into its room copies the transcripts' list from it where they are the same, and
// is still the tree's text byte for byte, wherever the list now lies; where they differ, or the room does not hold
// the list it is said to, the text is printed whole.
TEST(JsonWriter, AProjectTextTakesItsTranscriptsFromTheOneBefore) {
    const Project earlier = decode<Snapshot>(fixture("full-snapshot.json")).value().project;
    // The cases below change the first atom of the first transcript and remove the last
    // transcript, so both lists must have elements.
    ASSERT_FALSE(earlier.transcripts.empty() || earlier.transcripts.front().atoms.empty());
    struct Case {
        const char* name;
        std::function<void(Project&)> change;
        // Does nothing by default, so only the cases that damage the room or the recorded place
        // supply it.
        std::function<void(std::string& room, PrintedTranscripts& where)> spoil = [](std::string&, auto&) {};
    };
    // The title's key sorts before "transcripts", so 5000 more letters move the list 5000 bytes
    // further on, and clearing the title moves it back. The last three cases leave the project
    // alone and break the reuse conditions instead: a begin one too high no longer points at "[",
    // and a room cut to end - 1 bytes, or emptied, is shorter than the recorded end.
    const Case cases[] = {
        {"unchanged", [](Project&) {}},
        {"the list further on", [](Project& project) { project.title += std::string(5000, 't'); }},
        {"the list further back", [](Project& project) { project.title.clear(); }},
        {"another word", [](Project& project) { project.transcripts.front().atoms.front().text += "s"; }},
        {"a transcript fewer", [](Project& project) { project.transcripts.pop_back(); }},
        {"a list not where it was said to be", [](Project&) {},
         [](std::string&, PrintedTranscripts& where) { ++where.begin; }},
        {"a list past the room's end", [](Project&) {},
         [](std::string& room, PrintedTranscripts& where) { room.resize(where.end - 1); }},
        {"the text gone from the room", [](Project&) {}, [](std::string& room, auto&) { room.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintedTranscripts where;
        // With no earlier transcripts given, this prints everything and sets `where` to the list's
        // place, ready for the second printing.
        std::string room = jsonData(earlier, 0, {}, nullptr, where).value();
        ASSERT_EQ(room, jsonData(earlier).value());
        ASSERT_LT(where.begin, where.end);
        Project project = earlier;
        c.change(project);
        c.spoil(room, where);
        const std::string want = jsonData(project).value();
        // `where` goes in as the list's place in the old room and comes out as its place in `got`,
        // so the checks below slice the new text.
        const std::string got = jsonData(project, 0, std::move(room), &earlier.transcripts, where).value();
        EXPECT_EQ(got, want);
        ASSERT_LE(where.end, got.size());
        // The slice must parse on its own and equal the tree's list, so a place that is off by
        // even one byte at either end is caught.
        const auto list = platform::parse_json(std::string_view(got).substr(where.begin, where.end - where.begin));
        ASSERT_TRUE(list);
        const JsonValue whole = to_json(project);
        // `find` gives a pointer, so it is checked before the next line follows it.
        ASSERT_NE(whole.find("transcripts"), nullptr);
        EXPECT_EQ(*list, *whole.find("transcripts"));
    }
}

TEST(JsonHelpers, JsonObjectMatchesJsonData) {
    Transform transform{0.5, 0.25, 1, "fill", SphericalView{30, -5, 0, 90}, "subject"};
    auto tree = jsonObject(transform).value();
    EXPECT_EQ(tree, to_json(transform));
    EXPECT_EQ(tree.find("sphere")->find("yaw")->as_double(), 30.0);
    EXPECT_EQ(platform::parse_json(jsonData(transform).value()).value(), tree);
}

TEST(JsonHelpers, JsonDataPrintsTreesAndCommands) {
    CommandDictionary command{{"type", JsonValue("set_output")}, {"preset", JsonValue("square")}};
    // The command was given with "type" first; the sorted text puts "preset" before it.
    EXPECT_EQ(jsonData(JsonValue(command)).value(), "{\n  \"preset\" : \"square\",\n  \"type\" : \"set_output\"\n}");
}

TEST(JsonHelpers, LibraryFailuresBecomeJsonKind) {
    auto parsed = as_model_result(platform::parse_json("{"));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, ModelError::Kind::json);
    EXPECT_EQ(parsed.error().code, "invalid_json");
    // Only the start of the message is compared, leaving the detail after the colon free.
    EXPECT_TRUE(parsed.error().message.starts_with("JSON text does not parse: "));
}

}  // namespace
}  // namespace tessary::model
