/*
 * Checks signals from both ends: JSON requests go through read_signals and are compared by value
 * or by exact message, and hand-built signals go through reel_silences and reel_shots against a
 * small compiled project. The helpers at the top build request JSON around a single asset `a1`.
 * The reel tests share four_clips for the edited video and measured for the facts, so their
 * expected spans depend on the clip layout set up there.
 */
#include "editcore/agent/signals/signals.hpp"

#include <gtest/gtest.h>

#include "editcore/core/compile/compile.hpp"
#include "editcore/core/edit/apply_commands.hpp"
#include "editcore/core/model/test_project.hpp"

namespace tessary::agent::lib {
namespace {

using json::Array;
using json::Object;
using json::Value;

// A time in object form. With the default timescale of 1 the value is whole seconds.
Value wire(std::int64_t value, std::int64_t timescale = 1) {
    return Value(Object{{"value", value}, {"timescale", timescale}});
}
// Does not check the order of its ends, so the tests can also build empty and reversed ranges such
// as range(1, 1) and range(2, 1).
Value range(std::int64_t start, std::int64_t end) { return Value(Object{{"start", wire(start)}, {"end", wire(end)}}); }
Value request_with(Value signals) { return Value(Object{{"method", "view"}, {"signals", std::move(signals)}}); }
Value assets_of(Value a1) { return Value(Object{{"assets", Value(Object{{"a1", std::move(a1)}})}}); }
// Leaves `eyesOpen` out, so reading any of these also covers an absent optional score. `face` is a
// Value so that a case can pass a number, a null or a wrong type.
Value score(double sharpness, Value face, double stability) {
    return Value(Object{{"sharpness", sharpness}, {"faceQuality", std::move(face)}, {"stability", stability}});
}

// The first four requests are the ways to carry no measurements: no member, null, an empty object,
// and an asset given as an empty array.
TEST(AgentSignals, ReadsBothForms) {
    EXPECT_EQ(read_signals(Value(Object{{"method", "view"}}))->assets.size(), 0u);
    EXPECT_EQ(read_signals(request_with(Value()))->assets.size(), 0u);
    EXPECT_EQ(read_signals(request_with(Value(Object{})))->assets.size(), 0u);
    EXPECT_TRUE(read_signals(request_with(assets_of(Value(Array{}))))->assets.at("a1").silences.empty());

    // The end is 300000/600000 s, which has to compare equal to MediaTime{1, 2} below. A reader
    // that mixed up value and timescale would fail here.
    const Value object_form = assets_of(Value(
        Object{{"silences", Value(Array{Value(Object{{"start", wire(0, 600000)}, {"end", wire(300000, 600000)}})})},
               {"shots", Value(Array{range(0, 4)})},
               {"quality", Value(Array{score(0.8, 0.6, 0.9)})}}));
    auto read = read_signals(request_with(object_form));
    ASSERT_TRUE(read.has_value()) << read.error();
    const auto& a1 = read->assets.at("a1");
    EXPECT_EQ(a1.silences.at(0).end, (time::MediaTime{1, 2}));
    EXPECT_EQ(a1.quality.at(0), (signals::ShotQuality{0.8, 0.6, std::nullopt, 0.9}));

    // Here every record is positional: asset, ranges, times as [value, timescale], and scores. The
    // nulls hold the places of the two optional scores, since a score array needs all four
    // positions.
    const Value array_form = assets_of(Value(Array{Value(Array{Value(Array{Value(Array{0, 1}), Value(Array{1, 1})})}),
                                                   Value(Array{Value(Array{Value(Array{0, 1}), Value(Array{4, 1})})}),
                                                   Value(Array{Value(Array{1, Value(), Value(), 1})})}));
    auto positional = read_signals(request_with(array_form));
    ASSERT_TRUE(positional.has_value()) << positional.error();
    EXPECT_EQ(positional->assets.at("a1").quality.at(0).sharpness, 1.0);
}

// Messages are compared in full, so changing any wording in the readers or checks shows up here.
// Those with "a1:" come from check_signals, which knows the asset. The others come from the
// readers, or from read_signals itself.
TEST(AgentSignals, RefusesWithTheReadersMessages) {
    struct Case {
        const char* name;
        Value signals;
        std::string message;
    };
    // Each entry breaks one rule, roughly from the outermost value inwards. Where the fault is in
    // a score's value, a valid shot is supplied too, as the missing shot would otherwise be
    // reported first.
    const Case cases[] = {
        {"array", Value(Array{}), "signals must be an object"},
        {"unknown key", Value(Object{{"asset", Value(Object{})}}), "signals: unknown field `asset`, expected `assets`"},
        {"assets an array", Value(Object{{"assets", Value(Array{})}}),
         "signals: invalid type: sequence, expected a map"},
        {"assets null", Value(Object{{"assets", Value()}}), "signals: invalid type: unit value, expected a map"},
        {"asset null", assets_of(Value()), "signals: invalid type: unit value, expected struct AssetSignals"},
        {"silences null", assets_of(Value(Object{{"silences", Value()}})),
         "signals: invalid type: unit value, expected a sequence"},
        {"eyesOpen on the asset", assets_of(Value(Object{{"eyesOpen", 1}})),
         "signals: unknown field `eyesOpen`, expected one of `silences`, `shots`, `quality`"},
        {"too many lists", assets_of(Value(Array{Value(Array{}), Value(Array{}), Value(Array{}), Value(Array{})})),
         "signals: invalid length 4, expected fewer elements in array"},
        {"missing stability",
         assets_of(Value(
             Object{{"shots", Value(Array{range(0, 1)})}, {"quality", Value(Array{Value(Object{{"sharpness", 1}})})}})),
         "signals: missing field `stability`"},
        {"short score array", assets_of(Value(Object{{"quality", Value(Array{Value(Array{1, 1})})}})),
         "signals: invalid length 3, expected struct ShotQuality with 4 elements"},
        {"score not a number", assets_of(Value(Object{{"quality", Value(Array{score(1, "x", 1)})}})),
         "signals: invalid type: string \"x\", expected f64"},
        {"fractional time",
         assets_of(Value(
             Object{{"silences", Value(Array{Value(Object{{"start", Value(Object{{"value", 1.5}, {"timescale", 1}})},
                                                          {"end", wire(2)}})})}})),
         "signals: invalid type: floating point `1.5`, expected i64"},
        {"time beyond i64",
         assets_of(Value(Object{
             {"silences", Value(Array{Value(Object{
                              {"start", wire(0)},
                              {"end", Value(Object{{"value", std::uint64_t{1} << 63}, {"timescale", 1}})}})})}})),
         "signals: invalid value: integer `9223372036854775808`, expected i64"},
        {"zero timescale",
         assets_of(Value(Object{{"silences", Value(Array{Value(Object{{"start", wire(0)}, {"end", wire(1, 0)}})})}})),
         "signals: Time requires safe integers and a positive timescale"},
        {"short range", assets_of(Value(Object{{"shots", Value(Array{Value(Array{wire(0)})})}})),
         "signals: invalid length 1, expected struct TimeRange with 2 elements"},
        {"range missing end", assets_of(Value(Object{{"shots", Value(Array{Value(Object{{"start", wire(0)}})})}})),
         "signals: missing field `end`"},
        {"empty range", assets_of(Value(Object{{"silences", Value(Array{range(1, 1)})}})),
         "signals: a1: A media range must be nonnegative and have positive length"},
        {"overlapping shots", assets_of(Value(Object{{"shots", Value(Array{range(0, 2), range(1, 3)})}})),
         "signals: a1: shots must be ordered and nonoverlapping"},
        {"quality without shots", assets_of(Value(Object{{"quality", Value(Array{score(1, Value(), 1)})}})),
         "signals: a1: quality needs one entry per shot"},
        {"score above one",
         assets_of(
             Value(Object{{"shots", Value(Array{range(0, 1)})}, {"quality", Value(Array{score(1.5, Value(), 1)})}})),
         "signals: a1: quality scores must be between 0 and 1"},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure, since all cases share the same assertions.
        SCOPED_TRACE(c.name);
        auto read = read_signals(request_with(c.signals));
        // Has to stop the test on a surprise success, because error() may only be called when
        // there is no value.
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.message);
    }
}

TEST(AgentSignals, TouchingRangesAndFirstAssetReported) {
    // The first range ends at 1 and the second starts at 1, which is allowed: only a start before
    // the previous end is an overlap.
    EXPECT_TRUE(
        read_signals(request_with(assets_of(Value(Object{{"silences", Value(Array{range(0, 1), range(1, 2)})}})))));
    // Both assets have the same reversed range and `b` is written first. The message must still
    // name `a`, because check_signals walks the map in id order.
    const Value two_bad =
        Value(Object{{"assets", Value(Object{{"b", Value(Object{{"shots", Value(Array{range(2, 1)})}})},
                                             {"a", Value(Object{{"shots", Value(Array{range(2, 1)})}})}})}});
    EXPECT_EQ(read_signals(request_with(two_bad)).error(),
              "signals: a: A media range must be nonnegative and have positive length");
}

TEST(AgentSignals, LimitsAndScoreBounds) {
    Object assets;
    // Exactly 10,000 assets, the largest count accepted. The object is copied into the first
    // request so that it can grow by one for the second.
    for (int i = 0; i < 10'000; ++i) assets.emplace("a" + std::to_string(i), Value(Object{}));
    EXPECT_TRUE(read_signals(request_with(Value(Object{{"assets", Value(assets)}}))).has_value());
    assets.emplace("z", Value(Array{Value(Array{range(2, 1)})}));  // never looked at
    // The reversed range in `z` passes the reader, so the count message shows that the limit is
    // tested ahead of the ranges.
    EXPECT_EQ(read_signals(request_with(Value(Object{{"assets", Value(std::move(assets))}}))).error(),
              "signals: at most 10000 assets");

    const auto scored = [](Value quality) {
        return request_with(
            assets_of(Value(Object{{"shots", Value(Array{range(0, 1)})}, {"quality", Value(Array{quality})}})));
    };
    // The two accepted requests put 0 and 1 on opposite scores, so both bounds are shown to be
    // inclusive. The refused ones step just outside, once below in the optional face score and
    // once above in `stability`.
    EXPECT_TRUE(read_signals(scored(score(0, Value(), 1))).has_value());
    EXPECT_TRUE(read_signals(scored(score(1, 0, 0))).has_value());
    EXPECT_EQ(read_signals(scored(score(1, -0.0001, 1))).error(),
              "signals: a1: quality scores must be between 0 and 1");
    EXPECT_EQ(read_signals(scored(score(1, Value(), 1.0000001))).error(),
              "signals: a1: quality scores must be between 0 and 1");
}

// One 20 s source seen through four clips: c1 plays 2-10 s with the word at 5-6 s cut (two played pieces,
// 0-3 s and 3-7 s on the video), c2 plays 0-4 s muted, c3 plays 12-16 s with its picture hidden and c4 plays
// 16-18 s right after it.
edit::Snapshot four_clips() {
    using namespace timeline::testing;
    auto project = empty_project();
    project.assets.push_back(video_asset("a1", 20));
    // The word times are what make the cut possible: dropping w2 takes 5-6 s out of c1 and leaves
    // the source pieces 2-5 s and 6-10 s.
    project.transcripts.push_back(
        transcript("t1", "a1", 1, {word("w1", span(2, 5)), word("w2", span(5, 6)), word("w3", span(6, 10))}));
    project.main.push_back(clip("c1", "a1", span(2, 10)));
    // Clips play one after another, so with c1 shortened from 8 s to 7 s the video runs c1 0-7, c2
    // 7-11, c3 11-15 and c4 15-17. The expected spans in both reel tests follow from these
    // numbers.
    project.main.push_back(clip("c2", "a1", span(0, 4)));
    project.main.back().play_audio = false;
    project.main.push_back(clip("c3", "a1", span(12, 16)));
    project.main.back().show_video = false;
    project.main.push_back(clip("c4", "a1", span(16, 18)));
    const edit::Command cut{edit::Command::CutWords{"c1-occurrence", {"w2"}}};
    auto edited = edit::apply_commands(std::move(project), std::span(&cut, 1));
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(edited.has_value());
    auto plan = compile::compile(*edited);
    EXPECT_TRUE(plan.has_value());
    edit::Snapshot snapshot;
    // The project is moved only now, after compile has read it.
    snapshot.project = std::move(*edited);
    snapshot.render_plan = std::move(*plan);
    return snapshot;
}

signals::Signals measured(std::vector<time::TimeRange> silences, std::vector<time::TimeRange> shots,
                          std::vector<signals::ShotQuality> quality = {}) {
    signals::Signals out;
    out.assets["a1"] = signals::AssetSignals{std::move(silences), std::move(shots), std::move(quality)};
    out.assets["a2"] = signals::AssetSignals{{timeline::testing::span(0, 20)}, {}, {}};  // in no clip
    return out;
}

TEST(AgentReelSignals, SilencesFollowThePlayedPieces) {
    using timeline::testing::span;
    const auto snapshot = four_clips();
    // Chosen to hit one case each: cut off by a clip's start, touching the one before, running
    // across the cut word, wholly inside a piece, and spanning two clips. The halves 9/2 and 13/2
    // put the third at 4.5-6.5 s.
    const auto signals = measured({span(1, 3),
                                   span(3, 4),
                                   {time::MediaTime{9, 2}, time::MediaTime{13, 2}},
                                   span(8, 9),
                                   span(13, 14),
                                   span(15, 17)},
                                  {});
    // c1's second piece has offset -3, so source 8-9 s lands at 5-6. c3 and c4 both have offset
    // -1, so 13-14 s becomes 12-13, and 15-17 s splits at source 16 s into 14-15 and 15-16.
    const std::vector<SilenceSpan> want{
        {"c1", 0, 2},                      // from the cut-in at 2 s on; the touching 3-4 s silence joins it
        {"c1", 2.5, 3.5},                  // 4.5-6.5 s runs across the cut word: one stretch on the video
        {"c1", 5, 6},     {"c3", 12, 13},  // c2 is muted
        {"c3", 14, 15},                    // 15-17 s seen through c3 and c4 stays two spans though they touch
        {"c4", 15, 16},
    };
    EXPECT_EQ(reel_silences(&signals, snapshot), want);
    // No signals and an empty render plan both give an empty list instead of a failure.
    EXPECT_TRUE(reel_silences(nullptr, snapshot).empty());
    EXPECT_TRUE(reel_silences(&signals, edit::Snapshot{}).empty());
}

TEST(AgentReelSignals, ShotsFollowTheShownPieces) {
    using timeline::testing::span;
    const auto snapshot = four_clips();
    const signals::ShotQuality first{0.9, std::nullopt, 0.5, 1}, second{0.2, 0.3, std::nullopt, 0};
    // The second shot plays as source 4-5 s and 6-10 s in c1, giving 2-3 and 3-7 on the video,
    // which join to 2-7. The first shot ends where the second begins at 2, yet they stay apart
    // because their indexes differ.
    const std::vector<ShotSpan> want{
        {first, "c1", 0, 0, 2},
        {second, "c1", 1, 2, 7},  // one shot across the cut word stays one span
        {first, "c2", 0, 7, 11},  // muted but shown; c3 is hidden
        {second, "c4", 1, 15, 17},
    };
    const auto scored = measured({}, {span(0, 4), span(4, 20)}, {first, second});
    EXPECT_EQ(reel_shots(&scored, snapshot), want);
    // The same shots without scores must give the same number of spans, only with no quality on
    // them.
    const auto unscored = measured({}, {span(0, 4), span(4, 20)});
    const auto shots = reel_shots(&unscored, snapshot);
    // Fatal, so that shots[1] is not read from a shorter list.
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_FALSE(shots[1].quality.has_value());
}

}  // namespace
}  // namespace tessary::agent::lib
