// The window's edit commands as plain values: Add Text and Split at the playhead, cut and restore,
// batching with one undo group, trims, pause-edge bursts and Tighten Pauses planning.
#include "TessaryApp/editor/edit_commands.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "TessaryApp/editor/render_plan_time.hpp"
#include "TessaryApp/editor/tighten_pauses.hpp"
#include "platform/random_uuid.hpp"
#include "project-model/model_json.hpp"

namespace tessary::editor {
namespace {

using model::MediaTime;
using model::TimeRange;
using platform::JsonValue;

// The result is dereferenced unchecked, so tests pass only seconds that fit the edit timescale.
// Whole and simple fractions come out reduced in JSON: t(2) is written as value 2, timescale 1.
MediaTime t(double seconds) { return *MediaTime::fromSeconds(seconds, kEditTimescale); }
// An exact fraction, for expectations that must not depend on rounding a double, such as 1/20 for
// 0.05 s.
MediaTime q(std::int64_t value, std::int64_t timescale) { return *MediaTime::create(value, timescale); }
TimeRange r(double start, double end) { return {t(start), t(end)}; }

model::RenderSpan span(std::string segment, TimeRange source, TimeRange timeline) {
    model::RenderSpan s;
    s.segmentId = std::move(segment);
    s.source = source;
    s.timeline = timeline;
    return s;
}

// A pause gets pauseBounds equal to its source, which makes it editable for Tighten Pauses; a test
// that wants a pause without bounds resets them afterwards. The transcript id is "tr" throughout,
// so expected commands can name it.
model::TranscriptElement element(std::string id, std::string kind, TimeRange source, TimeRange timeline,
                                 std::string segment = "clip", std::vector<std::string> atoms = {"a"}) {
    model::TranscriptElement e;
    e.id = std::move(id);
    e.kind = std::move(kind);
    e.segmentId = std::move(segment);
    e.transcriptId = "tr";
    e.atomIds = std::move(atoms);
    e.source = source;
    e.timeline = timeline;
    if (e.kind == "pause") e.pauseBounds = source;
    return e;
}

// One clip "clip" playing source [0, 10) at timeline [0, 10), or cut into the spans given.
model::Snapshot one_clip(TimeRange source = r(0, 10), std::vector<model::RenderSpan> spans = {}) {
    model::Snapshot snapshot;
    model::MainSegment segment;
    segment.id = "clip";
    segment.source = source;
    snapshot.project.main.push_back(segment);
    model::RenderClip clip;
    clip.id = "clip";
    clip.source = source;
    // The clip's timeline starts at zero whatever its source start, so source [20, 30) plays at
    // [0, 10). Tests use this to tell source times from timeline times.
    auto length = source.end.subtracting(source.start);
    clip.timeline = {MediaTime::zero, *length};
    snapshot.editPlan().clips.push_back(clip);
    // Without spans the whole clip is visible as one span. Spans that are passed in replace it and
    // may leave source out to stand for a cut; the clip's timeline and the plan's duration keep
    // the full source length.
    if (spans.empty()) spans.push_back(span("clip", source, clip.timeline));
    snapshot.editPlan().spans = std::move(spans);
    snapshot.editPlan().duration = *length;
    return snapshot;
}

// The parent is the clip that one_clip builds, so the anchor is read in that clip's source time.
model::Overlay overlay(std::string id, std::string kind, TimeRange anchor) {
    model::Overlay o;
    o.id = std::move(id);
    o.parentId = "clip";
    o.anchor = anchor;
    o.content.kind = std::move(kind);
    return o;
}

// Compact text with keys in alphabetical order lets a test compare a whole command, nested values
// included, as one string. An added, lost or renamed key then fails the comparison.
std::string text_of(const JsonValue& value) { return *platform::write_json(value, platform::JsonStyle::compact); }
std::string text_of(const model::CommandDictionary& command) { return text_of(JsonValue(command)); }

// --- Add Text and Split ------------------------------------------------------------------------------------------

TEST(TextAvailability, FollowsThePlayheadClipAndItsTexts) {
    using Kind = TextAvailability::Kind;
    model::Snapshot withText = one_clip(r(0, 12));
    withText.project.overlays = {overlay("text", "text", r(2, 4)), overlay("picture", "media", r(5, 8))};
    model::Snapshot empty;
    struct Case {
        const char* name;
        const model::Snapshot* snapshot;
        double playhead;
        TextAvailability expected;
    };
    // A new text runs for up to five seconds and stops early at the next text or the clip's end:
    // playhead 4 gives [4, 9), 1 gives [1, 2) and 10 gives [10, 12). Ends are exclusive, so 4 is
    // free although a text covers [2, 4), while 12 is already off the clip. The picture at [5, 8)
    // does not take up the text track.
    const Case cases[] = {
        {"no project", nullptr, 0, {Kind::needsClip, {}, {}}},
        {"empty reel", &empty, 0, {Kind::needsClip, {}, {}}},
        {"at the reel's end", &withText, 12, {Kind::outsideClip, {}, {}}},
        {"before a text", &withText, 1, {Kind::available, "clip", r(1, 2)}},
        {"after a text", &withText, 4, {Kind::available, "clip", r(4, 9)}},
        {"near the clip's end", &withText, 10, {Kind::available, "clip", r(10, 12)}},
        {"inside a text", &withText, 3, {Kind::occupied, {}, {}}},
        {"over a picture", &withText, 6, {Kind::available, "clip", r(6, 11)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textAvailability(c.snapshot, c.playhead), c.expected);
    }
    // A default-constructed value carries the message for a missing clip, so a caller that has
    // computed nothing yet still shows a fitting text.
    EXPECT_EQ(TextAvailability{}.message(), "Add a clip to the reel to add text");
    EXPECT_EQ((TextAvailability{Kind::occupied, {}, {}}.message()),
              "This position already has text. Move to an empty part of the text track.");
}

TEST(TextAvailability, NewTextIsTheDefaultOverlay) {
    const model::Overlay text = new_text_overlay("T-1", "clip", r(1, 2));
    // The whole default overlay is pinned, including number forms: 84.0 and 1.0 must stay doubles
    // and the times must stay integer fractions. Changing a default means changing this string.
    EXPECT_EQ(text_of(add_overlay_command(text)),
              R"({"overlay":{"anchor":{"end":{"timescale":1,"value":2},"start":{"timescale":1,"value":1}},)"
              R"("content":{"elapsed":{"timescale":1,"value":0},"fontSize":84.0,"kind":"text","maxWidth":0.9,)"
              R"("text":"Your text"},"id":"T-1","parentId":"clip","playAudio":false,"showVideo":true,)"
              R"("transform":{"fit":"fit","scale":1.0,"x":0.5,"y":0.5},"volume":1.0},"type":"add_overlay"})");
}

TEST(SplitPoint, NeedsThePlayheadInsideAndAwayFromTheEdges) {
    const model::Snapshot clip = one_clip(r(0, 10));
    struct Case {
        const char* name;
        double playhead;
        std::optional<MediaTime> at;
        const char* refusal;
    };
    const char* const edge = "That’s too close to the clip’s edge. Move the playhead a little further in.";
    const char* const offClip = "Move the playhead onto a clip to split it";
    // The margin is 0.05 s and counts as inside: 0.05 splits at exactly 1/20, while 0.04 from
    // either edge is refused. At 10 the playhead has left the clip, because its end is exclusive,
    // so the refusal changes from the edge text to the one about moving onto a clip.
    const Case cases[] = {
        {"middle", 5, q(5, 1), nullptr},
        {"first frame", 0, std::nullopt, edge},
        {"0.04 s in", 0.04, std::nullopt, edge},
        {"0.05 s in", 0.05, q(1, 20), nullptr},
        {"0.04 s before the end", 9.96, std::nullopt, edge},
        {"reel's end", 10, std::nullopt, offClip},
        {"past the end", 11, std::nullopt, offClip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto point = splitPoint(&clip, c.playhead);
        // Only the time is compared here; the segment the point belongs to shows up in the split
        // command further down.
        EXPECT_EQ(point ? std::optional(point->at) : std::nullopt, c.at);
        // A null refusal marks a case that splits, and the refusal text is not asked for there.
        if (c.refusal) {
            EXPECT_EQ(splitRefusal(&clip, c.playhead), c.refusal);
        }
    }
    // No snapshot at all is answered like a playhead off every clip.
    EXPECT_EQ(splitRefusal(nullptr, 0), offClip);
    // A clip whose source starts later splits at its source time.
    const model::Snapshot later = one_clip(r(20, 30));
    // Playhead 2.5 on a clip whose source starts at 20 is source time 22.5, which the command
    // writes as 45/2. A split at timeline time would give 5/2 instead.
    const auto point = splitPoint(&later, 2.5);
    ASSERT_TRUE(point);
    EXPECT_EQ(text_of(split_command(*point, "NEW")),
              R"({"at":{"timescale":2,"value":45},"newSegmentId":"NEW","segmentId":"clip","type":"split"})");
}

TEST(OverlayPlacement, RefusesAnOverlayWhoseAnchorVanished) {
    // The clip's source [0, 10) with [2, 4) cut by an edit that landed before the overlay's.
    const model::Snapshot cut = one_clip(r(0, 10), {span("clip", r(0, 2), r(0, 2)), span("clip", r(4, 10), r(2, 8))});
    auto add = [](const std::string& id, TimeRange anchor, const std::string& parent = "clip") {
        model::Overlay o = new_text_overlay(id, parent, anchor);
        return add_overlay_command(o);
    };
    struct Case {
        const char* name;
        CommandList commands;
        bool passes;
    };
    // One visible part of the anchor is enough: [3, 5) still shows [4, 5) and passes, while [2, 4)
    // shows nothing. When two commands add "T", the first decides, so its cut anchor fails the
    // batch even though the second lies at a visible place. An overlay that is a string instead of
    // an object is refused with the same error.
    const Case cases[] = {
        {"anchor wholly cut", {add("T", r(2, 4))}, false},
        {"anchor partly cut", {add("T", r(3, 5))}, true},
        {"parent removed", {add("T", r(5, 6), "gone")}, false},
        {"no add_overlay for the id", {add("U", r(5, 6)), remove_command("T")}, false},
        {"only the first of two is checked", {add("T", r(2, 4)), add("T", r(5, 6))}, false},
        {"not an overlay object", {{{"type", JsonValue("add_overlay")}, {"overlay", JsonValue("T")}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup is by the id "T", which is why a batch that adds only "U" fails although that
        // overlay could be placed.
        auto checked = resolveOverlayPlacement("T", c.commands, cut, 0);
        EXPECT_EQ(checked.has_value(), c.passes);
        if (!checked) {
            EXPECT_EQ(checked.error().code, "invalid_overlay_drop");
            EXPECT_EQ(checked.error().message,
                      "That part of the clip changed. Move to a visible position and try again.");
        }
    }
}

// --- Cut, restore and batches ------------------------------------------------------------------------------------

TEST(CutAndRestore, CutsInPlanOrderAndRestoresEachCutOnce) {
    // Plan order and timeline order differ on purpose: w1 comes first in the plan but plays at 5,
    // while w3 comes last and plays at 1.
    model::RenderPlan plan;
    plan.elements = {element("w1", "word", r(0, 1), r(5, 6), "c1"), element("w2", "word", r(1, 2), r(6, 7), "c1"),
                     element("w3", "word", r(0, 1), r(1, 2), "c2")};
    // A request in which no id matches the plan gives no command instead of one with an empty
    // list.
    EXPECT_EQ(cut_units_command(plan, {"nope"}).has_value(), false);
    // The repeated w3 and the unknown id drop out, and the rest follow the plan's order, not the
    // request's.
    const auto cut = cut_units_command(plan, {"w3", "w1", "w3", "nope"});
    ASSERT_TRUE(cut);
    EXPECT_EQ(text_of(cut->command), R"({"type":"cut_units","unitIds":["w1","w3"]})");
    // The earliest start is the smallest timeline start among the cut units, here w3's 1.0, and
    // not the 5.0 of the first unit listed.
    EXPECT_DOUBLE_EQ(cut->earliestStart, 1.0);

    std::vector<model::TranscriptElement> deleted = {plan.elements[0]};
    deleted[0].cutId = "k1";
    deleted.push_back(deleted[0]);        // another word of the same cut
    deleted.push_back(plan.elements[1]);  // a live word
    deleted.push_back(deleted[0]);
    deleted.back().segmentId = "c2";  // the same cut id under another segment
    // A cut is identified by segment and cut id together. Of the four elements, two share c1 and
    // k1 and become one command, the one without a cut id is skipped, and k1 under c2 gets its own
    // command.
    const auto batches = restoreCutCommands(cut_keys(deleted));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(text_of(JsonValue(JsonValue::Array(batches[0].begin(), batches[0].end()))),
              R"([{"cutId":"k1","segmentId":"c1","type":"restore_cut"},)"
              R"({"cutId":"k1","segmentId":"c2","type":"restore_cut"}])");
    // A list of live words alone yields no batches, so there is no empty request to send.
    EXPECT_TRUE(restoreCutCommands(cut_keys({plan.elements[1]})).empty());
}

TEST(CutAndRestore, LongListsBecomeRequestsOfAtMost128WithOneGroup) {
    struct Case {
        std::size_t count;
        std::vector<std::size_t> sizes;
        bool grouped;
    };
    // 128 commands still fit one request; 129 become 128 and 1, and 300 become 128, 128 and 44.
    // Only a list that needs more than one request gets an undo group, which ties the requests
    // together as one undo step.
    const Case cases[] = {
        {0, {}, false}, {1, {1}, false}, {128, {128}, false}, {129, {128, 1}, true}, {300, {128, 128, 44}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<CutKey> keys;
        CommandList removals;
        for (std::size_t i = 0; i < c.count; ++i) {
            // Distinct ids keep the merging of equal cuts out of the counts.
            keys.push_back({"clip", "cut-" + std::to_string(i)});
            removals.push_back(remove_command("id-" + std::to_string(i)));
        }
        std::vector<std::size_t> sizes;
        for (const CommandList& batch : restoreCutCommands(keys)) sizes.push_back(batch.size());
        EXPECT_EQ(sizes, c.sizes);
        const GroupedBatches grouped = grouped_batches(std::move(removals), "remove-");
        sizes.clear();
        for (const CommandList& batch : grouped.batches) sizes.push_back(batch.size());
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(grouped.undoGroup.has_value(), c.grouped);
        if (grouped.undoGroup) {
            EXPECT_TRUE(grouped.undoGroup->starts_with("remove-"));
            // "remove-" is seven characters long, so the text from index 7 on must be a UUID and
            // nothing else.
            EXPECT_TRUE(platform::is_uuid_text(grouped.undoGroup->substr(7)));
        }
        // The very last command must be the last one put in, for example id-299 for 300. This
        // catches a split that drops or reorders the tail, which sizes alone would not show.
        if (!grouped.batches.empty()) {
            EXPECT_EQ(text_of(grouped.batches.back().back()),
                      R"({"id":"id-)" + std::to_string(c.count - 1) + R"(","type":"remove"})");
        }
    }
    // The third argument asks for a group even when one batch is enough. The length check is the
    // prefix plus the 36 characters of a UUID.
    const GroupedBatches single = grouped_batches({remove_command("x")}, "tighten-", true);
    ASSERT_TRUE(single.undoGroup);
    EXPECT_EQ(single.undoGroup->size(), std::string("tighten-").size() + 36);
    // Equal prefixes still give different groups, so two separate actions do not merge into one
    // undo step.
    EXPECT_NE(new_undo_group("a-"), new_undo_group("a-"));
}

// --- Drags ---------------------------------------------------------------------------------------------------------

TEST(DragEdits, TrimsKeepUndraggedEdgesExact) {
    // The start is a fraction of 1/48000 s, which would be easily disturbed by a trip through a
    // double and another timescale.
    const TimeRange current{q(12345, 48000), q(5, 1)};
    struct Case {
        const char* name;
        std::optional<TimeRange> current;
        double start;
        double end;
        std::optional<TimeRange> expected;
    };
    // An edge whose double still equals the current one keeps its stored fraction; only the
    // dragged edge is converted, as 4.5 becomes 9/2. If neither edge moved, or a number is not
    // finite, there is no range and so no edit. Without a current range both edges are taken from
    // the doubles.
    const Case cases[] = {
        {"end dragged", current, 12345.0 / 48000, 4.5, TimeRange{q(12345, 48000), q(9, 2)}},
        {"start dragged", current, 1, 5, TimeRange{q(1, 1), q(5, 1)}},
        {"nothing moved", current, 12345.0 / 48000, 5, std::nullopt},
        {"no current range", std::nullopt, 0.5, 2, r(0.5, 2)},
        {"not finite", current, std::nan(""), 5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sourceRange(c.current, c.start, c.end), c.expected);
    }
}

TEST(DragEdits, PauseEdgeBurstsShareAGroupWhileUnderASecondApart) {
    PauseUndoGroups groups;
    using namespace std::chrono_literals;
    // Times are handed to the groups by the caller, so the test steps through seconds without
    // sleeping.
    const auto start = PauseUndoGroups::Clock::time_point{} + 100s;
    std::set<std::string> ids;
    // The ten steps span 1.8 s, longer than the one-second window, yet stay in one group because
    // each is only 0.2 s after the one before.
    for (int step = 0; step < 10; ++step) ids.insert(groups.group("clip", "p1", "left", start + step * 200ms));
    ASSERT_EQ(ids.size(), 1u);
    const std::string drag = *ids.begin();
    EXPECT_TRUE(drag.starts_with("pause-"));
    // The window slides: 0.9 s after the last step is still the same gesture.
    EXPECT_EQ(groups.group("clip", "p1", "left", start + 1800ms + 900ms), drag);
    // Only 0.1 s has passed since the last call, but the other edge is a different gesture and
    // starts a new group.
    const std::string other = groups.group("clip", "p1", "right", start + 2800ms);
    EXPECT_NE(other, drag);
    // The limit is exclusive: 3.8 s is exactly one second after 2.8 s and no longer joins that
    // group.
    EXPECT_NE(groups.group("clip", "p1", "right", start + 3800ms), other);  // a full second later
    EXPECT_NE(groups.group("clip", "p2", "right", start + 3900ms), other);
}

TEST(MenuTexts, UndoTitlesFindTagsAndTightenMessages) {
    // The action's name follows the verb only when it says something: the plain "Edit", an empty
    // name and a missing name all leave the bare verb.
    EXPECT_EQ(undoMenuTitle("Undo", std::string("Cut")), "Undo Cut");
    EXPECT_EQ(undoMenuTitle("Redo", std::string("Edit")), "Redo");
    EXPECT_EQ(undoMenuTitle("Undo", std::string()), "Undo");
    EXPECT_EQ(undoMenuTitle("Undo", std::nullopt), "Undo");
    EXPECT_TRUE(textFinderAction(std::nullopt));
    EXPECT_TRUE(textFinderAction(1));
    EXPECT_FALSE(textFinderAction(2));
    // With both flags set the message speaks of the selection and of silence; with neither it
    // names only the length.
    EXPECT_EQ(nothing_to_tighten_message(true, true),
              "No pauses in the selection are longer than 0.4 seconds or hold silence to remove");
    EXPECT_EQ(nothing_to_tighten_message(false, false), "No pauses are longer than 0.4 seconds");
}

// --- Tighten Pauses ----------------------------------------------------------------------------------------------

TEST(TightenPauses, ShortensLongPausesAroundTheirCentre) {
    model::RenderPlan plan;
    // Two of these qualify: p-10 and p-0.4501. A pause of exactly 0.45 s is left alone, as are a
    // pause without atoms, which no command could name, and a word, however long it is.
    plan.elements = {
        element("p-10", "pause", r(10, 12), r(0, 2), "clip", {"a1"}),
        element("p-0.45", "pause", r(20, 20.45), r(2, 2.45), "clip", {"a2"}),
        element("p-0.4501", "pause", r(30, 30.4501), r(3, 3.4501), "clip", {"a3"}),
        element("p-no-atoms", "pause", r(40, 45), r(4, 9), "clip", {}),
        element("w", "word", r(50, 55), r(9, 14), "clip", {"a5"}),
    };
    model::TranscriptElement fixed = element("p-fixed", "pause", r(60, 65), r(14, 19), "clip", {"a6"});
    // Without bounds the pause is not editable, so its five seconds do not get it into the plan.
    fixed.pauseBounds.reset();
    plan.elements.push_back(fixed);

    const CommandList all = tighten_pauses::pauseEdgeCommands(plan, std::nullopt);
    // Each qualifying pause gives two commands, the left edge and then the right, so two pauses
    // make four.
    ASSERT_EQ(all.size(), 4u);
    // The pause [10, 12) has its centre at 11 and keeps 0.2 s on either side, so its edges move to
    // 10.8 (54/5) and 11.2 (56/5).
    EXPECT_EQ(text_of(all[0]), R"({"at":{"timescale":5,"value":54},"atomId":"a1","edge":"left",)"
                               R"("segmentId":"clip","transcriptId":"tr","type":"set_pause_edge"})");
    EXPECT_EQ(text_of(all[1].at("at")), R"({"timescale":5,"value":56})");
    EXPECT_EQ(all[2].at("atomId").as_string(), "a3");
    // The centre of [30, 30.4501) is 30.22505, and 0.2 s less is 30.02505.
    EXPECT_EQ(all[2].at("at"), model::to_json(t(30.02505)));

    // Scopes: a selection with no editable pause is the whole project; an empty set too.
    EXPECT_EQ(tighten_pauses::selectionScope(plan, {"w", "p-fixed"}), std::nullopt);
    EXPECT_EQ(tighten_pauses::selectionScope(plan, {}), std::nullopt);
    // One editable pause is enough for a scope; the word selected with it adds no commands.
    const auto scope = tighten_pauses::selectionScope(plan, {"w", "p-0.4501"});
    ASSERT_TRUE(scope);
    EXPECT_EQ(tighten_pauses::pauseEdgeCommands(plan, scope).size(), 2u);
    EXPECT_EQ(tighten_pauses::pauseEdgeCommands(plan, std::set<std::string>{}).size(), 4u);

    const auto keys = tighten_pauses::selectedPauseKeys(plan, scope);
    EXPECT_EQ(keys, (std::set<std::string>{"clip/a3"}));
    // Keys are segment and atom joined by a slash. With no scope they cover each pause that has an
    // atom, even a2, which is too short to tighten, and a6, which has no bounds.
    EXPECT_EQ(tighten_pauses::selectedPauseKeys(plan, std::nullopt),
              (std::set<std::string>{"clip/a1", "clip/a2", "clip/a3", "clip/a6"}));
    EXPECT_TRUE(tighten_pauses::isSelectedPauseEdge(all[2], keys));
    EXPECT_FALSE(tighten_pauses::isSelectedPauseEdge(all[0], keys));
    // The keys still match here, so the refusal comes from the command's type alone.
    model::CommandDictionary other = all[2];
    other["type"] = JsonValue("remove_dead_air");
    EXPECT_FALSE(tighten_pauses::isSelectedPauseEdge(other, keys));
    other = all[2];
    // A command with a value of the wrong kind or a missing key is answered with false instead of
    // failing.
    other["atomId"] = JsonValue(3);
    EXPECT_FALSE(tighten_pauses::isSelectedPauseEdge(other, keys));
    other.erase("segmentId");
    EXPECT_FALSE(tighten_pauses::isSelectedPauseEdge(other, keys));

    // Without measured signals the run is the plain plan and says the sound was not measured.
    const auto planned = tighten_pauses::run(model::Project{}, plan, std::nullopt, std::nullopt);
    ASSERT_TRUE(planned);
    // The run returns the same commands in the same order as the plain planning above, and counts
    // no silence edits.
    EXPECT_EQ(planned->commands, all);
    EXPECT_EQ(planned->silenceEdits, 0u);
    EXPECT_FALSE(planned->silenceMeasured);
}

}  // namespace
}  // namespace tessary::editor
