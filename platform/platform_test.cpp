/*
 * Runs the platform layer against the real kernel and file system, with no fakes: pipes, regular
 * files, locks, extended attributes and a curl handle. Tests that need files use a fixture with a
 * folder per test, so a directory listing can be compared whole. Fallible calls return either a
 * value or an error; a test asserts which before it looks inside, and failure cases check the
 * operation that the error names. Some results hold an optional as well: the outer level says
 * whether the call worked, the inner one whether the thing was found or obtained.
 */
#include "platform/atomic_write.hpp"
#include "platform/bounded_read.hpp"
#include "platform/curl_transfer.hpp"
#include "platform/directory_listing.hpp"
#include "platform/extended_attribute.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_status.hpp"
#include "platform/open_file.hpp"
#include "platform/random_uuid.hpp"
#include "platform/sha256.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tessary::platform {
namespace {

using test_support::read_file;

// A test with a fresh folder of its own, `m_root`.
class PlatformFiles : public ::testing::Test {
protected:
    test_support::TemporaryFolder m_folder{"platform-test"};
    // Taken from m_folder, so it must stay declared after it: members are initialised in
    // declaration order.
    const std::filesystem::path m_root = m_folder.path();
};

TEST(BoundedRead, LoopsOverShortReadsUntilEndOrLimit) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd reader(fds[0]), writer(fds[1]);
    ASSERT_EQ(::write(writer.get(), "abc", 3), 3);
    // The second piece arrives after the reader may already have seen the first: a single read() would
    // stop at "abc".
    std::thread late([&writer] {
        (void)::write(writer.get(), "def", 3);
        // Closing the only write end gives the reader its end of file; without it the read, still
        // short of its 100 bytes, would wait for ever.
        writer.reset();
    });
    auto all = read_bounded(reader.get(), 100, "pipe");
    // Joined before the first assertion that can return: destroying a joinable std::thread ends
    // the process, and the thread still uses `writer` by reference.
    late.join();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, "abcdef");

    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd reader2(fds[0]), writer2(fds[1]);
    ASSERT_EQ(::write(writer2.get(), "abcdef", 6), 6);
    // The write end stays open here, so only the limit can end this read: 4 of the 6 bytes, with
    // no wait for an end of file.
    auto limited = read_bounded(reader2.get(), 4, "pipe");
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(*limited, "abcd");
}

TEST_F(PlatformFiles, BoundedReadOfARegularFileReadsFromThePositionToTheEndOrLimit) {
    // Sizes around the read's chunk (64 KiB): the memory is taken for the file's size at once, and the last read
    // past its end must still find the end.
    struct Case {
        std::size_t size;
        off_t from;
        std::size_t limit;
        ReadRoom room;
    };
    // One size is exactly a chunk and the next a byte over it; then a limit equal to the size and
    // one below it. The last case starts 1'000 bytes in, so 199'000 bytes are expected.
    const Case cases[] = {
        {0, 0, 100, ReadRoom::exact},
        {0, 0, 100, ReadRoom::toGrow},
        {65'536, 0, 1 << 20, ReadRoom::exact},
        {65'537, 0, 1 << 20, ReadRoom::toGrow},
        {200'000, 0, 200'000, ReadRoom::exact},
        {200'000, 0, 199'999, ReadRoom::toGrow},
        {200'000, 1'000, 1 << 20, ReadRoom::toGrow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " from " << c.from << " limit " << c.limit);
        std::string bytes(c.size, '\0');
        // The pattern's period of 23 does not divide the chunk size (65'536 % 23 is 9), so a chunk
        // that is repeated, dropped or misplaced changes the text.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
        const auto path = m_root / "file";
        ASSERT_TRUE(write_file_atomically(path, bytes, 0600, FolderSync::no).has_value());
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.is_open());
        ASSERT_EQ(::lseek(fd.get(), c.from, SEEK_SET), c.from);
        const auto read = read_bounded(fd.get(), c.limit, path, c.room);
        ASSERT_TRUE(read.has_value());
        // substr throws when its start is past the end, hence the clamp; a count beyond the end is
        // merely cut short.
        const std::string expected = bytes.substr(std::min<std::size_t>(c.from, bytes.size()), c.limit);
        EXPECT_EQ(*read, expected);
        // A text read to be rewritten a little longer has that room already.
        if (c.room == ReadRoom::toGrow) {
            // For the 199'999 bytes of the limited case this asks for 199'999 + 24'999 = 224'998.
            EXPECT_GE(read->capacity(), expected.size() + expected.size() / 8);
        }
    }
}

TEST_F(PlatformFiles, AtomicWriteReplacesWholeWithRequestedMode) {
    const auto target = m_root / "record.json";
    // Longer than its replacement: writing over it in place without truncating would leave "new
    // and longer".
    ASSERT_TRUE(write_file_atomically(target, "old and longer", 0600, FolderSync::no).has_value());
    // This mask would cut a requested 0644 down to 0600 at creation, so the check below shows that
    // the mode does not depend on it. The mask belongs to the whole process and is put back before
    // an assertion can return.
    const mode_t old_umask = ::umask(077);
    auto written = write_file_atomically(target, "new", 0644, FolderSync::yes);
    ::umask(old_umask);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(read_file(target), "new");
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    // A temporary left behind would show up as a second name.
    auto names = list_directory(m_root);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, std::vector<std::string>{"record.json"});
}

TEST(AtomicWrite, RecognisesOnlyTheNamesOfItsOwnTemporaryFiles) {
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<std::string> want;
    };
    // A match needs a leading dot, a target that is not empty, a dot, a UUID in either letter case
    // and ".tmp" at the very end. The target's own dots stay: ".local-ab.json.<UUID>.tmp" gives
    // "local-ab.json".
    const Case cases[] = {
        {"own temporary", ".project.json.0F3C2B1A-9D4E-4C5B-8A7F-112233445566.tmp", "project.json"},
        {"target with dots", ".local-ab.json.0f3c2b1a-9d4e-4c5b-8a7f-112233445566.tmp", "local-ab.json"},
        {"not hidden", "project.json.0F3C2B1A-9D4E-4C5B-8A7F-112233445566.tmp", std::nullopt},
        {"no target", "..0F3C2B1A-9D4E-4C5B-8A7F-112233445566.tmp", std::nullopt},
        {"other suffix", ".project.json.0F3C2B1A-9D4E-4C5B-8A7F-112233445566.tmp~", std::nullopt},
        {"not a UUID", ".project.json.0F3C2B1A-9D4E-4C5B-8A7F-11223344556Z.tmp", std::nullopt},
        {"no separator before the UUID", ".project.json0F3C2B1A-9D4E-4C5B-8A7F-112233445566.tmp", std::nullopt},
        {"too short", ".tmp", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(atomic_write_target_name(c.text), c.want);
    }
}

TEST_F(PlatformFiles, AtomicWriteFailuresNameTheirStepAndLeaveNoTemporary) {
    auto missing = write_file_atomically(m_root / "absent" / "x", "bytes", 0644, FolderSync::no);
    ASSERT_FALSE(missing.has_value());
    // The parent folder does not exist, so the first step, making the temporary, already fails.
    EXPECT_EQ(missing.error().operation, Operation::create);

    std::filesystem::create_directory(m_root / "folder");  // renaming a file over a folder fails
    auto over_folder = write_file_atomically(m_root / "folder", "bytes", 0644, FolderSync::no);
    ASSERT_FALSE(over_folder.has_value());
    EXPECT_EQ(over_folder.error().operation, Operation::rename);
    // A rename fails only after the temporary was made, so finding "folder" alone shows that it
    // was removed again.
    auto names = list_directory(m_root);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, std::vector<std::string>{"folder"});

    auto unsynced = sync_folder(m_root / "absent");
    ASSERT_FALSE(unsynced.has_value());
    EXPECT_EQ(unsynced.error().operation, Operation::sync_folder);
}

TEST_F(PlatformFiles, FileLockExcludesSecondHolderUntilReleased) {
    const auto path = m_root / "entry.lock";
    // Each call opens the file anew. Two such descriptors must exclude each other even within one
    // process, which fcntl locks owned by the process would not do.
    auto open_lock = [&] { return open_file(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600); };
    auto first = FileLock::try_acquire(*open_lock(), path);
    ASSERT_TRUE(first.has_value() && first->has_value());
    auto second = FileLock::try_acquire(*open_lock(), path);
    ASSERT_TRUE(second.has_value());
    // A lock held elsewhere is not an error: the result has a value, and the optional in it is
    // empty.
    EXPECT_FALSE(second->has_value());
    (*first)->release();
    (*first)->release();  // idempotent
    // `first` is still in scope, so this succeeds because of release() and not because of a
    // destructor.
    auto third = FileLock::try_acquire(*open_lock(), path);
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->has_value());
}

TEST_F(PlatformFiles, DigestStreamsInChunksAndHonoursStop) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto path = m_root / "data";
    std::ofstream(path, std::ios::binary) << "abc";
    auto fd = open_file(path, O_RDONLY);
    ASSERT_TRUE(fd.has_value());
    // Three bytes in chunks of 2 need at least two reads, yet must give the same digest as the
    // text hashed at once.
    auto digest = digest_stream(fd->get(), path, {}, 2);  // chunk smaller than the file
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(*digest, (StreamDigest{3, sha256_hex("abc")}));

    std::stop_source stop;
    stop.request_stop();
    // The first digest left the position at the end of the file. Back at the start there are bytes
    // to read, so it is the stop that ends the call.
    ASSERT_EQ(::lseek(fd->get(), 0, SEEK_SET), 0);
    auto stopped = digest_stream(fd->get(), path, stop.get_token(), 2);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().is_cancelled());
}

TEST_F(PlatformFiles, InspectReportsLinksAndAbsence) {
    // The link's target does not exist: following the link would find nothing, so a value here
    // means the link itself was inspected.
    std::filesystem::create_symlink("nowhere", m_root / "link");
    auto link = inspect(m_root / "link");
    ASSERT_TRUE(link.has_value() && link->has_value());
    EXPECT_TRUE(is_symbolic_link(**link));
    auto absent = inspect(m_root / "absent" / "deeper");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
    // The same missing folder is an error to list, while inspecting a path below it is a success
    // with an empty optional.
    auto listing = list_directory(m_root / "absent");
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error().operation, Operation::list);
}

TEST_F(PlatformFiles, ExtendedAttributeRoundTrip) {
    auto before = read_extended_attribute(m_root, "user.tessary.test");
    // Must come before the assertion: a file system without user attributes skips the test, and
    // other errors still fail it.
    if (!before && before.error().code == ENOTSUP) GTEST_SKIP() << "file system keeps no user attributes";
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(before->has_value());
    ASSERT_TRUE(write_extended_attribute(m_root, "user.tessary.test", "false").has_value());
    auto after = read_extended_attribute(m_root, "user.tessary.test");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, std::optional<std::string>("false"));
}

TEST(RandomUuid, UppercaseVersionFourText) {
    const std::string a = random_uuid(), b = random_uuid();
    EXPECT_TRUE(is_uuid_text(a));
    EXPECT_NE(a, b);
    // Position 14 is the first digit of the third group (8 digits, a hyphen, 4 digits, a hyphen),
    // where the version stands.
    EXPECT_EQ(a[14], '4');
    EXPECT_TRUE(std::none_of(a.begin(), a.end(), [](char c) { return c >= 'a' && c <= 'f'; }));
    // One character short, at 35; the next text has the right length but an underscore at position
    // 8.
    EXPECT_FALSE(is_uuid_text("0F3C2B1A-9D4E-4C5B-8A7F-11223344556"));
    EXPECT_FALSE(is_uuid_text("0F3C2B1A_9D4E-4C5B-8A7F-112233445566"));
}

TEST(ErrorText, NamesStepErrnoAndOutOfSpace) {
    const Error full{Operation::write, ENOSPC, "/store/x"};
    EXPECT_TRUE(full.is_out_of_space());
    EXPECT_TRUE((Error{Operation::write, EDQUOT, "/store/x"}.is_out_of_space()));
    EXPECT_FALSE((Error{Operation::transfer, ENOSPC, "curl"}.is_out_of_space()));  // a curl code, not errno
    EXPECT_NE(full.message().find("write /store/x"), std::string::npos);
    EXPECT_NE(full.message().find("(errno " + std::to_string(ENOSPC) + ")"), std::string::npos);
}

TEST(ErrorText, ReadStepsAreTheOnesThatSaveNothing) {
    // Both loops use the same errno, so the operation alone decides the answer.
    for (Operation read : {Operation::open, Operation::read, Operation::status, Operation::list, Operation::seek,
                           Operation::attribute, Operation::digest}) {
        SCOPED_TRACE(int(read));
        EXPECT_TRUE((Error{read, EIO, "/store/x"}.is_read()));
    }
    for (Operation saving : {Operation::create, Operation::write, Operation::sync, Operation::rename, Operation::unlink,
                             Operation::lock, Operation::truncate, Operation::media}) {
        SCOPED_TRACE(int(saving));
        EXPECT_FALSE((Error{saving, EIO, "/store/x"}.is_read()));
    }
}

TEST(CurlTransfer, StopBeforeStartCancels) {
    auto easy = make_curl_easy();
    ASSERT_TRUE(easy.has_value());
    // The token is stopped before the transfer starts, so the result must be a cancellation and
    // not the connection error that an address with no listener would give.
    curl_easy_setopt(easy->get(), CURLOPT_URL, "https://127.0.0.1:9/");
    std::stop_source stop;
    stop.request_stop();
    auto result = perform_transfer(easy->get(), stop.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_cancelled());
}

}  // namespace
}  // namespace tessary::platform
