#include "TessaryProject/store_error.hpp"

#include <gtest/gtest.h>

namespace tessary::project {
namespace {

TEST(StoreError, DigestStrings) {
    EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(isDigestString(digest("abc")));
    EXPECT_FALSE(isDigestString("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
    EXPECT_FALSE(isDigestString(digest("abc").substr(1)));
}

}  // namespace
}  // namespace tessary::project
