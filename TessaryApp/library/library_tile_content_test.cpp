// What a library tile says of its source, without a window: the tip and the description assistive clients read,
// which the pane's own tests only touch in passing.

#include <gtest/gtest.h>

#include "TessaryApp/library/library_tile_content.hpp"

namespace tessary::app {
namespace {

// Builds a source with the fields these cases vary and no other set. The defaults give a plain
// video; a projection such as "equirectangular" turns it into a 360° one.
project::LibraryItem tile_item(std::string state, std::string kind = "video",
                               std::optional<std::string> projection = std::nullopt) {
    project::LibraryItem item;
    item.asset.id = "a1";
    // The kind is compared here, before the line below moves from it; in the other order the
    // comparison would read a moved-from string.
    item.asset.name = kind == "image" ? "beach.png" : "beach.mp4";
    item.asset.kind = std::move(kind);
    // 65 * 600 + 300 is 39300 ticks of 1/600 s, so 65.5 s, which the tips below print as 1:05.5.
    // The half second shows that the tip keeps the fraction.
    item.asset.duration = *model::MediaTime::create(65 * 600 + 300, 600);  // 65.5 s
    item.asset.projection = std::move(projection);
    item.state = std::move(state);
    return item;
}

TEST(LibraryTileContent, TipAndDescription) {
    const struct Case {
        const char* name;
        project::LibraryItem item;
        QString title;
        bool customTitled;
        bool placeable;
        QString tip;
        QString description;
    } cases[] = {
        {"ready video: facts only, and the drag hint", tile_item("ready"), "beach", false, true,
         "beach\n1:05.5\nReady\nClick a selected name to rename it.\nDrag onto the timeline, or double-click to add.",
         "1:05.5"},
        {"a custom title names the file too", tile_item("ready"), "Sunset", true, true,
         "Sunset\nFile: beach.mp4\n1:05.5\nReady\nClick a selected name to rename it.\n"
         "Drag onto the timeline, or double-click to add.",
         "1:05.5"},
        {"a missing file cannot be dragged and says so", tile_item("missing"), "beach", false, false,
         "beach\n1:05.5\nThis file can’t be opened. Add it again when it’s available.\nClick a selected name to rename "
         "it.",
         "1:05.5, File unavailable"},
        {"a still has no length", tile_item("queued", "image"), "beach", false, true,
         "beach\nStill image\nGetting ready…\nClick a selected name to rename it.\n"
         "Drag onto the timeline, or double-click to add.",
         "Still image, Getting ready…"},
        {"a 360° video says so after its length", tile_item("ready", "video", "equirectangular"), "beach", false, true,
         "beach\n1:05.5 · 360°\nReady\nClick a selected name to rename it.\n"
         "Drag onto the timeline, or double-click to add.",
         "1:05.5, 360°"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The item is its own list of shown sources, and the transcription stays at its null
        // default, so no tip here ends in a transcription line.
        const LibraryTileTexts texts = library_tile_texts(c.item, {c.item}, c.title, c.customTitled, c.placeable);
        EXPECT_EQ(texts.name, c.title);
        // Both sides are compared as std::string, which gtest prints as readable text on a
        // mismatch.
        EXPECT_EQ(texts.tip.toStdString(), c.tip.toStdString());
        // The description leaves out the state of a ready source ("1:05.5") and adds it for the
        // others ("1:05.5, File unavailable").
        EXPECT_EQ(texts.description.toStdString(), c.description.toStdString());
    }
}

// A badge is the state's, not the item's kind alone: a stopped read is orange, a read in progress a waveform, and a
// camera original keeps its aperture whatever it says.
TEST(LibraryTileContent, StatusBadges) {
    // A row without a symbol expects no badge at all, and its colour is then never read.
    const struct Case {
        const char* name;
        project::LibraryItem item;
        std::optional<QString> symbol;
        QColor color;
    } cases[] = {
        {"ready: none", tile_item("ready"), std::nullopt, {}},
        {"failed", tile_item("failed"), "exclamationmark.triangle.fill", QColor(0xff, 0x3b, 0x30)},
        {"changed file", tile_item("sourceChanged"), "exclamationmark.triangle.fill", QColor(0xff, 0x3b, 0x30)},
        {"stopped", tile_item("cancelled"), "exclamationmark.triangle.fill", QColor(0xff, 0x95, 0x00)},
        {"working", tile_item("metadata"), "waveform", Qt::white},
        {"an unknown state reads as ready", tile_item("needsPreparation"), std::nullopt, {}},
        {"camera original", tile_item("ready", "video", "insta360_dual_fisheye"), "camera.aperture", Qt::white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The status goes in as the words library_status_text gives for the same item, so the two
        // functions are tested as a pair.
        const std::optional<LibraryStatusBadge> badge =
            library_status_badge(c.item, library_status_text(c.item, {c.item}));
        // This has to end the test on a mismatch: past the check below, the loop dereferences both
        // the badge and the expected symbol.
        ASSERT_EQ(badge.has_value(), c.symbol.has_value());
        if (!badge) continue;
        EXPECT_EQ(badge->symbol, *c.symbol);
        EXPECT_EQ(badge->color, c.color);
        // The badge repeats the status words it was handed, unshortened.
        EXPECT_EQ(badge->text, library_status_text(c.item, {c.item}));
    }
}

}  // namespace
}  // namespace tessary::app
