/*
 * Checks when a rebase reports an outside change, how long records last, and how commands that
 * copy whole objects are merged. The tests start from one small project, treat it as the planned
 * state and derive the current state by changing a copy. Edited objects are built from the planned
 * JSON, as a view showing the old project would do, so stale values in them must not overwrite
 * newer ones.
 */
#include "TessaryApp/editor/local_edit_queue.hpp"

#include <gtest/gtest.h>

#include "project-model/model_json.hpp"

namespace tessary::editor {
namespace {

using platform::JsonValue;
using Object = JsonValue::Object;

// One clip "S" on asset "A" with a text overlay "O" on it. Asset "U" is used by neither, so
// normalizing drops it.
model::Project project_with_clip() {
    model::Project project;
    project.id = "P";
    project.title = "Talk";
    project.revision = 3;
    model::Asset asset;
    asset.id = "A";
    asset.name = "a.mov";
    asset.locator = model::Locator{"external", "/media/a.mov"};
    project.assets.push_back(asset);
    model::Asset unused = asset;
    unused.id = "U";
    project.assets.push_back(unused);
    model::MainSegment segment;
    segment.id = "S";
    segment.assetId = "A";
    segment.volume = 1;
    segment.transform.scale = 1;
    project.main.push_back(segment);
    model::Overlay overlay;
    overlay.id = "O";
    overlay.parentId = "S";
    overlay.content.kind = "text";
    overlay.content.text = "Hello";
    overlay.content.fontSize = 40;
    overlay.volume = 1;
    project.overlays.push_back(overlay);
    return project;
}

// Shortens the conversions below; the tests call as_object() on the result where they need to
// change keys.
JsonValue json(const auto& value) { return model::to_json(value); }

TEST(LocalEditQueue, UnchangedProjectKeepsCommandsAndUnrelatedChangesAreNotStale) {
    LocalEditQueue queue;
    const model::Project planned = project_with_clip();
    // A rename is not among the types that get rewritten, so the commands must come back equal in
    // every case, whether or not the change counts as stale.
    const std::vector<model::CommandDictionary> commands{{{"type", JsonValue("rename")}, {"title", JsonValue("X")}}};
    EXPECT_EQ(queue.rebase(commands, planned, planned)->commands, commands);

    struct Case {
        const char* name;
        std::function<void(model::Project&)> change;
        bool stale;
    };
    // The queue has no records here, so the outcome rests on the normalized comparison alone:
    // changes it ignores give false, and the title and the clip volume give true.
    const Case cases[] = {
        {"transcript attached", [](model::Project& p) { p.transcripts.push_back({}); }, false},
        {"source relinked",
         [](model::Project& p) {
             // Both the locator and the hash change on an asset that is in use, so the asset
             // itself stays in the comparison and only these two fields are ignored.
             p.assets[0].locator = {"relative", "assets/a.mov"};
             p.assets[0].contentHash = "abc";
         },
         false},
        {"unused asset added",
         [](model::Project& p) {
             // The copy gets an id that no clip or overlay refers to, so it is dropped as "U" is.
             p.assets.push_back(p.assets[1]);
             p.assets.back().id = "V";
         },
         false},
        {"revision raised", [](model::Project& p) { p.revision += 5; }, false},
        {"title changed outside", [](model::Project& p) { p.title = "Other"; }, true},
        {"clip volume changed outside", [](model::Project& p) { p.main[0].volume = 0.5; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::Project current = planned;
        c.change(current);
        auto rebased = queue.rebase(commands, planned, current);
        ASSERT_TRUE(rebased);
        EXPECT_EQ(rebased->outside, c.stale);
        // An outside change is only flagged; the commands are still returned.
        EXPECT_EQ(rebased->commands, commands);
    }
}

TEST(LocalEditQueue, WalksRecordedCommitsSkippingUnmatchedPairs) {
    LocalEditQueue queue;
    const model::Project planned = project_with_clip();
    model::Project afterFirst = planned;
    afterFirst.main[0].volume = 0.4;
    afterFirst.revision = 4;
    model::Project unrelated = planned;
    unrelated.title = "Nowhere";
    // Set directly, as if three edits had been submitted; each finishOne below takes one off.
    queue.pending = 3;
    queue.recordCommit(unrelated, unrelated);  // does not start at the planned-on project: skipped
    queue.recordCommit(planned, afterFirst);
    const std::vector<model::CommandDictionary> commands{{{"type", JsonValue("rename")}, {"title", JsonValue("X")}}};
    auto rebased = queue.rebase(commands, planned, afterFirst);
    ASSERT_TRUE(rebased);
    // The second record starts at the planned project and ends at the current one, so the volume
    // change counts as local.
    EXPECT_FALSE(rebased->outside);
    EXPECT_EQ(rebased->commands, commands);

    queue.finishOne();
    queue.finishOne();
    // One edit is still pending after two finishes, so both records must remain.
    EXPECT_EQ(queue.commits().size(), 2u);
    queue.finishOne();
    EXPECT_TRUE(queue.commits().empty());  // the burst ended
}

TEST(LocalEditQueue, RewritesWholeObjectCommandsToKeepEarlierEdits) {
    LocalEditQueue queue;
    queue.pending = 2;
    // Three states matter below: planned, current with the earlier edits applied, and the edited
    // objects built from planned.
    const model::Project planned = project_with_clip();
    model::Project current = planned;
    current.revision = 4;
    current.overlays[0].volume = 0.3;           // an earlier queued edit changed the overlay's volume
    current.overlays[0].content.fontSize = 60;  // and its font size
    current.main[0].transform.x = 0.2;          // and the clip's x
    current.captionSettings.fontSize = 70;
    current.assets[0].locator = {"relative", "assets/a.mov"};
    current.assets[0].contentHash = "hash";
    queue.recordCommit(planned, current);

    // Built from the planned overlay, so it still says volume 1 and font size 40 although the
    // current values are 0.3 and 60.
    Object overlay = json(planned.overlays[0]).as_object();
    overlay["anchor"] = json(model::TimeRange{*model::MediaTime::create(1, 1), *model::MediaTime::create(2, 1)});
    Object content = overlay["content"].as_object();
    content["text"] = JsonValue("Bye");
    overlay["content"] = JsonValue(content);
    Object transform = json(planned.main[0].transform).as_object();
    transform["y"] = JsonValue(0.9);
    Object settings = json(planned.captionSettings).as_object();
    // Negated rather than set to a fixed value, so it differs from the planned setting whatever
    // the default is.
    settings["enabled"] = JsonValue(!planned.captionSettings.enabled);
    settings.erase("maxWidth");  // a key the edit removed goes even when the current value has it

    const std::vector<model::CommandDictionary> commands{
        {{"type", JsonValue("update_overlay")}, {"overlay", JsonValue(overlay)}},
        {{"type", JsonValue("set_transform")}, {"id", JsonValue("S")}, {"transform", JsonValue(transform)}},
        {{"type", JsonValue("set_captions")}, {"settings", JsonValue(settings)}},
        {{"type", JsonValue("append")}, {"asset", json(planned.assets[0])}},
        {{"type", JsonValue("cut")}, {"ids", JsonValue(JsonValue::Array{JsonValue("w1")})}},
    };
    auto rebased = queue.rebase(commands, planned, current);
    ASSERT_TRUE(rebased);
    const Object& mergedOverlay = rebased->commands[0].at("overlay").as_object();
    // The edit left the volume at its planned value, so the current one survives.
    EXPECT_EQ(mergedOverlay.at("volume"), JsonValue(0.3));
    EXPECT_EQ(mergedOverlay.at("anchor"), overlay.at("anchor"));
    // Needs the merge inside content: taking the edited content whole would bring back 40. The
    // text below comes from the edit in the same object.
    EXPECT_EQ(mergedOverlay.at("content").as_object().at("fontSize"), JsonValue(60.0));
    EXPECT_EQ(mergedOverlay.at("content").as_object().at("text"), JsonValue("Bye"));
    const Object& mergedTransform = rebased->commands[1].at("transform").as_object();
    // The earlier edit changed x and this one y, so both must be in the merged transform.
    EXPECT_EQ(mergedTransform.at("x"), JsonValue(0.2));
    EXPECT_EQ(mergedTransform.at("y"), JsonValue(0.9));
    const Object& mergedSettings = rebased->commands[2].at("settings").as_object();
    EXPECT_EQ(mergedSettings.at("fontSize"), JsonValue(70.0));
    EXPECT_EQ(mergedSettings.at("enabled"), JsonValue(!planned.captionSettings.enabled));
    EXPECT_FALSE(mergedSettings.contains("maxWidth"));
    // The command's asset equals the planned one, so it is replaced with the current asset
    // including its new locator and hash.
    EXPECT_EQ(rebased->commands[3].at("asset"), json(current.assets[0]));
    // A cut holds no copied object and passes through unchanged.
    EXPECT_EQ(rebased->commands[4], commands[4]);
}

TEST(LocalEditQueue, DeepKeyOfAnotherKindIsTakenWhole) {
    const Object base{{"content", JsonValue(Object{{"kind", JsonValue("text")}, {"text", JsonValue("a")}})}};
    const Object current{
        {"content",
         JsonValue(Object{{"kind", JsonValue("text")}, {"text", JsonValue("a")}, {"fontSize", JsonValue(9.0)}})}};
    const Object edited{{"content", JsonValue(Object{{"kind", JsonValue("media")}, {"assetId", JsonValue("A")}})}};
    // The kinds differ, so the edited content replaces the current one entirely. A merge one level
    // down would have kept the text's fontSize of 9 beside the media kind.
    EXPECT_EQ(LocalEditQueue::mergeJSON(edited, base, current, {"content"}), edited);
}

}  // namespace
}  // namespace tessary::editor
