/*
 * Checks the hash format and how a failure is split into a code, a sentence for people and a
 * detail for logs. Platform errors run through one table of operation and errno, and a JSON error
 * is then compared piece by piece and as its whole log line.
 */
#include "TessaryProject/store_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/store_json.hpp"

namespace tessary::project {
namespace {

TEST(StoreError, DigestStrings) {
    EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(isDigestString(digest("abc")));
    // Only lowercase hex counts, so a hash has a single accepted spelling and can be compared as
    // plain text.
    EXPECT_FALSE(isDigestString("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
    EXPECT_FALSE(isDigestString(digest("abc").substr(1)));
}

// A message is a sentence for people; where the failure happened goes into the detail that logs show.
TEST(StoreError, PlatformDiagnosticsStayInTheDetail) {
    using platform::Operation;
    struct Case {
        const char* name;
        platform::Error error;
        const char* message;
    };
    // The first two rows get a sentence about the operation, the last two one about the cause,
    // although those carry an operation as well.
    const Case cases[] = {
        {"rename", {Operation::rename, ENOENT, "/p/a.json"}, "A file could not be saved."},
        {"read", {Operation::read, EIO, "/p/a.json"}, "A file could not be read."},
        {"full disk", {Operation::write, ENOSPC, "/p/a.json"}, "The disk is full."},
        {"permission", {Operation::open, EACCES, "/p/a.json"}, "Permission to use a file was refused."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoreError error = store_error(c.error);
        EXPECT_EQ(error.code, "file_error");
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.detail, c.error.message());
        EXPECT_NE(error.log_line().find(c.error.message()), std::string::npos) << error.log_line();
    }
    // A cancelled operation has to equal the store's own cancellation error as a whole, not turn
    // into a file_error.
    EXPECT_EQ(store_error(platform::cancelled_error()), cancelled_error());

    const StoreError json = json_error("receipt /p/r.json", "not an object");
    EXPECT_EQ(json.message, "A record in the project folder is damaged.");
    EXPECT_EQ(json.detail, "receipt /p/r.json is not valid JSON: not an object");
    EXPECT_EQ(json.log_line(),
              "invalid_json: A record in the project folder is damaged. [receipt /p/r.json is not valid JSON: not an "
              "object]");
}

}  // namespace
}  // namespace tessary::project
