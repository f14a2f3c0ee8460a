// The library pane's names: a typed name leaves only when it stands for another custom title, and the name field
// shows what the source will be called.
#include "TessaryApp/library/library_titles.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QLineEdit>

#include "TessaryApp/library/library_view.hpp"

namespace tessary::app {
namespace {

// The file is named after the id, so "clip" is also the display name of clip.mp4; the rows that
// type the file's own name rest on that.
LibraryView::Item titled_item(std::string id) {
    LibraryView::Item row;
    row.asset.id = id;
    row.asset.name = id + ".mp4";
    row.asset.kind = "video";
    row.asset.duration = *model::MediaTime::create(600, 600);
    row.state = "ready";
    return row;
}

TEST(LibraryTitles, ATypedNameIsReportedOnlyWhenItStandsForAnotherTitle) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> stored;
        std::string assetID;
        QString typed;
        std::vector<std::string> reported;  // "id=typed"
        QString shown;                      // the name field of the selected "clip" afterwards
    };
    const Case cases[] = {
        {"a new title, reported as typed", {}, "clip", "  Street ", {"clip=  Street "}, "Street"},
        {"the file's own name is no title", {}, "clip", "clip", {}, "clip"},
        {"the stored title again", {{"clip", "Street"}}, "clip", " Street", {}, "Street"},
        {"another title", {{"clip", "Street"}}, "clip", "Avenue", {"clip=Avenue"}, "Avenue"},
        {"back to the file's name", {{"clip", "Street"}}, "clip", "clip", {"clip=clip"}, "clip"},
        {"emptied", {{"clip", "Street"}}, "clip", "", {"clip="}, "clip"},
        {"an unlisted source", {}, "gone", "Street", {}, "clip"},
        {"another source leaves the field alone", {}, "other", "Night", {"other=Night"}, "clip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryView pane;
        std::vector<std::string> reported;
        // Only records the call and sends no titles back, so the text checked below comes from
        // applyTitle itself, not from a later setAssetTitles.
        pane.onRename = [&](const std::string& id, const std::string& title) { reported.push_back(id + "=" + title); };
        // "gone" is left out on purpose: its row needs an id the pane cannot find.
        pane.setItems({titled_item("clip"), titled_item("other")});
        pane.titles().setAssetTitles(c.stored);
        // Selecting "clip" makes it the footer's source, so a title typed for "other" is reported
        // but must not reach the field.
        ASSERT_TRUE(pane.select("clip"));

        // The pane is never shown, so its name field has no focus and may take the new text at
        // once.
        pane.titles().applyTitle(c.assetID, c.typed);
        // An empty list means that nothing was reported; comparing whole lists also catches a name
        // reported twice.
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(pane.titles().nameField()->text(), c.shown);
    }
}

}  // namespace
}  // namespace tessary::app
