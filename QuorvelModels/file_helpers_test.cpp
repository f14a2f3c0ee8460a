/*
 * Runs the file primitives and the lock against real files in a temporary folder, checking both
 * the returned result and what is left on disk. Expected failures are unwrapped by `store_error`,
 * so a test can compare the kind and the name an error carries, and permissions are read through
 * `mode_of`. Several tests build on their own earlier steps: a lock still held, or a root already
 * created, is the precondition of the next check.
 */
#include "QuorvelModels/file_helpers.hpp"
#include "QuorvelModels/model_file_lock.hpp"

#include "QuorvelModels/testing/test_support.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace tessary::model_store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

using FileHelpers = testing::TempFolder;

// Uses `lstat`, so a link would report its own bits and not its target's. The mask drops the file
// type: a regular file's 0100600 becomes 0600.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// A non-store error records a test failure but still yields a value, so the caller's comparison
// goes on without dereferencing null.
ModelStoreError store_error(const Error& error) {
    EXPECT_NE(error.store(), nullptr) << error.message();
    return error.store() ? *error.store() : ModelStoreError::unavailable("not a store error");
}

TEST_F(FileHelpers, LockExcludesUntilReleasedOrDropped) {
    const fs::path path = m_temp / "e.lock";
    auto first = ModelFileLock::tryAcquire(path);
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(mode_of(path), 0600u);
    // Two layers are checked: a lock held elsewhere is a successful result with an empty optional,
    // while an error is kept for a lock file that cannot be opened.
    auto second = ModelFileLock::tryAcquire(path);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());
    (*first)->release();
    EXPECT_EQ((*first)->descriptor(), -1);
    {
        // `third` lives only in this block, so its destructor has to give the lock back; otherwise
        // `fourth` would come back empty.
        auto third = ModelFileLock::tryAcquire(path);
        ASSERT_TRUE(third.has_value() && third->has_value());
    }  // dropped without release()
    auto fourth = ModelFileLock::tryAcquire(path);
    ASSERT_TRUE(fourth.has_value());
    EXPECT_TRUE(fourth->has_value());

    // The link's target does not exist, so an open that followed the link and created the file
    // would leave `target` behind, which the last check rules out.
    fs::create_symlink(m_temp / "target", m_temp / "link.lock");
    auto link = ModelFileLock::tryAcquire(m_temp / "link.lock");
    ASSERT_FALSE(link.has_value());
    EXPECT_TRUE(store_error(link.error()).payload().starts_with("cannot open lock link.lock (errno "));
    EXPECT_FALSE(fs::exists(m_temp / "target"));
}

TEST_F(FileHelpers, AcquireWaitsCallingOnWaitOnceAndStops) {
    const fs::path path = m_temp / "e.lock";
    auto held = ModelFileLock::tryAcquire(path);
    ASSERT_TRUE(held.has_value() && held->has_value());
    std::atomic<int> waits{0};
    std::stop_source stop;
    // The waiter releases the holder from inside onWait, so the next poll must find the lock free.
    auto acquired = ModelFileLock::acquire(
        path, std::chrono::milliseconds(1),
        [&] {
            ++waits;
            (*held)->release();
        },
        stop.get_token());
    ASSERT_TRUE(acquired.has_value()) << acquired.error().message();
    EXPECT_EQ(waits.load(), 1);

    std::thread stopper;
    // `acquired` still holds the lock, so this call has to wait. With a poll interval of one hour,
    // only a stop request that interrupts the wait lets the test end promptly. The request comes
    // from a second thread started inside onWait.
    auto cancelled = ModelFileLock::acquire(
        path, std::chrono::hours(1), [&] { stopper = std::thread([&] { stop.request_stop(); }); }, stop.get_token());
    // Joined before the assertions: a failed ASSERT returns early, and destroying a thread that is
    // still joinable terminates the process.
    stopper.join();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(cancelled.error().is_cancelled());
}

TEST_F(FileHelpers, CreatePrivateDirectoriesStaysInsideRootAndRefusesLinks) {
    const fs::path root = m_temp / "store";
    auto made = createPrivateDirectories(root / "a" / "b" / "c", root);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(*made, root / "a" / "b" / "c");
    for (const fs::path& folder : {root, root / "a", root / "a" / "b", root / "a" / "b" / "c"})
        EXPECT_EQ(mode_of(folder), 0700u);

    // In the text, `store/../x` resolves to `x` beside the root, so a plain prefix comparison on
    // the unresolved path would wrongly accept it.
    auto outside = createPrivateDirectories(root / ".." / "x", root);
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(store_error(outside.error()).kind(), ModelStoreError::Case::unsafePath);

    fs::create_directory(m_temp / "elsewhere");
    fs::create_directory_symlink(m_temp / "elsewhere", root / "linked");
    auto through_link = createPrivateDirectories(root / "linked" / "x", root);
    ASSERT_FALSE(through_link.has_value());
    // The error names the link itself, not the folder asked for below it, and nothing may have
    // been created behind the link.
    EXPECT_EQ(store_error(through_link.error()), ModelStoreError::unsafePath((root / "linked").string()));
    EXPECT_FALSE(fs::exists(m_temp / "elsewhere" / "x"));

    fs::create_directory_symlink(root, m_temp / "root-link");  // the root alone may be a link
    EXPECT_TRUE(createPrivateDirectories(m_temp / "root-link" / "d", m_temp / "root-link").has_value());
}

TEST_F(FileHelpers, RemoveTreeNeverFollowsLinksAndMoveAsideGoesThroughTrash) {
    write_file(m_temp / "keep" / "precious", "x");
    write_file(m_temp / "tree" / "sub" / "readonly", "y");
    fs::permissions(m_temp / "tree" / "sub" / "readonly", fs::perms::owner_read);
    // Removing an entry needs write permission on its folder, not on the file. With `sub` at 0500,
    // an unprivileged removal succeeds only if it first restores the owner's write bit.
    fs::permissions(m_temp / "tree" / "sub", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directory_symlink(m_temp / "keep", m_temp / "tree" / "link");
    ASSERT_TRUE(removeTree(m_temp / "tree").has_value());
    // `symlink_status` does not follow links, so even a dangling link left under this name would
    // count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_temp / "tree")));
    EXPECT_EQ(read_file(m_temp / "keep" / "precious"), "x");
    EXPECT_TRUE(removeTree(m_temp / "absent").has_value());

    // A missing item has to return before the trash folder is made, so no empty `.trash` appears.
    ASSERT_TRUE(moveAside(m_temp / "absent", m_temp / ".trash").has_value());
    EXPECT_FALSE(fs::exists(m_temp / ".trash"));
    ASSERT_TRUE(moveAside(m_temp / "keep", m_temp / ".trash").has_value());
    EXPECT_FALSE(fs::exists(m_temp / "keep"));
    EXPECT_TRUE(fs::is_empty(m_temp / ".trash"));
}

TEST_F(FileHelpers, WalkRecordsNonFoldersWithTypesAndStopsDeep) {
    write_file(m_temp / "w" / "a", "1");
    write_file(m_temp / "w" / ".hidden", "2");
    // `e` stays empty and must leave no trace in the map, because folders are walked but not
    // recorded.
    fs::create_directories(m_temp / "w" / "e");
    write_file(m_temp / "w" / "d" / "b", "3");
    fs::create_symlink("a", m_temp / "w" / "l");
    FileTypeMap map;
    ASSERT_TRUE(walkFiles(m_temp / "w", "", 0, map).has_value());
    EXPECT_EQ(map, (FileTypeMap{{".hidden", S_IFREG}, {"a", S_IFREG}, {"d/b", S_IFREG}, {"l", S_IFLNK}}));

    fs::path deep = m_temp / "deep";
    // `deep` is depth 0 and each `n` adds one, so the innermost folder is at depth 32, exactly
    // where the walk refuses.
    for (int i = 0; i < 32; ++i) deep /= "n";
    fs::create_directories(deep);
    FileTypeMap ignored;
    auto too_deep = walkFiles(m_temp / "deep", "", 0, ignored);
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(store_error(too_deep.error()).kind(), ModelStoreError::Case::unsafePath);
}

TEST_F(FileHelpers, ReadBoundedFileLimits) {
    write_file(m_temp / "exact", std::string(8, 'x'));
    write_file(m_temp / "over", std::string(9, 'x'));
    write_file(m_temp / "empty", "");
    fs::create_symlink(m_temp / "exact", m_temp / "link");
    // Folds a failure into the text "error", which keeps three outcomes apart in one comparison:
    // nullopt for no file, "" for an empty file, and "error" for a refusal.
    const auto read = [&](const char* name) {
        return readBoundedFile(m_temp / name, 8).value_or(std::string("error"));
    };
    EXPECT_EQ(read("missing"), std::nullopt);
    EXPECT_EQ(read("exact"), std::string(8, 'x'));
    EXPECT_EQ(read("empty"), "");
    // `over` is one byte past the limit of 8. `link` points to the acceptable 8-byte file, so it
    // can only be refused for being a link.
    for (const char* name : {"over", "link"}) {
        SCOPED_TRACE(name);
        auto refused = readBoundedFile(m_temp / name, 8);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(store_error(refused.error()), ModelStoreError::invalidRecord(name));
    }
    auto folder = readBoundedFile(m_temp, 8);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(store_error(folder.error()).kind(), ModelStoreError::Case::invalidRecord);
}

TEST_F(FileHelpers, WriteFileAtomicallyReplacesAndNamesItsFailures) {
    ASSERT_TRUE(writeFileAtomically("first, longer", m_temp / "r.json", 0644).has_value());
    // The second text is shorter on purpose: overwriting in place without truncating would leave
    // "second longer".
    ASSERT_TRUE(writeFileAtomically("second", m_temp / "r.json", 0644).has_value());
    EXPECT_EQ(read_file(m_temp / "r.json"), "second");
    EXPECT_EQ(mode_of(m_temp / "r.json"), 0644u);
    auto no_folder = writeFileAtomically("x", m_temp / "absent" / "r.json", 0644);
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(store_error(no_folder.error()), ModelStoreError::unavailable("cannot write r.json"));
    // A file cannot be renamed over a folder, so this failure comes after the temporary file was
    // written. The loop below then proves that it was removed again.
    fs::create_directory(m_temp / "d.json");
    auto over_folder = writeFileAtomically("x", m_temp / "d.json", 0644);
    ASSERT_FALSE(over_folder.has_value());
    EXPECT_EQ(store_error(over_folder.error()), ModelStoreError::unavailable("cannot replace d.json"));
    for (const auto& item : fs::directory_iterator(m_temp))
        EXPECT_FALSE(item.path().filename().string().ends_with(".tmp"));
}

TEST_F(FileHelpers, DigestAndVerify) {
    write_file(m_temp / "empty", "");
    auto empty = digestFile(m_temp / "empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, (FileDigest{0, platform::sha256_hex("")}));
    fs::create_symlink(m_temp / "empty", m_temp / "link");
    auto link = digestFile(m_temp / "link");
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(store_error(link.error()).kind(), ModelStoreError::Case::unsafePath);

    // The pinned path differs from the names on disk, so the expected errors show that
    // `verifyFile` reports the manifest's path and not the one it opened.
    const ModelFile pinned = testing::pinned_file("dir/w.bin", "hello");
    write_file(m_temp / "good", "hello");
    // Same length as "hello", so the size matches and only the digest can reveal the change.
    write_file(m_temp / "changed", "hellO");
    EXPECT_TRUE(verifyFile(m_temp / "good", pinned).has_value());
    ModelFile upper = pinned;
    // The cast to unsigned char is needed because `std::toupper` is undefined for negative values
    // other than EOF.
    for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        fs::path path;
        ModelFile file;
    };
    // The digest is compared as exact text, so upper-case hexadecimal fails even for the right
    // contents. A missing file is an `integrity` error here, whereas `digestFile` alone reports
    // `unsafePath`.
    const Case cases[] = {{"changed byte", m_temp / "changed", pinned},
                          {"uppercase digest", m_temp / "good", upper},
                          {"missing", m_temp / "absent", pinned},
                          {"wrong size", m_temp / "empty", pinned}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = verifyFile(c.path, c.file);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(store_error(result.error()), ModelStoreError::integrity("dir/w.bin"));
    }
}

TEST_F(FileHelpers, ExcludeFromBackupMarksOnce) {
    ASSERT_TRUE(excludeFromBackup(m_temp).has_value());
    // The second call meets a folder already handled by the first and must succeed as well.
    ASSERT_TRUE(excludeFromBackup(m_temp).has_value());
}

}  // namespace
}  // namespace tessary::model_store
