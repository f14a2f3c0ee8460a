/*
 * Each test writes small files into a folder, asks a cache for their identities, and then changes,
 * touches or removes the files to see which later requests still pass. Two signals tell the
 * outcome apart: the error's code, message and asset id, and hashesComputed(), which shows whether
 * an answer came from a stored entry or from reading the file again. Tests that need a change in
 * the middle of a read make it from the cache's chunk observer. The cases near the end leave the
 * cache itself and cover requireUnchanged on plain lists, the verification proof, and how
 * sourceFailure attaches asset ids.
 */
#include "TessaryMedia/media_source_identity.hpp"

#include "TessaryMedia/testing/test_media.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

namespace tessary::media {
namespace {

using testing::TestFolder;

// What the cache must give for a file of zero bytes.
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The SHA-256 of the three bytes "abc", the content most tests write. Digits are lowercase because
// hashes are compared as plain strings.
const std::string kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Compared with the error message character for character, so a change of wording has to be made
// in both places.
const char* const kChanged =
    "A linked source changed. Relink the original file or import the changed recording as a new clip.";

// The stream is a temporary, so it is flushed and closed at the end of the statement. The new size
// is on disk before the caller takes the next stamp.
void append(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// A new modification time without any change of content.
void touch(const std::filesystem::path& path, long seconds) {
    // utimes takes the access time first and the modification time second; both get whole seconds.
    // A failed ASSERT here leaves this helper, not the test that called it.
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(MediaSourceStamp, KeepsTheFullDeviceNumber) {
    struct stat status {};
    status.st_mode = S_IFREG | 0644;
    // Cut to 32 bits this value would be 2, the same as a device really numbered 2.
    status.st_dev = 0x1'0000'0002ull;  // two devices that agree in their low 32 bits must not look alike
    EXPECT_EQ(MediaSourceStamp::from_status(status).device, 0x1'0000'0002ull);
}

TEST(MediaSourceStamp, RefusesWhatIsNotARegularFile) {
    TestFolder folder;
    struct Case {
        const char* name;
        std::filesystem::path path;
        const char* message;
    };
    const Case cases[] = {
        {"folder", folder.path(), "The linked source is no longer a regular file."},
        {"device", "/dev/null", "The linked source is no longer a regular file."},
        {"missing", folder / "missing.mov", "The linked source cannot be read. Locate the original file."},
    };
    // One cache serves all cases, so each refusal also has to leave it able to answer the next
    // request.
    MediaSourceIdentityCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stamp = media_source_stamp(c.path);
        ASSERT_FALSE(stamp);
        EXPECT_EQ(stamp.error().code, "file_unavailable");
        EXPECT_EQ(stamp.error().message, c.message);
        auto identity = cache.identity(c.path, "a", std::nullopt);
        ASSERT_FALSE(identity);
        EXPECT_EQ(identity.error().message, c.message);
        // The request named asset "a", yet the cache's error carries no id; adding it is left to
        // the caller, as MediaSourceValidation::verify does through sourceFailure.
        EXPECT_FALSE(identity.error().assetID);
    }
}

class IdentityCacheTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no files carry over. The folder also
    // outlives the caches local to a test body, whose threads have stopped by the time it goes.
    TestFolder folder;
};

TEST_F(IdentityCacheTest, HashesAnUnchangedFileOnceAndSharesItBetweenAssets) {
    MediaSourceIdentityCache cache;
    const auto path = folder.write("clip.mov", "abc");
    auto first = cache.identity(path, "a", std::nullopt);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->hash, kAbcHash);
    EXPECT_EQ(first->assetID, "a");
    EXPECT_EQ(first->url, path);
    EXPECT_EQ(first->stamp, media_source_stamp(path).value());
    // The "." in the path disappears when it is standardised, so this request finds the entry made
    // for asset "a". The expected hash is then compared with the stored one, and the count below
    // stays at 1.
    auto second = cache.identity(folder.path() / "." / "clip.mov", "b", kAbcHash);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->assetID, "b");
    EXPECT_EQ(second->url, path);  // standardised
    EXPECT_EQ(cache.hashesComputed(), 1u);

    EXPECT_EQ(cache.identity(folder.write("empty.mov", ""), "c", std::nullopt).value().hash, kEmptyHash);
}

// Entries are keyed by the path without resolving links, so link and target are each hashed once.
// The third request asks for the link again: a count still at 2 shows that the target's entry did
// not displace the link's.
TEST_F(IdentityCacheTest, ALinkAndItsTargetAreTwoEntriesWithTheTargetsContent) {
    MediaSourceIdentityCache cache;
    const auto target = folder.write("clip.mov", "abc");
    std::filesystem::create_symlink(target, folder / "link.mov");
    auto link = cache.identity(folder / "link.mov", "a", std::nullopt);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->url, folder / "link.mov");
    EXPECT_EQ(link->hash, kAbcHash);
    ASSERT_TRUE(cache.identity(target, "a", std::nullopt));
    ASSERT_TRUE(cache.identity(folder / "link.mov", "a", std::nullopt));
    EXPECT_EQ(cache.hashesComputed(), 2u);
}

TEST_F(IdentityCacheTest, ATouchedFileIsHashedAgainAndOldIdentitiesNoLongerPass) {
    MediaSourceIdentityCache cache;
    const auto path = folder.write("clip.mov", "abc");
    // Fixed times far apart make the two stamps differ whatever the resolution of the file
    // system's clock; two real writes in quick succession might not.
    touch(path, 1'000'000);
    const MediaSourceIdentity before = cache.identity(path, "a", std::nullopt).value();
    EXPECT_TRUE(MediaSourceIdentity::requireUnchanged({before}));
    touch(path, 2'000'000);
    // The new stamp forces a second hash, but the content is still "abc", so it agrees with the
    // hash bound to this asset and path and the request passes. The older identity fails below
    // because it is judged by stamp alone.
    auto after = cache.identity(path, "a", std::nullopt);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(cache.hashesComputed(), 2u);
    auto recheck = cache.requireUnchanged({before});
    ASSERT_FALSE(recheck);
    EXPECT_EQ(recheck.error().code, "changed_source");
    EXPECT_EQ(recheck.error().assetID, "a");
}

TEST_F(IdentityCacheTest, AFileAppendedToWhileHashedFailsAndLeavesTheCacheAsItWas) {
    const auto path = folder.write("growing.mov", std::string(3 * 1024 * 1024, 'x'));
    // Declared before the cache because the observer refers to it from the cache's thread. It
    // limits the growth to one append, since the observer runs after every chunk and again during
    // the second request, which must see a file that holds still.
    bool appended = false;
    MediaSourceIdentityCache cache([&](const std::filesystem::path&) {
        if (!appended) append(path, "more");
        appended = true;
    });
    auto identity = cache.identity(path, "a", std::nullopt);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error().code, "changed_source");
    EXPECT_EQ(identity.error().message, kChanged);
    EXPECT_EQ(cache.hashesComputed(), 0u);
    // Nothing was bound: the grown file is now the one this asset first sees.
    auto again = cache.identity(path, "a", std::nullopt);
    ASSERT_TRUE(again) << again.error().message;
    // 3 * 1024 * 1024 is 3145728 bytes, and the 4 bytes of "more" make 3145732: a single append.
    EXPECT_EQ(again->stamp.size, 3 * 1024 * 1024 + 4);
}

TEST_F(IdentityCacheTest, HashesAreBoundPerAssetAndPath) {
    MediaSourceIdentityCache cache;
    const auto path = folder.write("clip.mov", "abc");
    ASSERT_TRUE(cache.identity(path, "a", std::nullopt));
    // The content is now "abcd", while asset "a" stays bound to the hash of "abc".
    append(path, "d");
    struct Case {
        const char* name;
        const char* asset;
        std::optional<std::string> expected;
        bool passes;
    };
    const Case cases[] = {
        {"same asset, content changed", "a", std::nullopt, false},
        {"another asset records its own binding", "b", std::nullopt, true},
        {"expected hash in capitals never matches", "c",
         "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto identity = cache.identity(path, c.asset, c.expected);
        EXPECT_EQ(bool(identity), c.passes);
        if (!identity) {
            EXPECT_EQ(identity.error().code, "changed_source");
        }
    }
    // A verified hash replaces the binding left for the pair.
    const std::string now = cache.identity(path, "b", std::nullopt).value().hash;
    // Asset "a" was refused above without an expected hash. Naming the present hash rebinds the
    // pair, which is why the next request passes with no expectation.
    EXPECT_TRUE(cache.identity(path, "a", now));
    EXPECT_TRUE(cache.identity(path, "a", std::nullopt));
}

TEST_F(IdentityCacheTest, EvictsTheLeastRecentlyUsedPathBeyond128) {
    MediaSourceIdentityCache cache;
    std::vector<std::filesystem::path> paths;
    // The bound is inclusive, giving 129 files, f0 to f128: one more than the cache holds.
    for (int i = 0; i <= int(MediaSourceIdentityCache::kCapacity); ++i)
        paths.push_back(folder.write("f" + std::to_string(i), std::to_string(i)));
    for (std::size_t i = 0; i < MediaSourceIdentityCache::kCapacity; ++i)
        ASSERT_TRUE(cache.identity(paths[i], "a", std::nullopt));
    ASSERT_TRUE(cache.identity(paths[0], "a", std::nullopt));  // 0 is now recent; 1 is the oldest
    // f128 is the 129th path and pushes out f1, as f0 was renewed just before.
    ASSERT_TRUE(cache.identity(paths.back(), "a", std::nullopt));
    const std::uint64_t hashed = cache.hashesComputed();
    EXPECT_EQ(hashed, MediaSourceIdentityCache::kCapacity + 1);
    // f0 is asked for before f1 because hashing f1 again stores a new entry and so evicts another
    // path.
    ASSERT_TRUE(cache.identity(paths[0], "a", std::nullopt));
    EXPECT_EQ(cache.hashesComputed(), hashed);
    ASSERT_TRUE(cache.identity(paths[1], "a", std::nullopt));
    EXPECT_EQ(cache.hashesComputed(), hashed + 1);
}

TEST_F(IdentityCacheTest, ACancelledHashStoresNothing) {
    const auto path = folder.write("long.mov", std::string(3 * 1024 * 1024, 'y'));
    std::stop_source stop;
    // The stop is requested from the cache's thread once the first chunk is in, so the request is
    // cancelled while hashing and not before it starts.
    MediaSourceIdentityCache cache([&](const std::filesystem::path&) { stop.request_stop(); });
    auto identity = cache.identity(path, "a", std::nullopt, stop.get_token());
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error().code, "cancelled");
    EXPECT_EQ(cache.hashesComputed(), 0u);
    // The observer still requests a stop here, but this call passes no token and runs to the end.
    ASSERT_TRUE(cache.identity(path, "a", std::nullopt));
    EXPECT_EQ(cache.hashesComputed(), 1u);
}

TEST_F(IdentityCacheTest, RequireUnchangedStopsAtTheFirstChangedIdentity) {
    MediaSourceIdentityCache cache;
    EXPECT_TRUE(MediaSourceIdentity::requireUnchanged({}));
    std::vector<MediaSourceIdentity> identities;
    for (const char* name : {"one", "two", "three"})
        identities.push_back(cache.identity(folder.write(name, name), name, std::nullopt).value());
    // The second and third files are both spoiled, in different ways. Had the check gone on to
    // "three", or begun there, the removed file would have given file_unavailable instead.
    append(folder / "two", "!");
    std::filesystem::remove(folder / "three");
    auto result = MediaSourceIdentity::requireUnchanged(identities);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "changed_source");
    EXPECT_EQ(result.error().assetID, "two");
}

TEST_F(IdentityCacheTest, VerificationKeepsItsProofAndRechecksIt) {
    const auto path = folder.write("clip.mov", "abc");
    auto verified = MediaSourceValidation::verify(path, "asset-7", kAbcHash);
    ASSERT_TRUE(verified) << verified.error().message;
    // The proof points at the verification cache, which is separate from the composers' one, so
    // check() goes back to the cache that did the hashing.
    EXPECT_EQ(verified->cache, &MediaSourceValidation::cache());
    EXPECT_NE(verified->cache, &MediaSourceIdentityCache::shared());
    EXPECT_TRUE(verified->check());
    append(path, "d");
    auto checked = verified->check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().assetID, "asset-7");
    // Verifying again reads the grown file, whose hash no longer equals the recorded one; the
    // earlier success does not carry over.
    auto wrong = MediaSourceValidation::verify(path, "asset-7", kAbcHash);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, "changed_source");
    EXPECT_EQ(wrong.error().assetID, "asset-7");
}

TEST(SourceFailure, GivesEveryFailureTheAssetID) {
    EXPECT_EQ(sourceFailure(MediaRenderError{"changed_source", "m", "old"}, "new").assetID, "new");
    // Cancellation is the exception: it comes back equal to a plain cancelled_error(), without the
    // id. The same holds for the platform's own cancellation below.
    EXPECT_EQ(sourceFailure(cancelled_error(), "new"), cancelled_error());
    // The platform's number and text are dropped in favour of the fixed message for a source that
    // cannot be read.
    const MediaRenderError read = sourceFailure(platform::Error{platform::Operation::read, 5, "x"}, "a");
    EXPECT_EQ(read, (MediaRenderError{"file_unavailable", "The linked source cannot be read. Locate the original file.",
                                      "a"}));
    EXPECT_EQ(sourceFailure(platform::cancelled_error(), "a"), cancelled_error());
}

}  // namespace
}  // namespace tessary::media
