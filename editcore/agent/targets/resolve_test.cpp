/*
 * Runs target texts against one small project and checks both the sentences chosen and the wording
 * of the refusals. The fixture project has edit commands applied to it, and the resulting snapshot
 * goes into a plan whose refreshed view the targets are resolved against. Results are compared as
 * aliases, so expected values read like the targets. Further tests cover a project without
 * sentences and the quote and "all" helpers.
 */
#include "editcore/agent/targets/resolve.hpp"

#include <gtest/gtest.h>

#include "editcore/agent/plan/test_plan_projects.hpp"
#include "editcore/core/edit/apply_commands.hpp"

namespace tessary::agent::targets {
namespace {

using namespace timeline::testing;

// Six two-word sentences a second a word: s1-s5 in clip c1 (s3 cut whole), s6 in clip c2, so the live
// sentences s1, s2, s4, s5, s6 start at 0, 2, 4, 6 and 8 s of a 10 s video. A text t1 and a media overlay o1
// sit on c1.
timeline::Project six_sentences() {
    auto project = empty_project();
    project.schema_version = 6;
    project.assets.push_back(video_asset("a1", 20));
    project.assets.push_back(video_asset("a2", 20));
    project.assets.push_back(video_asset("a3", 20));
    const char* words[] = {"Hello", "there.", "Second", "one.", "Third", "one.", "Fourth", "one.", "Fifth", "one."};
    std::vector<timeline::Atom> atoms;
    // Word i lies from i to i + 1 seconds, so sentence n takes seconds 2(n - 1) to 2n of the
    // asset: the third is w5 and w6, from 4 to 6 s.
    for (int i = 0; i < 10; ++i) atoms.push_back(word("w" + std::to_string(i + 1), span(i, i + 1), words[i]));
    project.transcripts.push_back(transcript("t1", "a1", 1, atoms));
    project.transcripts.push_back(
        transcript("t2", "a2", 1, {word("v1", span(0, 1), "Sixth"), word("v2", span(1, 2), "one.")}));
    project.main.push_back(clip("c1", "a1", span(0, 10)));
    project.main.push_back(clip("c2", "a2", span(0, 2)));
    // The targets below refer to these two overlays by the aliases t1 and o1, not by the ids x1
    // and x2; the "t1" above is a transcript id.
    project.overlays.push_back(text_overlay("x1", "c1", span(1, 3), "Title"));
    project.overlays.push_back(media_overlay("x2", "c1", span(2, 3), "a3"));
    return project;
}

edit::Snapshot snapshot_of(timeline::Project project, const std::vector<edit::Command>& commands = {}) {
    auto edited = edit::apply_commands(std::move(project), commands);
    // EXPECT is used because ASSERT can't stand in a function that returns a value; after a
    // failure the caller still gets a snapshot, of an empty project.
    EXPECT_TRUE(edited.has_value()) << (edited ? "" : edited.error().message);
    return plan::testing::snapshot_of(edited ? std::move(*edited) : timeline::Project{});
}

// The alias of each key's first sentence in the view, "?" for a key the view lacks.
std::vector<std::string> aliases(const view::ProjectView& view, const std::vector<view::SentenceKey>& keys) {
    std::vector<std::string> out;
    for (const auto& key : keys) {
        std::string alias = "?";
        for (const auto* sentence : view::all_sentences(view.clips))
            if (view::key_of(*sentence) == key) {
                alias = sentence->alias;
                break;
            }
        // One entry goes out per key, repeats included, so a sentence resolved twice shows up as a
        // mismatch.
        out.push_back(alias);
    }
    return out;
}

TEST(Targets, Resolve) {
    // Cutting both words of s3 takes it out of the live sentences but leaves it in the view, so
    // "s3" and "all" still find it while "last6" fails.
    const edit::Command cut_s3{edit::Command::CutWords{"c1-occurrence", {"w5", "w6"}}};
    auto plan = plan::Plan::create(snapshot_of(six_sentences(), {cut_s3}));
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const view::ProjectView view = plan->refresh();
    const std::string s2_id = view.clips.at(0).sentences.at(1).sentence_id;
    using List = std::vector<std::string>;
    // The 8 s is where the last live sentence starts, not where it ends.
    const std::string from_hint = "; sentences start from 0 s to 8 s, and the video is 10 s";
    struct Case {
        std::string target;
        List want;
        std::string message;
    };
    // An empty message marks a row that must succeed. "from4.04" accepts starts from 3.99 s and
    // keeps s4 at 4 s, while "after 4.06" needs 4.01 s and drops it. "3-5" matches nothing, since
    // s2 starts at 2 s and s4 runs to 6 s. In "s4,,s2 s4,last2,s2-s1," the repeated s4 and s2 are
    // dropped and the last range adds only s1.
    const Case cases[] = {
        {"s3", {"s3"}, ""},
        {" 'S3' ", {"s3"}, ""},
        {"3", {"s3"}, ""},
        {s2_id, {"s2"}, ""},
        {"s3-s5", {"s3", "s4", "s5"}, ""},
        {"s5-s3", {"s3", "s4", "s5"}, ""},
        {"s5\u2013s3", {"s3", "s4", "s5"}, ""},
        {"s3-5", {"s3", "s4", "s5"}, ""},
        {"s5,s3", {"s5", "s3"}, ""},
        {"s3,s3-s4", {"s3", "s4"}, ""},
        {"s4,,s2 s4,last2,s2-s1,", {"s4", "s2", "s5", "s6", "s1"}, ""},
        {"s2 s4", {"s2", "s4"}, ""},
        {"all", {"s1", "s2", "s3", "s4", "s5", "s6"}, ""},
        {" ALL ", {"s1", "s2", "s3", "s4", "s5", "s6"}, ""},
        {"first2", {"s1", "s2"}, ""},
        {"last2", {"s5", "s6"}, ""},
        {"last 2", {"s5", "s6"}, ""},
        {"s6, last", {"s6"}, ""},
        {"from4.04", {"s4", "s5", "s6"}, ""},
        {"after 4.06", {"s5", "s6"}, ""},
        {"before6", {"s1", "s2", "s4"}, ""},
        {"from 2 to 6", {"s2", "s4"}, ""},
        {"2-6", {"s2", "s4"}, ""},
        {"s1 from8", {"s1", "s6"}, ""},
        {"s2 last 2", {}, "Write \"last2\" without a space when it is part of a list, as in \"s3,last2\""},
        {"last6", {}, "last6 needs 6 sentences in the video, but it has 5"},
        {"3-5", {}, "No sentence is spoken entirely between 3 s and 5 s" + from_hint},
        {"from 20", {}, "No sentence starts at or after 20 s" + from_hint},
        {"before 1.25", {}, "No sentence ends by 1.3 s" + from_hint},
        {"c2",
         {},
         "c2 is a clip, not a sentence. For a whole clip use set_clip(\"c2\", { sound: false }) to mute it, "
         "set_clip(\"c2\", { picture: false }) to hide its video, move_clip to move it or remove to delete it."},
        {"s1 T1", {}, "t1 is an on-screen text, not a sentence. Use edit_text or remove."},
        {"o1", {}, "o1 is a media overlay, not a sentence. Use remove."},
        {"", {}, "Name a sentence such as \"s3\""},
        {" , ,  ", {}, "Name a sentence such as \"s3\""},
        {"s1,s9", {}, "No sentence s9. Sentences are s1 to s6."},
        {"s2-sentence-zz", {}, "No sentence sentence-zz in this view. Run tessary view again for current ids."},
        {"lastly", {}, "lastly is not a target; write lastN with a count, such as \"last2\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto resolved = resolve(*plan, view, c.target);
        if (!c.message.empty()) {
            // ASSERT leaves the whole test at the first wrong outcome, so error() is never read
            // from a result that holds sentences.
            ASSERT_FALSE(resolved.has_value()) << testing::PrintToString(aliases(view, *resolved));
            EXPECT_EQ(resolved.error(), c.message);
        } else {
            ASSERT_TRUE(resolved.has_value()) << resolved.error();
            EXPECT_EQ(aliases(view, *resolved), c.want);
        }
    }
}

TEST(Targets, EmptyProject) {
    auto plan = plan::Plan::create(snapshot_of(empty_project()));
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const view::ProjectView view = plan->refresh();
    // "all" returns before the check that turns an empty result into an error.
    EXPECT_EQ(resolve(*plan, view, "All"), std::vector<view::SentenceKey>{});
    EXPECT_EQ(resolve(*plan, view, "from10").error(), "No sentence is still in the video");
    // A bare "first" asks for one sentence, which is more than the zero live ones.
    EXPECT_EQ(resolve(*plan, view, "first").error(), "first1 needs 1 sentences in the video, but it has 0");
}

TEST(Targets, QuotesAndAll) {
    // Both kinds of quote come off in any mix, and the space inside stays.
    EXPECT_EQ(strip_quotes("'\"s3 s4\"'"), "s3 s4");
    EXPECT_EQ(strip_quotes("\"'\""), "");
    EXPECT_TRUE(is_all("aLl"));
    EXPECT_FALSE(is_all("alligator"));
    EXPECT_TRUE(is_all(" all"));  // targets are trimmed before they are read
    EXPECT_TRUE(is_all("all\n"));
    EXPECT_FALSE(is_all("a ll"));
}

}  // namespace
}  // namespace tessary::agent::targets
