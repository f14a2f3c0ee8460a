/*
 * Checks which changes to a render plan change its media key. Each case alters a fresh copy of one
 * small plan and compares the new key with the key of the unaltered plan. A last check covers a
 * plan that cannot be written as JSON.
 */
#include "TessaryApp/core/preview_media_key.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tessary::app {
namespace {

model::MediaTime seconds(std::int64_t value) { return model::MediaTime::create(value, 1).value(); }

model::Asset asset(std::string id) {
    return model::Asset{id, id + ".mp4", "video", {"external", "/" + id + ".mp4"}, seconds(2), 64, 48, false, {}, {}};
}

// The one span plays asset "a", while asset "b" is listed but played by nothing. The cases depend
// on that order: assets[0] is the played asset and assets[1], also the last, is the idle one.
model::RenderPlan plan() {
    model::RenderPlan plan;
    plan.revision = 4;
    plan.output = model::Output{1080, 1920, 30, 48000};
    plan.assets = {asset("a"), asset("b")};
    plan.spans = {model::RenderSpan{"s",
                                    "s",
                                    "s",
                                    "a",
                                    {seconds(0), seconds(1)},
                                    {seconds(0), seconds(1)},
                                    true,
                                    true,
                                    1,
                                    model::Transform{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt}}};
    plan.duration = seconds(1);
    return plan;
}

TEST(PreviewMediaKey, ChangesOnlyWithWhatPlays) {
    const auto base = previewMediaKey(plan());
    // Without a base key the comparisons below would be against an empty optional and say nothing.
    ASSERT_TRUE(base);
    struct Case {
        const char* name;
        std::function<void(model::RenderPlan&)> change;
        bool same;
    };
    const Case cases[] = {
        {"a new revision", [](model::RenderPlan& p) { p.revision = 9; }, true},
        {"an asset nothing plays changes", [](model::RenderPlan& p) { p.assets[1].name = "renamed.mp4"; }, true},
        {"an asset nothing plays goes", [](model::RenderPlan& p) { p.assets.pop_back(); }, true},
        {"the played asset changes", [](model::RenderPlan& p) { p.assets[0].width = 128; }, false},
        {"a span moves", [](model::RenderPlan& p) { p.spans[0].transform.x = 0.25; }, false},
        {"the output changes", [](model::RenderPlan& p) { p.output.width = 1920; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::RenderPlan changed = plan();
        c.change(changed);
        // Compares optionals, so a case marked same also requires that the changed plan could be
        // written.
        EXPECT_EQ(previewMediaKey(changed) == base, c.same);
    }
    model::RenderPlan unwritable = plan();
    // JSON has no number for NaN, so writing the plan fails and no key comes back.
    unwritable.spans[0].volume = std::nan("");
    EXPECT_EQ(previewMediaKey(unwritable), std::nullopt);
}

}  // namespace
}  // namespace tessary::app
