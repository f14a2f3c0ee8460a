#include "TessaryApp/core/incoming_media.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tessary::app {
namespace {

namespace fs = std::filesystem;

TEST(IncomingMedia, SortsMediaAndProjects) {
    const fs::path root = fs::temp_directory_path() / ("tessary-incoming-" + std::to_string(::getpid()));
    fs::create_directories(root / "Talk.tessary");
    fs::create_directories(root / "Plain");
    fs::create_directories(root / "Upper.TESSARY");
    fs::create_directories(root / "Marked.TESSARY");
    std::ofstream(root / "Marked.TESSARY" / "project.json") << "{}";
    const auto s = [&](const char* name) { return (root / name).string(); };

    const IncomingMedia got = classify_incoming({s("clip.MOV"), s("Talk.tessary"), s("notes.pdf"), s("Plain"),
                                                 s("Upper.TESSARY"), s("Marked.TESSARY"), s("360.insv")});
    EXPECT_EQ(got.items, (std::vector<std::string>{s("clip.MOV"), s("360.insv")}));
    EXPECT_EQ(got.projects, (std::vector<std::string>{s("Talk.tessary"), s("Marked.TESSARY")}));
    EXPECT_TRUE(classify_incoming({s("notes.pdf")}).empty());
    fs::remove_all(root);
}

TEST(IncomingMedia, FileArgumentsSkipOptionsAndTheirValues) {
    EXPECT_EQ(file_arguments({"Tessary", "--defaults-suite", "t", "a.mov", "--fresh", "--project", "/p", "b.png"}),
              (std::vector<std::string>{"a.mov", "b.png"}));
}

}  // namespace
}  // namespace tessary::app
