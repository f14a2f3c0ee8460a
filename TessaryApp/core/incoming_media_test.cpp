/*
 * Checks the sorting of paths against real folders on disk, and the picking of files from a
 * command line. Folders are created before the sorting, since projects count only if they exist.
 */
#include "TessaryApp/core/incoming_media.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;

TEST(IncomingMedia, SortsMediaAndProjects) {
    const test_support::TemporaryFolder folder("tessary-incoming");
    const fs::path& root = folder.path();
    fs::create_directories(root / "Talk.tessary");
    fs::create_directories(root / "Plain");
    // Wrong case and no "project.json", so it is dropped; the next folder has the same ending but
    // is accepted for its marker file.
    fs::create_directories(root / "Upper.TESSARY");
    fs::create_directories(root / "Marked.TESSARY");
    std::ofstream(root / "Marked.TESSARY" / "project.json") << "{}";
    // Builds the path without creating anything: "clip.MOV" never exists and still counts as
    // media.
    const auto s = [&](const char* name) { return (root / name).string(); };

    const IncomingMedia got = classify_incoming({s("clip.MOV"), s("Talk.tessary"), s("notes.pdf"), s("Plain"),
                                                 s("Upper.TESSARY"), s("Marked.TESSARY"), s("360.insv")});
    EXPECT_EQ(got.items, (std::vector<std::string>{s("clip.MOV"), s("360.insv")}));
    EXPECT_EQ(got.projects, (std::vector<std::string>{s("Talk.tessary"), s("Marked.TESSARY")}));
    EXPECT_TRUE(classify_incoming({s("notes.pdf")}).empty());
}

TEST(IncomingMedia, FileArgumentsSkipOptionsAndTheirValues) {
    // "t" and "/p" go as option values; "--fresh" takes no value.
    EXPECT_EQ(file_arguments({"Tessary", "--defaults-suite", "t", "a.mov", "--fresh", "--project", "/p", "b.png"}),
              (std::vector<std::string>{"a.mov", "b.png"}));
}

}  // namespace
}  // namespace tessary::app
