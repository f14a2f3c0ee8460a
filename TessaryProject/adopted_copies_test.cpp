// The adopted-copy mark on real files: the extended attribute as the kernel keeps it.
#include "TessaryProject/adopted_copies.hpp"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {
namespace fs = std::filesystem;

class AdoptedCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(copy()) << "pasted picture";
        // A file system without user attributes cannot hold the mark at all.
        if (::setxattr(copy().c_str(), "user.tessary.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "the test folder's file system keeps no user attributes";
        (void)::removexattr(copy().c_str(), "user.tessary.probe");
    }
    fs::path copy() const { return m_folder.path() / "copy.png"; }
    // The mark tested on the file both ways: by path and on a descriptor the test opened.
    bool markedBothWays(const fs::path& path, std::string_view projectId) const {
        const bool byPath = AdoptedCopy::isMarked(path, projectId);
        const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(file.is_open() && AdoptedCopy::isMarked(file.get(), projectId), byPath) << path;
        return byPath;
    }

    test_support::TemporaryFolder m_folder{"adopted-copy"};
};

TEST_F(AdoptedCopyTest, MarkedForExactlyOneProjectIdByItsBytes) {
    ASSERT_TRUE(AdoptedCopy::mark(copy(), "project-1"));
    struct Case {
        std::string_view projectId;
        bool marked;
    };
    const Case cases[] = {{"project-1", true},   {"project-2", false}, {"project-", false},
                          {"project-10", false}, {"", false},          {"PROJECT-1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.projectId);
        EXPECT_EQ(markedBothWays(copy(), c.projectId), c.marked);
    }

    // Marked again, for another project: only the last one matches. Ids outside ASCII are their UTF-8 bytes.
    const platform::UniqueFd file(::open(copy().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(AdoptedCopy::mark(file.get(), "projet-é"));
    EXPECT_TRUE(markedBothWays(copy(), "projet-é"));
    EXPECT_FALSE(markedBothWays(copy(), "project-1"));
    char stored[32] = {};
    EXPECT_EQ(::getxattr(copy().c_str(), AdoptedCopy::kAttribute, stored, sizeof stored), 9);
    EXPECT_EQ(std::string(stored), "projet-\xC3\xA9");
}

TEST_F(AdoptedCopyTest, AnEmptyIdALinkOrNoFileIsNeverMarked) {
    const auto refused = AdoptedCopy::mark(copy(), "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "adopted_mark");
    EXPECT_EQ(refused.error().message, "The pasted file could not be marked as a Tessary copy.");
    EXPECT_LT(::getxattr(copy().c_str(), AdoptedCopy::kAttribute, nullptr, 0), 0) << "nothing was written";

    ASSERT_TRUE(AdoptedCopy::mark(copy(), "project-1"));
    const fs::path link = m_folder.path() / "link.png";
    fs::create_symlink(copy(), link);
    EXPECT_FALSE(AdoptedCopy::isMarked(link, "project-1")) << "the link is not followed";
    // Marking the link never marks its target.
    const auto linkMark = AdoptedCopy::mark(link, "project-2");
    ASSERT_FALSE(linkMark) << "Linux keeps no user attribute on a link";
    EXPECT_EQ(linkMark.error().code, "adopted_mark");
    EXPECT_TRUE(AdoptedCopy::isMarked(copy(), "project-1"));
    EXPECT_FALSE(AdoptedCopy::isMarked(copy(), "project-2"));

    const fs::path missing = m_folder.path() / "missing.png";
    EXPECT_FALSE(AdoptedCopy::isMarked(missing, "project-1"));
    EXPECT_EQ(AdoptedCopy::mark(missing, "project-1").error().code, "adopted_mark");
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace tessary::project
