/*
 * Checks that entry and trash names are told apart from each other and from foreign names.
 */
#include "QuorvelModels/model_store_names.hpp"

#include "QuorvelModels/testing/test_support.hpp"
#include "platform/random_uuid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessary::model_store {
namespace {

TEST(ModelStoreNames, TrashItemsAndEntryPattern) {
    const std::string entry = "acme--tiny-model@" + testing::kRevision;
    EXPECT_TRUE(matchesEntryNamePattern(entry));
    // A dash may occur within either part, so a second "--" does no harm.
    EXPECT_TRUE(matchesEntryNamePattern("a--b--c@" + testing::kRevision));
    EXPECT_FALSE(matchesEntryNamePattern(".entries"));
    EXPECT_FALSE(matchesEntryNamePattern("acme-x@" + testing::kRevision));
    EXPECT_TRUE(isTrashItemName(entry + "." + platform::random_uuid()));
    EXPECT_FALSE(isTrashItemName(entry));
    // A UUID ending is not enough: "notes" is not an entry name.
    EXPECT_FALSE(isTrashItemName("notes." + platform::random_uuid()));
}

}  // namespace
}  // namespace tessary::model_store
