/*
 * Exercises the path a picked-up file or pasted picture takes: sorting paths, naming pictures,
 * receiving them into a private folder, moving them into a project's assets, and clearing away
 * what is left over. The first tests are plain functions that check sorting and naming. The later
 * ones share a fixture that points XDG_RUNTIME_DIR at a temporary folder, so receive_items, adopt
 * and the removal functions work there and not in the user's real runtime folder. Those tests use
 * real files, links, modes and extended attributes, and check the state of the disk as well as the
 * returned paths.
 */
#include "TessaryApp/editor/incoming_media.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TessaryProject/adopted_copies.hpp"
#include "test-support/files.hpp"
#include "test-support/local_time.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::editor {
namespace {

namespace fs = std::filesystem;

// When the pictures of the adoption tests were pasted, and the name that gives them.
const std::chrono::system_clock::time_point kPastedAt = test_support::local_time(2025, 3, 7, 14, 5, 9);
// Must stay the text that pasted_image_name gives for kPastedAt, without the dot and extension;
// change the two together.
constexpr const char* kPastedBase = "Pasted Image 2025-03-07 at 14.05.09";

// The suffix goes before the extension, where available_path puts its number: " 2" gives "Pasted
// Image 2025-03-07 at 14.05.09 2.png".
fs::path pasted_name(const std::string& suffix = "") { return std::string(kPastedBase) + suffix + ".png"; }

TEST(IncomingMedia, SortsMediaAndProjects) {
    const test_support::TemporaryFolder folder("tessary-incoming");
    const fs::path& root = folder.path();
    fs::create_directories(root / "Talk.tessary");
    fs::create_directories(root / "Plain");
    fs::create_directories(root / "Upper.TESSARY");
    fs::create_directories(root / "Marked.TESSARY");
    std::ofstream(root / "Marked.TESSARY" / "project.json") << "{}";
    const auto s = [&](const char* name) { return (root / name).string(); };

    // No file is created for clip.MOV or 360.insv, so media is recognised by extension alone. The
    // folders do exist: Upper.TESSARY is dropped because its case differs and it holds no
    // project.json, while Marked.TESSARY, in the same case, gets in through its project.json.
    const IncomingMedia got = classify_incoming({s("clip.MOV"), s("Talk.tessary"), s("notes.pdf"), s("Plain"),
                                                 s("Upper.TESSARY"), s("Marked.TESSARY"), s("360.insv")});
    EXPECT_EQ(got.items, (std::vector<std::string>{s("clip.MOV"), s("360.insv")}));
    EXPECT_EQ(got.projects, (std::vector<std::string>{s("Talk.tessary"), s("Marked.TESSARY")}));
    EXPECT_TRUE(classify_incoming({s("notes.pdf")}).empty());
}

TEST(IncomingMedia, FileArgumentsSkipOptionsAndTheirValues) {
    // The program name comes first and is left out too. "t" and "/p" look like files but are the
    // values of the options before them.
    EXPECT_EQ(file_arguments({"Tessary", "--defaults-suite", "t", "a.mov", "--fresh", "--project", "/p", "b.png"}),
              (std::vector<std::string>{"a.mov", "b.png"}));
}

TEST(IncomingMedia, PastedImageNamesCarryTheLocalTime) {
    struct Case {
        int year, month, day, hour, minute, second;
        const char* extension;
        const char* want;
    };
    // The rows cover zero-padding of single digits, midnight written as 00 and the last second of
    // a year, where rounding the added 999 ms up would change every field.
    const Case cases[] = {
        {2025, 3, 7, 14, 5, 9, "png", "Pasted Image 2025-03-07 at 14.05.09.png"},
        {2000, 1, 1, 0, 0, 0, "jpg", "Pasted Image 2000-01-01 at 00.00.00.jpg"},
        {2026, 12, 31, 23, 59, 59, "heic", "Pasted Image 2026-12-31 at 23.59.59.heic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        // Late in the second: the name keeps the second it falls in.
        const auto when = test_support::local_time(c.year, c.month, c.day, c.hour, c.minute, c.second) +
                          std::chrono::milliseconds(999);
        EXPECT_EQ(pasted_image_name(when, c.extension), c.want);
    }
}

TEST(IncomingMedia, AvailablePathCountsUpPastEveryTakenName) {
    const test_support::TemporaryFolder folder("tessary-free-names");
    const fs::path& root = folder.path();
    // The gap at 3 matters: "Talk.mov" and "Talk 2.mov" are taken, so the count stops at "Talk
    // 3.mov" and the existing "Talk 4.mov" plays no part.
    for (const char* taken : {"Talk.mov", "Talk 2.mov", "Talk 4.mov", "Notes", "archive.tar.gz"})
        test_support::write_file(root / taken, "x");
    fs::create_directory(root / "Folder.png");
    fs::create_symlink(root / "nowhere", root / "Dangling.png");  // a link counts even when it leads nowhere
    struct Case {
        const char* name;
        const char* want;
    };
    // Only the last extension is split off, so "archive.tar.gz" becomes "archive.tar 2.gz" and not
    // "archive 2.tar.gz".
    for (const Case& c : std::initializer_list<Case>{{"Fresh.mov", "Fresh.mov"},
                                                     {"Talk.mov", "Talk 3.mov"},
                                                     {"Notes", "Notes 2"},
                                                     {"archive.tar.gz", "archive.tar 2.gz"},
                                                     {"Folder.png", "Folder 2.png"},
                                                     {"Dangling.png", "Dangling 2.png"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(available_path(c.name, root), root / c.want);
    }
    // In a folder that does not exist the entry is simply missing, which counts as free, so the
    // name comes back without a number.
    EXPECT_EQ(available_path("Talk.mov", root / "missing"), root / "missing" / "Talk.mov");
}

// --- The incoming folder and adoption -------------------------------------------------------------------------------

// A private runtime folder in memory (as the desktop gives one) and a project folder on disk, so that adopting
// also crosses file systems where the machine has them.
class IncomingFolderTest : public ::testing::Test {
protected:
    // The temporary folders are members and already exist here. The old value is copied into a
    // string before setenv, since the pointer from getenv may not outlive a change to the
    // variable.
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) m_oldRuntime = old;
        ::chmod(runtime.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        fs::create_directories(projectFolder);
    }
    // Tells a variable that was unset from one that was set but empty, so that later tests in the
    // process see the environment as it was.
    void TearDown() override {
        if (m_oldRuntime)
            ::setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Each string turns into a PastedImage through its implicit constructor and is therefore a
    // png. A failed receive is recorded as a test failure and gives an empty list, so callers
    // check the size or use at() before relying on an element.
    std::vector<fs::path> receivedImages(std::vector<std::string> images) {
        IncomingMedia incoming;
        incoming.images.assign(images.begin(), images.end());
        auto received = receive_items(incoming, kPastedAt);
        EXPECT_TRUE(received.has_value()) << (received ? "" : received.error().message);
        return received ? *received : std::vector<fs::path>{};
    }

    // The attribute value has no terminating zero, so the string is built from the returned size.
    // A missing attribute, an unsupporting file system or a value over 256 bytes all give nullopt.
    static std::optional<std::string> mark(const fs::path& file) {
        char value[256];
        const ssize_t size = ::getxattr(file.c_str(), project::AdoptedCopy::kAttribute, value, sizeof value);
        if (size < 0) return std::nullopt;
        return std::string(value, std::size_t(size));
    }

    // Probes the disk folder because the project lies there; support in the runtime folder would
    // say nothing about the adopted files.
    [[nodiscard]] bool keepsAttributes() const {
        const fs::path probe = disk.write("probe", "x");
        return ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    }

    test_support::TemporaryFolder runtime{"tessary-runtime", test_support::FolderPlace::memory};
    test_support::TemporaryFolder disk{"tessary-adopt"};
    // Initialised from disk, so it must stay declared after it.
    fs::path projectFolder = disk.path() / "Talk.tessary";

private:
    std::optional<std::string> m_oldRuntime;
};

TEST_F(IncomingFolderTest, IsPrivateAndRefusedWhenNot) {
    auto folder = incoming_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, runtime.path() / "tessary" / "incoming");
    struct stat status {};
    ASSERT_EQ(::lstat(folder->c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Opened to others, or replaced by a link to a folder elsewhere: refused, nothing written through it.
    ::chmod(folder->c_str(), 0755);
    auto opened = incoming_folder();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().chain, (std::vector<PlatformError>{{kPosixErrorDomain, EPERM}}));
    IncomingMedia pasted;
    // The argument is the picture's bytes; the extension is left at its default.
    pasted.images = {PastedImage("png")};
    EXPECT_FALSE(receive_items(pasted, kPastedAt).has_value());

    fs::remove_all(*folder);
    // This folder is given mode 0700 and the same owner, so the link itself is the only thing left
    // to refuse.
    const fs::path elsewhere = disk.path() / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    fs::create_directory_symlink(elsewhere, *folder);
    EXPECT_FALSE(incoming_folder().has_value());
    EXPECT_FALSE(receive_items(pasted, kPastedAt).has_value());
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(IncomingFolderTest, PastedPicturesAreAdoptedUnderFreeNamesAndMarked) {
    const fs::path dropped = disk.write("drop/Talk.mov", "movie");
    const std::vector<fs::path> pictures = receivedImages({"first", "second"});
    ASSERT_EQ(pictures.size(), 2u);
    for (const fs::path& picture : pictures) {
        EXPECT_TRUE(lies_in_incoming(picture));
        EXPECT_EQ(picture.filename(), pasted_name());
    }
    // Each picture has a folder of its own, so pictures pasted in the same second never meet there.
    EXPECT_NE(pictures[0].parent_path(), pictures[1].parent_path());
    EXPECT_FALSE(lies_in_incoming(dropped));
    EXPECT_EQ(test_support::read_file(pictures[1]), "second");

    // A file of that name already in assets/ is never replaced.
    test_support::write_file(projectFolder / "assets" / pasted_name(), "older");
    // The dropped file stands between the pictures to show that adopt keeps the order while moving
    // only the received ones.
    std::vector<fs::path> files{pictures[0], dropped, pictures[1]};
    auto adopted = adopt(files, projectFolder, "project-1");
    ASSERT_TRUE(adopted.has_value()) << adopted.error().message;
    const fs::path assets = projectFolder / "assets";
    // The plain name is held by "older", so the first picture takes " 2"; that name is then taken,
    // and the second picture gets " 3".
    EXPECT_EQ(*adopted, (std::vector<fs::path>{assets / pasted_name(" 2"), dropped, assets / pasted_name(" 3")}));
    EXPECT_EQ(test_support::read_file(assets / pasted_name()), "older");
    EXPECT_EQ(test_support::read_file((*adopted)[0]), "first");
    EXPECT_EQ(test_support::read_file((*adopted)[2]), "second");
    EXPECT_EQ(test_support::read_file(dropped), "movie");
    // The incoming subfolders went with their files.
    EXPECT_TRUE(fs::is_empty(*incoming_folder()));
    // Adoption succeeds even when the mark cannot be written, so marks are checked only where the
    // file system can hold them.
    if (keepsAttributes()) {
        EXPECT_EQ(mark((*adopted)[0]), "project-1");
        EXPECT_EQ(mark((*adopted)[2]), "project-1");
        EXPECT_EQ(mark(dropped), std::nullopt);
    }
}

// Each picture is saved as it came under its own type's extension.
TEST_F(IncomingFolderTest, PastedPicturesKeepTheirTypeInTheirName) {
    IncomingMedia pasted;
    pasted.images = {PastedImage("png bytes"), PastedImage("jpeg bytes", "jpg"), PastedImage("heic bytes", "heic")};
    auto received = receive_items(pasted, kPastedAt);
    ASSERT_TRUE(received.has_value()) << received.error().message;
    ASSERT_EQ(received->size(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(pasted.images[n].extension);
        EXPECT_EQ((*received)[n].filename(), std::string(kPastedBase) + "." + pasted.images[n].extension);
        EXPECT_EQ(test_support::read_file((*received)[n]), pasted.images[n].bytes);
        // Deleting the last file of a subfolder takes the subfolder along, which the emptiness
        // check after the loop relies on.
        remove_received_file((*received)[n]);
    }
    EXPECT_TRUE(fs::is_empty(*incoming_folder()));
}

// Free names have no upper limit: a folder already holding ten thousand pasted pictures still takes one more.
TEST_F(IncomingFolderTest, AdoptionCountsPastTenThousandTakenNames) {
    const fs::path assets = projectFolder / "assets";
    fs::create_directories(assets);
    std::ofstream(assets / pasted_name()) << "older";
    // Together with the unnumbered file this takes 10000 names, 2 to 10000 being numbered, so the
    // first free one is " 10001". Each temporary stream creates an empty file and closes it at
    // once.
    for (int n = 2; n <= 10000; ++n) std::ofstream(assets / pasted_name(" " + std::to_string(n)));
    auto adopted = adopt(receivedImages({"newest"}), projectFolder, "project-1");
    ASSERT_TRUE(adopted.has_value()) << adopted.error().message;
    EXPECT_EQ(*adopted, (std::vector<fs::path>{assets / pasted_name(" 10001")}));
    EXPECT_EQ(test_support::read_file((*adopted)[0]), "newest");
    EXPECT_EQ(test_support::read_file(assets / pasted_name()), "older");
    EXPECT_TRUE(fs::is_empty(*incoming_folder()));
}

TEST_F(IncomingFolderTest, RemovalsStayInsideTheIncomingFolderAndNeverFollowLinks) {
    const fs::path outside = disk.write("keep/Outside.png", "outside");
    const fs::path picture = receivedImages({"pasted"}).at(0);
    // The link sits beside the picture in its own subfolder, so its path looks received although
    // its target is not.
    const fs::path link = picture.parent_path() / "link.png";
    fs::create_symlink(outside, link);

    remove_received_file(outside);  // not received: untouched
    remove_received_file(link);     // leads outside: neither the link's target nor anything else goes
    EXPECT_EQ(test_support::read_file(outside), "outside");
    EXPECT_TRUE(fs::is_symlink(link));

    // A link from outside into the folder names the received file, which goes with its emptied folder.
    const fs::path inward = disk.path() / "inward.png";
    fs::create_symlink(picture, inward);
    // The link has to go first: while it remained, the subfolder would not be empty and would
    // outlive the picture.
    fs::remove(link);
    remove_received_file(inward);
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_FALSE(fs::exists(picture.parent_path()));
    EXPECT_TRUE(fs::is_symlink(inward));
    EXPECT_TRUE(fs::exists(*incoming_folder()));
}

TEST_F(IncomingFolderTest, UnusedCopiesGoOnlyWhenMarkedForTheProject) {
    const std::vector<fs::path> pictures = receivedImages({"used", "unused", "foreign"});
    auto adopted = adopt(pictures, projectFolder, "project-1");
    ASSERT_TRUE(adopted.has_value());
    // Without attributes no copy carries a mark, so the unused one would not be deleted and the
    // checks below could not hold.
    if (!keepsAttributes()) GTEST_SKIP() << "this file system keeps no extended attributes";
    ::setxattr((*adopted)[2].c_str(), project::AdoptedCopy::kAttribute, "project-2", 9, 0);
    // Neither marked nor inside assets/, yet passed in with the copies to show that being listed
    // is not enough for deletion.
    const fs::path loose = disk.write("Loose.png", "loose");

    model::Snapshot snapshot;
    snapshot.project.id = "project-1";
    model::Asset asset;
    asset.id = "a1";
    // The relative locator is resolved against the project folder, which makes the first copy the
    // one in use.
    asset.locator = model::Locator{"relative", "assets/" + (*adopted)[0].filename().string()};
    snapshot.project.assets.push_back(asset);
    remove_unused_copies({(*adopted)[0], (*adopted)[1], (*adopted)[2], loose}, snapshot, projectFolder);
    EXPECT_TRUE(fs::exists((*adopted)[0]));   // the project uses it
    EXPECT_FALSE(fs::exists((*adopted)[1]));  // this project's copy, unused
    EXPECT_TRUE(fs::exists((*adopted)[2]));   // another project's copy
    EXPECT_TRUE(fs::exists(loose));           // not in assets/
}

}  // namespace
}  // namespace tessary::editor
