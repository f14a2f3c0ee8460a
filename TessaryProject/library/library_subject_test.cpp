#include "TessaryProject/library/library_subject.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "TessaryProject/library/library_key.hpp"
#include "TessaryProject/library/library_shots.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

namespace fs = std::filesystem;

model::MediaTime ms(std::int64_t value) { return *model::MediaTime::create(value, 1000); }

media::SubjectTrack track_of(std::size_t points) {
    media::SubjectTrack track;
    track.interval = 0.125;
    for (std::size_t i = 0; i < points; ++i)
        track.points.push_back(i % 2 ? std::nullopt : std::optional(media::SubjectPoint{0.25, 0.5}));
    return track;
}

class LibrarySubjectTest : public ::testing::Test {
protected:
    LibrarySubjectTest() {
        m_asset.id = "asset-1";
        m_asset.kind = "video";
        m_asset.duration = ms(10'000);
        m_asset.width = 320;
        m_asset.height = 180;
        m_asset.contentHash = std::string(64, 'a');
        m_key = *sourceIdentity(m_asset);
    }
    fs::path folderPath() const { return m_root.path() / ".tessary" / "cache" / "library" / m_key; }

    test_support::TemporaryFolder m_root{"tessary-subject"};
    model::Asset m_asset;
    std::string m_key;
};

TEST_F(LibrarySubjectTest, KeepsTheTrackWithoutCutsAndTakesCutsFromTheCachedShots) {
    media::SubjectTrack track = track_of(3);
    track.cuts = {4.0};  // never stored
    ASSERT_TRUE(storeSubjectTrack(m_root.path(), m_asset, track));
    EXPECT_EQ(test_support::read_file(folderPath() / "subject.json"),
              "{\"sourceIdentity\":\"" + m_key +
                  "\",\"track\":{\"interval\":0.125,\"points\":[{\"x\":0.25,\"y\":0.5},null,{\"x\":0.25,\"y\":0.5}]},"
                  "\"version\":2}");
    media::SubjectTrack expected = track_of(3);
    EXPECT_EQ(cachedSubjectTrack(m_root.path(), m_asset), expected);  // no shots.json: no cuts

    const LibraryCacheFolder folder = LibraryCacheFolder::prepare(m_root.path(), m_key).value();
    const LibraryShots shots{LibraryShots::kVersion,
                             m_key,
                             {{{ms(0), ms(2500)}, {}}, {{ms(2500), ms(7000)}, {}}, {{ms(7000), ms(10'000)}, {}}}};
    ASSERT_TRUE(shots.write(folder));
    expected.cuts = {2.5, 7.0};
    EXPECT_EQ(cachedSubjectTrack(m_root.path(), m_asset), expected);
}

TEST_F(LibrarySubjectTest, ReadsOnlyVersion2RecordsOfTheKeyWithinTheDuration) {
    const LibraryCacheFolder folder = LibraryCacheFolder::prepare(m_root.path(), m_key).value();
    struct Case {
        const char* name;
        LibrarySubject record;
        bool readable;
    };
    const Case cases[] = {
        {"82 points over 10 s", {2, m_key, track_of(82)}, true},  // 10 / 0.125 + 2
        {"83 points over 10 s", {2, m_key, track_of(83)}, false},
        {"version 1", {1, m_key, track_of(3)}, false},
        {"another key", {2, std::string(64, 'b'), track_of(3)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.record.write(folder));
        EXPECT_EQ(LibrarySubject::read(folder, m_key, m_asset.duration).has_value(), c.readable);
    }
    // The former record with stored cuts reads as absent.
    test_support::write_file(folder.path() / "subject.json",
                             "{\"cuts\":[2.5],\"sourceIdentity\":\"" + m_key +
                                 "\",\"track\":{\"interval\":0.125,\"points\":[null]},\"version\":1}");
    EXPECT_EQ(cachedSubjectTrack(m_root.path(), m_asset), std::nullopt);
}

TEST_F(LibrarySubjectTest, AnAssetWithoutContentHashOrCacheLeavesTheProjectUntouched) {
    EXPECT_EQ(cachedSubjectTrack(m_root.path(), m_asset), std::nullopt);
    EXPECT_FALSE(fs::exists(m_root.path() / ".tessary"));
    m_asset.contentHash.reset();
    EXPECT_TRUE(storeSubjectTrack(m_root.path(), m_asset, track_of(3)));
    EXPECT_FALSE(fs::exists(m_root.path() / ".tessary"));
}

}  // namespace
}  // namespace tessary::project
