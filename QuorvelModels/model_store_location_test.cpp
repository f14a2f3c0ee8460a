/*
 * Checks which source decides the store's root and how kinds map to their text. Most folder cases
 * pass the environment values as arguments, so their results do not depend on the machine. Where
 * the real environment is used, only facts that hold everywhere are compared.
 */
#include "QuorvelModels/model_store_location.hpp"

#include <gtest/gtest.h>

namespace tessary::model_store {
namespace {

using Kind = ModelStoreLocation::Kind;

TEST(ModelStoreLocation, OverrideWinsInStandardForm) {
    // The ".." is resolved in the text of the path, so /tmp/a need not exist.
    EXPECT_EQ(ModelStoreLocation::resolve(std::filesystem::path("/tmp/a/../b")),
              (ModelStoreLocation::Resolved{"/tmp/b", Kind::override}));
    EXPECT_EQ(ModelStoreLocation::resolve(std::filesystem::path("/tmp/b/")).root, "/tmp/b");
    const auto fallback = ModelStoreLocation::resolve(std::nullopt);
    EXPECT_EQ(fallback.kind, Kind::applicationSupport);
    // Both sides read the same environment, so the comparison holds whatever it contains.
    EXPECT_EQ(fallback.root, ModelStoreLocation::applicationSupportRoot());
}

TEST(ModelStoreLocation, PerUserDataFolder) {
    struct Case {
        const char* name;
        const char* xdg;
        const char* home;
        std::filesystem::path want;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME", "/data/me", "/home/me", "/data/me/quorvel/models"},
        {"relative XDG_DATA_HOME ignored", "data", "/home/me", "/home/me/.local/share/quorvel/models"},
        {"empty XDG_DATA_HOME ignored", "", "/home/me/", "/home/me/.local/share/quorvel/models"},
        {"HOME only", nullptr, "/home/me", "/home/me/.local/share/quorvel/models"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An unusable XDG_DATA_HOME must fall through to HOME and not end the search.
        EXPECT_EQ(ModelStoreLocation::applicationSupportRootFor(c.xdg, c.home), c.want);
    }
    // With neither value the account's home folder decides, which varies by machine, so only
    // absoluteness can be expected.
    EXPECT_TRUE(ModelStoreLocation::applicationSupportRootFor(nullptr, nullptr).is_absolute());
}

TEST(ModelStoreLocation, KindRawValues) {
    EXPECT_EQ(ModelStoreLocation::kindFromRawValue("applicationSupport"), Kind::applicationSupport);
    EXPECT_EQ(ModelStoreLocation::kindFromRawValue("override"), Kind::override);
    // The comparison is case-sensitive.
    EXPECT_EQ(ModelStoreLocation::kindFromRawValue("Override"), std::nullopt);
    EXPECT_EQ(ModelStoreLocation::kindFromRawValue("groupContainer"), std::nullopt);
    EXPECT_EQ(ModelStoreLocation::rawValue(Kind::applicationSupport), "applicationSupport");
}

}  // namespace
}  // namespace tessary::model_store
