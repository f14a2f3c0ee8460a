/*
 * Calls AssetCollector::collect for one source at a time and compares the returned record with the
 * names, inodes and bytes found in the assets folder. The fixture's collect helper makes an asset
 * whose digest is taken from given text, so a test chooses whether the record matches the source.
 * Hooks on the collector change files or request a stop at a fixed point in the middle of a call.
 */
#include "TessaryProject/collect_assets.hpp"

#include "TessaryProject/fake_collection_store.hpp"
#include "platform/directory_listing.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace tessary::project {
namespace {

using test_support::TemporaryFolder;
using testing::FakeCollectionStore;

class CollectSource : public ::testing::Test {
protected:
    // The assets folder must exist first, since collect lists it to look for reusable content and
    // fails if it can't. The initialisers rely on the member order: project folder, store,
    // collector.
    CollectSource() : m_store(m_project.path(), model::Project{}), m_collector(m_store) {
        std::filesystem::create_directory(assets());
    }
    std::filesystem::path assets() const { return m_project.path() / "assets"; }
    model::Asset assetFor(std::string_view bytes) const {
        model::Asset asset;
        asset.id = "a";
        asset.contentHash = digest(bytes);
        return asset;
    }
    Result<CollectedAsset> collect(const std::filesystem::path& source, std::string_view bytes) const {
        return m_collector.collect(source, assetFor(bytes), assets(), {});
    }
    std::vector<std::string> names() const {
        auto list = platform::list_directory(assets()).value();
        std::sort(list.begin(), list.end());
        return list;
    }
    static ino_t inode(const std::filesystem::path& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_ino;
    }

    TemporaryFolder m_project;
    TemporaryFolder m_sources;
    FakeCollectionStore m_store;
    AssetCollector m_collector;
};

TEST(CollectedNames, ExtensionText) {
    // In the last two cases, é is not ASCII, so only the t remains; U+0301 joins the e before it,
    // so that e is dropped as well and "mv" is left. The underscore in mp_4 is dropped alone.
    const std::pair<const char*, const char*> cases[] = {
        {"/v/A001.MOV", "mov"}, {"/v/clip.Mp4", "mp4"},      {"/v/x.mp_4", "mp4"},    {"/v/a.tar.gz", "gz"},
        {"/v/clip", ""},        {"/v/x.\u00e9t\u00e9", "t"}, {"/v/x.me\u0301v", "mv"}};
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(collected_extension(path), want);
    }
}

TEST_F(CollectSource, PlacesContentOnceAndReusesIt) {
    const auto source = m_sources.write("A001.MOV", "movie");
    const std::string hash = digest("movie");
    const CollectedAsset first = collect(source, "movie").value();
    // An empty CompanionExpectation is not the same as none: it records that no subtitle may lie
    // beside the media.
    EXPECT_EQ(first.media, (CollectedFile{"assets/" + hash + ".mov", hash, CompanionExpectation{}}));
    EXPECT_EQ(first.files, std::vector{first.media});
    EXPECT_EQ(names(), std::vector<std::string>{hash + ".mov"});
    const ino_t placed = inode(assets() / (hash + ".mov"));

    // Same bytes under another name and extension: the one content file is found, proven and reused.
    const auto other = m_sources.write("clip.mp4", "movie");
    // The source ends in .mp4, but the search by digest finds the .mov name first, and that wins
    // over the source's own extension.
    EXPECT_EQ(collect(other, "movie").value().media.path, "assets/" + hash + ".mov");
    EXPECT_EQ(names(), std::vector<std::string>{hash + ".mov"});
    EXPECT_EQ(inode(assets() / (hash + ".mov")), placed);

    EXPECT_EQ(collect(m_sources.write("noext", "bare"), "bare").value().media.path, "assets/" + digest("bare"));
}

TEST_F(CollectSource, SubtitlesGetCompanionBoundNames) {
    const auto a = m_sources.write("a/clip.mov", "movie");
    m_sources.write("a/clip.srt", "one");
    const auto b = m_sources.write("b/clip.mov", "movie");
    m_sources.write("b/clip.srt", "two");
    const std::string hash = digest("movie");

    const CollectedAsset first = collect(a, "movie").value();
    // The fingerprint is made from the subtitle's digest, which keeps the two media names apart
    // although both movies have the same bytes.
    const std::string base = hash + "-metadata-" + companion_fingerprint(digest("one"));
    EXPECT_EQ(first.media, (CollectedFile{"assets/" + base + ".mov", hash, CompanionExpectation{digest("one")}}));
    ASSERT_EQ(first.files.size(), 2u);
    EXPECT_EQ(first.files[1], (CollectedFile{"assets/" + base + ".srt", digest("one"), std::nullopt}));
    EXPECT_EQ(test_support::read_file(assets() / (base + ".srt")), "one");
    // The companion-bound name is a hard link to the content file, so the movie is stored once.
    EXPECT_EQ(inode(assets() / (base + ".mov")), inode(assets() / (hash + ".mov")));
    EXPECT_EQ(first.companions.size(), 2u);

    const CollectedAsset second = collect(b, "movie").value();
    EXPECT_NE(second.media.path, first.media.path);
    EXPECT_EQ(names().size(), 5u);  // one content file, two media links, two subtitles
    for (const std::string& name : names()) EXPECT_FALSE(name.starts_with(".collect-")) << name;
}

TEST_F(CollectSource, SubtitleBesideTheSharedContentFileGivesTheNoneFingerprint) {
    const std::string hash = digest("movie");
    // Puts a subtitle next to the content file itself. The source has none, so using the shared
    // name would give the asset a subtitle it never had; it gets a link named with the "none"
    // fingerprint instead.
    std::filesystem::copy_file(m_sources.write("seed", "movie"), assets() / (hash + ".mov"));
    std::filesystem::copy_file(m_sources.write("seed.srt", "by hand"), assets() / (hash + ".srt"));
    const CollectedAsset collected = collect(m_sources.write("clip.mov", "movie"), "movie").value();
    EXPECT_EQ(collected.media,
              (CollectedFile{"assets/" + hash + "-metadata-" + companion_fingerprint(std::nullopt) + ".mov", hash,
                             CompanionExpectation{}}));
    EXPECT_EQ(collected.files.size(), 1u);
}

TEST_F(CollectSource, RefusalsChangeNothing) {
    const std::string hash = digest("movie");
    const auto source = m_sources.write("clip.mov", "movie");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string_view recorded;
        const char* code;
        const char* message;
    };
    // The link case points to the right bytes and is still refused, because a collected file must
    // be a regular file. The subtitle of 262'145 bytes is one over 256 KiB.
    const Case cases[] = {
        {"other bytes under the content name", [&] { m_project.write("assets/" + hash + ".mov", "impostor"); }, "movie",
         "collection_verification", nullptr},
        {"link under the content name", [&] { std::filesystem::create_symlink(source, assets() / (hash + ".mov")); },
         "movie", "collection_verification", nullptr},
        {"recorded digest differs", [] {}, "other", "changed_source",
         "A linked file changed. The project and original files have been preserved."},
        {"subtitle too large", [&] { m_sources.write("clip.srt", std::string(262'145, 's')); }, "movie",
         "collection_companion_limit", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(assets());
        std::filesystem::create_directory(assets());
        std::filesystem::remove(m_sources.path() / "clip.srt");
        c.arrange();
        // Taken after arrange, so the impostor or link set up by the case must survive too.
        const auto before = names();
        auto result = collect(source, c.recorded);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        if (c.message) {
            EXPECT_EQ(result.error().message, c.message);
        }
        EXPECT_EQ(names(), before);
        EXPECT_EQ(test_support::read_file(source), "movie");
    }
}

TEST_F(CollectSource, HookSeesCompanionChangesAndStops) {
    const auto source = m_sources.write("clip.mov", "movie");
    m_collector.onCompanionsRead = [&](const std::filesystem::path&) -> Result<void> {
        // The set of companion candidates was read before this hook and is compared right after
        // it. The upper-case extension shows that .SRT counts as well.
        m_sources.write("clip.SRT", "late");
        return {};
    };
    EXPECT_EQ(collect(source, "movie").error().code, "collection_companion_changed");

    // clip.SRT is still there from above but is now part of the first reading, so the call gets as
    // far as the stop.
    std::stop_source stop;
    m_collector.onCompanionsRead = [&](const std::filesystem::path&) -> Result<void> {
        stop.request_stop();
        return {};
    };
    EXPECT_EQ(m_collector.collect(source, assetFor("movie"), assets(), stop.get_token()).error().code, "cancelled");
    EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace tessary::project
