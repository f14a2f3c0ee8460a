#include "editcore/agent/view/project_view.hpp"

#include <gtest/gtest.h>

#include "editcore/agent/view/test_view_projects.hpp"

namespace tessary::view {
namespace {

using namespace testing;

TEST(ViewWordKey, ComparesWordsLikeAReader) {
    struct Case {
        const char* word;
        const char* key;
    };
    const Case cases[] = {{"Don\u2019t,", "don't"},           {"(U.S.)", "u.s"}, {"\u2014", ""}, {"Well\u2026", "well"},
                          {"\u00c9T\u00c9", "\u00e9t\u00e9"}, {"", ""},          {"42%", "42"},  {"\u0130", "i\u0307"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(word_key(c.word), c.key);
    }
}

TEST(ViewBuild, GardenClipsSentencesAndUnits) {
    const auto view = view_of(garden_project(), garden_edits());
    ASSERT_EQ(view.clips.size(), 2u);
    const auto& garden = view.clips[0];
    EXPECT_EQ(garden.name, "Garden");
    ASSERT_EQ(garden.sentences.size(), 3u);
    const auto& first = garden.sentences[0].units;
    ASSERT_EQ(first.size(), 11u);
    EXPECT_TRUE(std::holds_alternative<CutUnit>(first[3]));
    EXPECT_TRUE(std::holds_alternative<PauseUnit>(first[5]));
    EXPECT_TRUE(std::holds_alternative<BreakUnit>(first[6])) << "the break stands before the word it starts";
    const auto& hidden = std::get<WordUnit>(first[9]);
    EXPECT_TRUE(is_hidden(hidden));
    EXPECT_EQ(hidden.spoken, "these");
    EXPECT_EQ(garden.sentences[1].alias, "s2") << "a sentence cut whole keeps its alias";
    const auto& roses = view.clips[1];
    EXPECT_TRUE(roses.image);
    EXPECT_TRUE(roses.sentences.empty());
    EXPECT_EQ(roses.name, "Roses");
}

TEST(ViewBuild, ClipNamesAndAliases) {
    auto project = garden_project();
    project.main.push_back(clip("c2", "a1", span(0, 5)));
    project.main.push_back(clip("c3", "a3", span(0, 5)));
    project.asset_titles["a3"] = "Buzzing";
    project.assets[0].name = ".hidden";
    const auto view = view_of(project);
    ASSERT_EQ(view.clips.size(), 3u);
    EXPECT_EQ(view.clips[0].name, ".hidden");
    EXPECT_EQ(view.clips[1].name, ".hidden");
    EXPECT_EQ(view.clips[1].alias, "c2");
    EXPECT_EQ(view.clips[2].name, "Buzzing") << "the title the user gave wins";
}

TEST(ViewBuild, HeaderFields) {
    auto project = garden_project();
    const auto view = view_of(project);
    EXPECT_EQ(view.texts.size(), 1u);
    EXPECT_EQ(view.revision, 7u);
    EXPECT_EQ(view.preset, timeline::OutputPreset::portrait);
    project.output = timeline::Output::of(timeline::OutputPreset::landscape);
    EXPECT_EQ(view_of(project).preset, timeline::OutputPreset::landscape);
}

TEST(ViewBuild, TextAcrossClipsIsOneEntry) {
    auto edits = garden_edits();
    timeline::OverlayContent content;
    timeline::OverlayContent::Text words;
    words.text = "Across";
    words.typewriter_cps = 10;
    content.value = words;
    edits.push_back(Command{Command::AddText{"x9", span(7, 10), content, timeline::Transform{}}});
    const auto view = view_of(garden_project(), edits);
    ASSERT_EQ(view.texts.size(), 2u);
    const auto& across = view.texts[1];
    EXPECT_EQ(across.text, "Across");
    EXPECT_EQ(across.overlay_ids.size(), 2u) << "the part in the second clip continues the first";
    EXPECT_DOUBLE_EQ(across.start, 7);
    EXPECT_DOUBLE_EQ(across.seconds, 3);
}

}  // namespace
}  // namespace tessary::view
