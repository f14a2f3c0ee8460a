/*
 * Checks the footer's texts against their exact wording. One builder gives a complete video item,
 * and each test then sets or clears just the fields it is about, so a changed part of the line or
 * notice can be traced to one field.
 */
#include "TessaryApp/view-models/library_source_facts.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

project::LibraryItem source(std::string id, std::string state = "ready") {
    project::LibraryItem item;
    item.asset.id = id;
    item.asset.name = id + ".mov";
    item.asset.kind = "video";
    // 655/10 is 65.5 seconds, which the facts line shows as "1:05.5".
    item.asset.duration = *model::MediaTime::create(655, 10);
    item.asset.width = 1920;
    item.asset.height = 1080;
    item.asset.contentHash = std::string(64, 'a');
    item.state = std::move(state);
    return item;
}

TEST(LibrarySourceFacts, FrameRatesLoseTheirTrailingZeros) {
    // 23.976 rounds up to 23.98, and 0.004 rounds to "0.00", which is cut to "0": the formatter
    // itself does not refuse a tiny rate.
    const std::pair<double, const char*> cases[] = {
        {29.97, "29.97 fps"}, {25, "25 fps"}, {23.976, "23.98 fps"}, {59.5, "59.5 fps"}, {0.004, "0 fps"}};
    for (const auto& [rate, text] : cases) EXPECT_EQ(frame_rate_text(rate), text) << rate;
}

TEST(LibrarySourceFacts, FactsLineTakesWhatIsKnown) {
    project::LibraryItem item = source("talk");
    EXPECT_EQ(source_facts(item), "1:05.5 · 1920 × 1080");
    item.shotCount = 1;
    EXPECT_EQ(source_facts(item), "1:05.5 · 1920 × 1080 · 1 shot");
    item.shotCount = 12;
    project::LibraryAnalysis analysis;
    media::SourceMetadataTrack sound;
    sound.mediaType = "soun";
    // The sound track stands first and has a rate of its own, so "44.1 fps" would appear if the
    // track's media type were not checked.
    sound.nominalFrameRate = 44.1;
    media::SourceMetadataTrack picture;
    picture.mediaType = "vide";
    picture.nominalFrameRate = 29.97;
    analysis.metadata.tracks = {sound, picture};
    item.analysis = analysis;
    EXPECT_EQ(source_facts(item), "1:05.5 · 1920 × 1080 · 29.97 fps · 12 shots");
    // The duration is still set, so this shows that the kind alone replaces the clock with "Still
    // image"; the resets then drop the rate and shots.
    item.asset.kind = "image";
    item.analysis.reset();
    item.shotCount.reset();
    EXPECT_EQ(source_facts(item), "Still image · 1920 × 1080");
}

TEST(LibrarySourceFacts, NoticesNameTheRemedyAndPreparedVideosTheirName) {
    struct Case {
        const char* state;
        bool hashed;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {"ready", true, std::nullopt},
        {"failed", true, std::nullopt},
        {"missing", true, "This file can’t be opened. Choose Locate Source to reconnect it."},
        {"sourceChanged", true, "This file has changed. Choose Locate Source to reconnect the original."},
        {"missing", false, "This file can’t be opened. Add it again when it’s available."},
        {"sourceChanged", false, "This file can’t be opened. Add it again when it’s available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.hashed ? " with a hash" : " without one"));
        project::LibraryItem item = source("a", c.state);
        // Clearing the hash turns the same state into the case where Locate Source is not offered.
        if (!c.hashed) item.asset.contentHash.reset();
        EXPECT_EQ(source_notice(item), c.notice);
    }

    project::LibraryItem original = source("original");
    original.preparedAssetId = "prepared";
    project::LibraryItem prepared = source("prepared");
    EXPECT_EQ(prepared_name(original, {original}), std::nullopt);  // the linked video is not in the pane
    // With no custom title the name comes from "prepared.mov", shown without its extension.
    EXPECT_EQ(prepared_name(original, {original, prepared}), "prepared");
    prepared.title = "Framed";
    EXPECT_EQ(prepared_name(original, {original, prepared}), "Framed");
    // The link is read in one direction: the prepared video names no prepared video of its own.
    EXPECT_EQ(prepared_name(prepared, {original, prepared}), std::nullopt);
}

}  // namespace
}  // namespace tessary::app
