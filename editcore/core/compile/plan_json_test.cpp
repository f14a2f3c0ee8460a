/*
 * Checks the JSON text of a render plan from two sides: against literal text for small projects,
 * and by comparing the value tree's print with the direct writer's output. Tests that start from a
 * Project go through plan_text, which compiles it, compares the two writers and hands the text
 * back for further checks. OptionalMembers fills a RenderPlan by hand instead, so it decides
 * itself which members are absent. The last test goes a level lower and compares
 * codec::PlacedTimes with codec::write_members, keeping one PlacedTimes across several runs so
 * that leftover state would show.
 */
#include "editcore/core/compile/plan_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/compile/compile.hpp"
#include "editcore/core/compile/detail/plan_members.hpp"
#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/model/test_project.hpp"
#include "editcore/core/time/media_time.hpp"
#include "editcore/core/time/time_range.hpp"

namespace tessary::compile {
namespace {

using namespace timeline;
using namespace timeline::testing;

// The plan's text, after checking that the value tree and the direct writer agree on it.
std::string plan_text(const Project& project) {
    Result<RenderPlan> plan = compile(project);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error().message);
    // EXPECT_TRUE records a failure but does not leave the function, so this return keeps the
    // dereferences below from touching a plan that is not there. The empty text then fails the
    // caller's own comparisons too.
    if (!plan) return "";
    std::string direct;
    append_render_plan_json(direct, *plan);
    std::string text = json::print(render_plan_to_value(*plan));
    EXPECT_EQ(direct, text);
    // Either text would do once they agree; a literal compared with this one therefore pins both
    // writers.
    return text;
}

// Replaces every "{name}" in `text` by `value`.
std::string fill(std::string text, const std::string& name, const std::string& value) {
    const std::string placeholder = "{" + name + "}";
    // The search resumes where the value was just put, not after it, so a value must not contain
    // its own placeholder or the loop would not end. JSON objects here open with a brace and a
    // quote, so "{word}" cannot match one by accident. Text without the placeholder comes back
    // unchanged.
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
        text.replace(at, placeholder.size(), value);
    return text;
}

// An asset is listed even though no clip uses it, while an empty main gives empty lists and a
// duration of 0/1.
TEST(PlanJson, EmptyMain) {
    Project project = empty_project();
    project.revision = 4;
    project.assets = {video_asset("a", 10)};
    EXPECT_EQ(plan_text(project),
              R"({"assets":[{"duration":{"timescale":1,"value":10},"hasAudio":true,"height":1080,"id":"a",)"
              R"("kind":"video","locator":{"kind":"relative","path":"media/a.mov"},"name":"Asset a","width":1920}],)"
              R"("captions":[],"clips":[],"duration":{"timescale":1,"value":0},"elements":[],)"
              R"("output":{"audioSampleRate":48000,"fps":30,"height":1920,"width":1080},"overlays":[],"revision":4,)"
              R"("sentences":[],"spans":[],"texts":[],"words":[]})");
}

// One word follows its way into captions, elements, sentences and words. It lasts from 0 to 3/2
// inside a clip from 0 to 2, so the word's times end at {"timescale":2,"value":3} while the clip,
// the span and the plan's duration end at 2/1. The start prints as 0/1, not 0/2.
TEST(PlanJson, OneSpokenWord) {
    Project project = empty_project();
    project.assets = {video_asset("a", 10)};
    project.transcripts = {transcript("t1", "a", 1, {word("w0", span(0, 3, 2), "Hi.")})};
    project.main = {clip("c1", "a", span(0, 2))};
    // Comes out as the clip's "colorIndex":5.
    project.asset_colors = {{"a", 5}};
    project.schema_version = 5;
    const std::string word = edit::derive_id("word", {"c1-occurrence", "t1", "w0"});
    // Whole floating-point values keep a decimal (64.0, 1.0) and integers do not. The same word is
    // printed twice in nearly the same form, but only the record under "elements" carries a
    // "sentenceId".
    std::string want =
        R"({"assets":[{"duration":{"timescale":1,"value":10},"hasAudio":true,"height":1080,"id":"a",)"
        R"("kind":"video","locator":{"kind":"relative","path":"media/a.mov"},"name":"Asset a","width":1920}],)"
        R"("captions":[{"fontSize":64.0,"id":"{caption}","maxWidth":0.84,"reveals":[{"at":{"timescale":1,"value":0},)"
        R"("graphemeCount":3}],"text":"Hi.","timeline":{"end":{"timescale":2,"value":3},"start":{"timescale":1,"value":0}},)"
        R"("x":0.5,"y":0.82}],)"
        R"("clips":[{"assetId":"a","colorIndex":5,"id":"c1","occurrenceId":"c1-occurrence",)"
        R"("originalSource":{"end":{"timescale":1,"value":2},"start":{"timescale":1,"value":0}},)"
        R"("source":{"end":{"timescale":1,"value":2},"start":{"timescale":1,"value":0}},)"
        R"("timeline":{"end":{"timescale":1,"value":2},"start":{"timescale":1,"value":0}}}],)"
        R"("duration":{"timescale":1,"value":2},)"
        R"("elements":[{"atomIds":["w0"],"id":"{word}","kind":"word","occurrenceId":"c1-occurrence","partial":false,)"
        R"("segmentId":"c1","sentenceId":"{sentence}",)"
        R"("source":{"end":{"timescale":2,"value":3},"start":{"timescale":1,"value":0}},"text":"Hi.",)"
        R"("timeline":{"end":{"timescale":2,"value":3},"start":{"timescale":1,"value":0}},"transcriptId":"t1"}],)"
        R"("output":{"audioSampleRate":48000,"fps":30,"height":1920,"width":1080},"overlays":[],"revision":0,)"
        R"("sentences":[{"id":"{sentence}","index":0,"label":"s1","occurrenceId":"c1-occurrence","segmentId":"c1",)"
        R"("timeline":{"end":{"timescale":2,"value":3},"start":{"timescale":1,"value":0}},"transcriptId":"t1"}],)"
        R"("spans":[{"assetId":"a","id":"{span}","occurrenceId":"c1-occurrence","playAudio":true,"segmentId":"c1",)"
        R"("showVideo":true,"source":{"end":{"timescale":1,"value":2},"start":{"timescale":1,"value":0}},)"
        R"("timeline":{"end":{"timescale":1,"value":2},"start":{"timescale":1,"value":0}},)"
        R"("transform":{"fit":"fit","scale":1.0,"x":0.5,"y":0.5},"volume":1.0}],"texts":[],)"
        R"("words":[{"atomIds":["w0"],"id":"{word}","kind":"word","occurrenceId":"c1-occurrence","partial":false,)"
        R"("segmentId":"c1","source":{"end":{"timescale":2,"value":3},"start":{"timescale":1,"value":0}},"text":"Hi.",)"
        R"("timeline":{"end":{"timescale":2,"value":3},"start":{"timescale":1,"value":0}},"transcriptId":"t1"}]})";
    // Ids are derived again here from their parts, whose order counts. This one stands in two
    // places, under "elements" and under "words", and fill replaces both.
    want = fill(want, "word", word);
    // The span's id takes the source bounds as value/timescale text, so 0 to 2 seconds becomes
    // "0/1" and "2/1".
    want = fill(want, "span", edit::derive_id("span", {"c1", "0/1", "2/1"}));
    want = fill(want, "sentence", edit::derive_id("sentence", {"c1-occurrence", "t1", "0"}));
    want = fill(want, "caption", edit::derive_id("caption", {"c1-occurrence", "t1", "w0", ""}));
    EXPECT_EQ(plan_text(project), want);
}

// Index 0 of each list keeps its defaults and index 1 has the optional members set, so absence and
// presence are checked side by side in one plan.
TEST(PlanJson, OptionalMembers) {
    RenderPlan plan;
    plan.texts = {RenderText{}, RenderText{}};
    plan.texts[1].typewriter_cps = 15;
    std::vector<TranscriptElement> units(2);
    units[1].kind = ElementKind::deleted;
    units[1].cut_id = "o1";
    units[1].pause_bounds = span(1, 2);
    // The third list is the one printed as "elements".
    plan.set_units({}, {}, std::move(units));
    json::Value value = render_plan_to_value(plan);
    // The reference points into `value`, which has to outlive it. The pointer from find can be
    // followed unchecked because lists are written even when empty.
    const json::Array& texts = value.find("texts")->as_array();
    EXPECT_EQ(texts[0].find("typewriterCps"), nullptr);
    // The member was set from the integer 15 but holds a floating-point number, hence the decimal.
    EXPECT_EQ(json::print(*texts[1].find("typewriterCps")), "15.0");
    const json::Array& elements = value.find("elements")->as_array();
    EXPECT_EQ(elements[0].find("cutId"), nullptr);
    EXPECT_EQ(elements[0].find("pauseBounds"), nullptr);
    EXPECT_EQ(json::print(*elements[0].find("sentenceId")), R"("")") << "always present, empty without a sentence";
    EXPECT_EQ(json::print(*elements[1].find("kind")), R"("deleted")");
    EXPECT_EQ(json::print(*elements[1].find("cutId")), R"("o1")");
    EXPECT_NE(elements[1].find("pauseBounds"), nullptr);

    std::string direct;
    append_render_plan_json(direct, plan);
    EXPECT_EQ(direct, json::print(value));
}

TEST(PlanJson, DirectTextMatchesTheValueTree) {
    // Every kind of record: an equirectangular clip with an omission, a pause trim, a correction, a text and a
    // media overlay, captions with an override.
    Project project = empty_project();
    project.schema_version = 6;
    Asset sphere = video_asset("s", 60);
    sphere.projection = Projection::equirectangular;
    project.assets = {video_asset("a", 60), sphere};
    // The accent and the quotes in the first word, like the line break in the overlay's text
    // below, make both writers deal with characters beyond plain letters.
    project.transcripts = {
        transcript("t1", "a", 1,
                   {word("w0", span(0, 1), "Caf\u00e9 \"quoted\""), word("w1", span(1, 2), "two."),
                    pause("p0", span(2, 4)), word("w2", span(4, 5), "three"), word("w3", span(5, 6), "four")})};
    MainSegment first = clip("c1", "a", span(0, 6));
    // Covers exactly the time of w2, which gives the "deleted" element looked for at the end.
    first.omissions = {Omission{"o1", span(4, 5), "t1", {"w2"}}};
    first.pauses = {PauseEdit{"t1", "p0", span(2, 3)}};
    project.main = {first, clip("c2", "s", span(0, 3))};
    project.corrections = {Correction{"k1", "t1", {"w3"}, "4 and more"}};
    Overlay text = text_overlay("x1", "c1", span(1, 6), "Two\nlines");
    text.content.text().typewriter_cps = 12.5;
    project.overlays = {text, media_overlay("m1", "c1", span(0, 2), "s", at(3))};
    // Caption ids are derived, so this one matches no caption; the project must compile all the
    // same.
    project.caption_overrides = {CaptionOverride{"nothing", 0.1, 0.2, std::nullopt}};
    const std::string text_form = plan_text(project);
    // The two writers would also agree on a plan lacking these records, so these checks prove that
    // the project really produced them.
    EXPECT_NE(text_form.find("\"deleted\""), std::string::npos);
    EXPECT_NE(text_form.find("\"typewriterCps\":12.5"), std::string::npos);
}

TEST(PlanJson, CueBetweenCuesPlacedOtherwise) {
    // A number printed for one cue is not carried into the next: the middle cue of three is moved by an override,
    // the last is where the first is again.
    Project project = empty_project();
    project.assets = {video_asset("a", 60)};
    project.transcripts = {
        transcript("t1", "a", 1,
                   {word("w0", span(0, 1), "one"), pause("p0", span(1, 3)), word("w1", span(3, 4), "two"),
                    pause("p1", span(4, 6)), word("w2", span(6, 7), "three")})};
    project.main = {clip("c1", "a", span(0, 7))};
    // A first compile is needed only to learn the middle caption's derived id, which the override
    // has to name. The second compile, in plan_text, must give that caption the same id for the
    // override to take hold.
    const Result<RenderPlan> plain = compile(project);
    ASSERT_TRUE(plain.has_value());
    // The two-second pauses split the words into three captions. ASSERT stops the test here,
    // before captions[1] is read from a shorter list.
    ASSERT_EQ(plain->captions.size(), 3U);
    project.caption_overrides = {CaptionOverride{plain->captions[1].id, 0.25, 0.125, std::nullopt}};
    const std::string text = plan_text(project);
    // Elements and words also have "text" followed by "timeline", but "x" and "y" right after it
    // tie the match to a caption.
    EXPECT_NE(text.find(R"("text":"two","timeline":{"end":{"timescale":1,"value":4},"start":{"timescale":1,)"
                        R"("value":3}},"x":0.25,"y":0.125})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("text":"three","timeline":{"end":{"timescale":1,"value":7},"start":{"timescale":1,)"
                        R"("value":6}},"x":0.5,"y":0.82})"),
              std::string::npos)
        << text;
}

// A run's times are written as the time's own table writes the sum MediaTime::add gives, whatever was written before
// them: a time again (units end to end), the same value in another timescale right after it, sums off the common path
// (timescales whose common multiple has no table), runs placed where they were, and a new run after a moved one.
TEST(PlacedTimes, WriteTheSumTheTimesTableWrites) {
    using time::MediaTime;
    struct Run {
        std::string name;
        MediaTime start;
        // When false, the run's times are expected exactly as given and `start` is not added.
        bool moves = true;
        std::vector<MediaTime> owns;
    };
    // In the second run 1/3 + 5/8 is 23/24 but 1/3 + 5/16 is 31/48, so remembering the value 5
    // without its timescale would print a wrong sum. The run moved back passes through zero: -1/2
    // + 1/2. The timescales 999979 and 999983 share no factor, so their common multiple is about
    // 10^12. A quarter of kMaxSafeInteger leaves room both for doubling and for the threefold
    // value that adding 1/3 needs.
    const std::vector<Run> runs = {
        {"moved, end to end", {123'457, 1000}, true, {{1, 2}, {1, 2}, {3, 4}, {3, 4}, {0, 1}, {0, 1}}},
        {"same value, other timescales", {1, 3}, true, {{5, 8}, {5, 16}, {5, 8}, {5, 1}}},
        {"placed where it was", {7, 3}, false, {{1, 2}, {1, 2}, {9, 25}}},
        {"moved back", {-1, 2}, true, {{3, 2}, {1, 2}, {1, 1}}},
        {"timescales without a table", {1, 999'979}, true, {{5, 999'983}, {5, 999'983}, {7, 1000}}},
        {"long values", {time::kMaxSafeInteger / 4, 1}, true, {{time::kMaxSafeInteger / 4, 1}, {1, 3}}},
    };
    // Declared outside the loop on purpose: a fresh object for each run could not show a time
    // carried over from the run before.
    codec::PlacedTimes times;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // Has to precede the run's put and put_range calls, as it sets what they add to each time.
        times.start_run(run.start, run.moves);
        for (const MediaTime& own : run.owns) {
            SCOPED_TRACE(std::to_string(own.value) + "/" + std::to_string(own.timescale));
            const MediaTime placed = run.moves ? MediaTime::add(run.start, own).value() : own;
            std::string expected;
            codec::write_members<codec::Order::sorted>(expected, placed);
            // put writes through a bare pointer and returns the end of what it wrote, so the
            // string must have its full room beforehand and is cut to the written length
            // afterwards.
            std::string written(codec::kMostMembersText<MediaTime>, ' ');
            written.resize(static_cast<std::size_t>(times.put(written.data(), own) - written.data()));
            EXPECT_EQ(written, expected);
        }
        // The bounds are simply the run's first and last times and need not be in order: the first
        // run gives 1/2 to 0/1. Only the writing is under test.
        const time::TimeRange range{run.owns.front(), run.owns.back()};
        std::string expected;
        codec::write_members<codec::Order::sorted>(
            expected, run.moves ? time::TimeRange{MediaTime::add(run.start, range.start).value(),
                                                  MediaTime::add(run.start, range.end).value()}
                                : range);
        // Room for two times plus the range's own keys and punctuation, {"end": and ,"start": and
        // }, which take 17 of the 32 characters.
        std::string written(2 * codec::kMostMembersText<MediaTime> + 32, ' ');
        written.resize(static_cast<std::size_t>(times.put_range(written.data(), range) - written.data()));
        EXPECT_EQ(written, expected);
    }
}

}  // namespace
}  // namespace tessary::compile
