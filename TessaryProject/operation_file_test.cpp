/*
 * Exercises OperationFile against a real temporary folder: which IDs are accepted, how the lock
 * passes between holders, what a record looks like after a round trip, and how bad folders are
 * refused. The fixture supplies the .tessary folder, and hold() fixes kind and project so that
 * tests vary only ID and intent.
 */
#include "TessaryProject/operation_file.hpp"

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace tessary::project {
namespace {

using test_support::TemporaryFolder;

class OperationFileTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(m_folder.path() / ".tessary"); }
    Result<OperationFile> hold(const std::string& id, std::string_view intent = "{}") {
        return OperationFile::create(m_folder.path(), "collect", "P", id, intent);
    }
    TemporaryFolder m_folder;
};

TEST_F(OperationFileTest, IdentifierRules) {
    // 256 and 257 letters sit on either side of the length limit. U+200B is an invisible format
    // character, "\xff" is not valid UTF-8, and the last entry shows that non-ASCII letters are
    // allowed.
    const std::pair<std::string, bool> cases[] = {{std::string(256, 'a'), true},
                                                  {std::string(257, 'a'), false},
                                                  {"", false},
                                                  {"a\nb", false},
                                                  {"a\tb", false},
                                                  {"a\u200Bb", false},
                                                  {"\xff", false},
                                                  {"caf\u00e9", true}};
    for (const auto& [id, valid] : cases) {
        SCOPED_TRACE(id);
        auto file = hold(id);
        EXPECT_EQ(bool(file), valid);
        if (!valid) {
            EXPECT_EQ(file.error().message, "Supply a bounded operation ID.");
        }
    }
}

TEST_F(OperationFileTest, SecondHolderIsRefusedUntilTheFirstIsDropped) {
    auto first = hold("op");
    ASSERT_TRUE(first);
    auto second = hold("op");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "operation_busy");
    EXPECT_TRUE(hold("OP"));                // letter case makes another operation
    // Assigning an error destroys the OperationFile inside the result, and its lock goes with it.
    first = std::unexpected(StoreError{});  // drops the holder
    EXPECT_TRUE(hold("op"));
    // The lock file outlives its holders; its presence alone does not mean that the ID is busy.
    EXPECT_TRUE(std::filesystem::exists(m_folder.path() / ".tessary/operations" / (digest("op") + ".lock")));
}

TEST_F(OperationFileTest, RecordRoundTripAndConflicts) {
    // "\/" is a valid JSON escape for "/". Parsing and rewriting the request could lose it, so the
    // comparison below shows that the exact bytes are kept.
    const std::string request = R"({"operationId":"op","projectId":"P","x":"a\/b"})";
    {
        // The enclosing block ends this holder's life; without it the later hold("op") would fail
        // with operation_busy.
        auto file = hold("op", "intent");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->read().value(), std::nullopt);
        ASSERT_TRUE(file->write(request, platform::JsonValue::Array{1, 2}));
        const auto read = file->read().value();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->request, request);
        EXPECT_EQ(read->payload, (platform::JsonValue::Array{1, 2}));
    }
    // Succeeds despite the new intent, because the lock depends on the ID alone; the mismatch
    // shows only in read().
    auto other = hold("op", "other intent");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->read().error().code, "operation_conflict");

    // A version number beyond every integer type is a record of another kind, not a crash.
    m_folder.write(".tessary/operations/" + digest("op") + ".json",
                   R"({"version":18446744073709551615,"kind":"collect","projectId":"P","operationId":"op",)"
                   R"("intentHash":")" +
                       digest("other intent") + R"(","request":"e30=","payload":[]})");
    // read() opens the path afresh, so the same holder sees the file just put there.
    EXPECT_EQ(other->read().error().code, "operation_conflict");
}

TEST_F(OperationFileTest, UnsafeFolders) {
    std::filesystem::create_directory(m_folder.path() / "real");
    std::filesystem::create_directory_symlink(m_folder.path() / "real", m_folder.path() / ".tessary/operations");
    EXPECT_EQ(hold("op").error().code, "unsafe_path");
    // This folder has no .tessary, so making the operations folder inside it fails.
    TemporaryFolder bare;
    EXPECT_EQ(OperationFile::create(bare.path(), "collect", "P", "op", "").error().code, "write_failed");
}

}  // namespace
}  // namespace tessary::project
