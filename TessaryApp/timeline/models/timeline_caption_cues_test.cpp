#include "TessaryApp/timeline/models/timeline_caption_cues.hpp"

#include <gtest/gtest.h>

#include "TessaryApp/timeline/models/test_timeline_geometry.hpp"

namespace tessary::app::TimelineCaptionCues {
namespace {

using timeline_testing::geometry;

TEST(TimelineCaptionCues, HitsWordsSelectionsAndTheCurrentCue) {
    TimelineGeometry g = geometry();
    struct Hit {
        double x, y;
        const char* want;  // nullptr: no cue
    };
    for (const Hit& h : std::vector<Hit>{{100, 73.5, nullptr},
                                         {100, 74, "q1"},
                                         {100, 87.9, "q1"},
                                         {100, 88, nullptr},
                                         {221.5, 80, "q1"}}) {  // on the shared edge: the earlier cue
        SCOPED_TRACE(h.y);
        const model::CaptionCue* cue = cueAtPoint(g, {h.x, h.y});
        EXPECT_EQ(cue ? std::optional<std::string>(cue->id) : std::nullopt,
                  h.want ? std::optional<std::string>(h.want) : std::nullopt);
    }
    const auto& cues = g.snapshot->plan().captions;
    // e3 (1.5-2.5) has its midpoint at q1's end: it belongs to q2. The pause never belongs to a cue.
    std::vector<std::string> ids;
    for (const auto& word : wordsInCue(g, cues[0])) ids.push_back(word.id);
    EXPECT_EQ(ids, std::vector<std::string>{"e1"});
    g.selectedClipIDs = {"c1"};
    EXPECT_EQ(selectWordsInCue(g, cues[1]), "e3");
    EXPECT_EQ(g.selectedWordIDs, (std::set<std::string>{"e3", "e4"}));
    EXPECT_TRUE(g.selectedClipIDs.empty());
    EXPECT_TRUE(isCueSelected(g, cues[1]));
    EXPECT_FALSE(isCueSelected(g, cues[0]));
    g.selectionRange = std::pair{1.99995, 3.0};  // touches q1 within a tenth of a millisecond
    EXPECT_FALSE(isCueSelected(g, cues[0]));
    g.playhead = 2;
    EXPECT_EQ(currentCueID(g), "q2");
}

// q1 lasts 0-2 s and q2 2-4 s. A selection range with width decides alone, and must reach more than a tenth of a
// millisecond into a cue; without one the selected words decide.
TEST(TimelineCaptionCues, ARangeLightsTheCuesItReachesIntoElseTheSelectedWordsDo) {
    struct Case {
        const char* name;
        std::optional<std::pair<double, double>> range;
        std::set<std::string> words;
        bool first, second;
    };
    const Case cases[] = {
        {"a range from q2's start leaves q1", std::pair{2.0, 3.0}, {"e1"}, false, true},
        {"within the tolerance before q1's end", std::pair{1.99995, 3.0}, {}, false, true},
        {"past the tolerance before q1's end", std::pair{1.9998, 3.0}, {}, true, true},
        {"within the tolerance after q2's start", std::pair{0.0, 2.00005}, {}, true, false},
        {"a range without width leaves it to the words", std::pair{2.0, 2.0}, {"e1"}, true, false},
        {"a reversed range leaves it to the words", std::pair{3.0, 1.0}, {"e4"}, false, true},
        {"a pause's id lights no cue", std::nullopt, {"e2"}, false, false},
        {"nothing selected", std::nullopt, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineGeometry g = geometry();
        g.selectionRange = c.range;
        g.selectedWordIDs = c.words;
        const auto& cues = g.snapshot->plan().captions;
        EXPECT_EQ(isCueSelected(g, cues[0]), c.first);
        EXPECT_EQ(isCueSelected(g, cues[1]), c.second);
    }
}

TEST(TimelineCaptionCues, TheCurrentCueHoldsItsStartButNotItsEnd) {
    const std::pair<double, std::optional<std::string>> cases[] = {
        {-0.001, std::nullopt}, {0, "q1"}, {1.999, "q1"}, {2, "q2"}, {3.999, "q2"}, {4, std::nullopt},
    };
    TimelineGeometry g = geometry();
    for (const auto& [playhead, want] : cases) {
        SCOPED_TRACE(playhead);
        g.playhead = playhead;
        EXPECT_EQ(currentCueID(g), want);
    }
    EXPECT_EQ(currentCueID(TimelineGeometry()), std::nullopt);
}

}  // namespace
}  // namespace tessary::app::TimelineCaptionCues
