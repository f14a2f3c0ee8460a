// The transcript popover's contents on a bare widget: a caption rule's notice is the one shown until its popover
// closes, and a restore of nothing opens nothing.

#include <gtest/gtest.h>

#include <QFrame>
#include <QWidget>

#include "TessaryApp/transcript/transcript_layout.hpp"
#include "TessaryApp/transcript/transcript_popover.hpp"
#include "TessaryApp/transcript/transcript_popover_content.hpp"

namespace tessary::app {
namespace {

struct Panes {
    QWidget view;
    TranscriptCallbacks callbacks;
    TranscriptEditingHost host;
    TranscriptEditing model{callbacks, host};
    TranscriptLayout layout;
    TranscriptPopover popover{view};
    TranscriptPopoverContent content{view, model, callbacks, layout, popover};
};

TEST(TranscriptPopoverContent, ANoticeLastsAsLongAsItsPopover) {
    Panes panes;
    panes.view.resize(400, 300);
    panes.content.showCaptionNotice("A caption can be up to 160 characters.", 3);  // an item not laid out
    ASSERT_TRUE(panes.popover.frame());
    EXPECT_TRUE(panes.popover.pinned()) << "a notice stays while the pointer moves";
    EXPECT_EQ(panes.content.captionNotice(), "A caption can be up to 160 characters.");
    // The next notice closes the first one's popover, which forgets the first, and then is the one shown.
    panes.content.showCaptionNotice("Words hidden from captions can't be corrected.", -1);
    EXPECT_EQ(panes.content.captionNotice(), "Words hidden from captions can't be corrected.");
    panes.popover.close();
    EXPECT_FALSE(panes.content.captionNotice());
}

TEST(TranscriptPopoverContent, RestoringNoCutWordsOpensNothing) {
    for (const bool restoreSet : {false, true}) {
        SCOPED_TRACE(restoreSet ? "with a restore callback" : "without one");
        Panes panes;
        if (restoreSet) panes.callbacks.onRestoreMany = [](const std::vector<model::TranscriptElement>&) {};
        panes.content.showRestoreMany();
        EXPECT_FALSE(panes.popover.frame());
    }
}

}  // namespace
}  // namespace tessary::app
