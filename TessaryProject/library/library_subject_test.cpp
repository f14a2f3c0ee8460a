/*
 * Checks how a subject track is stored beside a project and read back, working on real files in a
 * temporary folder. The fixture builds one hashed 10 s video asset and the key that names its
 * cache folder, so the tests can compare, damage or replace the record by path. Storing and
 * reading go through the asset-level functions, while the table of validity cases writes records
 * directly, since writing does not validate them. The LibraryKey test stands apart and pins the
 * digest that separates one source's cache from another's.
 */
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

// Takes milliseconds: 2500 becomes 2500/1000, which is 2.5 s. The result of create is dereferenced
// unchecked, so pass values it accepts.
model::MediaTime subject_ms(std::int64_t value) { return *model::MediaTime::create(value, 1000); }

// Even positions hold a point and odd ones null, so 3 gives point, null, point and both JSON forms
// are covered. The cuts stay empty, which lets the result be compared directly with a track read
// back without shots.
media::SubjectTrack track_of(std::size_t points) {
    media::SubjectTrack track;
    track.interval = 0.125;
    for (std::size_t i = 0; i < points; ++i)
        track.points.push_back(i % 2 ? std::nullopt : std::optional(media::SubjectPoint{0.25, 0.5}));
    return track;
}

class LibrarySubjectTest : public ::testing::Test {
protected:
    // The key is taken last because it is derived from the finished asset. A field changed after
    // this line would leave m_key naming another folder than the one the asset maps to.
    LibrarySubjectTest() {
        m_asset.id = "asset-1";
        m_asset.kind = "video";
        m_asset.duration = subject_ms(10'000);
        m_asset.width = 320;
        m_asset.height = 180;
        m_asset.contentHash = std::string(64, 'a');
        m_key = *sourceIdentity(m_asset);
    }
    // Spelled out by hand instead of asked from LibraryCacheFolder, so a change in the on-disk
    // layout makes the tests fail.
    fs::path folderPath() const { return m_root.path() / ".tessary" / "cache" / "library" / m_key; }

    test_support::TemporaryFolder m_root{"tessary-subject"};
    model::Asset m_asset;
    std::string m_key;
};

TEST_F(LibrarySubjectTest, KeepsTheTrackWithoutCutsAndTakesCutsFromTheCachedShots) {
    media::SubjectTrack track = track_of(3);
    track.cuts = {4.0};  // never stored
    ASSERT_TRUE(storeSubjectTrack(m_root.path(), m_asset, track));
    // Compared byte for byte: key order, compact spacing and the missing cuts are all part of the
    // stored form.
    EXPECT_EQ(test_support::read_file(folderPath() / "subject.json"),
              "{\"sourceIdentity\":\"" + m_key +
                  "\",\"track\":{\"interval\":0.125,\"points\":[{\"x\":0.25,\"y\":0.5},null,{\"x\":0.25,\"y\":0.5}]},"
                  "\"version\":2}");
    media::SubjectTrack expected = track_of(3);
    EXPECT_EQ(cachedSubjectTrack(m_root.path(), m_asset), expected);  // no shots.json: no cuts

    const LibraryCacheFolder folder = LibraryCacheFolder::prepare(m_root.path(), m_key).value();
    // The three shots touch at 2.5 s and 7 s. The first one starts at 0, which is not a cut, so
    // two cuts are expected from three shots.
    const LibraryShots shots{LibraryShots::kVersion,
                             m_key,
                             {{{subject_ms(0), subject_ms(2500)}, {}},
                              {{subject_ms(2500), subject_ms(7000)}, {}},
                              {{subject_ms(7000), subject_ms(10'000)}, {}}}};
    ASSERT_TRUE(shots.write(folder));
    // The track file has not been rewritten since the first read; the cuts appear because
    // shots.json now exists.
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
    // At one point per 0.125 s, 10 s gives 80 steps, and the two extra points allowed make 82 the
    // last accepted count.
    const Case cases[] = {
        {"82 points over 10 s", {2, m_key, track_of(82)}, true},  // 10 / 0.125 + 2
        {"83 points over 10 s", {2, m_key, track_of(83)}, false},
        {"version 1", {1, m_key, track_of(3)}, false},
        {"another key", {2, std::string(64, 'b'), track_of(3)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing succeeds for the unreadable records too, because validity is judged on reading.
        // Each case replaces the file of the case before it.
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
    // Looking up a track must not create the cache folder as a side effect; the next line checks
    // that.
    EXPECT_EQ(cachedSubjectTrack(m_root.path(), m_asset), std::nullopt);
    EXPECT_FALSE(fs::exists(m_root.path() / ".tessary"));
    // Without a hash, storing reports success and still writes nothing, so a caller cannot take
    // success as proof that a record exists.
    m_asset.contentHash.reset();
    EXPECT_TRUE(storeSubjectTrack(m_root.path(), m_asset, track_of(3)));
    EXPECT_FALSE(fs::exists(m_root.path() / ".tessary"));
}

TEST(LibraryKey, NamesContentsKindProjectionDurationAndSize) {
    model::Asset asset{"a",
                       "clip.mp4",
                       "video",
                       {"external", "/nowhere/clip.mp4"},
                       model::MediaTime::create(2, 1).value(),
                       320,
                       180,
                       false,
                       "hash-a",
                       std::nullopt};
    // Fixed digests catch any change in how the key is built, which would leave existing cache
    // folders unfound. Setting the projection alone must yield a different key.
    EXPECT_EQ(libraryKey(asset, "hash-a"), "edfc0d178dcd413d26330c24303ed75914bb9d30421f4f005c281b859689485b");
    asset.projection = "equirectangular";
    EXPECT_EQ(libraryKey(asset, "hash-a"), "36590df9291c4c6492f5700ea6a070df5b9973a94950b9a006531c69a0809f25");
}

TEST_F(LibrarySubjectTest, ATrackIsReadBackOnlyForTheSameSourceAndIntactFile) {
    ASSERT_TRUE(storeSubjectTrack(m_root.path(), m_asset, track_of(3)));
    ASSERT_EQ(cachedSubjectTrack(m_root.path(), m_asset), track_of(3));
    // Another source as the project knows it: other contents, size or duration.
    model::Asset otherHash = m_asset;
    // Each variant changes one property of the stored asset, so a hit would show that this
    // property is not told apart.
    otherHash.contentHash = std::string(64, 'b');
    model::Asset resized = m_asset;
    resized.width = 640;
    model::Asset longer = m_asset;
    longer.duration = subject_ms(12'000);
    model::Asset unhashed = m_asset;
    unhashed.contentHash.reset();
    for (const model::Asset& other : {otherHash, resized, longer, unhashed}) {
        SCOPED_TRACE(other.contentHash.value_or("no hash") + " " + std::to_string(other.width));
        EXPECT_FALSE(cachedSubjectTrack(m_root.path(), other).has_value());
    }
    // Damaged or foreign files count as no track; the next analysis overwrites them.
    const fs::path file = folderPath() / "subject.json";
    // The cases fail at different stages: the first does not parse, the second carries a foreign
    // key, the third has x = 2 and the last lacks the track object.
    const std::pair<const char*, std::string> damaged[] = {
        {"not JSON", "{\"version\":"},
        {"another source's key", R"({"sourceIdentity":"x","track":{"interval":1,"points":[]},"version":2})"},
        {"a point outside the picture",
         R"({"sourceIdentity":")" + m_key + R"(","track":{"interval":1,"points":[{"x":2,"y":0}]},"version":2})"},
        {"no track", R"({"sourceIdentity":")" + m_key + R"(","version":2})"},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        test_support::write_file(file, bytes);
        EXPECT_FALSE(cachedSubjectTrack(m_root.path(), m_asset).has_value());
    }
    // A damaged record must not block a later store, which replaces it whole.
    ASSERT_TRUE(storeSubjectTrack(m_root.path(), m_asset, track_of(3)));
    EXPECT_EQ(cachedSubjectTrack(m_root.path(), m_asset), track_of(3));

    // A link in place of the file is never followed: it reads as no track, and keeping a track replaces the link
    // itself, writing nothing through it.
    const fs::path elsewhere = m_root.path() / "elsewhere.json";
    // The link's target holds a valid record for this very key, so the refusal below can come only
    // from the link and not from the contents.
    test_support::write_file(elsewhere, test_support::read_file(file));
    fs::remove(file);
    fs::create_symlink(elsewhere, file);
    EXPECT_FALSE(cachedSubjectTrack(m_root.path(), m_asset).has_value());
    // Five points are stored over a three-point record, so a write that went through the link
    // would change these bytes. The outcome of the store itself is left unchecked.
    const std::string before = test_support::read_file(elsewhere);
    (void)storeSubjectTrack(m_root.path(), m_asset, track_of(5));
    EXPECT_EQ(test_support::read_file(elsewhere), before);
}

TEST_F(LibrarySubjectTest, ALinkInTheFolderChainIsRefused) {
    test_support::TemporaryFolder outside{"tessary-subject-outside"};
    fs::create_directories(m_root.path() / ".tessary");
    // The link sits in the middle of the chain and leads to an existing, empty folder. Following
    // it would work, so the failure has to come from the check on links.
    fs::create_directory_symlink(outside.path(), m_root.path() / ".tessary" / "cache");
    const auto written = storeSubjectTrack(m_root.path(), m_asset, track_of(3));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, "unsafe_path");
    EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing was written through the link";
    EXPECT_FALSE(cachedSubjectTrack(m_root.path(), m_asset).has_value());
}

}  // namespace
}  // namespace tessary::project
