/*
 * Writes tracks to a temporary project folder with SubjectTrackCache and reads them back, then
 * tampers with what lies on disk. A small asset record and a track with a gap and a cut serve as
 * common input. The folder of an entry is named by libraryKey, which the tests call themselves to
 * find the file they damage or swap for a link. A source that does not match and a damaged file
 * must read as no track, while a link in the path must also make the write fail.
 */
#include "TessaryApp/editor/subject_track_cache.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "TessaryMedia/testing/test_media.hpp"

namespace tessary::editor {
namespace {

namespace fs = std::filesystem;

// Passing std::nullopt gives an asset without a content hash. The cache is expected to work from
// this record alone, so no clip has to exist at the path.
model::Asset asset(std::optional<std::string> hash = "hash-a") {
    return model::Asset{"a",
                        "clip.mp4",
                        "video",
                        {"external", "/nowhere/clip.mp4"},
                        model::MediaTime::create(2, 1).value(),
                        320,
                        180,
                        false,
                        std::move(hash),
                        std::nullopt};
}

// The empty middle point has to survive as a JSON null. The cut at 0.2 has no exact binary form,
// so comparing with == also requires numbers to be written with full precision.
media::SubjectTrack track() {
    return media::SubjectTrack{
        0.125, {media::SubjectPoint{0.25, 0.5}, std::nullopt, media::SubjectPoint{0.75, 0.5}}, {0.2}};
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next read.
void overwrite(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::trunc) << bytes; }

TEST(SubjectTrackCache, TheKeyNamesContentsKindProjectionDurationAndSize) {
    // The digests are written out so that a change in how the key is made fails here: entries
    // already stored under the old keys would no longer be found.
    EXPECT_EQ(libraryKey(asset(), "hash-a"), "edfc0d178dcd413d26330c24303ed75914bb9d30421f4f005c281b859689485b");
    model::Asset spherical = asset();
    spherical.projection = "equirectangular";
    EXPECT_EQ(libraryKey(spherical, "hash-a"), "36590df9291c4c6492f5700ea6a070df5b9973a94950b9a006531c69a0809f25");
}

TEST(SubjectTrackCache, ATrackIsReadBackOnlyForTheSameSourceAndIntactFile) {
    media::testing::TestFolder project;
    ASSERT_TRUE(SubjectTrackCache::write(project.path(), asset(), track()).has_value());
    const fs::path file =
        project.path() / ".tessary/cache/library" / libraryKey(asset(), "hash-a") / SubjectTrackCache::kFileName;
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(SubjectTrackCache::read(project.path(), asset()), track());

    // Another source as the project knows it: other contents, size or duration.
    model::Asset resized = asset();
    resized.width = 640;
    model::Asset longer = asset();
    longer.duration = model::MediaTime::create(3, 1).value();
    for (const model::Asset& other : {asset("hash-b"), resized, longer, asset(std::nullopt)}) {
        // The width tells apart the two cases that share a hash: "hash-a 640" is the resized asset
        // and "hash-a 320" the longer one.
        SCOPED_TRACE(other.contentHash.value_or("no hash") + " " + std::to_string(other.width));
        EXPECT_FALSE(SubjectTrackCache::read(project.path(), other).has_value());
    }
    // Without a content hash nothing is kept, and that is no failure.
    EXPECT_TRUE(SubjectTrackCache::write(project.path(), asset(std::nullopt), track()).has_value());

    // Damaged or foreign files count as no track; the next analysis overwrites them.
    const std::string key = libraryKey(asset(), "hash-a");
    // Spelled out by hand rather than taken from write, so a change of the stored format shows
    // even if write and read change together.
    const std::string intact = R"({"cuts":[0.2],"sourceIdentity":")" + key +
                               R"(","track":{"interval":0.125,"points":[{"x":0.25,"y":0.5},null,{"x":0.75,"y":0.5}]},)"
                               R"("version":1})";
    overwrite(file, intact);
    ASSERT_EQ(SubjectTrackCache::read(project.path(), asset()), track()) << "the documented format reads back";
    const std::pair<const char*, std::string> damaged[] = {
        {"not JSON", "{\"version\":"},
        {"another version",
         R"({"cuts":[],"sourceIdentity":")" + key + R"(","track":{"interval":1,"points":[]},"version":2})"},
        {"another source's key", R"({"cuts":[],"sourceIdentity":"x","track":{"interval":1,"points":[]},"version":1})"},
        {"a point outside the picture", R"({"cuts":[],"sourceIdentity":")" + key +
                                            R"(","track":{"interval":1,"points":[{"x":2,"y":0}]},"version":1})"},
        {"a cut that is no number",
         R"({"cuts":["a"],"sourceIdentity":")" + key + R"(","track":{"interval":1,"points":[]},"version":1})"},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        overwrite(file, bytes);
        EXPECT_FALSE(SubjectTrackCache::read(project.path(), asset()).has_value());
    }
    ASSERT_TRUE(SubjectTrackCache::write(project.path(), asset(), track()).has_value());
    EXPECT_EQ(SubjectTrackCache::read(project.path(), asset()), track());

    // A link in place of the file is neither followed nor replaced.
    const fs::path elsewhere = project / "elsewhere.json";
    overwrite(elsewhere, intact);
    // The real file has to go first, because create_symlink fails when the path already exists.
    fs::remove(file);
    fs::create_symlink(elsewhere, file);
    EXPECT_FALSE(SubjectTrackCache::read(project.path(), asset()).has_value());
    EXPECT_FALSE(SubjectTrackCache::write(project.path(), asset(), track()).has_value());
    EXPECT_TRUE(fs::is_symlink(file));
}

TEST(SubjectTrackCache, ALinkInTheFolderChainIsRefused) {
    media::testing::TestFolder project;
    media::testing::TestFolder outside;
    fs::create_directories(project / ".tessary");
    // Only the inner folder is a link and .tessary is a real one, so checking just the first
    // folder of the chain would not be enough.
    fs::create_directory_symlink(outside.path(), project / ".tessary/cache");
    const auto written = SubjectTrackCache::write(project.path(), asset(), track());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, "unsafe_path");
    EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing was written through the link";
    EXPECT_FALSE(SubjectTrackCache::read(project.path(), asset()).has_value());
}

}  // namespace
}  // namespace tessary::editor
