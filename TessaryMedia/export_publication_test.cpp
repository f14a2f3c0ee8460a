/*
 * Runs export publication on real files in a temporary folder, since its rules rest on inodes,
 * links and renames. The fixture sets up a finished export beside a free destination and a
 * protected source folder, and each test alters that setup before calling publish. Both outcomes
 * are checked by reading the files back: a success must consume the temporary file, a refusal must
 * leave it and the destination as they were. One test calls the move step directly to reach a case
 * that publish's own look at the destination would catch first.
 */
#include "TessaryMedia/export_publication.hpp"

#include <gtest/gtest.h>

#include <string>

#include "TessaryMedia/detail/move_without_replacing.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;

class ExportPublicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root / "Film");
        fs::create_directories(m_root / "Out");
        write(m_root / "Out/.Export.mp4.tmp", "new export");
        write(m_root / "Film/interview.mov", "recording");
        // The defaults describe the plain case: the destination is free, replacing is not allowed,
        // and the folder of the recording is protected as well as the recording itself.
        m_publication = {"e1",
                         m_root / "Out/.Export.mp4.tmp",
                         m_root / "Out/Export.mp4",
                         MediaExportSources{{m_root / "Film/interview.mov"}},
                         false,
                         {m_root / "Film"}};
    }
    static void write(const fs::path& path, const std::string& text) { test_support::write_file(path, text); }
    static std::string read(const fs::path& path) { return test_support::read_file(path); }

    test_support::TemporaryFolder m_folder{"tessary-media"};
    // Initialized from m_folder, so it has to stay declared after it.
    const fs::path m_root = m_folder.path();
    MediaExportPublication m_publication;
};

// With nothing at the destination, publish takes the branch that moves without replacing.
TEST_F(ExportPublicationTest, MovesTheExportOntoAFreeDestination) {
    auto result = m_publication.publish({});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->id, "e1");
    EXPECT_EQ(read(m_publication.destination), "new export");
    EXPECT_FALSE(fs::exists(m_publication.temporary));
}

// Every refusal leaves the temporary export and whatever is at the destination exactly as they were.
TEST_F(ExportPublicationTest, RefusesDestinationsThatMustNotBeOverwritten) {
    const fs::path film = m_root / "Film";
    write(m_root / "elsewhere.wav", "music");
    write(m_root / "Out/old.mp4", "old export");
    fs::create_directories(m_root / "Out/Folder.mp4");
    fs::create_directories(m_root / "Other");
    fs::create_symlink(film / "interview.mov", m_root / "Other/link-to-source.mov");
    // Both names share one inode while their paths differ, so only the device and inode comparison
    // can recognise this file as protected.
    fs::create_hard_link(m_root / "elsewhere.wav", m_root / "Other/same-inode.mp4");
    // Gives the protected folder a second path, which matches only after links are resolved.
    fs::create_symlink(film, m_root / "FilmLink");

    struct Case {
        const char* name;
        fs::path destination;
        bool replacing;
        std::vector<fs::path> protecting;
        std::string code, message;
    };
    const std::string isSource = "That file is used by this project. Choose another export filename.";
    // Several protected destinations allow replacing, which shows that the permission does not
    // lift the protection. For the deep path, neither a nor b exists, so only its existing part is
    // resolved and the rest is compared by name. The trailing slash of "Other/" has to be dropped
    // first, because the containment check expects the slash right after the folder's name.
    // FilmLink/missing.mov resolves to Film/missing.mov though no such file exists.
    const Case cases[] = {
        {"the composition's source", film / "interview.mov", true, {}, "export_is_source", isSource},
        {"the protected folder itself", film, true, {}, "export_is_source", isSource},
        {"a new file deep inside the protected folder", film / "a/b/new.mp4", false, {}, "export_is_source", isSource},
        {"inside a folder protected with a trailing slash",
         m_root / "Other/new.mp4",
         false,
         {m_root / "Other/"},
         "export_is_source",
         isSource},
        {"a link to a source", m_root / "Other/link-to-source.mov", true, {}, "export_is_source", isSource},
        {"another name of a protected file",
         m_root / "Other/same-inode.mp4",
         true,
         {m_root / "elsewhere.wav"},
         "export_is_source",
         isSource},
        {"a protected file not there yet, named through a link",
         m_root / "FilmLink/missing.mov",
         false,
         {film / "missing.mov"},
         "export_is_source",
         isSource},
        {"an existing file",
         m_root / "Out/old.mp4",
         false,
         {},
         "export_exists",
         "Choose a new export filename; the existing file will be preserved."},
        {"a folder", m_root / "Out/Folder.mp4", true, {}, "export_exists", "Choose a file to replace, not a folder."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes a copy, so its destination and permission do not leak into the next.
        MediaExportPublication publication = m_publication;
        publication.destination = c.destination;
        publication.replacingExisting = c.replacing;
        auto result = publication.publish(c.protecting);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(read(m_publication.temporary), "new export");
    }
    // Read after all the cases, so damage done by any one of them shows up here.
    EXPECT_EQ(read(film / "interview.mov"), "recording");
    EXPECT_EQ(read(m_root / "elsewhere.wav"), "music");
    EXPECT_EQ(read(m_root / "Out/old.mp4"), "old export");
    EXPECT_FALSE(fs::exists(film / "missing.mov"));
}

TEST_F(ExportPublicationTest, ReplacesAnExistingFileOrLinkWhenAllowed) {
    write(m_publication.destination, "old export");
    m_publication.replacingExisting = true;
    ASSERT_TRUE(m_publication.publish({}));
    EXPECT_EQ(read(m_publication.destination), "new export");
    EXPECT_FALSE(fs::exists(m_publication.temporary));

    // A link is replaced itself: the file it pointed to is not written through it.
    write(m_publication.temporary, "second export");
    // The first publish moved the temporary file away, which is why it was written again above;
    // this file is the link's target and must keep its text.
    write(m_root / "target.mp4", "unrelated");
    // A symlink cannot be created over an existing name, so the export published above goes first.
    fs::remove(m_publication.destination);
    fs::create_symlink(m_root / "target.mp4", m_publication.destination);
    ASSERT_TRUE(m_publication.publish({}));
    // rename acts on the link's own name, so a regular file now stands there and the target is
    // untouched.
    EXPECT_FALSE(fs::is_symlink(m_publication.destination));
    EXPECT_EQ(read(m_publication.destination), "second export");
    EXPECT_EQ(read(m_root / "target.mp4"), "unrelated");
}

TEST_F(ExportPublicationTest, ACancelledPublicationTouchesNothing) {
    std::stop_source stop;
    // Requested before the call, so publish returns at its first check, ahead of any look at the
    // file system.
    stop.request_stop();
    auto result = m_publication.publish({}, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "cancelled");
    EXPECT_EQ(read(m_publication.temporary), "new export");
    EXPECT_FALSE(fs::exists(m_publication.destination));
}

// A file that appears at the destination after it was found free is never overwritten by the move.
TEST_F(ExportPublicationTest, MovingNeverOverwritesAFileThatAppeared) {
    write(m_publication.destination, "arrived meanwhile");
    // Calling the move directly stands in for a file that turns up between publish's check and its
    // rename. The kernel's refusal to replace an existing name has to protect it.
    auto moved = detail::move_without_replacing(m_publication.temporary, m_publication.destination);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, "export_exists");
    EXPECT_EQ(read(m_publication.destination), "arrived meanwhile");
    EXPECT_EQ(read(m_publication.temporary), "new export");

    // A missing source is a different failure from a taken destination: it must come back as
    // file_error and not as export_exists.
    auto missing = detail::move_without_replacing(m_root / "no-such-file", m_root / "free.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "file_error");
}

}  // namespace
}  // namespace tessary::media
