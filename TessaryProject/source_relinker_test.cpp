#include "TessaryProject/source_relinker.hpp"

#include "TessaryProject/store_error.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace tessary::project {
namespace {

using test_support::TemporaryFolder;

class Relinker : public ::testing::Test {
protected:
    // Layout: <root>/project (the project folder) and <root>/media (where external recordings lived).
    Relinker() { std::filesystem::create_directories(project()); }
    std::filesystem::path project() const { return m_root.path() / "project"; }
    std::filesystem::path media() const { return m_root.path() / "media"; }
    model::Asset asset(std::string name, model::Locator locator, std::optional<std::string> hash) const {
        model::Asset asset;
        asset.id = "a";
        asset.name = std::move(name);
        asset.locator = std::move(locator);
        asset.contentHash = std::move(hash);
        return asset;
    }
    std::optional<std::filesystem::path> find(const model::Asset& asset) const {
        return SourceRelinker::find(asset, project());
    }
    TemporaryFolder m_root;
};

TEST_F(Relinker, FindsMovedRecordings) {
    const std::string hash = digest("take one");
    struct Case {
        const char* name;
        std::string existing;  // relative to the root
        model::Locator locator;
        std::string assetName;
    };
    const Case cases[] = {
        {"renamed beside its old place",
         "media/Take1 final.mov",
         {"external", (media() / "Take1.mov").string()},
         "Take1.mov"},
        {"moved out of assets into the project", "project/clip.mov", {"relative", "assets/clip.mov"}, "clip.mov"},
        {"letter case differs", "media/TAKE1.MOV", {"external", (media() / "take1.mov").string()}, "take1.mov"},
        {"canonically equivalent name",
         "project/cafe\u0301.mov",
         {"relative", "../../x/caf\u00e9.mov"},
         "caf\u00e9.mov"},
        {"in the project's parent", "x.mov", {"external", "/gone/x.mov"}, "x.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(media());
        std::filesystem::remove_all(project());
        std::filesystem::create_directories(project());
        std::filesystem::remove(m_root.path() / "x.mov");
        const auto file = m_root.write(c.existing, "take one");
        EXPECT_EQ(find(asset(c.assetName, c.locator, hash)), file);
    }
}

TEST_F(Relinker, NeverReturnsWhatItMustNot) {
    const std::string hash = digest("take one");
    const auto oldFile = m_root.write("media/Take1.mov", "take one");
    m_root.write("media/.Take1.mov", "take one");
    std::string upper = hash;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const model::Locator old{"external", oldFile.string()};
    EXPECT_EQ(find(asset("Take1.mov", old, std::nullopt)), std::nullopt);
    EXPECT_EQ(find(asset("Take1.mov", old, hash)), std::nullopt);  // only the old file and a hidden one
    m_root.write("media/Take1 copy.mov", "take one");
    EXPECT_EQ(find(asset("Take1.mov", old, upper)), std::nullopt);
    EXPECT_EQ(find(asset("Take1.mov", old, hash)), media() / "Take1 copy.mov");
}

TEST_F(Relinker, HashesAtMostSixCandidates) {
    const std::string hash = digest("right");
    for (int count : {6, 7}) {
        SCOPED_TRACE(count);
        std::filesystem::remove_all(media());
        for (int i = 1; i < count; ++i) m_root.write("media/a" + std::to_string(i) + ".mov", "wrong");
        const auto last = m_root.write("media/a" + std::to_string(count) + ".mov", "right");
        const auto found = find(asset("gone.mov", {"external", (media() / "gone.mov").string()}, hash));
        EXPECT_EQ(found, count == 6 ? std::optional(last) : std::nullopt);
    }
}

TEST_F(Relinker, SkipsCrowdedFolders) {
    const std::string hash = digest("right");
    const auto file = m_root.write("media/clip.mov", "right");
    for (int i = 1; i < 2000; ++i) m_root.write("media/f" + std::to_string(i), "");
    const model::Asset wanted = asset("clip.mov", {"external", (media() / "old.mov").string()}, hash);
    EXPECT_EQ(find(wanted), file);
    m_root.write("media/one too many", "");
    EXPECT_EQ(find(wanted), std::nullopt);
}

}  // namespace
}  // namespace tessary::project
