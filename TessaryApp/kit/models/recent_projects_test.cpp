/*
 * Checks the recent-projects functions through a fresh MemoryDefaultsStore in each test that
 * stores anything, and through real folders where existence matters. The tests look at the raw
 * stored keys as well as the derived titles, so pruning and skipped writes are covered along with
 * what is displayed. The subtitle cases need no store, since they depend on path strings alone.
 */
#include "TessaryApp/kit/models/recent_projects.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;

TEST(RecentProjects, KeepsTenMostRecentWithoutDuplicates) {
    MemoryDefaultsStore defaults;
    // Projects go in from 0 to 10, so 10 ends up in front and 0 is the one pushed past the limit.
    for (int i = 0; i < 11; ++i) noteRecentProject("/p/" + std::to_string(i), "Title " + std::to_string(i), defaults);
    auto list = *defaults.stringArray(kRecentProjectsKey);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "/p/10");
    EXPECT_EQ(list.back(), "/p/1");
    // The dropped project's title goes with it.
    EXPECT_FALSE(defaults.stringDictionary(kRecentProjectTitlesKey)->contains("/p/0"));

    // A different spelling of a listed path must match the existing entry and move it to the
    // front, leaving the count at ten.
    noteRecentProject("/p/./5/", std::nullopt, defaults);
    list = *defaults.stringArray(kRecentProjectsKey);
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), "/p/5");
    EXPECT_EQ(recentProjectTitle("/p/5", defaults), "Title 5");  // kept when no title is given
}

TEST(RecentProjects, TitlesSkipBlankAndUnchangedWrites) {
    MemoryDefaultsStore defaults;
    noteRecentProject("/Users/a/Interview.tessary", "  \n", defaults);
    EXPECT_EQ(recentProjectTitle("/Users/a/Interview.tessary", defaults), "Interview");

    setRecentProjectTitle("Talk", "/Users/a/Interview.tessary", defaults);
    EXPECT_EQ(recentProjectTitle("/Users/a/Interview.tessary", defaults), "Talk");
    // The count is taken after the real change, so the next two calls, one with an equal title and
    // one for an unlisted folder, must both return before writing.
    const int writes = defaults.writes();
    setRecentProjectTitle("Talk", "/Users/a/Interview.tessary", defaults);
    setRecentProjectTitle("Other", "/Users/a/Unlisted.tessary", defaults);
    EXPECT_EQ(defaults.writes(), writes);
}

TEST(RecentProjects, Subtitles) {
    const std::vector<std::string> same_name{"/Users/a/Work/Interview.tessary", "/Users/a/Old/Interview.tessary"};
    EXPECT_EQ(recentProjectSubtitle(same_name[0], same_name), "Interview.tessary — Work");
    EXPECT_EQ(recentProjectSubtitle(same_name[1], same_name), "Interview.tessary — Old");

    // The nearest parent is "Same" for both, so one level is not enough and the subtitle takes
    // two.
    const std::vector<std::string> deeper{"/x/A/Same/P.tessary", "/x/B/Same/P.tessary"};
    EXPECT_EQ(recentProjectSubtitle(deeper[0], deeper), "P.tessary — A/Same");

    const std::vector<std::string> other_names{"/a/One.tessary", "/b/Two.tessary"};
    EXPECT_EQ(recentProjectSubtitle(other_names[0], other_names), "One.tessary");

    // A project directly under the root has no parent names, which is shown as "/".
    const std::vector<std::string> at_root{"/P.tessary", "/b/P.tessary"};
    EXPECT_EQ(recentProjectSubtitle(at_root[0], at_root), "P.tessary — /");
}

TEST(RecentProjects, HidesMissingProjectsWithoutForgettingThem) {
    const test_support::TemporaryFolder folder("tessary-recent");
    const fs::path& root = folder.path();
    fs::create_directories(root / "Here.tessary");
    // Three kinds of entry are compared: a folder with project.json, a folder without it, and
    // "Gone.tessary", which is never created.
    fs::create_directories(root / "Empty.tessary");
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // paths are read.
    std::ofstream(root / "Here.tessary" / "project.json") << "{}";

    MemoryDefaultsStore defaults;
    noteRecentProject((root / "Empty.tessary").string(), std::nullopt, defaults);
    noteRecentProject((root / "Here.tessary").string(), std::nullopt, defaults);
    noteRecentProject((root / "Gone.tessary").string(), std::nullopt, defaults);
    EXPECT_EQ(recent_project_paths(defaults), std::vector<std::string>{(root / "Here.tessary").string()});
    // Filtering must leave the stored list alone, so all three entries are still there.
    EXPECT_EQ(defaults.stringArray(kRecentProjectsKey)->size(), 3u);

    clear_recent_projects(defaults);
    EXPECT_FALSE(defaults.stringArray(kRecentProjectsKey));
    EXPECT_FALSE(defaults.stringDictionary(kRecentProjectTitlesKey));
}

}  // namespace
}  // namespace tessary::app
