#include "editcore/core/digest/derive_id.hpp"

#include <gtest/gtest.h>

#include "editcore/core/digest/sha256.hpp"

namespace tessary::edit {
namespace {

TEST(DeriveId, HashesLengthPrefixedPartsBehindThePrefix) {
    // SHA-256 of 03 00 00 00 00 00 00 00 61 62 63.
    EXPECT_EQ(derive_id("span", {"abc"}), "span-ce91dc5eec0139adf091900d225971d6ad246a845bad791b5693a9d0d55dd391");
    EXPECT_EQ(derive_id("cut", {"a", "bc"}), "cut-9a8acca1b6c6c0befd3fbc756aed625da998c998f7252e738c4ef061906b9b21");
    EXPECT_NE(derive_id("cut", {"a", "bc"}), derive_id("cut", {"ab", "c"}));
    EXPECT_EQ(derive_id("word", {"x", "", "3/2"}), derive_id("word", {"x", "", "3/2"}));
    EXPECT_EQ(derive_id("caption", {"a"}).size(), std::string("caption").size() + 65);
    EXPECT_EQ(digest::hex_digest(digest::sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace tessary::edit
