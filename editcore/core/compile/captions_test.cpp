#include "editcore/core/compile/captions.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "editcore/core/compile/compile.hpp"
#include "editcore/core/compile/plan_cache.hpp"
#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/model/test_project.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::compile {
namespace {

using namespace timeline;
using namespace timeline::testing;

struct Spoken {
    std::string text;    // empty: a pause
    std::int64_t start;  // hundredths of a second
    std::int64_t end;
};

// One clip over a transcript t1 of the given words and pauses, atoms a0, a1, ...
Project captioned(const std::vector<Spoken>& spoken) {
    Project project = empty_project();
    project.schema_version = 6;
    project.assets = {video_asset("a", 600)};
    std::vector<Atom> atoms;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        std::string id = "a" + std::to_string(i);
        time::TimeRange range = span(spoken[i].start, spoken[i].end, 100);
        atoms.push_back(spoken[i].text.empty() ? pause(id, range) : word(id, range, spoken[i].text));
    }
    project.transcripts = {transcript("t1", "a", 1, atoms)};
    project.main = {clip("c1", "a", {at(0), at(600)})};
    return project;
}

// Words of `count` letters back to back, each `length` hundredths long.
std::vector<Spoken> run_of(std::size_t words, std::size_t letters, std::int64_t length = 30) {
    std::vector<Spoken> spoken;
    for (std::size_t i = 0; i < words; ++i)
        spoken.push_back({std::string(letters, 'x'), static_cast<std::int64_t>(i) * length,
                          static_cast<std::int64_t>(i + 1) * length});
    return spoken;
}

std::vector<std::string> cue_texts(const Project& project) {
    Result<RenderPlan> plan = compile(project);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().message);
    std::vector<std::string> texts;
    if (plan) {
        for (const CaptionCue& cue : plan->captions) texts.push_back(cue.text);
    }
    return texts;
}

using Texts = std::vector<std::string>;

// Plays the one clip's occurrence as two clips, c1 then c2, over the given sources.
void split_occurrence(Project& project, time::TimeRange first, time::TimeRange second) {
    MainSegment other = project.main[0];
    project.main[0].source = project.main[0].original_source = first;
    other.id = "c2";
    other.source = other.original_source = second;
    project.main.push_back(other);
}

TEST(Captions, Grouping) {
    struct Case {
        const char* name;
        std::vector<Spoken> spoken;
        Texts want;
    };
    const Case cases[] = {
        {"six words at most", run_of(7, 2), {"xx xx xx xx xx xx", "xx"}},
        {"42 characters fit",
         {{std::string(20, 'a'), 0, 50}, {std::string(21, 'b'), 50, 100}},
         {std::string(20, 'a') + " " + std::string(21, 'b')}},
        {"43 characters do not",
         {{std::string(20, 'a'), 0, 50}, {std::string(22, 'b'), 50, 100}},
         {std::string(20, 'a'), std::string(22, 'b')}},
        {"exactly 3 seconds fit", {{"a", 0, 100}, {"b", 100, 200}, {"c", 200, 300}}, {"a b c"}},
        {"longer than 3 seconds", {{"a", 0, 100}, {"b", 100, 200}, {"c", 200, 301}}, {"a b", "c"}},
        {"a quarter second gap keeps", {{"a", 0, 50}, {"b", 75, 100}}, {"a b"}},
        {"a longer gap splits", {{"a", 0, 50}, {"b", 76, 100}}, {"a", "b"}},
        {"full stop ends a cue", {{"one.", 0, 50}, {"two", 50, 100}}, {"one.", "two"}},
        {"question and exclamation",
         {{"one?", 0, 50}, {"two!", 50, 100}, {"three", 100, 150}},
         {"one?", "two!", "three"}},
        {"comma and ellipsis do not",
         {{"one,", 0, 50}, {"two\u2026", 50, 100}, {"three", 100, 150}},
         {"one, two\u2026 three"}},
        {"closing quote is not skipped", {{"one.\"", 0, 50}, {"two", 50, 100}}, {"one.\" two"}},
        {"a pause ends a cue", {{"one", 0, 50}, {"", 50, 60}, {"two", 60, 100}}, {"one", "two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cue_texts(captioned(c.spoken)), c.want);
    }
}

TEST(Captions, ProjectSettingsBreaksAndCuts) {
    const std::vector<Spoken> spoken = {{"one", 0, 50}, {"two", 50, 100}, {"three", 100, 150}, {"four", 150, 200}};
    struct Case {
        const char* name;
        std::function<void(Project&)> change;
        Texts want;
    };
    const Case cases[] = {
        {"captions off", [](Project& p) { p.caption_settings.enabled = false; }, {}},
        {"a break starts a cue",
         [](Project& p) {
             p.caption_breaks = {{"t1", "a2"}};
         },
         {"one two", "three four"}},
        {"a break on a cue's first word changes nothing",
         [](Project& p) {
             p.caption_breaks = {{"t1", "a0"}};
         },
         {"one two three four"}},
        {"a cut between words splits with no gap left",
         [](Project& p) {
             p.main[0].omissions = {Omission{"o1", span(50, 100, 100), "t1", {"a1"}}};
         },
         {"one", "three four"}},
        {"a hidden word alone does not split",
         [](Project& p) {
             p.corrections = {Correction{"k1", "t1", {"a1"}, ""}};
         },
         {"one three four"}},
        {"a correction is one word",
         [](Project& p) {
             p.corrections = {Correction{"k1", "t1", {"a1", "a2"}, "2 3"}};
         },
         {"one 2 3 four"}},
        {"a cue runs across a split of one occurrence",
         [](Project& p) {
             split_occurrence(p, {at(0), at(1)}, {at(1), at(600)});
         },
         {"one two three four"}},
        {"reordered parts of one occurrence split",
         [](Project& p) {
             split_occurrence(p, {at(1), at(600)}, {at(0), at(1)});
         },
         {"three four", "one two"}},
        {"a cut-through word stands alone",
         [](Project& p) {
             p.main[0].source = {at(0), at(175, 100)};
         },
         {"one two three", "four"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project = captioned(spoken);
        c.change(project);
        EXPECT_EQ(cue_texts(project), c.want);
    }
}

TEST(Captions, HiddenWordMovesTheGapMark) {
    // one [hidden 50-80] two at 100: 0.2 s after the hidden word's end, so one cue; at 110 it splits.
    Project project = captioned({{"one", 0, 50}, {"gone", 50, 80}, {"two", 100, 120}});
    project.corrections = {Correction{"k1", "t1", {"a1"}, ""}};
    EXPECT_EQ(cue_texts(project), (Texts{"one two"}));
    project = captioned({{"one", 0, 50}, {"gone", 50, 80}, {"two", 110, 120}});
    project.corrections = {Correction{"k1", "t1", {"a1"}, ""}};
    EXPECT_EQ(cue_texts(project), (Texts{"one", "two"}));
}

TEST(Captions, CueRecordAndOverrides) {
    Project project = captioned({{"one", 0, 50}, {"two.", 50, 100}, {"three", 100, 150}});
    project.caption_settings.font_size = 1500;
    project.output = Output::of(OutputPreset::square);
    RenderPlan plan = compile(project).value();
    ASSERT_EQ(plan.captions.size(), 2u);
    const CaptionCue& first = plan.captions[0];
    EXPECT_EQ(first.id, edit::derive_id("caption", {"c1-occurrence", "t1", std::string("a0\0a1", 5), ""}));
    EXPECT_EQ(first.timeline, span(0, 1));
    EXPECT_EQ(first.font_size, 1080);
    EXPECT_EQ(first.x, project.caption_settings.x);
    EXPECT_EQ(first.max_width, project.caption_settings.max_width);

    project.output = Output::of(OutputPreset::landscape);
    project.caption_overrides = {CaptionOverride{first.id, 0.25, std::nullopt, std::nullopt},
                                 CaptionOverride{plan.captions[1].id, std::nullopt, std::nullopt, true}};
    plan = compile(project).value();
    ASSERT_EQ(plan.captions.size(), 1u) << "the hidden cue is gone";
    EXPECT_EQ(plan.captions[0].font_size, 1500);
    EXPECT_EQ(plan.captions[0].x, 0.25);
    EXPECT_EQ(plan.captions[0].y, project.caption_settings.y) << "an override of x alone keeps the project's y";

    // Regrouped words get new keys, so the x override no longer applies; "three" keeps its key and stays hidden.
    project.caption_breaks = {{"t1", "a1"}};
    plan = compile(project).value();
    ASSERT_EQ(plan.captions.size(), 2u);
    EXPECT_EQ(plan.captions[0].text, "one");
    EXPECT_EQ(plan.captions[0].x, project.caption_settings.x);
}

TEST(Captions, Reveals) {
    Project project = captioned({{"one", 0, 50}, {"three", 50, 100}});
    RenderPlan plan = compile(project).value();
    ASSERT_EQ(plan.captions.size(), 1u);
    EXPECT_EQ(plan.captions[0].reveals, (std::vector<CaptionReveal>{{at(0), 3}, {at(1, 2), 9}}));

    // A correction of several words is revealed word by word over its time; é is one grapheme of two
    // code points.
    project = captioned({{"one", 0, 90}});
    project.corrections = {Correction{"k1", "t1", {"a0"}, "ca\u0301fe\u0301 au  lait"}};
    plan = compile(project).value();
    ASSERT_EQ(plan.captions.size(), 1u);
    EXPECT_EQ(plan.captions[0].reveals, (std::vector<CaptionReveal>{{at(0), 4}, {at(3, 10), 7}, {at(6, 10), 13}}));
}

// A word's reveal steps count graphemes as the segmenter does, whether its characters each stand alone (accented
// letters, typographic quotes and dashes, a no-break space between runs, ideographs) or join into clusters
// (combining marks, joiners, Hangul jamo, regional indicators, a virama, a spacing mark). Each word is followed by "z"
// in its cue, whose step counts the word's graphemes.
TEST(Captions, RevealsCountGraphemesAsTheSegmenter) {
    const char* const words[] = {
        "café",
        "it\u2019s",
        "na\u00efve",
        "\u2014now",
        "a\u00a0b",
        "\u00fcn\u00ef \u0107\u00f8d\u00e9",
        "\u4e2d\u6587",
        "ca\u0301fe\u0301",
        "\U0001F469\u200d\U0001F4BB ok",
        "\U0001F1EB\U0001F1F7 \U0001F1E9\U0001F1EA",
        "\u1100\u1161\u11a8 x",
        "x\u0308\u200dy",
        "\u0915\u094d\u0937",
        "\u0e01\u0e33",
    };
    for (const char* word : words) {
        SCOPED_TRACE(word);
        const RenderPlan plan = compile(captioned({{word, 0, 45}, {"z", 45, 90}})).value();
        ASSERT_EQ(plan.captions.size(), 1u);
        std::vector<std::size_t> counts;
        for (const CaptionReveal& reveal : plan.captions[0].reveals) counts.push_back(reveal.grapheme_count);
        const std::vector<std::string> graphemes = text::graphemes(word);
        std::vector<std::size_t> want = token_ends(graphemes);
        want.push_back(graphemes.size() + 2);  // "z" after the word and a space
        EXPECT_EQ(counts, want);
    }
}

// Five clips over one transcript of 24 atoms a quarter second each, "w0" to "w23" ("w4." and "w14." end
// sentences, a18 is a pause, a13 a correction of three words): c1 and c2 play one occurrence on either side of
// 1.5 s, so a cue can run from one into the other; c3 and c4 (which starts at the pause) follow, and c5 plays
// the first 1.5 s again as an occurrence of its own.
Project clip_edges() {
    Project project = empty_project();
    project.schema_version = 6;
    project.assets = {video_asset("a", 60)};
    std::vector<Atom> atoms;
    for (int i = 0; i < 24; ++i) {
        const std::string id = "a" + std::to_string(i);
        const time::TimeRange range = span(25 * i, 25 * (i + 1), 100);
        atoms.push_back(i == 18 ? pause(id, range)
                                : word(id, range, "w" + std::to_string(i) + (i == 4 || i == 14 ? "." : "")));
    }
    project.transcripts = {transcript("t1", "a", 1, atoms)};
    project.corrections = {Correction{"k0", "t1", {"a13"}, "three words here"}};
    project.main = {clip("c1", "a", span(0, 150, 100)), clip("c2", "a", span(150, 300, 100)),
                    clip("c3", "a", span(300, 450, 100)), clip("c4", "a", span(450, 600, 100)),
                    clip("c5", "a", span(0, 150, 100))};
    project.main[1].occurrence_id = project.main[0].occurrence_id;
    return project;
}

// The id of the cue of the plan of `project` whose text holds `text`.
std::string cue_with(const Project& project, std::string_view text) {
    const RenderPlan plan = compile(project).value();
    for (const CaptionCue& cue : plan.captions) {
        if (cue.text.find(text) != std::string::npos) return cue.id;
    }
    return {};
}

// Plans a cache builds from the clips of the plan before, their cues and sentences taken over clip by clip,
// equal whole compiles, at every clip edge a cue can cross or stop at: each edit is made, then the last clip is cut too
// (so the clips the edit changed are kept), then undone, with the clips' pieces kept apart or not.
TEST(Captions, PlansFromKeptClipsEqualWholeCompiles) {
    const Project base = clip_edges();
    auto cut = [](Project& p, std::size_t clip, int atom) {
        p.main[clip].omissions.push_back(Omission{
            "o" + std::to_string(atom), span(25 * atom, 25 * (atom + 1), 100), "t1", {"a" + std::to_string(atom)}});
    };
    struct Case {
        const char* name;
        std::function<void(Project&)> edit;
    };
    const Case cases[] = {
        {"a cut in the first clip of an occurrence", [&](Project& p) { cut(p, 0, 1); }},
        {"a cut of the word a cue carries into the next clip", [&](Project& p) { cut(p, 0, 5); }},
        {"a cut of the next clip's first word", [&](Project& p) { cut(p, 1, 6); }},
        {"a clip's last two words hidden: the gap to the next clip counts from them",
         [](Project& p) {
             p.corrections.push_back(Correction{"k1", "t1", {"a4", "a5"}, ""});
         }},
        {"the next clip's first word hidden",
         [](Project& p) {
             p.corrections.push_back(Correction{"k1", "t1", {"a6"}, ""});
         }},
        {"a correction of several words in the group a clip leaves open",
         [](Project& p) {
             p.corrections.push_back(Correction{"k1", "t1", {"a16"}, "two more"});
         }},
        {"a clip's lead word hidden after another occurrence",
         [](Project& p) {
             p.corrections.push_back(Correction{"k1", "t1", {"a12"}, ""});
         }},
        {"a clip of hidden words alone",
         [](Project& p) {
             p.main.insert(p.main.begin() + 2, clip("c6", "a", span(100, 125, 100)));
             p.corrections.push_back(Correction{"k1", "t1", {"a4"}, ""});
         }},
        {"a cue of a kept clip hidden",
         [&](Project& p) {
             p.caption_overrides.push_back({cue_with(base, "w15"), std::nullopt, std::nullopt, true});
         }},
        {"a cue of a kept clip moved",
         [&](Project& p) {
             p.caption_overrides.push_back({cue_with(base, "w20"), 0.25, 0.5, std::nullopt});
             cut(p, 0, 2);
         }},
        {"a break in a kept clip",
         [](Project& p) {
             p.caption_breaks.push_back({"t1", "a20"});
         }},
        {"clips reordered", [](Project& p) { std::swap(p.main[0], p.main[1]); }},
        {"a clip removed between one occurrence and the next", [](Project& p) { p.main.erase(p.main.begin() + 2); }},
        {"a clip without words between two clips of one occurrence",
         [](Project& p) { p.main.insert(p.main.begin() + 1, clip("c7", "a", span(700, 800, 100))); }},
        {"the first clip trimmed", [](Project& p) { p.main[0].source = span(50, 150, 100); }},
        {"captions off", [](Project& p) { p.caption_settings.enabled = false; }},
        {"another output size", [](Project& p) { p.output = Output::of(OutputPreset::square); }},
        {"larger captions", [](Project& p) { p.caption_settings.font_size = 80; }},
        {"a clip split inside a sentence",
         [](Project& p) {
             p.main.insert(p.main.begin() + 3, clip("c3b", "a", span(350, 450, 100)));
             p.main[3].occurrence_id = p.main[2].occurrence_id;
             p.main[2].source = span(300, 350, 100);
             p.main[2].original_source = p.main[2].source;
         }},
        {"the last clip's occurrence starting later",
         [](Project& p) {
             p.main[4].source = span(25, 150, 100);
             p.main[4].original_source = p.main[4].source;
         }},
    };
    for (const bool apart : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (apart ? ", pieces apart" : ""));
            Project edited = base;
            c.edit(edited);
            Project further = edited;
            cut(further, further.main.size() - 1, 1);
            PlanCache cache;
            cache.set_keeps_pieces_apart(apart);
            const std::array<const Project*, 5> steps{&base, &edited, &further, &base, &edited};
            for (const Project* project : steps) {
                auto kept = cache.compile(*project);
                ASSERT_TRUE(kept) << kept.error().message;
                EXPECT_EQ(**kept, compile(*project).value());
            }
        }
    }
}

// A cut in the last clip leaves the cues and sentences of the clips before it as the plan before holds them: the
// plan shares their records instead of copying them, whatever it then places where.
TEST(Captions, KeptClipsShareTheirCuesAndSentences) {
    const Project base = clip_edges();
    Project edited = base;
    edited.main[3].omissions.push_back(Omission{"o20", span(500, 525, 100), "t1", {"a20"}});
    PlanCache cache;
    const std::shared_ptr<const RenderPlan> before = cache.compile(base).value();
    const std::shared_ptr<const RenderPlan> after = cache.compile(edited).value();
    EXPECT_EQ(*after, compile(edited).value());
    ASSERT_FALSE(before->captions.runs().empty());
    EXPECT_EQ(after->captions.runs().front().records, before->captions.runs().front().records);
    ASSERT_EQ(after->sentences.runs().size(), edited.main.size()) << "one run of sentences per clip";
    for (std::size_t clip = 0; clip < 3; ++clip) {
        SCOPED_TRACE(clip);
        EXPECT_EQ(after->sentences.runs()[clip].records, before->sentences.runs()[clip].records);
    }
    EXPECT_NE(after->sentences.runs()[3].records, before->sentences.runs()[3].records) << "the cut clip's are new";
}

TEST(Captions, TokenEndsAndEndsWithAny) {
    struct Case {
        std::string text;
        std::vector<std::size_t> want;
    };
    const Case cases[] = {{"word", {4}}, {" a  bc ", {2, 6}},  {"", {}},
                          {"   ", {}},   {"a\u00A0b", {1, 3}}, {"x\u0301y z", {2, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(token_ends(text::graphemes(c.text)), c.want);
    }
    EXPECT_TRUE(ends_with_any("so\u2026", {U'\u2026', U'.', U'!'}));
    EXPECT_FALSE(ends_with_any("", {U'.', U'!', U'?'}));
    EXPECT_FALSE(ends_with_any("end.\"", {U'.', U'!', U'?'}));
}

}  // namespace
}  // namespace tessary::compile
