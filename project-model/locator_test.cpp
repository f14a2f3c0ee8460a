/*
 * Checks how a Locator's kind and path turn into a file path, or into an invalidProject error. The
 * fixture's tests build real folders and links on disk, because the results for relative paths
 * depend on where links lead. The last test uses no fixture: its external paths are compared as
 * text, and its other cases are refused. Each table names its cases and gives the wanted path,
 * where nullopt means a refusal.
 */
#include "project-model/asset.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "project-model/model_json.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::model {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;

// A scratch folder holding a project folder "Film", a sibling "Film2", and an outside folder, removed at the end.
class LocatorResolve : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_scratch / "Film" / "assets");
        fs::create_directories(m_scratch / "Film2");
        fs::create_directories(m_scratch / "outside");
    }
    fs::path film() const { return m_scratch / "Film"; }
    // Must stay declared above m_scratch, whose initializer calls m_folder.path(): members are
    // initialized in declaration order.
    test_support::TemporaryFolder m_folder{"tessary-locator"};
    fs::path m_scratch = m_folder.path();
};

TEST_F(LocatorResolve, RelativePathsStayStrictlyInsideTheFolder) {
    fs::create_directory_symlink(m_scratch / "outside", film() / "escape");
    fs::create_directory_symlink(film() / "assets", film() / "inner");
    struct Case {
        const char* name;
        std::string_view path;
        std::optional<fs::path> want;  // relative to the project folder
    };
    // "../Film2/a.mov" would pass a bare text-prefix check, since ".../Film2" starts with
    // ".../Film". The NUL case needs its sv suffix: built from a plain char pointer, the view
    // would end at the NUL and leave "assets/a", an acceptable path.
    const Case cases[] = {
        {"plain", "assets/a.mov", fs::path("assets/a.mov")},
        {"file need not exist", "assets/new/b.mov", fs::path("assets/new/b.mov")},
        {"dot-dot inside", "assets/../b.mov", fs::path("b.mov")},
        {"link inside the folder", "inner/a.mov", fs::path("assets/a.mov")},
        {"parent folder", "../Other/a.mov", std::nullopt},
        {"dot-dot past the root", "assets/../../a.mov", std::nullopt},
        {"sibling sharing the name's start", "../Film2/a.mov", std::nullopt},
        {"empty path is the folder itself", "", std::nullopt},
        {"dot is the folder itself", ".", std::nullopt},
        {"absolute", "/etc/passwd", std::nullopt},
        {"link leading out", "escape/a.mov", std::nullopt},
        {"NUL byte", "assets/a\0/../../../x"sv, std::nullopt},
    };
    for (const Case& c : cases) {
        // A failed ASSERT leaves the whole test, so later cases do not run; the trace says which
        // case stopped it.
        SCOPED_TRACE(c.name);
        Locator locator{"relative", std::string(c.path)};
        auto resolved = locator.resolve(film());
        if (c.want) {
            ASSERT_TRUE(resolved) << resolved.error().diagnostic();
            // The wanted path is joined to film() as it stands, so "inner/a.mov" must come back as
            // "assets/a.mov" with its link followed.
            EXPECT_EQ(*resolved, film() / *c.want);
        } else {
            ASSERT_FALSE(resolved) << *resolved;
            EXPECT_EQ(resolved.error().kind, ModelError::Kind::invalidProject);
            EXPECT_EQ(resolved.error().message, "This project could not be read.");
        }
    }
}

TEST_F(LocatorResolve, FolderReachedThroughALinkKeepsItsOwnLocators) {
    fs::create_directory_symlink(film(), m_scratch / "shortcut");
    auto resolved = Locator{"relative", "assets/a.mov"}.resolve(m_scratch / "shortcut");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, film() / "assets/a.mov");
    // Film2 exists on disk, so its ".." leads back to the scratch folder and the result is again
    // under film().
    auto through_dot_dot = Locator{"relative", "assets/a.mov"}.resolve(m_scratch / "Film2" / ".." / "Film");
    ASSERT_TRUE(through_dot_dot);
    EXPECT_EQ(*through_dot_dot, film() / "assets/a.mov");
}

TEST(Locator, KindsAndExternalPaths) {
    struct Case {
        const char* name;
        Locator locator;
        std::optional<fs::path> folder;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {"external absolute, no folder",
         {"external", "/Volumes/Media/a.mov"},
         std::nullopt,
         fs::path("/Volumes/Media/a.mov")},
        {"external kept as written", {"external", "/x/../y//a.mov"}, fs::path("/p"), fs::path("/x/../y//a.mov")},
        {"external relative path", {"external", "media/a.mov"}, fs::path("/p"), std::nullopt},
        {"relative without folder", {"relative", "assets/a.mov"}, std::nullopt, std::nullopt},
        {"kind with capitals", {"External", "/a.mov"}, std::nullopt, std::nullopt},
        {"unknown kind", {"bookmark", "a.mov"}, fs::path("/p"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto resolved = c.locator.resolve(c.folder);
        if (c.want) {
            ASSERT_TRUE(resolved);
            // Compares the native text because path equality goes element by element and would
            // treat "y//a.mov" and "y/a.mov" as equal.
            EXPECT_EQ(resolved->native(), c.want->native());
        } else {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error().kind, ModelError::Kind::invalidProject);
        }
    }
}

}  // namespace
}  // namespace tessary::model
