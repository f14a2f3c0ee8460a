/*
 * Compares the generated schema and signature lines with literal text, so a change to a
 * description, a parameter or the printed form shows up here. The schema tests build the whole
 * JSON value once per test, find a function by name and print the part of interest. The signature
 * test builds the full text and looks for whole lines in it. Expected strings must therefore be
 * updated together with the table.
 */
#include "editcore/agent/ops/schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tessary::agent::ops {
namespace {

// Returns a reference into the schema passed in, so callers keep that schema in a local variable
// for as long as they use the result.
const json::Value& function_of(const json::Value& schema, std::string_view name) {
    for (const auto& entry : schema.as_array())
        if (entry.find("function")->find("name")->as_string() == name) return *entry.find("function");
    ADD_FAILURE() << "no function " << name;
    // Static, so that the reference returned after a recorded failure still refers to a living
    // object.
    static const json::Value none;
    return none;
}

std::string printed_member(const json::Value& function, std::string_view path_parameter) {
    // The find results are used without a check, so the named parameter must exist in the
    // function.
    return json::print(*function.find("parameters")->find("properties")->find(path_parameter));
}

TEST(Schema, OneFunctionPerOperationInTableOrder) {
    // The qualifier is needed: the variable being declared already hides the function schema() in
    // its own initializer.
    const json::Value schema = ops::schema();
    // Asserted first because the loop below indexes the array by table position.
    ASSERT_EQ(schema.as_array().size(), 25u);
    for (std::size_t i = 0; i < OPS.size(); ++i)
        EXPECT_EQ(schema.as_array()[i].find("function")->find("name")->as_string(), OPS[i].name);
}

TEST(Schema, GoldenShapes) {
    const json::Value schema = ops::schema();
    const std::string first = json::print(schema.as_array().front());
    // Members in ascending key order at every level, cut's parameters as nth, phrase, target.
    EXPECT_TRUE(first.starts_with(R"({"function":{"description":"Cut speech from the video (picture and sound). )"))
        << first;
    // In key order "type" comes after "function" and "required" after "properties", so the printed
    // text closes with these members.
    EXPECT_TRUE(first.ends_with(R"("required":["target"],"type":"object"}},"type":"function"})")) << first;
    // The colon in each pattern limits the match to member names; the "target" inside the required
    // list is followed by a bracket. The order found is by key, whereas the table and the
    // signature line have target, phrase, nth.
    const auto nth = first.find(R"("nth":)"), phrase = first.find(R"("phrase":)"), target = first.find(R"("target":)");
    EXPECT_TRUE(nth < phrase && phrase < target);

    // One complete entry is compared, for an operation whose single parameter is an optional list:
    // it shows the items member and an empty required array.
    EXPECT_EQ(json::print(schema.as_array()[1]),
              R"({"function":{"description":"Cut filler words (um, uh, erm, hmm...) everywhere.","name":"cut_fillers",)"
              R"("parameters":{"properties":{"words":{"description":"Optional list of filler words to cut instead of )"
              R"(the default set.","items":{"type":"string"},"type":"array"}},"required":[],"type":"object"}},)"
              R"("type":"function"})");
    // In a raw string the backslashes are literal characters, so this checks that quotes inside a
    // description are escaped in the JSON.
    EXPECT_EQ(printed_member(function_of(schema, "move_clip"), "position"),
              R"({"description":"New position: 1 = first, or \"first\" or \"last\".","type":["number","string"]})");
    EXPECT_EQ(printed_member(function_of(schema, "fit_length"), "keep"),
              R"({"description":"Sentences that must stay whole, like [\"s1\", \"s4-s6\"].","items":{"type":"string"},)"
              R"("type":"array"})");
    const json::Value& reframe = function_of(schema, "reframe");
    EXPECT_EQ(printed_member(reframe, "on"),
              R"({"description":"true to follow the subject, false for the fixed crop.","type":"boolean"})");
    EXPECT_EQ(json::print(*reframe.find("parameters")->find("required")), R"(["clip","on"])");
    EXPECT_EQ(json::print(*function_of(schema, "rename").find("parameters")->find("required")), R"(["title"])");
    // For operations with nothing required, the member must still be printed as an empty array and
    // not be left out.
    for (const char* none_required : {"cut_fillers", "tighten_pauses", "remove_dead_air", "make_rough_reel"}) {
        SCOPED_TRACE(none_required);
        EXPECT_EQ(json::print(*function_of(schema, none_required).find("parameters")->find("required")), "[]");
    }
}

TEST(Signatures, LinesAndGrouping) {
    const std::string text = signatures();
    // 25 lines joined by line feeds contain 24 of them.
    EXPECT_EQ(std::ranges::count(text, '\n'), 24);
    EXPECT_FALSE(text.ends_with('\n'));
    // Matches a whole line at the start, in the middle or at the end of the text; a plain search
    // would also accept a fragment of a longer line. cut, the first operation, needs the first
    // form and rename, the last, needs the third.
    const auto has_line = [&](std::string_view line) {
        return text.starts_with(std::string(line) + "\n") ||
               text.find("\n" + std::string(line) + "\n") != std::string::npos ||
               text.ends_with("\n" + std::string(line));
    };
    // set_clip and add_text show the braces around their named parameters, while style_text stays
    // flat although it has many optional ones.
    const char* const lines[] = {
        "cut(target: string, phrase?: string, nth?: number)  // Cut speech from the video (picture and sound). "
        "Without phrase, cuts whole sentences; with phrase, cuts just those words.",
        "set_clip(clip: string, { sound?: boolean, picture?: boolean, volume?: number })  // Change a whole clip "
        "(c1, c2, ...): mute it (sound: false), hide its video (picture: false) or set its volume. Use it for every "
        "request about a whole clip, such as \"mute the second clip\" or \"turn off the video of the last clip\".",
        "add_text(text: string, { start?: number | string, seconds?: number, position?: string, typewriter?: number "
        "})  // Add an on-screen text (title, label) over the video.",
        "style_text(id: string, size?: number, width?: number, position?: string, x?: number, y?: number, scale?: "
        "number)  // Change how an on-screen text looks: its size, wrap width and place on screen.",
        "fix(target: string, from: string, to: string)  // Change caption text only; the video and audio stay the "
        "same. Use for misheard words, spelling, merging (\"in to\" -> \"into\") or splitting words.",
        "rename(title: string)  // Rename the project.",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(has_line(line));
    }
    // Checks just the beginning of this line; the leading line feed ties the match to a line
    // start, and the brace shows that grouping begins after id.
    EXPECT_TRUE(text.find("\nedit_text(id: string, { text?: string, start?: number | string,") != std::string::npos);
}

}  // namespace
}  // namespace tessary::agent::ops
