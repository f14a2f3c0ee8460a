// The notice under the library's selected source, without a window: which of the things that could be said wins.
// The pane's own tests show each notice once; these pin the order between them.

#include <gtest/gtest.h>

#include "TessaryApp/library/library_source_actions.hpp"

namespace tessary::app {
namespace {

// Leaves `message` and `preparedAssetId` unset, so a case adds only the candidate it needs.
// Without a projection the item is neither a 360° video nor a camera original.
project::LibraryItem notice_item(std::string id, std::string state,
                                 std::optional<std::string> projection = std::nullopt) {
    project::LibraryItem item;
    item.asset.id = id;
    item.asset.name = id + ".mp4";
    item.asset.kind = "video";
    item.asset.contentHash = "hash-" + id;
    item.asset.projection = std::move(projection);
    item.state = std::move(state);
    return item;
}

// The rows that pin the order offer several candidates at once. The second one supplies a message,
// a bad view and a failure, and expects the missing file's text over all three.
TEST(LibraryNoticeOrder, WhatTheNoticeSays) {
    const std::string fisheye = "insta360_dual_fisheye";
    project::LibraryItem failed = notice_item("failed", "failed");
    failed.message = "The file’s details couldn’t be read.";
    project::LibraryItem missingWithMessage = notice_item("missing", "missing");
    missingWithMessage.message = "Queued";
    project::LibraryItem unlisted = notice_item("unlisted", "ready", fisheye);
    // No item in the list passed below has this id, so the link can't be resolved to a source and
    // the notice has to match that of an original with no link.
    unlisted.preparedAssetId = "elsewhere";
    project::LibraryItem messaged = notice_item("messaged", "ready", fisheye);
    // This source is a camera original too, so its message has to win over the next-step hint as
    // well as over the failure.
    messaged.message = "Reading the camera’s files…";
    const char* badView = "Direction must be between −180° and 180°.";
    const char* failure = "Insta360 Studio couldn’t be opened.";
    const char* prepare = "Prepare a framed or stitched video in Insta360 Studio, then link that export here.";
    const project::LibraryItem original = notice_item("original", "ready", fisheye);
    const struct Case {
        const char* name;
        project::LibraryItem item;
        // Null stands for none because `maybe` turns only null into nullopt; an empty string would
        // arrive as an error that is present but has no text.
        const char* viewError;  // none: null
        const char* failure;    // none: null
        const char* notice;
        // `LibraryNotice` starts out red, so the first row also pins that an empty notice doesn't
        // keep that default.
        bool red;
    } cases[] = {
        {"a ready source says nothing", notice_item("ready", "ready"), nullptr, nullptr, "", false},
        {"the file's trouble comes before everything", missingWithMessage, badView, failure,
         "This file can’t be opened. Choose Locate Source to reconnect it.", true},
        {"a bad typed view comes before the source's message", failed, badView, nullptr, badView, true},
        {"a failed source's message is red", failed, nullptr, nullptr, "The file’s details couldn’t be read.", true},
        {"a source's own message stays over an action's failure", messaged, nullptr, failure,
         "Reading the camera’s files…", false},
        {"an action's failure replaces a camera original's hint, in red", original, nullptr, failure, failure, true},
        {"a camera original without a prepared video", original, nullptr, nullptr, prepare, false},
        {"a prepared video that is not listed leaves the hint to prepare one", unlisted, nullptr, nullptr, prepare,
         false},
    };
    const auto maybe = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LibraryNotice notice = library_notice(c.item, {c.item}, maybe(c.viewError), maybe(c.failure));
        // The texts are compared exactly, so the curly apostrophes, the minus sign and the
        // ellipsis count.
        EXPECT_EQ(notice.text.toStdString(), c.notice);
        EXPECT_EQ(notice.red, c.red);
    }
}

}  // namespace
}  // namespace tessary::app
