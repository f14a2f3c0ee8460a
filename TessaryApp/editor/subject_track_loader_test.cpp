#include "TessaryApp/editor/subject_track_loader.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "TessaryMedia/testing/test_media.hpp"
#include "platform/sha256.hpp"

namespace tessary::editor {
namespace {

namespace fs = std::filesystem;

model::MediaTime track_seconds(std::int64_t value) { return model::MediaTime::create(value, 1).value(); }

model::Transform placement(std::optional<std::string> reframe = std::nullopt) {
    // The values are positional: the fifth is the view of a 360° clip and the last is `reframe`.
    return model::Transform{0.5, 0.5, 1, "fill", std::nullopt, std::move(reframe)};
}

// A plan with one span per asset id; those listed in `following` follow their subject.
model::RenderPlan track_plan(const std::vector<std::string>& assets, const std::vector<std::string>& following) {
    // plan.assets stays empty. The loader skips an asset only when it is listed without a hash, so
    // these spans count as followed with no asset records at all.
    model::RenderPlan plan;
    plan.output = model::Output{1080, 1920, 30, 48000};
    // Places the spans one after another: for a and b the second time range is 0 to 1 s and 1 to 2
    // s, while the first is 0 to 1 s for both.
    std::int64_t at = 0;
    for (const std::string& id : assets) {
        const bool follows = std::find(following.begin(), following.end(), id) != following.end();
        plan.spans.push_back(
            model::RenderSpan{"s-" + id,
                              "s-" + id,
                              "s-" + id,
                              id,
                              {track_seconds(0), track_seconds(1)},
                              {track_seconds(at), track_seconds(at + 1)},
                              true,
                              true,
                              1,
                              placement(follows ? std::optional<std::string>("subject") : std::nullopt)});
        ++at;
    }
    return plan;
}

// Analyses that wait for the test to answer, each with the plan it was given.
struct Analyses {
    struct Started {
        model::RenderPlan plan;
        // A copy of the loader's token, which still reports the stop after the loader has moved on
        // to a new source.
        std::stop_token stop;
        SubjectTrackLoader::Reply reply;
    };
    // In the order the analyses began, so started[1] is the second one to run and not merely the
    // second one asked for.
    std::vector<Started> started;
    SubjectTrackLoader::Analysis analysis() {
        // The function keeps a pointer to this object, so the object must outlive the loader that
        // holds the function.
        return [this](model::RenderPlan plan, fs::path, std::stop_token stop, SubjectTrackLoader::Reply reply) {
            // No reply is given here, so the load stays the running one until the test calls the
            // stored reply.
            started.push_back({std::move(plan), stop, std::move(reply)});
        };
    }
};

// The content does not matter to the tests that use it, as they compare asset ids only.
media::SubjectTrack one_point_track() { return media::SubjectTrack{0.125, {media::SubjectPoint{0.4, 0.5}}}; }

SubjectTrackMap tracks(const std::vector<std::string>& ids) {
    SubjectTrackMap map;
    for (const auto& id : ids) map.emplace(id, one_point_track());
    return map;
}

struct LoaderFixture : ::testing::Test {
    Analyses analyses;
    // Built from `analyses`, which therefore has to be declared above it.
    SubjectTrackLoader loader{analyses.analysis()};
    int changes = 0;
    std::vector<std::vector<std::string>> loaded;

    LoaderFixture() {
        loader.onChange = [this] { ++changes; };
    }
    bool load(const model::RenderPlan& plan, const SubjectTrackMap& held = {}) {
        return loader.load(plan, held, "/project", [this](SubjectTrackMap tracks) {
            std::vector<std::string> ids;
            for (const auto& [id, track] : tracks) ids.push_back(id);
            // A successful analysis without tracks would add an empty list here, whereas a failed
            // one adds nothing.
            loaded.push_back(ids);
        });
    }
};

TEST_F(LoaderFixture, LoadsFormAChainAndEachReportsOnlyItsNewAssets) {
    EXPECT_FALSE(load(track_plan({"a"}, {})));  // nothing follows its subject
    EXPECT_TRUE(load(track_plan({"a", "b"}, {"a"})));
    EXPECT_FALSE(load(track_plan({"a", "b"}, {"a"})));                 // a is requested already
    // A held asset is dropped before it can be marked as requested, which is why b can still be
    // loaded further down.
    EXPECT_FALSE(load(track_plan({"a", "b"}, {"b"}), tracks({"b"})));  // b's track is held
    EXPECT_EQ(loader.analyzing(), (std::set<std::string>{"a"}));
    // Only the load that started reported a change; the three refused ones did not.
    EXPECT_EQ(changes, 1);

    // B arrives while A is analysed: its load waits for the first one, then analyses the plan again.
    EXPECT_TRUE(load(track_plan({"a", "b"}, {"a", "b"})));
    EXPECT_EQ(loader.analyzing(), (std::set<std::string>{"a", "b"}));
    ASSERT_EQ(analyses.started.size(), 1U);
    // The answer also has a track for b, but this load asked only for a, so b is held back until
    // its own load reports it.
    analyses.started[0].reply(tracks({"a", "b"}));
    EXPECT_EQ(loaded, (std::vector<std::vector<std::string>>{{"a"}}));
    EXPECT_EQ(loader.analyzing(), (std::set<std::string>{"b"}));
    // The second analysis began inside the reply to the first, so it is there at once.
    ASSERT_EQ(analyses.started.size(), 2U);
    // It receives the whole plan with both spans, not one cut down to b.
    EXPECT_EQ(analyses.started[1].plan.spans.size(), 2U);
    analyses.started[1].reply(tracks({"a", "b"}));
    EXPECT_EQ(loaded, (std::vector<std::vector<std::string>>{{"a"}, {"b"}}));
    EXPECT_TRUE(loader.analyzing().empty());
    // One change for each of the two loads started and one for each of the two that ended.
    EXPECT_EQ(changes, 4);

    // A failed analysis reports nothing and keeps its asset requested until a cancel.
    EXPECT_TRUE(load(track_plan({"c"}, {"c"})));
    analyses.started[2].reply(std::nullopt);
    EXPECT_EQ(loaded.size(), 2U);
    EXPECT_TRUE(loader.analyzing().empty());
    // c is neither held nor being analysed now. What refuses it is that it is still marked as
    // requested.
    EXPECT_FALSE(load(track_plan({"c"}, {"c"})));
    loader.cancel();
    EXPECT_TRUE(load(track_plan({"c"}, {"c"})));
}

TEST_F(LoaderFixture, CancelDuringAnAnalysisForgetsEverythingAndTheLateEndChangesNothing) {
    ASSERT_TRUE(load(track_plan({"a"}, {"a"})));
    ASSERT_TRUE(load(track_plan({"a", "b"}, {"a", "b"})));
    // Reset before the cancel, so the zero expected below covers the cancel itself as well as the
    // late reply.
    changes = 0;
    loader.cancel();
    // The token was handed out before the cancel replaced the stop source, so it belongs to the
    // source that was stopped.
    EXPECT_TRUE(analyses.started[0].stop.stop_requested());
    EXPECT_TRUE(loader.analyzing().empty());
    EXPECT_TRUE(loader.requested().empty());
    // The queue is empty and nothing is running by now, so the reply matches no load and its track
    // is thrown away.
    analyses.started[0].reply(tracks({"a"}));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(analyses.started.size(), 1U);  // the waiting load never starts
}

TEST_F(LoaderFixture, WaitingFollowsTheLoadsStartedBeforeTheWait) {
    int settled = 0;
    // The callback runs inside the call and the returned wait is empty, so dropping it at the end
    // of the test adds no second count.
    auto none = loader.waitUntilSettled([&] { ++settled; });
    EXPECT_EQ(settled, 1);  // nothing was ever started

    ASSERT_TRUE(load(track_plan({"a"}, {"a"})));
    // This wait is tied to load 1 and `both` to load 2, because each remembers the last load
    // started when it was made.
    auto first = loader.waitUntilSettled([&] { ++settled; });
    ASSERT_TRUE(load(track_plan({"a", "b"}, {"a", "b"})));
    int second = 0;
    auto both = loader.waitUntilSettled([&] { ++second; });
    // Ends load 1, which releases the first wait only. Load 2 starts now but has not ended.
    analyses.started[0].reply(tracks({"a"}));
    EXPECT_EQ(settled, 2);  // the first wait ends with the load current when it began
    EXPECT_EQ(second, 0);
    analyses.started[1].reply(tracks({"b"}));
    EXPECT_EQ(second, 1);

    // Cancelling the wait ends it at once while the analysis goes on; it ends only once.
    ASSERT_TRUE(load(track_plan({"c"}, {"c"})));
    // Declared before its wait, since a wait that is still open calls its callback when it is
    // destroyed.
    int third = 0;
    auto waiting = loader.waitUntilSettled([&] { ++third; });
    waiting.cancel();
    EXPECT_EQ(third, 1);
    // Ending a wait does not touch the loader's stop source, so the analysis is left running.
    EXPECT_FALSE(analyses.started[2].stop.stop_requested());
    analyses.started[2].reply(tracks({"c"}));
    // The waiter was removed when it was cancelled, so the end of the load finds nobody to call.
    EXPECT_EQ(third, 1);
    // The deliveries for a, b and c all arrived, so giving up the wait did not cost the tracks of
    // c.
    EXPECT_EQ(loaded.size(), 3U);
}

TEST(SubjectTrackLoaderRules, Refusals) {
    // The content hash is left empty because refusal does not look at it.
    const auto video = [](std::int64_t width, std::int64_t height) {
        return model::Asset{"a",   "a.mp4", "video", {"external", "/a.mp4"}, track_seconds(2), width, height,
                            false, {},      {}};
    };
    model::Asset photo = video(4000, 3000);
    photo.kind = "image";
    // Gives the photo a projection as well, so two reasons apply and the order of the checks
    // decides which sentence comes back.
    photo.projection = "equirectangular";
    model::Asset sphere = video(3840, 1920);
    sphere.projection = "equirectangular";
    const auto segment = [](std::string fit, std::optional<model::SphericalView> view = std::nullopt) {
        model::MainSegment segment;
        segment.id = "seg";
        segment.transform = model::Transform{0.5, 0.5, 1, std::move(fit), view, std::nullopt};
        return segment;
    };
    const model::Asset wide = video(1920, 1080);
    struct Case {
        const char* name;
        model::MainSegment segment;
        // Points at the assets declared above, which live until the end of the test; null stands
        // for a missing file.
        const model::Asset* asset;
        std::int64_t width, height;
        // Empty when Follow Subject is allowed for the clip.
        std::optional<std::string> want;
    };
    // The sentences are repeated in full, so a change of wording in the loader has to be made here
    // too.
    const std::string photoSentence = "A photo has no motion to follow. Follow Subject works on videos.";
    const std::string sphereSentence =
        "A 360° clip is framed by its view direction. Follow Subject works on ordinary videos.";
    const std::string wholeSentence =
        "The whole picture already shows in this format. Follow Subject moves a crop when the clip is wider or "
        "taller than the frame.";
    // The first row also has a view direction and no asset, so it passes only if the null check
    // comes first. In the last row a 16:9 clip fills a 9:16 frame, which shows about 0.32 of its
    // width and leaves a crop to move. In its own format the same clip shows whole and is refused.
    const Case cases[] = {
        {"missing file first", segment("fit", model::SphericalView{}), nullptr, 1080, 1920,
         "This clip’s file is missing"},
        {"a 360 photo is a photo", segment("fill"), &photo, 1080, 1920, photoSentence},
        {"a 360 video", segment("fill"), &sphere, 1080, 1920, sphereSentence},
        {"a view direction on a flat video", segment("fill", model::SphericalView{}), &wide, 1080, 1920,
         sphereSentence},
        {"fit in its own format", segment("fit"), &wide, 1920, 1080, wholeSentence},
        {"zero sizes show the whole picture", segment("fill"), &wide, 0, 0, wholeSentence},
        {"filling a portrait frame", segment("fill"), &wide, 1080, 1920, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SubjectTrackLoader::refusal(c.segment, c.asset, c.width, c.height), c.want);
    }
}

TEST(SubjectTrackLoaderRules, FollowCommandTouchesOnlyReframe) {
    model::MainSegment segment;
    segment.id = "seg";
    // Position and scale differ from the 0.5, 0.5 and 1 used elsewhere, so a command that put back
    // such values would be noticed.
    segment.transform = model::Transform{0.3, 0.7, 1.5, "fill", std::nullopt, std::nullopt};
    auto on = SubjectTrackLoader::followCommand(segment, true);
    model::Transform following = segment.transform;
    following.reframe = "subject";
    EXPECT_EQ(on.at("type"), platform::JsonValue("set_transform"));
    EXPECT_EQ(on.at("id"), platform::JsonValue("seg"));
    EXPECT_EQ(on.at("transform"), model::to_json(following));
    // Switching off starts from a segment that already follows, so the comparison shows that
    // `reframe` is really cleared.
    segment.transform = following;
    EXPECT_EQ(SubjectTrackLoader::followCommand(segment, false).at("transform"),
              model::to_json(model::Transform{0.3, 0.7, 1.5, "fill", std::nullopt, std::nullopt}));
}

TEST(SubjectTrackLoaderRules, TheRealAnalysisLoadsAMadeClipOnce) {
    media::testing::TestFolder folder;
    const fs::path movie = folder / "clip.mp4";
    ASSERT_TRUE(media::testing::make_movie(movie, "320x180", 2));
    // b does not follow its subject and gets no asset record, so one analysis is all this plan can
    // cause.
    model::RenderPlan followed = track_plan({"a", "b"}, {"a"});
    followed.assets = {model::Asset{"a",
                                    "clip.mp4",
                                    "video",
                                    {"external", movie.string()},
                                    track_seconds(2),
                                    320,
                                    180,
                                    false,
                                    platform::sha256_hex(media::testing::read_file(movie)),
                                    {}}};
    // The counter covers the whole process and is never reset, so the checks below use differences
    // from this value.
    const std::uint64_t analysesBefore = subject_analysis_count();
    // This analysis works and replies before it returns, so a load has ended by the time load()
    // comes back and the results can be checked without waiting.
    SubjectTrackLoader loader(
        [](model::RenderPlan plan, fs::path directory, std::stop_token stop, SubjectTrackLoader::Reply reply) {
            // Tracks are persisted by default, which the cache checks further down depend on.
            auto analysed = analyze_subject_tracks(plan, directory, stop);
            // The loader takes an empty optional as a failure, so the error itself is dropped
            // here.
            reply(analysed ? std::optional(std::move(*analysed)) : std::nullopt);
        });
    std::vector<SubjectTrackMap> loaded;
    const auto remember = [&](SubjectTrackMap tracks) { loaded.push_back(std::move(tracks)); };
    ASSERT_TRUE(loader.load(followed, {}, folder.path(), remember));
    // The held map is still empty and the first load has ended, yet nothing starts, because a
    // remains requested after a success.
    EXPECT_FALSE(loader.load(followed, {}, folder.path(), remember));
    ASSERT_EQ(loaded.size(), 1U);
    ASSERT_TRUE(loaded[0].contains("a"));
    EXPECT_TRUE(loaded[0].at("a").isValid());
    // That makes about 16 points, and the bound of 15 leaves room for one fewer at the end of the
    // clip.
    EXPECT_GE(loaded[0].at("a").points.size(), 15U);  // 8 samples a second over 2 s
    EXPECT_TRUE(loader.analyzing().empty());
    EXPECT_EQ(subject_analysis_count(), analysesBefore + 1);

    // The track was kept in the project folder: it is read back whole, cuts included, without a new analysis,
    // also by a fresh loader as a reopened project has.
    EXPECT_EQ(cached_subject_tracks(followed, folder.path()), loaded[0]);
    SubjectTrackLoader reopened(
        [](model::RenderPlan plan, fs::path directory, std::stop_token stop, SubjectTrackLoader::Reply reply) {
            auto analysed = analyze_subject_tracks(plan, directory, stop);
            reply(analysed ? std::optional(std::move(*analysed)) : std::nullopt);
        });
    std::vector<SubjectTrackMap> again;
    // A new loader has requested nothing yet, so it does start a load; the track then comes from
    // the cache, as the unchanged count below shows.
    ASSERT_TRUE(reopened.load(followed, {}, folder.path(), [&](SubjectTrackMap tracks) { again.push_back(tracks); }));
    ASSERT_EQ(again.size(), 1U);
    EXPECT_EQ(again[0], loaded[0]);
    EXPECT_EQ(subject_analysis_count(), analysesBefore + 1);

    // Other contents (a replaced file has another hash) never meet the old track: analysed again.
    ASSERT_TRUE(media::testing::make_movie(movie, "320x180", 2, {"-c:v", "mpeg4"}));
    // The plan must name the new contents, since the cache is looked up by the hash recorded here.
    followed.assets[0].contentHash = platform::sha256_hex(media::testing::read_file(movie));
    EXPECT_TRUE(cached_subject_tracks(followed, folder.path()).empty());
    ASSERT_TRUE(analyze_subject_tracks(followed, folder.path()).has_value());
    // One more than before: the earlier track was of no use for the new hash, so the file was
    // analysed a second time.
    EXPECT_EQ(subject_analysis_count(), analysesBefore + 2);
}

}  // namespace
}  // namespace tessary::editor
