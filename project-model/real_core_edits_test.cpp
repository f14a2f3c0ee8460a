// Round trips of EDITED sessions through the real edit-core library: a tour of edit requests that touches
// every part of the document; after each step the snapshot is read into the mirror, the project is written
// back, and the core must accept the written text and give back, key for key, the document and plan it sent.
// The comparison goes through the core's own writer on both sides, so a key the mirror drops or alters shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "project-model/model_json.hpp"
#include "project-model/testing/fixture.hpp"
#include "project-model/testing/real_core.hpp"

namespace tessary::model {
namespace {

using testing::envelope_value;
using testing::expect_mirror_round_trip;
using testing::RawSession;
using testing::real_core;

using testing::fixture;

// Every key path of a tree ("project.main[].transform.sphere"), to show which parts of the document a tour reached.
void collect_paths(const platform::JsonValue& value, const std::string& path, std::set<std::string>& paths) {
    // Scalars fall through both branches and add nothing themselves; their path was added by the
    // object that holds them.
    if (value.is_object()) {
        for (const auto& [key, member] : value.as_object()) {
            // The root is given an empty path, so its keys start without a dot: "project" first,
            // then "project.main".
            std::string inner = path.empty() ? key : path + "." + key;
            paths.insert(inner);
            collect_paths(member, inner, paths);
        }
    } else if (value.is_array()) {
        // Elements share one path without their index, so a path is in the set as soon as one
        // element has the key. An empty array leaves its own path but none with "[]".
        for (const platform::JsonValue& element : value.as_array()) collect_paths(element, path + "[]", paths);
    }
}

// Times are written as a whole value over a timescale, never as a decimal: exact_time(7, 2) gives
// {"value":7,"timescale":2}, which is 3.5.
std::string exact_time(std::int64_t value, std::int64_t timescale = 1) {
    return R"({"value":)" + std::to_string(value) + R"(,"timescale":)" + std::to_string(timescale) + "}";
}
// Both ends share the one timescale, so exact_range(1, 7, 2) runs from 0.5 to 3.5.
std::string exact_range(std::int64_t start, std::int64_t end, std::int64_t timescale = 1) {
    return R"({"start":)" + exact_time(start, timescale) + R"(,"end":)" + exact_time(end, timescale) + "}";
}
// The result already has its quotes and escapes, so callers put it into a request without adding
// quotes of their own.
std::string quoted(const std::string& text) {
    return platform::write_json(platform::JsonValue(text), platform::JsonStyle::compact).value();
}

// The first projected word or element of the plan that stands for the atom.
template <class Unit>
const Unit* unit_of(const std::vector<Unit>& units, std::string_view atom, std::string_view kind = {}) {
    // An empty kind, the default, accepts a unit of any kind. The pointer returned leads into the
    // given vector and is good only as long as that snapshot lives.
    for (const Unit& unit : units)
        if ((kind.empty() || unit.kind == kind) && std::ranges::find(unit.atomIds, atom) != unit.atomIds.end())
            return &unit;
    // Steps turn this null into an empty command text, which the test reports as a failure of that
    // step.
    return nullptr;
}

// Searches by content kind in list order, so the steps that edit the text overlay need not know
// its id. The pointer leads into project.overlays; null means there is no overlay of that kind.
const Overlay* first_overlay(const Project& project, std::string_view kind) {
    for (const Overlay& overlay : project.overlays)
        if (overlay.content.kind == kind) return &overlay;
    return nullptr;
}

// Shared by the steps that identify a3, attach its transcript and relink it, so that all three
// name the same content. Changing it in one step alone would make them disagree.
constexpr const char* kAssetHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The id is inserted as it stands, so it must need no JSON escapes. The stills made here differ
// only in id, and their duration is zero: the append step gives the clip its length through
// stillDuration.
std::string still_asset(const char* id) {
    return std::string(R"({"id":")") + id +
           R"(","name":"logo.png","kind":"image","locator":{"kind":"relative","path":"media/logo.png"},)" +
           R"("duration":)" + exact_time(0) + R"(,"width":512,"height":512,"hasAudio":false})";
}

// One step of the tour: the commands of a request, built from the snapshot it applies to. An empty text
// means the step cannot be built (a unit or overlay it needs is missing), which fails the test.
struct CoreStep {
    // Put into the trace of the test, so a failure names the step it happened in.
    const char* name;
    // Returns one or more JSON objects separated by commas, without the brackets around them;
    // request() adds those.
    std::function<std::string(const Snapshot&)> commands;
};

// The order is part of the test, because each step edits what the earlier ones left. For example,
// "split" makes c2, which "reorder" and the flags then use, and a3 must be appended before it can
// be identified, given a transcript and relinked. A step put in or moved must keep the ids that
// later steps name.
std::vector<CoreStep> core_tour() {
    // For steps whose text does not depend on the snapshot. The inner lambda holds its own copy of
    // the text, since the parameter is gone by the time the step runs.
    const auto fixed = [](std::string commands) { return [commands](const Snapshot&) { return commands; }; };
    return {
        {"cut words", fixed(R"({"type":"cut_words","occurrenceId":"o1","atomIds":["w2"]})")},
        {"restore the cut",
         [](const Snapshot& s) {
             // The segment and cut ids are taken from the plan and not written out here. The cut
             // word is looked up among the elements of kind "deleted", which the step before
             // should have produced for w2.
             const auto* deleted = unit_of(s.plan().elements, "w2", "deleted");
             // cutId is optional, so it is checked here before the next statement dereferences it.
             if (deleted == nullptr || !deleted->cutId) return std::string();
             return R"({"type":"restore_cut","segmentId":")" + deleted->segmentId + R"(","cutId":")" + *deleted->cutId +
                    "\"}";
         }},
        {"cut a unit of the plan",
         [](const Snapshot& s) {
             // cut_units takes ids of plan units, not of atoms, so the unit that stands for w4 is
             // looked up in the current plan.
             const auto* unit = unit_of(s.plan().words, "w4");
             return unit == nullptr ? std::string() : R"({"type":"cut_units","unitIds":[")" + unit->id + "\"]}";
         }},
        {"move a pause edge",
         fixed(R"({"type":"set_pause_edge","segmentId":"c1","transcriptId":"t1","atomId":"p1","edge":"left","at":)" +
               exact_time(7, 2) + "}")},
        {"correct and reset words",
         fixed(R"({"type":"correct_words","occurrenceId":"o1","atomIds":["w1"],"text":"Hi"},)"
               R"({"type":"reset_words","transcriptId":"t1","atomIds":["w1"]},)"
               R"({"type":"correct_words","occurrenceId":"o1","atomIds":["w5","w6"],"text":"Goodbye / ciao"})")},
        {"hide words in captions", fixed(R"({"type":"correct_words","occurrenceId":"o1","atomIds":["w3"],"text":""})")},
        {"caption break", fixed(R"({"type":"set_caption_break","transcriptId":"t1","atomId":"w3","enabled":true})")},
        {"caption settings",
         fixed(
             R"({"type":"set_captions","settings":{"enabled":true,"fontSize":72.5,"x":0.5,"y":0.75,"maxWidth":0.9}})")},
        {"caption overrides",
         fixed(R"({"type":"set_caption_override","override":{"key":"cue-moved","x":0.4,"y":0.6}},)"
               R"({"type":"set_caption_override","override":{"key":"cue-hidden","hidden":true}})")},
        {"split", fixed(R"({"type":"split","segmentId":"c1","at":)" + exact_time(30) + R"(,"newSegmentId":"c2"})")},
        {"reorder", fixed(R"({"type":"reorder","segmentId":"c2","toIndex":0})")},
        {"volume and flags",
         fixed(
             R"({"type":"set_volume","id":"c1","volume":0.35},{"type":"set_flags","id":"c2","showVideo":true,"playAudio":false})")},
        {"transform with reframe",
         fixed(
             R"({"type":"set_transform","id":"c1","transform":{"x":0.25,"y":0.75,"scale":1.5,"fit":"fit","reframe":"subject"}})")},
        {"add a text", fixed(R"({"type":"add_text","id":"title","timeline":)" + exact_range(0, 4) +
                             R"(,"content":{"kind":"text","text":"Welcome","fontSize":64.0,"maxWidth":0.8,"elapsed":)" +
                             exact_time(0) + R"(},"transform":{"x":0.5,"y":0.2,"scale":1.0,"fit":"fit"}})")},
        {"set text, style and typewriter",
         [](const Snapshot& s) {
             // Finds the overlay that "add a text" has put in, or an earlier one of the same kind
             // if the document has one.
             const Overlay* text = first_overlay(s.project, "text");
             if (text == nullptr) return std::string();
             // Quoted once for the three commands below, which is why their text has no quotes
             // around the id.
             const std::string id = quoted(text->id);
             // One request with three commands, so text, style and typewriter change in a single
             // step. The emoji carries a skin tone, so it is several code points but one visible
             // character.
             return R"({"type":"set_text","id":)" + id + R"(,"text":"Welcome 👋🏽 back"},)" +
                    R"({"type":"set_text_style","id":)" + id + R"(,"fontSize":80.0,"maxWidth":0.6},)" +
                    R"({"type":"set_typewriter","id":)" + id + R"(,"charactersPerSecond":12.5})";
         }},
        {"text with escapes",
         [](const Snapshot& s) {
             const Overlay* text = first_overlay(s.project, "text");
             if (text == nullptr) return std::string();
             return R"({"type":"set_text","id":)" + quoted(text->id) +
                    R"(,"text":"Line one\n\"two\" \\ end\u2028 \ud83d\ude00 é/"})";
         }},
        {"numbers at the edges",
         fixed(
             R"({"type":"set_transform","id":"c2","transform":{"x":1e-7,"y":0.30000000000000004,"scale":15.999999999999998,)"
             R"("fit":"fit"}},{"type":"set_volume","id":"c2","volume":0.30000000000000004})")},
        {"append a still image",
         fixed(R"({"type":"append","asset":)" + still_asset("a2") +
               R"(,"segmentId":"c3","occurrenceId":"o3","stillDuration":)" + exact_time(5, 2) + "}")},
        {"append a 360 video at a position",
         fixed(
             R"({"type":"append","asset":{"id":"a3","name":"sphere.mp4","kind":"video","locator":{"kind":"external","path":"/media/sphere.mp4"},)"
             R"("duration":)" +
             exact_time(10) +
             R"(,"width":5760,"height":2880,"hasAudio":true,"projection":"equirectangular"},)"
             R"("segmentId":"c4","occurrenceId":"o4","index":1})")},
        {"append the interview again, which pins clip colours",
         fixed(
             R"({"type":"append","asset":{"id":"a1","name":"interview.mov","kind":"video","locator":{"kind":"relative",)"
             R"("path":"media/interview.mov"},"duration":)" +
             exact_time(60) +
             R"(,"width":1920,"height":1080,"hasAudio":true},)"
             R"("segmentId":"c5","occurrenceId":"o5"})")},
        {"spherical view",
         fixed(R"({"type":"set_transform","id":"c4","transform":{"x":0.5,"y":0.5,"scale":1.0,"fit":"fill",)"
               R"("sphere":{"yaw":-30.5,"pitch":1e-9,"roll":-0.0,"verticalFov":75.0}}})")},
        {"trim", fixed(R"({"type":"trim","segmentId":"c4","source":)" + exact_range(1, 7, 2) + "}")},
        {"media overlay with its asset",
         fixed(
             R"({"type":"add_overlay","asset":)" + still_asset("a4") +
             R"(,"overlay":{"id":"ov-logo","parentId":"c1","anchor":)" + exact_range(8, 12) +
             R"(,"content":{"kind":"media","assetId":"a4","sourceStart":)" + exact_time(0) +
             R"(},"showVideo":true,"playAudio":false,"volume":1.0,"transform":{"x":0.85,"y":0.15,"scale":0.25,"fit":"fit"}}})")},
        {"update the overlay",
         fixed(
             R"({"type":"update_overlay","overlay":{"id":"ov-logo","parentId":"c1","anchor":)" + exact_range(9, 13) +
             R"(,"content":{"kind":"media","assetId":"a4","sourceStart":)" + exact_time(0) +
             R"(},"showVideo":true,"playAudio":false,"volume":0.5,"transform":{"x":0.8,"y":0.2,"scale":0.3,"fit":"fill"}}})")},
        {"overlay volume and flags",
         fixed(
             R"({"type":"set_volume","id":"ov-logo","volume":0.25},{"type":"set_flags","id":"ov-logo","showVideo":false,"playAudio":false})")},
        {"output preset", fixed(R"({"type":"set_output","preset":"landscape"})")},
        {"rename", fixed(R"({"type":"rename","title":"Tour – edited \"v2\" / final"})")},
        {"asset title", fixed(R"({"type":"set_asset_title","assetId":"a1","title":"  Interview  "})")},
        {"identify an asset",
         fixed(R"({"type":"identify_asset","assetId":"a3","contentHash":")" + std::string(kAssetHash) + "\"}")},
        {"transcript of the 360 video",
         fixed(R"({"type":"attach_transcript","transcript":{"id":"t3","assetId":"a3","generation":2,"contentHash":")" +
               std::string(kAssetHash) +
               R"(","engine":"parakeet","model":"m","boundaryPolicy":"word","language":"de","atoms":[)"
               R"({"id":"s1","text":"Hallo","range":)" +
               exact_range(2, 3) +
               R"(,"kind":"word"},)"
               R"({"id":"s2","text":"","range":)" +
               exact_range(6, 7, 2) + R"(,"kind":"pause"}]}})")},
        {"relink it",
         fixed(
             R"({"type":"relink_asset","assetId":"a3","locator":{"kind":"relative","path":"assets/sphere.mp4"},"contentHash":")" +
             std::string(kAssetHash) + "\"}")},
        {"register an asset", fixed(R"({"type":"register_asset","asset":)" + still_asset("a5") + "}")},
        {"remove a caption override", fixed(R"({"type":"set_caption_override","override":{"key":"cue-hidden"}})")},
        {"remove the text",
         [](const Snapshot& s) {
             // The undo and redo steps that follow act on this removal, so a step put between them
             // would change what they undo.
             const Overlay* text = first_overlay(s.project, "text");
             return text == nullptr ? std::string() : R"({"type":"remove","id":)" + quoted(text->id) + "}";
         }},
        {"undo", fixed(R"({"type":"undo"})")},
        {"redo", fixed(R"({"type":"redo"})")},
        {"undo again", fixed(R"({"type":"undo"})")},
        {"remove a clip", fixed(R"({"type":"remove","id":"c3"})")},
        {"clear the typewriter and the asset title",
         [](const Snapshot& s) {
             // Needs the text overlay that was removed before. Remove, undo, redo and undo again
             // leave it in place; without the second undo this would find no text and the step
             // would fail.
             const Overlay* text = first_overlay(s.project, "text");
             if (text == nullptr) return std::string();
             // Null stands for no value, in contrast to the 12.5 and the title that earlier steps
             // set.
             return R"({"type":"set_typewriter","id":)" + quoted(text->id) + R"(,"charactersPerSecond":null},)" +
                    R"({"type":"set_asset_title","assetId":"a1","title":null})";
         }},
        {"adopt an outside edit",
         [](const Snapshot& s) {
             // The snapshot is const, so the outside edit is made on a copy, which keeps the id
             // and revision of the current project.
             Project outside = s.project;
             outside.title = "Edited outside";
             // front() needs at least one clip. The tour removes only c3 from the main track, so
             // others remain.
             outside.main.front().volume = 0.9;
             // The whole project goes out as the mirror writes it, so this step also has the core
             // take the mirror's text inside a command.
             return R"({"type":"adopt_external","project":)" +
                    platform::write_json(to_json(outside), platform::JsonStyle::compact).value() + "}";
         }},
    };
}

// The revision comes from the snapshot the commands were built from, which ties the request to
// that state. The step index makes the operation id differ from step to step: tour-0, tour-1 and
// so on. The commands are inserted as they are, so they must already be valid JSON.
std::string request(const Project& project, std::size_t step, const std::string& commands) {
    return R"({"projectId":)" + quoted(project.id) + R"(,"expectedRevision":)" + std::to_string(project.revision) +
           R"(,"operationId":"tour-)" + std::to_string(step) + R"(","commands":[)" + commands + "]}";
}

TEST(RealCore, EditedSessionsRoundTripAfterEveryStep) {
    auto path = real_core();
    // The core is a separate build product, so without it the test is skipped and does not fail.
    if (!path) GTEST_SKIP() << "no edit-core library built";
    auto library = CoreLibrary::load(*path);
    ASSERT_TRUE(library) << library.error().diagnostic();

    // Both sessions start from this one text, which is what allows their results to be compared
    // after each step.
    const std::string document = fixture("edit-tour-project.json");
    auto session = CoreSession::create(document, *path);
    ASSERT_TRUE(session) << session.error().diagnostic();
    RawSession raw(*library, document);  // the same edits, to see the text the core writes
    ASSERT_TRUE(raw.is_open());

    // The first step needs a snapshot to build its commands from, and its request needs a
    // revision.
    auto current = session->snapshot();
    ASSERT_TRUE(current) << current.error().diagnostic();
    // Gathered over the whole tour and checked only at the end, because a later step may remove a
    // part that an earlier one reached.
    std::set<std::string> paths;
    const std::vector<CoreStep> steps = core_tour();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        const std::string commands = steps[i].commands(*current);
        // Stops here, so that a step whose unit or overlay is missing is not sent as a request
        // with no commands.
        ASSERT_FALSE(commands.empty()) << "the step found nothing to edit";
        // Built once and given to both sessions, so they receive the same revision, operation id
        // and commands.
        const std::string text = request(current->project, i, commands);

        auto applied = session->apply(text);
        ASSERT_TRUE(applied) << applied.error().diagnostic() << "\n" << text;
        // The raw session gives the core's reply as JSON, not yet read into records. It is kept as
        // a tree for the key paths and written out again as text for the decoder and the round
        // trip.
        const platform::JsonValue raw_value = envelope_value(raw.apply(text));
        const std::string raw_snapshot = platform::write_json(raw_value, platform::JsonStyle::compact).value();
        auto decoded = decode<Snapshot>(raw_snapshot);
        ASSERT_TRUE(decoded) << decoded.error().diagnostic();
        // Fatal, because the next request is built from the session's snapshot alone and would no
        // longer fit a raw session in another state.
        ASSERT_EQ(*decoded, *applied) << "the session and the raw session went apart";
        // current is still the snapshot from before the step; it is replaced only at the end of
        // the loop.
        EXPECT_NE(applied->project, current->project) << "the step changed nothing";

        // Takes the text from the core and not the decoded snapshot, since a key the mirror does
        // not know would already be gone from the latter.
        expect_mirror_round_trip(*library, *path, raw_snapshot);
        // A fatal failure inside a helper only leaves that helper, and an EXPECT does not stop at
        // all, so both are caught here.
        if (HasFailure()) return;  // later steps build on this one
        // Reads the core's own tree, so a path counts because the core wrote it, whether or not
        // the mirror holds it.
        collect_paths(raw_value, "", paths);
        // From here on the next step sees the edited document. Pointers that a step took into the
        // old snapshot are dead, but steps return plain text, so none are left.
        current = std::move(applied);
    }

    // The tour reached every optional part of the document and of the plan.
    for (const char* part : {"project.assetTitles",
                             "project.assetColors",
                             "project.captionBreaks",
                             "project.assets[].contentHash",
                             "project.assets[].projection",
                             "project.main[].omissions[].atomIds",
                             "project.main[].pauses[].retained",
                             "project.main[].transform.sphere",
                             "project.main[].transform.reframe",
                             "project.overlays[].content.typewriterCps",
                             "project.overlays[].content.sourceStart",
                             "project.transcripts[].contentHash",
                             "project.corrections[].text",
                             "project.captionOverrides[].hidden",
                             "project.captionOverrides[].x",
                             "renderPlan.texts[].typewriterCps",
                             "renderPlan.elements[].cutId",
                             "renderPlan.elements[].pauseBounds",
                             "renderPlan.elements[].sentenceId",
                             "renderPlan.clips[].colorIndex",
                             "renderPlan.overlays[].overlayId",
                             "renderPlan.captions[].reveals[].graphemeCount",
                             "undoAction",
                             "redoAction"}) {
        // Not fatal, so one run lists every part that was missed. The whole path must match:
        // "project.main[].transform" in the set does not stand for its "sphere". A step taken out
        // of the tour may need another that reaches the same part.
        EXPECT_TRUE(paths.contains(part)) << part;
    }
}

}  // namespace
}  // namespace tessary::model
