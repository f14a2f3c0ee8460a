// Every command builder read back by the real edit-core library: a tour of requests made only of built
// commands in built envelopes. The core reads strictly (unknown, missing and mistyped members are refused), so a
// builder that names a member wrongly, leaves a required one out or writes it in the wrong form fails its step;
// each step also checks that the core did what the command asks.

#include "project-model/edit_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "project-model/core_session.hpp"
#include "project-model/edit_request.hpp"
#include "project-model/model_json.hpp"
#include "project-model/snapshot.hpp"
#include "project-model/testing/fixture.hpp"
#include "project-model/testing/real_core.hpp"

namespace tessary::model {
namespace {

using testing::real_core;

using testing::fixture;

// The time is value over timescale, so exact(5, 2) is 2.5. The result is unwrapped unchecked, so
// pass only values that MediaTime::create accepts.
MediaTime exact(std::int64_t value, std::int32_t timescale = 1) { return MediaTime::create(value, timescale).value(); }
// Both ends share one timescale: range(0, 5, 2) runs from 0 to 2.5.
TimeRange range(std::int64_t start, std::int64_t end, std::int32_t timescale = 1) {
    return TimeRange{exact(start, timescale), exact(end, timescale)};
}

// Stills made here differ only in their id; they share the name, locator and size.
Asset still(const char* id) {
    return Asset{id, "logo.png", "image", Locator{"relative", "media/logo.png"}, exact(0), 512, 512, false, {}, {}};
}

// Returns a pointer into the snapshot, valid only as long as the snapshot is, or null when no
// segment has the id. Steps that dereference it directly count on the fixture or an earlier step
// having put that segment there.
const MainSegment* segment(const Snapshot& s, std::string_view id) {
    auto found = std::ranges::find(s.project.main, id, &MainSegment::id);
    return found == s.project.main.end() ? nullptr : &*found;
}
const Overlay* overlay(const Snapshot& s, std::string_view id) {
    auto found = std::ranges::find(s.project.overlays, id, &Overlay::id);
    return found == s.project.overlays.end() ? nullptr : &*found;
}
// Null when the asset is not registered, which lets the media overlay step check that the asset
// arrived together with its overlay.
const Asset* asset(const Snapshot& s, std::string_view id) {
    auto found = std::ranges::find(s.project.assets, id, &Asset::id);
    return found == s.project.assets.end() ? nullptr : &*found;
}

// Shared by the identify, relink and transcript steps, which must all name the same content for
// asset a5.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One request of the tour. `commands` is given the snapshot from before the request, so it can
// look up ids the test did not choose; `done` is given the snapshot that the request produced.
struct Step {
    const char* name;
    std::function<std::vector<CommandDictionary>(const Snapshot&)> commands;
    std::function<bool(const Snapshot&)> done;  // what the core must have made of it
};

// For steps whose commands don't depend on the project's state. The commands are captured by copy
// because the returned function runs after tour() has returned, when references to its locals
// would dangle.
template <class... Commands> auto fixed(Commands... commands) {
    return [=](const Snapshot&) { return std::vector<CommandDictionary>{to_command(commands)...}; };
}

// The order matters, because each step works on the project the earlier ones left. Segment c2
// exists only after the split, a5 has to be registered before it is identified, relinked and given
// a transcript, and redo needs the undo just before it. Put a new step after whatever it relies
// on, and check that later steps still find what they expect.
std::vector<Step> tour() {
    using namespace commands;
    const Transform centred{0.5, 0.5, 1.0, "fit", std::nullopt, std::nullopt};
    return {
        {"cut words", fixed(CutWords{"o1", {"w2"}}),
         [](const Snapshot& s) { return segment(s, "c1")->omissions.size() == 1; }},
        {"restore the cut",
         [](const Snapshot& s) {
             // The cut's id was not part of CutWords, so it is read from the project. front() has
             // an element because the previous step passed only with exactly one omission.
             const Omission& cut = segment(s, "c1")->omissions.front();
             return std::vector{to_command(RestoreCut{"c1", cut.id})};
         },
         [](const Snapshot& s) { return segment(s, "c1")->omissions.empty(); }},
        {"cut a unit of the plan",
         [](const Snapshot& s) {
             // CutUnits takes ids of units in the render plan, not atom ids, so this finds the
             // projected word that contains atom w4 and passes that word's id. The cut is left in
             // place for the rest of the tour.
             auto word = std::ranges::find_if(s.plan().words, [](const ProjectedWord& w) {
                 return std::ranges::find(w.atomIds, "w4") != w.atomIds.end();
             });
             return std::vector{to_command(CutUnits{{word->id}})};
         },
         [](const Snapshot& s) { return segment(s, "c1")->omissions.size() == 1; }},
        {"move the right edge of a pause", fixed(SetPauseEdge{"c1", "t1", "p1", PauseEdge::right, exact(4)}),
         [](const Snapshot& s) {
             // The command gives only the right edge, 4. The start of 3 comes from the project, so
             // the comparison covers both ends of the kept part.
             const auto& pauses = segment(s, "c1")->pauses;
             return pauses.size() == 1 && pauses.front().retained == range(3, 4);
         }},
        {"correct words", fixed(CorrectWords{"o1", {"w5", "w6"}, "Goodbye"}),
         [](const Snapshot& s) { return s.project.corrections.size() == 1; }},
        {"reset words", fixed(ResetWords{"t1", {"w5"}}),
         [](const Snapshot& s) { return s.project.corrections.empty(); }},
        {"caption break", fixed(SetCaptionBreak{"t1", "w3", true}),
         [](const Snapshot& s) { return s.project.hasCaptionBreak("t1", "w3"); }},
        {"caption settings", fixed(SetCaptions{CaptionSettings{true, 72.5, 0.5, 0.75, 0.9}}),
         [](const Snapshot& s) { return s.project.captionSettings.fontSize == 72.5; }},
        {"caption override", fixed(SetCaptionOverride{CaptionOverride{"cue-hidden", {}, {}, true}}),
         [](const Snapshot& s) { return s.project.captionOverrides.size() == 1; }},
        {"split", fixed(Split{"c1", exact(30), "c2"}), [](const Snapshot& s) { return segment(s, "c2") != nullptr; }},
        {"reorder", fixed(Reorder{"c2", 0}), [](const Snapshot& s) { return s.project.main.front().id == "c2"; }},
        {"volume and flags", fixed(SetVolume{"c1", 0.35}, SetFlags{"c2", true, false}),
         [](const Snapshot& s) { return segment(s, "c1")->volume == 0.35 && !segment(s, "c2")->playAudio; }},
        {"transform", fixed(SetTransform{"c1", Transform{0.25, 0.75, 1.5, "fit", std::nullopt, "subject"}}),
         [](const Snapshot& s) { return segment(s, "c1")->transform.reframe == "subject"; }},
        {"add a text",
         fixed(
             AddText{"title", range(0, 4), OverlayContent::textContent("Welcome", 64, 0.8, MediaTime::zero), centred}),
         [](const Snapshot& s) { return std::ranges::any_of(s.project.overlays, &Overlay::isText); }},
        {"set text, style and typewriter",
         [](const Snapshot& s) {
             // Finds the first text overlay by its content, and copies its id into a string that
             // the commands below are built from.
             const std::string id = std::ranges::find_if(s.project.overlays, &Overlay::isText)->id;
             // Three commands travel in one request. SetTextStyle is given no maxWidth, so that
             // key is left out of its object.
             return std::vector{to_command(SetText{id, "Welcome back"}), to_command(SetTextStyle{id, 80.0, {}}),
                                to_command(SetTypewriter{id, 12.5})};
         },
         [](const Snapshot& s) {
             const OverlayContent& text = std::ranges::find_if(s.project.overlays, &Overlay::isText)->content;
             // The maxWidth of 0.8 dates from the step that added the text; finding it here shows
             // that an omitted member leaves the old value alone.
             return text.text == "Welcome back" && text.fontSize == 80.0 && text.maxWidth == 0.8 &&
                    text.typewriterCps == 12.5;
         }},
        {"typewriter off",
         [](const Snapshot& s) {
             const std::string id = std::ranges::find_if(s.project.overlays, &Overlay::isText)->id;
             // Covers the null form of an absent member; clearing the asset title further down
             // covers it for the other kind that uses it.
             return std::vector{to_command(SetTypewriter{id, std::nullopt})};
         },
         [](const Snapshot& s) {
             return !std::ranges::find_if(s.project.overlays, &Overlay::isText)->content.typewriterCps;
         }},
        {"append a still at a position", fixed(Append{still("a2"), "c3", "o3", 1, exact(5, 2)}),
         [](const Snapshot& s) {
             // Index 1 is the second place, behind c2, which the reorder step moved to the front.
             // The still's duration of 5/2 becomes a source range from 0 to 2.5. at() throws if
             // the segment was not added, where operator[] would be undefined.
             return s.project.main.at(1).id == "c3" && segment(s, "c3")->source == range(0, 5, 2);
         }},
        {"append at the end", fixed(Append{still("a2"), "c4", "o4", std::nullopt, std::nullopt}),
         [](const Snapshot& s) { return s.project.main.back().id == "c4"; }},
        {"trim", fixed(Trim{"c4", range(1, 3)}),
         [](const Snapshot& s) { return segment(s, "c4")->source == range(1, 3); }},
        {"media overlay with its asset",
         fixed(
             AddOverlay{still("a4"), Overlay{"ov-logo", "c1", range(8, 12),
                                             OverlayContent::media("a4", MediaTime::zero), true, false, 1.0, centred}}),
         [](const Snapshot& s) { return overlay(s, "ov-logo") != nullptr && asset(s, "a4") != nullptr; }},
        {"update the overlay",
         fixed(UpdateOverlay{Overlay{"ov-logo", "c1", range(9, 13), OverlayContent::media("a4", MediaTime::zero), true,
                                     false, 0.5, centred}}),
         [](const Snapshot& s) { return overlay(s, "ov-logo")->volume == 0.5; }},
        {"remove the overlay", fixed(Remove{"ov-logo"}),
         [](const Snapshot& s) { return overlay(s, "ov-logo") == nullptr; }},
        {"output preset", fixed(SetOutput{OutputPreset::landscape}),
         [](const Snapshot& s) { return s.project.output.preset() == OutputPreset::landscape; }},
        {"rename", fixed(Rename{"Tour \"v2\""}), [](const Snapshot& s) { return s.project.title == "Tour \"v2\""; }},
        {"asset title", fixed(SetAssetTitle{"a1", "Interview"}),
         [](const Snapshot& s) { return s.project.customTitle("a1") == "Interview"; }},
        {"clear the asset title", fixed(SetAssetTitle{"a1", std::nullopt}),
         [](const Snapshot& s) { return !s.project.customTitle("a1"); }},
        {"register an asset",
         fixed(RegisterAsset{Asset{
             "a5", "talk.mp4", "video", Locator{"relative", "media/talk.mp4"}, exact(10), 1920, 1080, true, {}, {}}}),
         [](const Snapshot& s) { return asset(s, "a5") != nullptr; }},
        {"identify an asset", fixed(IdentifyAsset{"a5", kHash}),
         [](const Snapshot& s) { return asset(s, "a5")->contentHash == kHash; }},
        {"relink it", fixed(RelinkAsset{"a5", Locator{"relative", "assets/talk.mp4"}, kHash}),
         [](const Snapshot& s) { return asset(s, "a5")->locator.path == "assets/talk.mp4"; }},
        {"attach a transcript",
         [](const Snapshot& s) {
             // A first transcript of the registered asset: replacing one that edits refer to is refused.
             Transcript next = s.project.transcripts.front();
             // `next` is a copy, so these changes don't touch the snapshot. It needs an id of its
             // own, and the asset it names must already be registered.
             next.id = "t5";
             next.assetId = "a5";
             next.contentHash = kHash;  // the identity the asset was given
             // Keeps only the first atom of the copied transcript.
             next.atoms.resize(1);
             return std::vector{to_command(AttachTranscript{next})};
         },
         [](const Snapshot& s) { return s.project.transcripts.size() == 2; }},
        {"undo", fixed(Undo{}), [](const Snapshot& s) { return s.canRedo; }},
        {"redo", fixed(Redo{}), [](const Snapshot& s) { return !s.canRedo; }},
        {"adopt an outside edit",
         [](const Snapshot& s) {
             // Changes a copy of the current project and sends the whole document as a tree, the
             // form AdoptExternal carries.
             Project outside = s.project;
             outside.title = "Edited outside";
             return std::vector{to_command(AdoptExternal{to_json(outside)})};
         },
         [](const Snapshot& s) { return s.project.title == "Edited outside"; }},
    };
}

// Runs the whole tour in one session. Each step's commands are built from the latest snapshot,
// wrapped in a request, written as text and applied, and the snapshot that comes back is checked
// and then used for the next step.
TEST(EditCommand, EveryBuilderIsReadBackByTheRealCore) {
    // Without a built library the test is reported as skipped, not as passed.
    auto path = real_core();
    if (!path) GTEST_SKIP() << "no edit-core library built";
    auto session = CoreSession::create(fixture("edit-tour-project.json"), *path);
    ASSERT_TRUE(session) << session.error().diagnostic();
    auto current = session->snapshot();
    ASSERT_TRUE(current) << current.error().diagnostic();

    const std::vector<Step> steps = tour();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        // Project id and revision come from the latest snapshot, so the request always names the
        // state it was built on. The step number gives each request its own operation id: built-0,
        // built-1 and so on.
        EditRequest request{current->project.id,
                            current->project.revision,
                            "built-" + std::to_string(i),
                            steps[i].commands(*current),
                            std::nullopt,
                            std::nullopt};
        // Only the first request carries an action name, so the core reads envelopes both with and
        // without that optional member.
        if (i == 0) request.actionName = "Built";
        const std::string text = platform::write_json(to_json(request), platform::JsonStyle::compact).value();
        auto applied = session->apply(text);
        // A refusal ends the test here and prints the core's error along with the exact request
        // text. The step's name is added by the scoped trace.
        ASSERT_TRUE(applied) << applied.error().diagnostic() << "\n" << text;
        EXPECT_TRUE(steps[i].done(*applied)) << text;
        // EXPECT_TRUE records a failure but carries on, so the loop has to be stopped explicitly;
        // otherwise one failed step would set off misleading failures in those after it.
        if (HasFailure()) return;  // later steps build on this one
        // Must stay last in the loop body, since `applied` is moved from here.
        current = std::move(applied);
    }
}

TEST(EditCommand, WordOfACommandObject) {
    EXPECT_EQ(command_word(to_command(commands::Undo{})), "undo");
    EXPECT_EQ(command_word(to_command(commands::SetOutput{OutputPreset::square})), "set_output");
    // A "type" that is present but not a string gives no word, just like a missing one.
    EXPECT_EQ(command_word(CommandDictionary{{"type", platform::JsonValue(3)}}), std::nullopt);
    EXPECT_EQ(command_word(CommandDictionary{}), std::nullopt);
}

// Compares the complete text, so an extra key, a null or a change of key order fails the test.
TEST(EditRequest, OptionalMembersAreLeftOutNotNull) {
    EditRequest request{"p1", 3, "op-1", {to_command(commands::Remove{"c1"})}, std::nullopt, std::nullopt};
    EXPECT_EQ(
        platform::write_json(to_json(request), platform::JsonStyle::compact).value(),
        R"({"commands":[{"id":"c1","type":"remove"}],"expectedRevision":3,"operationId":"op-1","projectId":"p1"})");
    // With both optional members set, their keys fall into sorted order: actionName comes before
    // commands, and undoGroup comes last.
    request.undoGroup = "g";
    request.actionName = "Tidy";
    EXPECT_EQ(platform::write_json(to_json(request), platform::JsonStyle::compact).value(),
              R"({"actionName":"Tidy","commands":[{"id":"c1","type":"remove"}],"expectedRevision":3,)"
              R"("operationId":"op-1","projectId":"p1","undoGroup":"g"})");
}

}  // namespace
}  // namespace tessary::model
