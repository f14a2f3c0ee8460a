/*
 * Exercises the store's file helpers against real files in temporary folders: bounded reads,
 * stamps, atomic writes, metadata folders, the write lock, file hashing and receipts. Each test
 * builds its own folders, so no state passes between tests and they can run in any order. Refusals
 * are checked by their error code, and where a write is refused the tests also look at the disk,
 * to show that a link's target or the earlier entry was left as it was. Much of the input sits on
 * a boundary, such as a limit and one byte past it, or a link planted where a regular file is
 * expected.
 */
#include "TessaryProject/safe_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "TessaryProject/operation_receipt.hpp"
#include "TessaryProject/testing/store_test_support.hpp"
#include "platform/open_file.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

using namespace store_tests;

TEST(SafeFiles, ReadBoundedKeepsToItsLimitAndRefusesLinks) {
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    // The limit is inclusive: with a limit of 16, the 16-byte file is read and the 17-byte one is
    // refused.
    write_file(folder.path() / "exact", std::string(16, 'a'));
    write_file(folder.path() / "over", std::string(17, 'a'));
    fs::create_symlink(folder.path() / "exact", folder.path() / "link");
    fs::create_directory(folder.path() / "dir");
    struct Case {
        const char* name;
        const char* code;
        const char* message;
    };
    // A null code marks the case that must succeed. The folder is expected to fail as
    // invalid_file, the answer for a wrong kind of entry, while the link and the missing path
    // share read_failed.
    const Case cases[] = {{"exact", nullptr, nullptr},
                          {"over", "invalid_file", "The project file is not a regular file within the size limit."},
                          {"link", "read_failed", "The project file could not be read safely."},
                          {"dir", "invalid_file", "The project file is not a regular file within the size limit."},
                          {"missing", "read_failed", "The project file could not be read safely."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = readBounded(folder.path() / c.name, 16);
        // The comparison without holding the file refuses exactly what the read refuses.
        auto holds = file_holds(folder.path() / c.name, std::string(16, 'a'), 16);
        // For the 17-byte file the compared bytes differ in length anyway, yet an error is
        // expected rather than false: being over the limit is a refusal, not a mismatch.
        if (c.code == nullptr) {
            ASSERT_TRUE(bytes);
            EXPECT_EQ(bytes->size(), 16u);
            EXPECT_EQ(holds, true);
            continue;
        }
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().code, c.code);
        EXPECT_EQ(bytes.error().message, c.message);
        ASSERT_FALSE(holds);
        EXPECT_EQ(holds.error().code, c.code);
        EXPECT_EQ(holds.error().message, c.message);
    }
}

TEST(SafeFiles, FileHoldsComparesEveryByteAcrossItsChunks) {
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    // Longer than the comparison's 1 MiB buffer, and not a multiple of it.
    std::string file(2'621'447, 'x');
    // Every 4099th byte gets a letter that moves on by 17 places, as 4099 % 26 is 17: 'a' at 0,
    // 'r' at 4099, 'i' at 8198. The chunks therefore differ from one another, and comparing
    // against the wrong chunk would show.
    for (std::size_t i = 0; i < file.size(); i += 4099) file[i] = static_cast<char>('a' + i % 26);
    write_file(folder.path() / "project.json", file);
    // The file holds only lower-case letters, so '#' is a real difference at whatever position is
    // chosen.
    const auto changed = [&](std::size_t at) {
        std::string bytes = file;
        bytes[at] = '#';
        return bytes;
    };
    // The file is two full 1 MiB chunks and 524,295 bytes more. Offset (1 << 20) + 17 is the 18th
    // byte of the second chunk. The shorter entries are prefixes of the file and the longer one
    // extends it, so there only the length tells them apart, and "one chunk exactly" ends right on
    // a buffer boundary.
    const std::pair<const char*, std::string> cases[] = {
        {"first byte differs", changed(0)},
        {"a byte in the second chunk differs", changed((1u << 20) + 17)},
        {"last byte differs", changed(file.size() - 1)},
        {"one byte shorter", file.substr(0, file.size() - 1)},
        {"one chunk exactly", file.substr(0, 1u << 20)},
        {"one byte longer", file + "x"},
        {"empty", ""},
    };
    // 3 MiB is above the file's 2,621,447 bytes, so the limit plays no part in this test and a
    // different length must give false, not an error.
    EXPECT_EQ(file_holds(folder.path() / "project.json", file, 3u << 20), true);
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(file_holds(folder.path() / "project.json", bytes, 3u << 20), false);
    }
    // With an empty file there is no byte to compare: equality has to come from both sides ending
    // at once, and a single extra byte must still give false.
    write_file(folder.path() / "empty.json", "");
    EXPECT_EQ(file_holds(folder.path() / "empty.json", "", 16), true);
    EXPECT_EQ(file_holds(folder.path() / "empty.json", "x", 16), false);
}

// A stamp that tells a file's bytes must be one no later change can leave on it: a file changed within the last two
// seconds (the coarsest times a file system keeps) gets none, since a change in that same moment could leave its
// times as they are. Setting its modification time back does not make it settled.
TEST(SafeFiles, ReadStampedTellsOnlyFilesSettledBeforeTheRead) {
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    const fs::path fresh = folder.path() / "fresh.json";
    write_file(fresh, "{}");
    auto read = readStamped(fresh, 16);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, "{}");
    EXPECT_EQ(read->stamp, std::nullopt);
    // utimensat sets the access and modification times, here to a moment in 2001, but the system
    // moves the change time to now. A stamp judged by modification time alone would wrongly count
    // this file as settled.
    const timespec longAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), longAgo, 0), 0);
    read = readStamped(fresh, 16);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stamp, std::nullopt);

    // A file its package installed long ago.
    const fs::path settled = "/usr/bin/env";
    // A file made by the test would need a wait of over two seconds to settle, so one from the
    // system is used. It has to be a regular file itself, not a link, and at most 16 MiB, or the
    // read is refused.
    read = readStamped(settled, 1u << 24);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bytes, read_file(settled));
    ASSERT_TRUE(read->stamp.has_value());
    EXPECT_EQ(read->stamp, regularFileStamp(settled));

    fs::create_symlink(fresh, folder.path() / "link.json");
    EXPECT_EQ(readStamped(folder.path() / "link.json", 16).error().code, "read_failed");
    // The link leads to a regular file and still gets no stamp, because the link itself is what is
    // examined.
    EXPECT_EQ(regularFileStamp(folder.path() / "link.json"), std::nullopt);
    EXPECT_EQ(regularFileStamp(folder.path()), std::nullopt);
}

TEST(SafeFiles, AtomicWriteReplacesWholeAndRefusesLinksAndFolders) {
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    const fs::path target = folder.path() / "project.json";
    // The target does not exist yet, so this covers creating a file as well as writing zero bytes;
    // the next write covers replacing one.
    ASSERT_TRUE(atomicWrite("", target));
    EXPECT_EQ(fs::file_size(target), 0u);
    ASSERT_TRUE(atomicWrite("new", target));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    write_file(folder.path() / "elsewhere", "keep");
    fs::create_symlink(folder.path() / "elsewhere", folder.path() / "link.json");
    fs::create_directory(folder.path() / "dir.json");
    // The link's target is an ordinary file, so writing through the link would change "elsewhere"
    // and renaming over it would destroy the link. The checks after the loop rule out both.
    for (const char* name : {"link.json", "dir.json"}) {
        SCOPED_TRACE(name);
        auto written = atomicWrite("x", folder.path() / name);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code, "unsafe_path");
    }
    EXPECT_EQ(read_file(folder.path() / "elsewhere"), "keep");
    EXPECT_TRUE(fs::is_symlink(folder.path() / "link.json"));
}

// A write prepared beside other work: its temporary file is all there is of it until it is finished, and the target
// is looked at again then, since a link or folder may have been put there meanwhile.
TEST(SafeFiles, APreparedWriteChangesNothingUntilFinishedAndLooksAtTheTargetAgain) {
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    const fs::path target = folder.path() / "project.json";
    write_file(target, "old");
    // Lists the folder afresh on each call, so a temporary file left beside the target shows up as
    // an extra name. Directory order is unspecified, which does not matter while one name is
    // expected.
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename());
        return names;
    };
    {
        // The prepared write is destroyed at the end of this block without being finished, and the
        // listing after it must show the target alone.
        auto dropped = prepareStampedWrite("dropped", target);
        ASSERT_TRUE(dropped) << dropped.error().message;
        EXPECT_EQ(read_file(target), "old");
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"project.json"});

    auto prepared = prepareStampedWrite("new", target);
    ASSERT_TRUE(prepared);
    // Finishing takes the prepared write by value, so it has to be moved in and `prepared` must
    // not be used afterwards.
    auto stamp = finishStampedWrite(std::move(*prepared));
    ASSERT_TRUE(stamp) << stamp.error().message;
    EXPECT_EQ(read_file(target), "new");
    // The dereference unwraps the Result and leaves the optional stamp. As the target is a regular
    // file, a missing stamp would fail here too.
    EXPECT_EQ(*stamp, regularFileStamp(target));
    EXPECT_EQ(entries(), std::vector<std::string>{"project.json"});

    write_file(folder.path() / "elsewhere", "keep");
    // The name also forms the file name, as in "a link.json", so each case works on a target of
    // its own.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> replace;
    } cases[] = {
        {"a link", [&](const fs::path& at) { fs::create_symlink(folder.path() / "elsewhere", at); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path replaced = folder.path() / (std::string(c.name) + ".json");
        write_file(replaced, "old");
        auto later = prepareStampedWrite("x", replaced);
        ASSERT_TRUE(later);
        // The old file has to go first, since neither a link nor a folder can be created over an
        // existing file. Preparation saw a regular file, so only the second look can refuse.
        fs::remove(replaced);
        c.replace(replaced);
        auto finished = finishStampedWrite(std::move(*later));
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error().code, "unsafe_path");
        // symlink_status does not follow the link; plain status would report the regular file
        // behind it and fail the check although the link is still there.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(replaced)));
    }
    EXPECT_EQ(read_file(folder.path() / "elsewhere"), "keep");
    // Several names are present by now, so only the .tmp ending is looked for: a refused finish
    // must clean up its temporary file as well.
    auto names = entries();
    EXPECT_TRUE(std::ranges::none_of(names, [](const std::string& name) { return name.ends_with(".tmp"); }));
}

TEST(SafeFiles, MetadataFoldersAreCreatedAndLinksRefused) {
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    ASSERT_TRUE(ensureMetadataFolders(folder.path()));
    // With one folder missing and the others present, the second call must accept what exists and
    // create just the gap.
    fs::remove(folder.path() / ".tessary" / "backups");
    ASSERT_TRUE(ensureMetadataFolders(folder.path()));
    EXPECT_EQ(fs::status(folder.path() / ".tessary" / "backups").permissions() & fs::perms::all, fs::perms::owner_all);

    TemporaryFolder linked{"tessary-store", FolderPlace::memory};
    fs::create_directory(linked.path() / "real");
    fs::create_directory_symlink(linked.path() / "real", linked.path() / ".tessary");
    auto refused = ensureMetadataFolders(linked.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "unsafe_path");
    // An empty "real" shows that the link was refused before any subfolder was created through it.
    EXPECT_TRUE(fs::is_empty(linked.path() / "real"));
}

// The lock file is opened without following a link: a planted link must not make us create or lock its target.
TEST(SafeFiles, TheWriteLockRefusesALinkAndNeverWaits) {
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    ASSERT_TRUE(ensureMetadataFolders(folder.path()));
    {
        // `first` keeps the lock until the block ends, so the second attempt meets a holder in the
        // same process. The acquire after the block succeeds only because dropping `first`
        // released it.
        auto first = ProjectLock::acquire(folder.path());
        ASSERT_TRUE(first);
        auto second = ProjectLock::acquire(folder.path());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, "project_busy");
    }
    EXPECT_TRUE(ProjectLock::acquire(folder.path()));

    TemporaryFolder planted{"tessary-store", FolderPlace::memory};
    ASSERT_TRUE(ensureMetadataFolders(planted.path()));
    // "victim" does not exist, so an open that followed the link and was allowed to create would
    // make it; the last check of this test looks for exactly that.
    fs::create_symlink(planted.path() / "victim", planted.path() / ".tessary" / "write.lock");
    auto refused = ProjectLock::acquire(planted.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "lock_failed");
    EXPECT_EQ(refused.error().message, "The project lock could not be opened.");
    // The detail names the lock file and why it could not be opened (the planted link).
    EXPECT_NE(refused.error().detail.find((planted.path() / ".tessary" / "write.lock").string()), std::string::npos)
        << refused.error().detail;
    EXPECT_NE(refused.error().detail.find("(errno " + std::to_string(ELOOP) + ")"), std::string::npos)
        << refused.error().detail;
    EXPECT_FALSE(fs::exists(planted.path() / "victim"));
}

TEST(SafeFiles, FileHashReadsInChunksAndStops) {
    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    write_file(folder.path() / "empty", "");
    EXPECT_EQ(fileHash(folder.path() / "empty").value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Three mebibytes and five bytes, so the hash must take in a short last piece; it is compared
    // with a digest of the whole content taken at once.
    write_file(folder.path() / "big", std::string(3 * 1'048'576 + 5, 'z'));
    EXPECT_EQ(fileHash(folder.path() / "big").value(), digest(read_file(folder.path() / "big")));
    std::stop_source stop;
    // The stop is requested before the call, on a file that was just hashed successfully, so the
    // error can only come from the token.
    stop.request_stop();
    auto cancelled = fileHash(folder.path() / "big", stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, "cancelled");
}

TEST(Receipts, FileNamesAreDigestsAndDamagedFieldsAreRefused) {
    EXPECT_NE(receipt_path("/p", "Op"), receipt_path("/p", "op"));
    // 69 characters fit a 64-digit digest with a five-character ending such as ".json". Used as it
    // stands, "../a/b" would add path components and leave a much shorter last one.
    EXPECT_EQ(receipt_path("/p", "../a/b").filename().string().size(), 69u);

    TemporaryFolder folder{"tessary-store", FolderPlace::memory};
    const std::string hash(64, 'a');
    struct Case {
        const char* name;
        std::uint64_t revision;
        std::string requestHash;
        bool ok;
    };
    // Accepted revisions run from 1 to 2^53 - 1, the range in which a double still tells
    // neighbouring integers apart. The request hash must be exactly 64 digits, with letters in
    // lower case.
    const Case cases[] = {{"revision 0", 0, hash, false},
                          {"revision 2^53", 9'007'199'254'740'992ULL, hash, false},
                          {"revision 1", 1, hash, true},
                          {"revision 2^53-1", 9'007'199'254'740'991ULL, hash, true},
                          {"upper case", 1, std::string(64, 'A'), false},
                          {"63 digits", 1, std::string(63, 'a'), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The encoder writes the bad values out as given, so the refusal being tested is the
        // reader's.
        write_file(folder.path() / "r.json", encode_receipt({"p", "o", c.requestHash, c.revision}));
        auto receipt = readReceipt(folder.path() / "r.json");
        EXPECT_EQ(receipt.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(receipt.error().code, "invalid_receipt");
        }
    }
    // One byte over kReceiptLimit. The code is invalid_file, not invalid_receipt, so the size is
    // judged before the content is.
    write_file(folder.path() / "big.json", std::string(4097, ' '));
    EXPECT_EQ(readReceipt(folder.path() / "big.json").error().code, "invalid_file");
}

}  // namespace
}  // namespace tessary::project
