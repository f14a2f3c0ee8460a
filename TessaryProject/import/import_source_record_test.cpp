/*
 * Exercises the import records against real files in a temporary project folder, through the
 * public functions only. The fixture supplies a source file and a matching record; the tests
 * persist it, plant or alter the stored file directly, and check the error code or the bytes left
 * on disk. Together they pin down naming, write-once behaviour, the size limit and the receipt
 * check.
 */
#include "TessaryProject/import/import_source_record.hpp"

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tessary::project {
namespace {

using test_support::TemporaryFolder;

class ImportSourceRecordTest : public ::testing::Test {
protected:
    // Makes .tessary up front because fileURL creates only the folder below it; without this,
    // calls would end in write_failed.
    ImportSourceRecordTest() {
        std::filesystem::create_directory(m_folder.path() / ".tessary");
        m_source = m_folder.write("talk.mov", "movie");
    }

    // Stamps the source anew on each call, so two records compare equal only while talk.mov is
    // left alone.
    ImportSourceRecord record(std::string assetID = "asset-1") const {
        return ImportSourceRecord{1, "project-1", std::move(assetID), m_source, "1", source_stamp_of(m_source).value()};
    }
    std::filesystem::path root() const { return m_folder.path(); }
    // Has a side effect: fileURL creates import-sources. A test that plants something in that
    // folder's place must do so before calling this.
    std::filesystem::path fileOf(const std::string& assetID) const {
        return ImportSourceRecord::fileURL(root(), assetID).value();
    }

    TemporaryFolder m_folder;
    std::filesystem::path m_source;
};

TEST_F(ImportSourceRecordTest, FolderIsMadePrivateAndFilesAreNamedByTheHashOfTheId) {
    // Checks that nothing is stored and at the same time creates the folder whose mode is examined
    // next.
    EXPECT_FALSE(ImportSourceRecord::read(root(), "project-1", "asset-1").value());
    struct stat status {};
    ASSERT_EQ(::lstat((root() / ".tessary/import-sources").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    const auto a = fileOf("asset-1");
    const auto b = fileOf("asset-2");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.filename().string(), digest("asset-1") + ".json");
    EXPECT_EQ(a.filename().string().find("asset"), std::string::npos);
}

TEST_F(ImportSourceRecordTest, PersistsOnceAndRefusesAnotherSourceForTheSameAsset) {
    ASSERT_TRUE(record().persist(root()));
    const std::string bytes = test_support::read_file(fileOf("asset-1"));
    // Compact JSON has no line breaks.
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    const auto read = ImportSourceRecord::read(root(), "project-1", "asset-1").value();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->record, record());

    struct stat before {};
    ASSERT_EQ(::stat(fileOf("asset-1").c_str(), &before), 0);
    ASSERT_TRUE(record().persist(root()));  // equal: nothing written
    struct stat after {};
    ASSERT_EQ(::stat(fileOf("asset-1").c_str(), &after), 0);
    // The same inode shows that the second persist did not put a new file in place of the first.
    EXPECT_EQ(before.st_ino, after.st_ino);

    ImportSourceRecord other = record();
    // Changes the stamp alone; path, ids and track stay equal, so the refusal must come from the
    // stamp.
    other.stamp.size += 1;
    const auto refused = other.persist(root());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "changed_source");
    EXPECT_EQ(refused.error().message,
              "This import was prepared from a different source file. Use a new import operation.");
    // A refused persist must leave the stored bytes as they were.
    EXPECT_EQ(test_support::read_file(fileOf("asset-1")), bytes);
}

TEST_F(ImportSourceRecordTest, RecordWithoutTrackLeavesTheKeyOut) {
    ImportSourceRecord noTrack = record();
    noTrack.trackID.reset();
    ASSERT_TRUE(noTrack.persist(root()));
    EXPECT_EQ(test_support::read_file(fileOf("asset-1")).find("trackID"), std::string::npos);
    EXPECT_EQ(ImportSourceRecord::read(root(), "project-1", "asset-1").value()->record, noTrack);
}

TEST_F(ImportSourceRecordTest, RefusesLinksOversizedFilesAndForeignRecords) {
    // Also creates the folder, which the cases need before they can plant a file in it.
    const auto path = fileOf("asset-1");
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string message;
    };
    const std::string bounded = "The imported source identity is not a bounded regular file.";
    const std::string foreign = "The imported source identity belongs to a different project or asset.";
    // Persists a genuine record and swaps one piece of its text, so only that value is wrong. The
    // text searched for must match the compact JSON exactly, without spaces; if it is not found,
    // replace throws.
    const auto rewrite = [&](std::string from, std::string to) {
        ASSERT_TRUE(record().persist(root()));
        std::string bytes = test_support::read_file(path);
        bytes.replace(bytes.find(from), from.size(), to);
        std::filesystem::remove(path);
        test_support::write_file(path, bytes);
    };
    // 65,537 is one byte over the limit. A wrong version is reported with the same message as a
    // foreign asset because read tests them in one condition.
    const std::vector<Case> cases = {
        {"link", [&] { std::filesystem::create_symlink(m_source, path); }, bounded},
        {"65537 bytes", [&] { test_support::write_file(path, std::string(65'537, ' ')); }, bounded},
        {"version 2", [&] { rewrite("\"version\":1", "\"version\":2"); }, foreign},
        {"other asset", [&] { rewrite("\"assetID\":\"asset-1\"", "\"assetID\":\"asset-9\""); }, foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left; otherwise persist inside rewrite would meet a
        // planted file and fail. On a link this removes the link, not talk.mov, and a missing file
        // is no error.
        std::filesystem::remove(path);
        c.plant();
        const auto read = ImportSourceRecord::read(root(), "project-1", "asset-1");
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, "invalid_import_identity");
        EXPECT_EQ(read.error().message, c.message);
    }
    // Exactly the limit is read (and refused only as a record that does not decode).
    std::filesystem::remove(path);
    // At exactly 65,536 bytes the size checks pass, and the parser then fails on text that is
    // nothing but spaces.
    test_support::write_file(path, std::string(65'536, ' '));
    EXPECT_EQ(ImportSourceRecord::read(root(), "project-1", "asset-1").error().code, "invalid_record");
}

// The link leads to a real directory inside the project and is still refused, by read and by
// persist alike, since both get their path from fileURL.
TEST_F(ImportSourceRecordTest, LinkedFolderIsUnsafe) {
    std::filesystem::create_directory(root() / "elsewhere");
    std::filesystem::create_directory_symlink(root() / "elsewhere", root() / ".tessary/import-sources");
    EXPECT_EQ(ImportSourceRecord::read(root(), "project-1", "asset-1").error().code, "unsafe_path");
    EXPECT_EQ(record().persist(root()).error().code, "unsafe_path");
}

TEST_F(ImportSourceRecordTest, RequireUnchangedNoticesARewriteWithIdenticalBytes) {
    ASSERT_TRUE(record().persist(root()));
    const auto read = ImportSourceRecord::read(root(), "project-1", "asset-1").value();
    // The control: with the file untouched the receipt is accepted, so the later failure is due to
    // the rewrite.
    ASSERT_TRUE(record().requireUnchanged(root(), read->receiptStamp));
    const std::string bytes = test_support::read_file(fileOf("asset-1"));
    // Removing and writing again gives a new file with the same bytes. The record still compares
    // equal, so only the receipt can tell the difference.
    std::filesystem::remove(fileOf("asset-1"));
    test_support::write_file(fileOf("asset-1"), bytes);
    const auto changed = record().requireUnchanged(root(), read->receiptStamp);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().code, "changed_source");
    EXPECT_EQ(changed.error().message,
              "The original source identity changed while importing. Existing sources and edits were preserved.");
}

}  // namespace
}  // namespace tessary::project
