#include "TessaryProject/source_stamp.hpp"

#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::project {
namespace {

using test_support::TemporaryFolder;

TEST(SourceStamp, RefusesWhatIsNotAnAccessibleRegularFile) {
    TemporaryFolder folder;
    std::filesystem::create_directory(folder.path() / "dir");
    std::filesystem::create_symlink(folder.path() / "nowhere", folder.path() / "broken");
    for (const char* name : {"dir", "broken", "missing"}) {
        SCOPED_TRACE(name);
        auto stamp = source_stamp_of(folder.path() / name);
        ASSERT_FALSE(stamp);
        EXPECT_EQ(stamp.error().code, "missing_source");
        EXPECT_EQ(stamp.error().message, "The linked recording is not an accessible regular file.");
    }
}

TEST(SourceStamp, FollowsLinksAndNoticesEveryKindOfChange) {
    TemporaryFolder folder;
    const auto file = folder.write("a.mov", "");
    std::filesystem::create_symlink(file, folder.path() / "link.mov");
    const SourceStamp first = source_stamp_of(file).value();
    EXPECT_EQ(first.size, 0);
    EXPECT_EQ(source_stamp_of(folder.path() / "link.mov").value(), first);

    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(first.device, static_cast<std::uint64_t>(status.st_dev));

    // Rewriting the modification time alone (same size, same bytes) makes the stamps differ.
    const struct timespec later[2] = {{status.st_atim.tv_sec, 0}, {status.st_mtim.tv_sec - 10, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    const SourceStamp retimed = source_stamp_of(file).value();
    EXPECT_NE(retimed, first);
    EXPECT_EQ(retimed.modifiedNanos, 5);

    // An identical copy with the same times is another inode.
    const auto copy = folder.write("c.mov", "");
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), later, 0), 0);
    EXPECT_NE(source_stamp_of(copy).value().inode, retimed.inode);
}

TEST(SourceStamp, JsonRoundTripNeedsEveryKey) {
    const SourceStamp stamp{0xffff'ffff'ffff'fff0ULL, 42, 7, -3, 999'999'999, 1'700'000'000, 1};
    const platform::JsonValue json = to_json(stamp);
    EXPECT_EQ(source_stamp_from_json(json).value(), stamp);
    for (const char* key :
         {"device", "inode", "size", "modifiedSeconds", "modifiedNanos", "changedSeconds", "changedNanos"}) {
        SCOPED_TRACE(key);
        platform::JsonValue partial = json;
        partial.as_object().erase(key);
        EXPECT_FALSE(source_stamp_from_json(partial));
    }
}

}  // namespace
}  // namespace tessary::project
