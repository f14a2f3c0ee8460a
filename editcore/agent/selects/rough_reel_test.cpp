/*
 * Runs make_rough_reel as a call on a small made-up library and compares the whole result text, so
 * a change of wording, rounding or order shows up here. The library is built from word and pause
 * atoms at fixed times, which makes the expected lengths computable by hand. A separate test
 * checks asset_title directly.
 */
#include "editcore/agent/selects/rough_reel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editcore/agent/plan/test_plan_projects.hpp"

namespace tessary::agent::selects {
namespace {

using namespace timeline::testing;
using plan::testing::plan_from;
using plan::testing::run_call;

// An asset "a<n>" whose transcript says the sentences, 0.5 s a word, 0.5 s of pause after each sentence,
// starting at 1 s.
void add_video(timeline::Project& project, const std::string& id, const std::vector<std::string>& sentences) {
    std::vector<timeline::Atom> atoms;
    // Time is counted in tenths of a second, so 10 is the start at 1 s and each word or pause adds
    // 5.
    std::int64_t tenths = 10;
    int number = 0;
    for (const auto& sentence : sentences) {
        for (const auto& text : view::whitespace_words(sentence)) {
            atoms.push_back(word(id + "w" + std::to_string(++number), span(tenths, tenths + 5, 10), text));
            tenths += 5;
        }
        // A pause takes the number of the word before it; the letter in between keeps their ids
        // apart.
        atoms.push_back(pause(id + "p" + std::to_string(number), span(tenths, tenths + 5, 10)));
        tenths += 5;
    }
    // Leaves about two seconds after the last pause, so the speech never fills the asset and the
    // trim is needed. The three sentences of "bread" end at 80 tenths, giving a 10 s video.
    project.assets.push_back(video_asset(id, tenths / 10 + 2));
    project.transcripts.push_back(transcript("t-" + id, id, 1, std::move(atoms)));
}

// Each asset stands for one outcome: "reel" is already in use, "bread" repeats a line, "again"
// says what the reel says, "mumble" has only filler words, "photo" is no video and "silent" has no
// transcript.
timeline::Project library() {
    auto project = empty_project();
    add_video(project, "reel", {"We start here."});
    // Three seconds cover the whole sentence and its pause, so the reel really contains the line
    // that "again" repeats.
    project.main.push_back(clip("R", "reel", span(0, 30, 10)));
    add_video(project, "bread", {"Hello everyone, welcome.", "Today we bake bread!", "Today we bake bread."});
    add_video(project, "again", {"We start here."});
    add_video(project, "mumble", {"Um, uh."});
    project.assets.push_back(image_asset("photo"));
    project.assets.push_back(video_asset("silent", 5));
    return project;
}

TEST(RoughReel, AddsPrunesAndSaysWhy) {
    struct Case {
        const char* name;
        std::string call;
        std::string want;
    };
    const Case cases[] = {
        {"every library video", "make_rough_reel()",
         "Added a 4.3 s rough reel from Asset bread at the end of the reel: kept 2 sentence(s); dropped 1 earlier "
         "take(s): \u201CToday we bake bread!\u201D (Asset bread); cut 0 filler word(s); dead air was left in, because "
         "the sound hasn't been measured yet. Not added, because everything in it is said again later: Asset mumble. "
         "Not "
         "added, because the reel already says everything in it: Asset again. Left out: Asset silent (no transcribed "
         "speech)."},
        {"named twice", "make_rough_reel([\"bread\", \"Asset BREAD\", \" asset bread \"])",
         "Added a 4.3 s rough reel from Asset bread at the end of the reel: kept 2 sentence(s); dropped 1 earlier "
         "take(s): \u201CToday we bake bread!\u201D (Asset bread); cut 0 filler word(s); dead air was left in, because "
         "the sound hasn't been measured yet."},
        {"said already", "make_rough_reel([\"again\"])",
         "The reel already says everything in these videos, so nothing was added; add a video by hand to use it "
         "whole."},
        {"fillers only", "make_rough_reel([\"mumble\"])", "These videos only say filler words, so nothing was added."},
        {"no speech", "make_rough_reel([\"photo\", \"silent\"])",
         "None of these videos has transcribed speech, so nothing was added. Left out: Asset photo (not a video), "
         "Asset silent (no transcribed speech)."},
        {"unknown", "make_rough_reel([\"nope\"])",
         "failed: There is no library video named nope; name videos by their asset id, clip id or name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new plan, so what one call adds can't count as reel content for the
        // next.
        auto plan = plan_from(library());
        const auto before = plan.snapshot();
        const std::string got = run_call(plan, c.call);
        EXPECT_EQ(got, c.want);
        // Covers failures as well as successes that add nothing: both must give back the project
        // and leave no commands behind.
        if (!got.starts_with("Added")) {
            EXPECT_EQ(plan.snapshot().project, before.project);  // nothing added leaves the plan as it was
            EXPECT_TRUE(plan.commands().empty());
        }
    }
}

TEST(RoughReel, AssetTitles) {
    auto asset = video_asset("x");
    asset.name = "interview.take2.mov";
    EXPECT_EQ(asset_title({}, asset), "interview.take2");
    asset.name = ".env";
    EXPECT_EQ(asset_title({}, asset), ".env");
    asset.name = "clip";
    EXPECT_EQ(asset_title({}, asset), "clip");
    // A stored title wins over the file name, which is still "clip" here.
    EXPECT_EQ(asset_title({{"x", "My take"}}, asset), "My take");
}

}  // namespace
}  // namespace tessary::agent::selects
