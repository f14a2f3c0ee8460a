/*
 * Checks which plan changes alter the preview media key and how a snapshot keeps, drops or takes
 * over that key. The tests share one sample plan, apply a single change to a fresh copy of it, and
 * compare keys. A key computed directly by preview_media_key serves as the reference for what a
 * snapshot returns. The later tests depend on the order of copying, editing and asking, because a
 * copy starts without a key and a key once made no longer follows its plan.
 */
#include "project-model/preview_media_key.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

#include "project-model/snapshot.hpp"

namespace tessary::model {
namespace {

MediaTime seconds(std::int64_t value) { return MediaTime::create(value, 1).value(); }

// The initializers are positional, so they must follow the field order of Asset.
Asset video_asset(std::string id) {
    return Asset{id, id + ".mp4", "video", {"external", "/" + id + ".mp4"}, seconds(2), 64, 48, false, {}, {}};
}

// The sample plan: its one span plays asset "a", nothing plays asset "b", and the words run from
// "w0" to "w2999".
RenderPlan plan() {
    RenderPlan plan;
    plan.revision = 4;
    plan.output = Output{1080, 1920, 30, 48000};
    plan.assets = {video_asset("a"), video_asset("b")};
    plan.spans = {RenderSpan{"s",
                             "s",
                             "s",
                             "a",
                             {seconds(0), seconds(1)},
                             {seconds(0), seconds(1)},
                             true,
                             true,
                             1,
                             Transform{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt}}};
    plan.duration = seconds(1);
    // Enough words that the key's text is hashed in several pieces.
    for (int i = 0; i < 3000; ++i) {
        const std::string id = "w" + std::to_string(i);
        plan.elements.push_back(TranscriptElement{id,
                                                  "s",
                                                  "s",
                                                  "t",
                                                  {id},
                                                  "word",
                                                  "word",
                                                  {seconds(0), seconds(1)},
                                                  {seconds(0), seconds(1)},
                                                  false,
                                                  std::nullopt,
                                                  std::nullopt,
                                                  std::nullopt});
    }
    return plan;
}

TEST(PreviewMediaKey, ChangesOnlyWithWhatPlays) {
    const auto base = preview_media_key(plan());
    ASSERT_TRUE(base);
    struct Case {
        const char* name;
        std::function<void(RenderPlan&)> change;
        // Whether the key must equal that of the unchanged plan.
        bool same;
    };
    // The swap case leaves the first word with the text "w1" and the second with the id "word":
    // the same strings in other fields must still give another key.
    const Case cases[] = {
        {"a new revision", [](RenderPlan& p) { p.revision = 9; }, true},
        {"an asset nothing plays changes", [](RenderPlan& p) { p.assets[1].name = "renamed.mp4"; }, true},
        {"an asset nothing plays goes", [](RenderPlan& p) { p.assets.pop_back(); }, true},
        {"the played asset changes", [](RenderPlan& p) { p.assets[0].width = 128; }, false},
        {"a span moves", [](RenderPlan& p) { p.spans[0].transform.x = 0.25; }, false},
        {"the output changes", [](RenderPlan& p) { p.output.width = 1920; }, false},
        {"the last word is cut", [](RenderPlan& p) { p.elements.back().kind = "deleted"; }, false},
        {"a word's text moves to the next", [](RenderPlan& p) { std::swap(p.elements[0].text, p.elements[1].id); },
         false},
        {"a word's atom moves to the next",
         [](RenderPlan& p) {
             // The first word's atoms go from "w0" to none and the second's from "w1" to "w1",
             // "w0", so the same ids sit in different lists.
             p.elements[1].atomIds.push_back("w0");
             p.elements[0].atomIds.clear();
         },
         false},
        {"an absent cut becomes an empty one", [](RenderPlan& p) { p.elements[0].cutId = ""; }, false},
        {"a time's sign flips", [](RenderPlan& p) { p.elements[0].source.end = seconds(-1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new plan for each case, so changes don't add up.
        RenderPlan changed = plan();
        c.change(changed);
        EXPECT_EQ(preview_media_key(changed) == base, c.same);
    }
    RenderPlan unwritable = plan();
    // JSON has no NaN, so the plan can't be written and there is no key.
    unwritable.spans[0].volume = std::nan("");
    EXPECT_EQ(preview_media_key(unwritable), std::nullopt);
}

TEST(PreviewMediaKey, ASnapshotKeepsItsKeyAndACopyMakesItsOwn) {
    Snapshot shown;
    shown.editPlan() = plan();
    // The address is kept as well as the value, since a key made a second time could have equal
    // text.
    const std::string* kept = &shown.mediaKey().value();
    EXPECT_EQ(shown.mediaKey(), preview_media_key(shown.plan()));
    EXPECT_EQ(&shown.mediaKey().value(), kept);  // made once, then only read

    // A copy changed before it is shared never reads the key of the snapshot it was copied from.
    Snapshot edited = shown;
    // Moves the span from 0.5 to 0.25, which must show in the copy's key.
    edited.editPlan().spans[0].transform.x = 0.25;
    EXPECT_EQ(edited.mediaKey(), preview_media_key(edited.plan()));
    EXPECT_NE(edited.mediaKey(), shown.mediaKey());
    // Assignment has to drop the key that edited already made; otherwise it would still answer
    // with the one for 0.25.
    edited = shown;
    EXPECT_EQ(edited.mediaKey(), shown.mediaKey());
    EXPECT_EQ(edited, shown);  // the kept key takes no part in comparing
    // Replacing the whole snapshot also drops its key, leaving that of an empty plan.
    shown = Snapshot{};
    EXPECT_EQ(shown.mediaKey(), preview_media_key(RenderPlan{}));
}

TEST(PreviewMediaKey, ASnapshotTakesTheKeyOfOneBeforeItWhenOnlyTheRevisionDiffers) {
    Snapshot before;
    before.editPlan() = plan();
    struct Case {
        const char* name;
        std::function<void(RenderPlan&)> change;
        // Whether the earlier snapshot has made its key before the later one asks.
        bool keyedBefore;
    };
    // In the last case the plans differ in more than the revision, so the key can't simply be
    // taken, yet it comes out equal because nothing plays that asset.
    const Case cases[] = {
        {"a rename: only the revision", [](RenderPlan& p) { p.revision += 1; }, true},
        {"nothing keyed before", [](RenderPlan& p) { p.revision += 1; }, false},
        {"a span moves", [](RenderPlan& p) { p.spans[0].transform.x = 0.25; }, true},
        {"the last word is cut", [](RenderPlan& p) { p.elements.back().kind = "deleted"; }, true},
        {"an asset nothing plays changes", [](RenderPlan& p) { p.assets[1].name = "renamed.mp4"; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot earlier = before;
        // Called only for its effect of making the key. The shared snapshot before is never asked,
        // so each copy starts unkeyed.
        if (c.keyedBefore) (void)earlier.mediaKey();
        // Copied without the key, so the call below has to take or make one.
        Snapshot after = earlier;
        c.change(after.editPlan());
        const auto& key = after.mediaKeyAfter(earlier);
        EXPECT_EQ(key, preview_media_key(after.plan()));
        EXPECT_EQ(&key, &after.mediaKey());  // kept like a key it made itself
        if (c.keyedBefore) {
            // The two keys agree exactly when directly computed ones would.
            EXPECT_EQ(key == earlier.mediaKey(), preview_media_key(after.plan()) == earlier.mediaKey());
        }
    }
    // The key is taken, not made again: shown by a key made before its plan was (wrongly) changed afterwards.
    Snapshot stale = before;
    // Held by value, as the reference for the checks below.
    const auto staleKey = stale.mediaKey();
    stale.editPlan().spans[0].transform.x = 0.25;
    // Its plan has the span at 0.25 and no key yet, while stale still holds the key for 0.5. The
    // two plans then differ only in revision, 5 against 4.
    Snapshot renamed = stale;
    renamed.editPlan().revision += 1;
    EXPECT_EQ(renamed.mediaKeyAfter(stale), staleKey);
    // A key made from renamed's own plan would be equal here, so the difference proves it was
    // taken.
    EXPECT_NE(renamed.mediaKey(), preview_media_key(renamed.plan()));
    // A snapshot already keyed keeps its key whatever it is later compared with.
    Snapshot keyed = before;
    const auto own = keyed.mediaKey();
    Snapshot other = before;
    other.editPlan().spans[0].transform.x = 0.25;
    (void)other.mediaKey();
    // The plans differ, but keyed already has its key and so neither takes nor makes another.
    EXPECT_EQ(keyed.mediaKeyAfter(other), own);
    // A snapshot given itself as the earlier one also returns its own key.
    EXPECT_EQ(keyed.mediaKeyAfter(keyed), own);
}

}  // namespace
}  // namespace tessary::model
