/*
 * Parses short literal files and feeds the resulting values to find_project_value, check_origin,
 * text_call and read_clips, then exercises SayList without any parsing. Reading goes in the order
 * the real edit uses: the statements come first, the project value is picked from them, and only
 * that value is checked or read for clips. Messages are compared whole, line prefix included, so a
 * change of wording has to be made here too.
 */
#include "editcore/agent/diff/edited_view.hpp"

#include <gtest/gtest.h>

#include <string>

#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/parse/value_json.hpp"
#include "editcore/core/json/value.hpp"

namespace tessary::agent::diff {
namespace {

// A parse failure marks the test as failed but lets it run on with an empty list, so a caller that
// takes front() must pass text that parses to at least one statement.
std::vector<parse::Value> statements(std::string_view text) {
    auto program = parse::parse_program(text);
    EXPECT_TRUE(program.has_value()) << (program ? "" : parse::describe(program.error()));
    return program.value_or(std::vector<parse::Value>{});
}

TEST(EditedViewReading, OriginChecks) {
    view::ProjectView view;
    view.id = "project-1";
    view.revision = 7;
    struct Case {
        std::string_view file;
        std::string want;  // empty: accepted
    };
    // A revision of 7.9 truncates to 7 and passes, while 8.5 truncates to 8, fails, and is quoted
    // as written. The string "7" is not numeric, so its check is skipped. The name suffix is
    // matched with case: makeProject is passed over, otherwise its id of 4 would be refused.
    // Project-9 is refused although its revision matches.
    const Case cases[] = {
        {"project({ revision: 7 })", ""},
        {"{ revision: 7.9, clips: [] }", ""},
        {"export default project({ revision: \"7\" })", ""},
        {"make_project({ id: \"project-1\" })", ""},
        {"makeProject({ id: 4 }) project({})", ""},
        {"project({ revision: 8.5 })",
         "line 1: "
         "This file was made from revision 8.5 but the project is at revision 7. Run tessary view again and redo the "
         "edit."},
        {"project({ revision: -1 })",
         "line 1: "
         "This file was made from revision -1 but the project is at revision 7. Run tessary view again and redo the "
         "edit."},
        {"project({ id: \"project-9\", revision: 7 })",
         "line 1: "
         "This file was made from project project-9 but this is project project-1. Run tessary view on this project "
         "and redo the edit."},
        {"project({ id: 4 })",
         "line 1: "
         "The id of this file is not a project id. Keep id exactly as tessary view writes it, or leave it out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto project = find_project_value(statements(c.file));
        ASSERT_TRUE(project.has_value());
        auto checked = check_origin(*project, view);
        EXPECT_EQ(checked ? std::string() : checked.error(), c.want);
    }
    // Neither call qualifies: the first has the right name but no argument, the second an argument
    // but the wrong name.
    EXPECT_EQ(find_project_value(statements("project() other(1)")).error(),
              "The file must contain export default project({ ... })");
}

TEST(EditedViewReading, TextCalls) {
    struct Case {
        std::string_view call;
        std::string words;
        std::optional<std::string> id;
        std::string options;  // as JSON
    };
    // "t12" counts as an id only because a string follows it; alone or before an object, "t1" is
    // the words. "tx" does not have the form of an id, so it becomes the words and "Hi" lands in
    // start unchanged. Where the options already give start as 1, the plain 5 is dropped, yet the
    // 6 after it still fills seconds.
    const Case cases[] = {
        {R"(text("t12", "Hi", 2, 4))", "Hi", "t12", R"({"seconds":4.0,"start":2.0})"},
        {R"(text("Hi", { start: 1 }, 5, 6))", "Hi", std::nullopt, R"({"seconds":6.0,"start":1.0})"},
        {R"(text("t1"))", "t1", std::nullopt, "{}"},
        {R"(text("t1", { size: 90 }))", "t1", std::nullopt, R"({"size":90.0})"},
        {R"(text("tx", "Hi"))", "tx", std::nullopt, R"({"start":"Hi"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const auto values = statements(c.call);
        // std::get throws when the statement is not a call, so each case has to be a single call.
        const auto text = text_call(std::get<parse::Call>(values.front().data).args);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->words, c.words);
        EXPECT_EQ(text->id, c.id);
        EXPECT_EQ(json::print(parse::to_json(parse::Value{text->options})), c.options);
    }
    EXPECT_FALSE(text_call({}).has_value());
    EXPECT_FALSE(text_call(std::get<parse::Call>(statements("text(3)").front().data).args).has_value());
}

TEST(EditedViewReading, ClipBlocks) {
    auto project = find_project_value(statements(R"(project({ clips: [
        clip("c1"),
        clip("c2", "loose", [say("s3"), say("s4", 42), say()]),
        clip("c3", { name: "x" }, "no says"),
    ] }))"));
    ASSERT_TRUE(project.has_value());
    auto clips = read_clips(*project);
    ASSERT_TRUE(clips.has_value()) << clips.error().front();
    ASSERT_EQ(clips->size(), 3u);
    EXPECT_EQ((*clips)[0].options, parse::Value{parse::Object{}});
    EXPECT_EQ((*clips)[1].options, parse::Value{std::string("loose")});
    EXPECT_EQ((*clips)[1].says, (SayList{{"s3", "", 3}, {"s4", "", 3}, {"", "", 3}}));
    EXPECT_TRUE((*clips)[2].says.empty());

    auto bad =
        find_project_value(statements("project({ clips: [3, say(\"s1\"), clip(\"c1\", {}, [1, cut(\"s1\")])] })"));
    ASSERT_TRUE(bad.has_value());
    // Reading goes on after a bad entry, both in the clips list and inside a block, so one pass
    // reports all four.
    EXPECT_EQ(read_clips(*bad).error(),
              (Messages{"line 1: clips must hold clip(...) entries", "line 1: expected clip(...), found say(...)",
                        "line 1: a clip holds say(id, text) lines",
                        "line 1: cut() does not belong in a clip; use say(id, text)"}));
}

// The say lines hand back each id, text and line as added, however the empty ones fall between the others.
TEST(SayList, HandsBackEachLineAsAdded) {
    // An entry stores no text size, so a text's end comes from where the next id starts. In the
    // third case the ids start at bytes 0, 2, 7 and 7, and the empty say between the last two must
    // still come back empty.
    const std::vector<EditedSay> cases[] = {
        {},
        {{"", "", 1}},
        {{"s1", "", 1}, {"", "words", 2}, {"", "", 3}, {"s4", "w\u00e9", 4}},
        {{"s1", "a", 7}, {"s1", "a", 7}, {"s10", "", 8}, {"", "s11", 9}},
    };
    for (const auto& says : cases) {
        SCOPED_TRACE(says.size());
        SayList list;
        for (const EditedSay& say : says) list.push_back(say);
        ASSERT_EQ(list.size(), says.size());
        EXPECT_EQ(list.empty(), says.empty());
        for (std::size_t i = 0; i < says.size(); ++i) EXPECT_EQ(list[i], says[i]);
    }

    // A clip longer than a huge page: room made for half its lines at once, as a clip's list is read, then grown
    // past it.
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::size_t i = 0; i < 200'000; ++i)
        lines.emplace_back("s" + std::to_string(i), "words of line " + std::to_string(i));
    SayList list;
    // This makes room for 100,000 entries only; the bytes get no reservation and grow as lines are
    // added.
    list.reserve(lines.size() / 2);
    for (std::size_t i = 0; i < lines.size(); ++i)
        list.push_back({lines[i].first, lines[i].second, static_cast<std::uint32_t>(i + 1)});
    ASSERT_EQ(list.size(), lines.size());
    // ASSERT stops at the first mismatch, where EXPECT could print 200,000 of them.
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(list[i], (EditedSay{lines[i].first, lines[i].second, static_cast<std::uint32_t>(i + 1)}));
    const SayList copy = list;
    EXPECT_TRUE(copy == list);

    // Both lists hold the bytes "s1a" with the same start and line, so only the id size tells them
    // apart. The next pair differs in the line alone.
    EXPECT_FALSE((SayList{{"s1", "a", 1}}) == (SayList{{"s1a", "", 1}}));
    EXPECT_FALSE((SayList{{"s1", "a", 1}}) == (SayList{{"s1", "a", 2}}));
}

}  // namespace
}  // namespace tessary::agent::diff
