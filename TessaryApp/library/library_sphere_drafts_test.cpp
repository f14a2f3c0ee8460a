// The 360° views typed for library sources that are not shown: what a source leaving the footer leaves behind,
// and what it finds when it is shown again.

#include <gtest/gtest.h>

#include "TessaryApp/library/library_sphere_drafts.hpp"

namespace tessary::app {
namespace {

using Draft = LibrarySphereDrafts::Draft;

TEST(LibrarySphereDrafts, WhatALeavingSourceKeeps) {
    const TypedSphereView turned{"90", "0", "75"};
    const struct Case {
        const char* name;
        TypedSphereView typed;
        bool wasTyped;
        bool expanded;
        std::optional<Draft> kept;
    } cases[] = {
        {"untouched and closed: nothing", {}, false, false, std::nullopt},
        {"only opened: the fields open again, untyped", {}, false, true, Draft{std::nullopt, true}},
        {"typed back to the default: still typed", {}, true, false, Draft{TypedSphereView{}, false}},
        {"a changed view without a keystroke (a draft shown again)", turned, false, false, Draft{turned, false}},
        {"typed and open", turned, true, true, Draft{turned, true}},
        {"an invalid text is kept as typed",
         {"400", "0", "75"},
         true,
         false,
         Draft{TypedSphereView{"400", "0", "75"}, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibrarySphereDrafts drafts;
        // A draft kept before is replaced, or dropped when nothing is left to keep.
        drafts.keep("a", turned, true, true);
        drafts.keep("a", c.typed, c.wasTyped, c.expanded);
        EXPECT_EQ(drafts.typed("a"), c.kept && c.kept->fields ? *c.kept->fields : TypedSphereView{});
        EXPECT_EQ(drafts.take("a"), c.kept);
        // Taken means shown: the fields hold it now, the store no longer does.
        EXPECT_EQ(drafts.take("a"), std::nullopt);
        EXPECT_EQ(drafts.typed("a"), TypedSphereView{});
    }
}

TEST(LibrarySphereDrafts, SourcesThatLeaveTheListTakeTheirDraftsAlong) {
    LibrarySphereDrafts drafts;
    drafts.keep("stays", {"10", "0", "75"}, true, false);
    drafts.keep("goes", {"20", "0", "75"}, true, false);
    drafts.forgetUnlisted([](const std::string& assetID) { return assetID == "stays"; });
    EXPECT_EQ(drafts.typed("stays").yaw, "10");
    EXPECT_EQ(drafts.take("goes"), std::nullopt);
    drafts.clear();
    EXPECT_EQ(drafts.take("stays"), std::nullopt);
}

}  // namespace
}  // namespace tessary::app
