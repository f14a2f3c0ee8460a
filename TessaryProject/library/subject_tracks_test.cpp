/*
 * Checks the choice of followed videos on a hand-built plan, then prepares tracks for a real
 * two-second clip. The fixture's readers count each call and pass it on to the standard ones, so
 * the counts tell whether a track came from the cache or from a new analysis. A hook that runs
 * just before the real verification lets a test step in at that moment. SetUp fills in the asset,
 * the plan and the readers that the fixture's helpers rely on.
 */
#include "TessaryProject/library/subject_tracks.hpp"

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/library/library_key.hpp"
#include "TessaryProject/library/library_shots.hpp"
#include "TessaryProject/library/library_subject.hpp"
#include "platform/sha256.hpp"
#include "test-support/files.hpp"

namespace tessary::project {
namespace {

namespace fs = std::filesystem;

model::MediaTime track_ms(std::int64_t value) { return *model::MediaTime::create(value, 1000); }

// Only the last value varies between tests; it is the one that decides about following.
model::Transform reframed(std::optional<std::string> reframe) {
    return model::Transform{0.5, 0.5, 1, "fill", std::nullopt, std::move(reframe)};
}

model::RenderSpan track_span(const std::string& assetID, bool showVideo, std::optional<std::string> reframe) {
    model::RenderSpan span;
    span.id = "span-" + assetID;
    span.assetId = assetID;
    span.showVideo = showVideo;
    span.transform = reframed(std::move(reframe));
    return span;
}

// Without a projection the asset counts as flat.
model::Asset track_asset(const std::string& id, const std::string& kind, std::optional<std::string> hash,
                         std::optional<std::string> projection = std::nullopt) {
    model::Asset asset;
    asset.id = id;
    asset.name = id + ".mp4";
    asset.kind = kind;
    asset.duration = track_ms(2000);
    asset.width = 320;
    asset.height = 180;
    asset.contentHash = std::move(hash);
    asset.projection = std::move(projection);
    return asset;
}

std::vector<std::string> ids(const std::vector<model::Asset>& assets) {
    std::vector<std::string> result;
    for (const model::Asset& asset : assets) result.push_back(asset.id);
    return result;
}

// Five of the seven assets each miss exactly one condition: "photo" is a still, "sphere" has a
// projection, "unhashed" has no hash, "hidden" isn't shown and "plain" has no reframe.
TEST(SubjectTracks, FollowsOnlyShownHashedFlatVideosInAssetOrder) {
    // One hash for all does no harm: followed looks at whether there is a hash and tells assets
    // apart by id.
    const std::string hash(64, 'a');
    model::RenderPlan plan;
    plan.assets = {track_asset("overlaid", "video", hash),
                   track_asset("spanned", "video", hash),
                   track_asset("photo", "image", hash),
                   track_asset("sphere", "video", hash, "equirectangular"),
                   track_asset("unhashed", "video", std::nullopt),
                   track_asset("hidden", "video", hash),
                   track_asset("plain", "video", hash)};
    // "overlaid" comes last here but first among the assets, so the expected order can't come from
    // the spans.
    plan.spans = {track_span("spanned", true, "subject"), track_span("photo", true, "subject"),
                  track_span("sphere", true, "subject"),  track_span("unhashed", true, "subject"),
                  track_span("hidden", false, "subject"), track_span("plain", true, std::nullopt),
                  track_span("overlaid", true, "subject")};
    model::RenderOverlay overlay;
    overlay.assetId = "overlaid";
    overlay.showVideo = true;
    overlay.transform = reframed("subject");
    plan.overlays = {overlay};

    // The overlaid video is followed by a span too: listed once, at its place among the assets.
    EXPECT_EQ(ids(SubjectTracks::followed(plan)), (std::vector<std::string>{"overlaid", "spanned"}));
    EXPECT_EQ(ids(SubjectTracks::missing(plan, {})), (std::vector<std::string>{"overlaid", "spanned"}));
    // Having an entry is enough; missing doesn't look at the track inside.
    const SubjectTrackMap held{{"overlaid", media::SubjectTrack{0.125, {media::SubjectPoint{0.5, 0.5}}}}};
    EXPECT_EQ(ids(SubjectTracks::missing(plan, held)), (std::vector<std::string>{"spanned"}));
}

// A project folder with one made clip followed by the plan's one span, and readers that count their calls.
class SubjectTracksPrepare : public ::testing::Test {
protected:
    void SetUp() override {
        // The clip must exist before it is probed and hashed below.
        ASSERT_TRUE(media::testing::make_movie(m_folder / "clip.mp4", "320x180", 2));
        m_asset = media::MediaProbe().probe((m_folder / "clip.mp4").string(), "clip", true, std::nullopt).value().asset;
        // An absolute path outside the project folder, so the clip is found wherever the project
        // lies.
        m_asset.locator = {"external", (m_folder / "clip.mp4").string()};
        // The hash of the real bytes: with an invented one, verification would refuse the clip and
        // each preparation would come back empty.
        m_asset.contentHash = platform::sha256_hex(test_support::read_file(m_folder / "clip.mp4"));
        m_plan.assets = {m_asset};
        m_plan.spans = {track_span(m_asset.id, true, "subject")};
        const SubjectTracks::Readers standard = SubjectTracks::Readers::standard();
        // The standard readers are captured by value because the local goes away when SetUp
        // returns. The counters are reached through this, so these readers must not outlive the
        // fixture.
        m_readers.verify = [this, standard](const fs::path& file, const std::string& id, const std::string& hash,
                                            std::stop_token stop) {
            ++verifications;
            // Runs before the real verification, which therefore sees what the hook did to the
            // file. The test is needed because calling an empty std::function throws.
            if (duringVerify) duringVerify();
            return standard.verify(file, id, hash, std::move(stop));
        };
        m_readers.analyze = [this, standard](const fs::path& file, std::stop_token stop) {
            ++analyses;
            return standard.analyze(file, std::move(stop));
        };
    }

    // A default token has no stop source behind it, so it never asks for a stop.
    Result<SubjectTrackMap> prepare(bool persist, std::stop_token stop = {}) {
        return SubjectTracks::prepare(m_plan, project(), persist, std::move(stop), m_readers);
    }
    fs::path project() const { return m_folder / "Project"; }
    // Works once SetUp has set the content hash; the result is not checked.
    std::string key() const { return *sourceIdentity(m_asset); }

    media::testing::TestFolder m_folder;
    model::Asset m_asset;
    model::RenderPlan m_plan;
    SubjectTracks::Readers m_readers;
    std::atomic<int> verifications = 0;
    std::atomic<int> analyses = 0;
    // Empty unless a test sets it.
    std::function<void()> duringVerify;
};

TEST_F(SubjectTracksPrepare, MakesVerifiedTracksKeepsThemWhenAskedAndTakesCutsFromTheShots) {
    // Made by hand, so a missing ".tessary" later shows that the cache was left alone, not that
    // the project folder was absent.
    fs::create_directories(project());

    // Not kept: nothing is made on disk, the track is still used.
    auto unkept = prepare(false);
    ASSERT_TRUE(unkept) << unkept.error().log_line();
    ASSERT_TRUE(unkept->contains("clip"));
    EXPECT_TRUE(unkept->at("clip").isValid());
    EXPECT_FALSE(fs::exists(project() / ".tessary"));
    EXPECT_EQ(analyses, 1);

    // Kept: the next preparation reads it back and analyses nothing.
    auto kept = prepare(true);
    ASSERT_TRUE(kept) << kept.error().log_line();
    const fs::path folder = project() / ".tessary" / "cache" / "library" / key();
    EXPECT_TRUE(fs::is_regular_file(folder / "subject.json"));
    // The first run left nothing on disk, so this one had to analyse again: the count goes from 1
    // to 2.
    EXPECT_EQ(analyses, 2);
    // Equal to the track just made, so writing and reading back loses nothing; the count below
    // stays at 2.
    EXPECT_EQ(prepare(true), kept);
    EXPECT_EQ(SubjectTracks::cached(m_plan, project()), *kept);
    EXPECT_EQ(analyses, 2);

    // No shots cached: no cuts. Once the source's shots are, every start after the first is a cut.
    EXPECT_TRUE(kept->at("clip").cuts.empty());
    // Shots of 0 to 1.2 and 1.2 to 2 seconds. The start at 0 is no cut, which leaves 1.2 alone.
    const LibraryCacheFolder cache = LibraryCacheFolder::prepare(project(), key()).value();
    ASSERT_TRUE((LibraryShots{
        LibraryShots::kVersion, key(), {{{track_ms(0), track_ms(1200)}, {}}, {{track_ms(1200), track_ms(2000)}, {}}}}
                     .write(cache)));
    // The kept track was not written again, so the new cut can only come from the shots read along
    // with it.
    EXPECT_EQ(SubjectTracks::cached(m_plan, project()).at("clip").cuts, std::vector<double>{1.2});
}

TEST_F(SubjectTracksPrepare, AChangedFileIsNeverAnalysedAndStaysMissing) {
    media::testing::TestFolder elsewhere;
    // The same picture size and length as the clip, encoded as MPEG-4, so that the bytes and not
    // the visible form give it away.
    ASSERT_TRUE(media::testing::make_movie(elsewhere / "other.mp4", "320x180", 2, {"-c:v", "mpeg4"}));
    // Overwritten in place: the asset's locator still leads to a readable file, and just the hash
    // no longer fits.
    fs::copy_file(elsewhere / "other.mp4", m_folder / "clip.mp4", fs::copy_options::overwrite_existing);
    auto tracks = prepare(true);
    // A refused file is no failure of the call; it succeeds with an empty map.
    ASSERT_TRUE(tracks) << tracks.error().log_line();
    EXPECT_TRUE(tracks->empty());
    EXPECT_EQ(verifications, 1);
    EXPECT_EQ(analyses, 0);
    EXPECT_EQ(ids(SubjectTracks::missing(m_plan, *tracks)), std::vector<std::string>{"clip"});
    // The cache folder is prepared only once a valid track exists, so even with persist on nothing
    // appears.
    EXPECT_FALSE(fs::exists(project() / ".tessary"));
}

TEST_F(SubjectTracksPrepare, AStopDuringVerificationCancelsWhateverTheVerificationSays) {
    std::stop_source stop;
    // The stop arrives while the file is verified, whose answer then is another error (the file vanished).
    duringVerify = [&] {
        // The stop is requested before the file goes, so by the time verification answers, the
        // token already says stop.
        stop.request_stop();
        fs::remove(m_folder / "clip.mp4");
    };
    auto tracks = prepare(true, stop.get_token());
    // An error and not an empty map, which would look like an asset that was merely skipped.
    ASSERT_FALSE(tracks);
    EXPECT_EQ(tracks.error().code, "cancelled");
    EXPECT_EQ(analyses, 0);
}

}  // namespace
}  // namespace tessary::project
