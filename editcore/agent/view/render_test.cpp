/*
 * Pins the bytes that the view writer gives, so a change in spacing, key order or rounding shows
 * up as a failed comparison. Two tests take a project through edits, compile and view building
 * before they render it; the others fill view structs by hand or call the formatting functions
 * directly. The garden text is compared whole with a file on disk, so an intended format change
 * has to update that file too.
 */
#include "editcore/agent/view/render.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "editcore/agent/view/test_view_projects.hpp"

namespace tessary::agent::view {
namespace {

using namespace testing;

// Binary mode keeps line feeds as stored on platforms that would translate them. A file that can't
// be opened gives an empty string, which the caller has to check for.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ViewRender, GardenProjectMatchesGoldenText) {
    const auto view = view_of(garden_project(), garden_edits());
    const auto text = render(view);
    // Fixtures are found from the test's folder, where ctest runs it (editcore/agent).
    const auto golden = read_file("view/testdata/garden.view.txt");
    // Stops here when the golden file is missing, so the failure names the working folder instead
    // of printing a whole-text mismatch.
    ASSERT_FALSE(golden.empty()) << "view/testdata/garden.view.txt not found: run the test from editcore/agent";
    EXPECT_EQ(text, golden);
    EXPECT_EQ(render(view_of(garden_project(), garden_edits())), text) << "same project, same bytes";
}

TEST(ViewRender, EmptyProjectHasNoOverlaysKey) {
    const auto text = render(view_of(empty_project()));
    // The texts list is followed directly by the closing line, which proves that no overlays key
    // was written, while empty clips and texts keep their brackets.
    EXPECT_TRUE(text.ends_with("  captions: true,\n  clips: [\n  ],\n  texts: [\n  ],\n});\n")) << text;
    EXPECT_TRUE(
        text.starts_with("// Tessary project view, revision 0 (0 s, portrait 9:16 (1080x1920)). Apply with: "
                         "tessary edit <project> --file <this file>\n// This file is data:"));
}

TEST(ViewRender, NumberForms) {
    struct Case {
        double value;
        const char* seconds;
        const char* volume;
        const char* style;
    };
    // Each value goes through three roundings: 0.125 gives "0.1" in tenths, "0.13" in hundredths
    // (12.5 goes away from zero to 13) and stays "0.125" in thousandths. -0.04 checks that seconds
    // lose the minus sign when they round to zero.
    const Case cases[] = {
        {2.25, "2.3", "2.25", "2.25"},    {2.0, "2", "2", "2"},
        {-0.04, "0", "-0.04", "-0.04"},   {0.999, "1", "1", "0.999"},
        {1.2345, "1.2", "1.23", "1.235"}, {84.0004, "84", "84", "84"},
        {0.125, "0.1", "0.13", "0.125"},  {-3, "-3", "-3", "-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(seconds_text(c.value), c.seconds);
        EXPECT_EQ(volume_text(c.value), c.volume);
        EXPECT_EQ(style_text(c.value), c.style);
    }
    EXPECT_EQ(pause_text(span(0, 1)), "(1.0s)");
    // 1/4 second is 0.25, which goes to the even digit 2, whereas seconds_text turns 2.25 into
    // "2.3". The two rules must stay apart.
    EXPECT_EQ(pause_text(span(0, 1, 4)), "(0.2s)") << "an exact half goes to the even digit";
    EXPECT_EQ(pause_text(span(3, 15, 4)), "(3.0s)");
}

TEST(ViewRender, QuoteEscapesOnlyQuoteBackslashAndControls) {
    EXPECT_EQ(quote("a\"b\\c\td"), "\"a\\\"b\\\\c\\td\"");
    EXPECT_EQ(quote("\b\f\n\r\x1b\x7f/"), "\"\\b\\f\\n\\r\\u001b\x7f/\"");
    EXPECT_EQ(quote("庭のツアー"), "\"庭のツアー\"");
}

TEST(ViewRender, PositionWordAndYOption) {
    struct Case {
        double y;
        const char* want;
    };
    // The closing brace in each wanted text matters: for 0.2 it proves that no y option follows,
    // since "top" already stands for 0.2. 0.35 and 0.6 are the limits themselves and both still
    // read as "center".
    const Case cases[] = {{0.2, "position: \"top\", typewriter: 0 }"},
                          {0.3, "position: \"top\", typewriter: 0, y: 0.3 }"},
                          {0.35, "position: \"center\", typewriter: 0, y: 0.35 }"},
                          {0.6, "position: \"center\", typewriter: 0, y: 0.6 }"},
                          {0.65, "position: \"bottom\", typewriter: 0, y: 0.65 }"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        ProjectView view;
        ViewText text;
        text.alias = "t1";
        text.position_y = c.y;
        text.transform.y = c.y;
        text.size = 84;
        text.width = 0.9;
        view.texts.push_back(text);
        EXPECT_NE(render(view).find(c.want), std::string::npos) << render(view);
    }
}

WordUnit word_unit(std::string text, std::string spoken = {}) {
    WordUnit unit;
    unit.text = std::move(text);
    unit.spoken = std::move(spoken);
    return unit;
}

CutUnit cut_unit(std::string text) {
    CutUnit unit;
    unit.text = std::move(text);
    return unit;
}

TEST(ViewRender, SentenceTextNotation) {
    PauseUnit pause;
    pause.source = span(0, 8, 10);
    ViewSentence sentence;
    sentence.units = {word_unit("Keep"),
                      cut_unit("so"),
                      cut_unit("we cut"),
                      cut_unit("this"),
                      pause,
                      BreakUnit{},
                      word_unit(" ", "quiet words"),
                      word_unit("", "")};
    // Three neighbouring cuts share one pair of tildes. The word whose text is a single space is
    // written in braces with its spoken words, and one with neither text nor spoken words still
    // leaves "{}".
    EXPECT_EQ(sentence_text(sentence), "Keep ~~so we cut this~~ (0.8s) | {quiet words} {}");
    ViewSentence short_cut;
    short_cut.units = {cut_unit(""), cut_unit("a")};
    EXPECT_EQ(sentence_text(short_cut), "~~~~ ~~a~~") << "a group shorter than five bytes is not joined";
}

}  // namespace
}  // namespace tessary::agent::view
