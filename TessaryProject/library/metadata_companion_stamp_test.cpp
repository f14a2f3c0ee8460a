/*
 * Checks the exact text of companion stamps and when two stamps differ, using real files, links
 * and permissions. Expected entries are rebuilt from a separate lstat call, because inode numbers
 * and times are known only once the companion exists. Cases that need a refused read run the stamp
 * in a forked child with another user's rights and send the components back through a pipe. A last
 * test covers how failure codes map to library states.
 */
#include "TessaryProject/library/metadata_companion_stamp.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sstream>

#include "TessaryProject/library/library_failure.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

namespace fs = std::filesystem;
using test_support::TemporaryFolder;

TEST(MetadataCompanionStamp, ChangesExactlyWhenACompanionDoes) {
    TemporaryFolder folder("library-companions");
    const fs::path source = folder.write("clip.mp4", "video");
    const MetadataCompanionStamp none = MetadataCompanionStamp::of(source);
    EXPECT_EQ(none.components, (std::vector<std::string>{"metadata-companions-v1", "none"}));
    EXPECT_EQ(MetadataCompanionStamp::of(source), none);

    const fs::path upper = folder.write("clip.SRT", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    // The "." in this path must vanish in the stamp, so two spellings of the same source compare
    // equal.
    const MetadataCompanionStamp appeared = MetadataCompanionStamp::of(folder.path() / "." / "clip.mp4");
    ASSERT_EQ(appeared.components.size(), 4U);
    EXPECT_EQ(appeared.components[1], source.string()) << "the path is kept lexically normal";
    // Once one companion exists, the missing one is recorded with its error number, 2 for a
    // missing file, instead of the whole stamp collapsing to "none".
    EXPECT_EQ(appeared.components[2], "srt:error:2");
    EXPECT_TRUE(appeared.components[3].starts_with("SRT:")) << appeared.components[3];
    EXPECT_NE(appeared, none);
    EXPECT_EQ(MetadataCompanionStamp::of(source), appeared);

    // The new text is longer, so the size field differs even if both writes fall within one tick
    // of the file system's clock.
    test_support::write_file(upper, "1\n00:00:00,000 --> 00:00:02,000\nHello there\n");
    const MetadataCompanionStamp rewritten = MetadataCompanionStamp::of(source);
    EXPECT_NE(rewritten, appeared);

    // A link is stamped as the link, never followed: even one that leads nowhere counts as a companion.
    fs::remove(upper);
    fs::create_symlink(folder.path() / "nowhere.srt", folder.path() / "clip.srt");
    const MetadataCompanionStamp linked = MetadataCompanionStamp::of(source);
    ASSERT_EQ(linked.components.size(), 4U);
    // lstat succeeds on a dangling link, so it is not counted as missing; the final -1 marks it as
    // something other than a regular file.
    EXPECT_TRUE(linked.components[2].ends_with(":-1")) << linked.components[2];
    EXPECT_NE(linked, none);

    fs::remove(folder.path() / "clip.srt");
    EXPECT_EQ(MetadataCompanionStamp::of(source), none) << "gone again";
}

// The twelve fields of a companion that lstat describes, written out by hand.
std::string entry_of(const char* extension, const fs::path& path, int readable) {
    struct stat status {};
    // Must be lstat, as in the stamp itself: stat would describe a link's target and fail on a
    // dangling link.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    std::ostringstream text;
    text << extension << ':' << std::uint64_t(status.st_dev) << ':' << std::uint64_t(status.st_ino) << ':'
         << std::int64_t(status.st_size) << ':' << std::uint32_t(status.st_mode) << ':' << status.st_uid << ':'
         << status.st_gid << ':' << status.st_mtim.tv_sec << ':' << status.st_mtim.tv_nsec << ':'
         << status.st_ctim.tv_sec << ':' << status.st_ctim.tv_nsec << ':' << readable;
    return text.str();
}

// The stamp as an unprivileged user takes it (root reads every file, so a refused read needs another user).
std::vector<std::string> stamp_as_nobody(const fs::path& source) {
    // An ordinary user is already subject to permission checks, so no child is needed.
    if (::geteuid() != 0) return MetadataCompanionStamp::of(source).components;
    int pipe[2];
    if (::pipe(pipe) != 0) return {"<no pipe>"};
    // The child leaves through _exit on each path, so it neither returns into the test runner nor
    // flushes output buffers copied from the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The order matters: groups and group id go first, because giving up the user id also
        // gives up the right to change them.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(1);
        std::string joined;
        // One component per line; the parent splits on the same character, so this relies on paths
        // without line breaks.
        for (const std::string& component : MetadataCompanionStamp::of(source).components) joined += component + "\n";
        const bool written = ::write(pipe[1], joined.data(), joined.size()) == ssize_t(joined.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string read;
    char buffer[512];
    // Reads until end of file, which comes only because the parent has closed its own write end.
    // Draining the pipe before waiting also keeps a child with much to write from blocking for
    // good.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) read.append(buffer, std::size_t(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A marker in place of the components makes the caller's comparison fail with a readable
    // reason.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"<child failed>"};
    std::vector<std::string> components;
    std::istringstream lines(read);
    for (std::string line; std::getline(lines, line);) components.push_back(line);
    return components;
}

TEST(MetadataCompanionStamp, EntriesAndErrorsInTheirExactForm) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> make;  // puts the companion "clip.srt" beside "clip.mp4"
        // Called after make, since it inspects the companion that make has just created.
        std::function<std::string(const fs::path& folder)> lower;
        bool unprivileged = false;
    };
    const Case cases[] = {
        {"readable file", [](const fs::path& f) { test_support::write_file(f / "clip.srt", "1\n"); },
         [](const fs::path& f) { return entry_of("srt", f / "clip.srt", 0); }},
        {"link, described and never followed",
         [](const fs::path& f) {
             test_support::write_file(f / "real.srt", "1\n");
             // The target is a readable regular file, so an entry ending in 0 would show that the
             // link had been followed.
             fs::create_symlink(f / "real.srt", f / "clip.srt");
         },
         [](const fs::path& f) { return entry_of("srt", f / "clip.srt", -1); }},
        {"folder in its place", [](const fs::path& f) { fs::create_directory(f / "clip.srt"); },
         [](const fs::path& f) { return entry_of("srt", f / "clip.srt", -1); }},
        {"unreadable file",
         [](const fs::path& f) {
             test_support::write_file(f / "clip.srt", "1\n");
             // lstat needs no read permission on the file, so the twelve fields are still filled
             // in and only the last one carries the refusal.
             fs::permissions(f / "clip.srt", fs::perms::none);
         },
         [](const fs::path& f) { return entry_of("srt", f / "clip.srt", EACCES); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder("library-companion-forms");
        // Search permission for others lets the unprivileged child reach files here by name;
        // without it lstat would fail before the read check is reached.
        fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const fs::path source = folder.write("clip.mp4", "video");
        c.make(folder.path());
        const std::vector<std::string> components =
            c.unprivileged ? stamp_as_nobody(source) : MetadataCompanionStamp::of(source).components;
        EXPECT_EQ(components, (std::vector<std::string>{"metadata-companions-v1", source.string(),
                                                        c.lower(folder.path()), "SRT:error:2"}));
    }
    // Missing: only the marker, wherever the source lies.
    TemporaryFolder folder("library-companion-forms");
    // "talk" has no extension, so the companion names are formed by adding one. The source path is
    // left out of a "none" stamp.
    EXPECT_EQ(MetadataCompanionStamp::of(folder.write("talk", "x")).components,
              (std::vector<std::string>{"metadata-companions-v1", "none"}));
    // The folder a companion would be in cannot be searched: its error number is the entry.
    const fs::path closed = folder.path() / "closed";
    fs::create_directory(closed);
    const fs::path hidden = folder.write("closed/clip.mp4", "video");
    // Keeps the outer folder searchable, so the refusal can come only from "closed".
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(closed, fs::perms::owner_all);
    // 13 is a refused permission. It says nothing about whether the companions exist, so it is
    // kept apart from "none".
    EXPECT_EQ(stamp_as_nobody(hidden),
              (std::vector<std::string>{"metadata-companions-v1", hidden.string(), "srt:error:13", "SRT:error:13"}));
}

TEST(LibraryFailure, StatesFollowTheFailureCode) {
    const std::pair<const char*, const char*> cases[] = {
        {"file_unavailable", "missing"}, {"missing_source", "missing"}, {"changed_source", "sourceChanged"},
        {"invalid_analysis", "failed"},  {"analysis_failed", "failed"}, {"", "failed"},
    };
    // The empty code stands for any code without a state of its own and falls back to "failed".
    for (const auto& [code, state] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(libraryState(code), state);
    }
    const StoreError store{"library_limit", "Source analysis exceeded its storage limit.", "detail for logs"};
    // The third text of the store error, meant for logs, is not carried into the failure.
    EXPECT_EQ(LibraryFailure::from(store),
              (LibraryFailure{"library_limit", "Source analysis exceeded its storage limit."}));
    EXPECT_EQ(LibraryFailure::analysisFailed("It broke.").code, "analysis_failed");
}

}  // namespace
}  // namespace tessary::project
