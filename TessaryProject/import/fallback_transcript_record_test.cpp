/*
 * Drives the fallback transcript record through real files in a temporary folder, checking both
 * the ids that read returns and the text left on disk. One test follows a record from absent to
 * filled to deleted. The other starts from content that read refuses and shows that add still
 * succeeds on it.
 */
#include "TessaryProject/import/fallback_transcript_record.hpp"

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace tessary::project {
namespace {

TEST(FallbackTranscriptRecord, KeepsSortedIdsAndDeletesTheFileWithTheLastOne) {
    test_support::TemporaryFolder folder;
    const auto path = folder.path() / ".tessary/speech-upgrades.json";
    EXPECT_TRUE(FallbackTranscriptRecord::read("p", folder.path()).value().empty());
    // t-2 goes in before t-1, so the sorted text expected below cannot come from insertion order.
    ASSERT_TRUE(FallbackTranscriptRecord::add("t-2", "p", folder.path()));
    ASSERT_TRUE(FallbackTranscriptRecord::add("t-1", "p", folder.path()));
    EXPECT_EQ(test_support::read_file(path), R"({"projectID":"p","transcriptIDs":["t-1","t-2"],"version":1})");
    // Removing an id that was not recorded must succeed too.
    ASSERT_TRUE(FallbackTranscriptRecord::remove("t-9", "p", folder.path()));
    ASSERT_TRUE(FallbackTranscriptRecord::remove("t-1", "p", folder.path()));
    ASSERT_TRUE(FallbackTranscriptRecord::remove("t-2", "p", folder.path()));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FallbackTranscriptRecord, ARecordOfAnotherProjectIsUnreadableAndReplacedByAdd) {
    test_support::TemporaryFolder folder;
    const auto path =
        folder.write(".tessary/speech-upgrades.json", R"({"projectID":"other","transcriptIDs":["x"],"version":1})");
    EXPECT_EQ(FallbackTranscriptRecord::read("p", folder.path()).error().message,
              "The project\u2019s speech record is unreadable.");
    ASSERT_TRUE(FallbackTranscriptRecord::add("t-1", "p", folder.path()));
    EXPECT_EQ(FallbackTranscriptRecord::read("p", folder.path()).value(), std::set<std::string>{"t-1"});
    std::filesystem::remove(path);
    // The link points at nothing, so following it would look like a missing file and give an empty
    // set; the expected error shows that the link itself is refused.
    std::filesystem::create_symlink(folder.path() / "nowhere", path);
    EXPECT_EQ(FallbackTranscriptRecord::read("p", folder.path()).error().code, "invalid_speech_record");
}

}  // namespace
}  // namespace tessary::project
