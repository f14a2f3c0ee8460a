#include "TessaryProject/project_store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "TessaryProject/commit_journal.hpp"
#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/testing/store_test_support.hpp"
#include "platform/directory_listing.hpp"
#include "platform/serial_executor.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::project {
namespace {

using namespace store_tests;

model::CommandDictionary set_title(const std::string& title) {
    return {{"type", platform::JsonValue("set_title")}, {"title", platform::JsonValue(title)}};
}

// While it lives, no file of this process grows past `bytes`: a write across the limit is cut short there and the
// next one fails (EFBIG), as on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // The limit holds for the whole process, so the object should live only around the write under
    // test.
    explicit FileSizeLimit(rlim_t bytes) {
        // The signal is ignored before the limit drops, since the default action of SIGXFSZ ends
        // the process.
        m_signal = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
        // m_limit keeps the old values for the destructor; only this copy is lowered.
        rlimit limited = m_limit;
        // Only the soft limit changes. With the hard limit left alone, an unprivileged process may
        // raise the soft one again.
        limited.rlim_cur = bytes;
        // A constructor cannot report failure to the test, so the outcome is kept for set(), which
        // the test asserts before it relies on the limit.
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // Undoes the constructor in reverse: the limit goes up first, so the old signal action is
    // never back in force while files are still capped.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_limit);
        ::signal(SIGXFSZ, m_signal);
    }
    // A copy would restore the limit and the signal a second time, perhaps while the other object
    // still needs them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    [[nodiscard]] bool set() const { return m_set; }

private:
    rlimit m_limit{};
    sighandler_t m_signal;
    bool m_set = false;
};

// GoogleTest builds a new fixture for each test, so each test starts with its own empty folder and
// no project in it.
class ProjectStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test opens a store without
        // a core.
        if (test_core().empty()) GTEST_SKIP() << "run through ctest: the stand-in core's path is in its environment";
    }
    Result<ProjectStore> create(std::optional<std::string> title = std::nullopt) {
        return ProjectStore::open(project(), true, std::move(title), test_core());
    }
    // With create false and no title, this succeeds only on a project that already exists, which
    // makes it the check of what really reached the disk.
    Result<ProjectStore> reopen() { return ProjectStore::open(project(), false, std::nullopt, test_core()); }
    fs::path project() const { return m_folder.path() / "Film.tessary"; }
    fs::path file(const char* relative) const { return project() / relative; }
    // The request names the revision the store holds at the time of the call. Built again after a
    // commit, the same title and operation id give a different text.
    std::string request(const ProjectStore& store, const std::string& title, const std::string& operation) {
        return ProjectStore::requestData(store.snapshot().project, {set_title(title)}, operation).value();
    }

private:
    TemporaryFolder m_folder{"tessary-store", FolderPlace::memory};
};

// The title is trimmed at both ends, line break included, before it is stored.
TEST_F(ProjectStoreTest, CreatesATitledProjectAndOpensItAgain) {
    auto store = create("  Interview  \n");
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->snapshot().project.title, "Interview");
    EXPECT_EQ(store->diskHash(), digest(read_file(file("project.json"))));
    for (const char* folder : {".tessary/receipts", ".tessary/conflicts", ".tessary/cache", ".tessary/backups"})
        EXPECT_TRUE(fs::is_directory(file(folder))) << folder;

    auto again = ProjectStore::open(project(), true, "Other", test_core());  // create on a project opens it unchanged
    ASSERT_TRUE(again);
    EXPECT_EQ(again->snapshot().project, store->snapshot().project);
    // Both the trailing slash and the .tessary ending are dropped before the last path component
    // becomes the title.
    EXPECT_EQ(ProjectStore::defaultTitle("/a/b/Trip.tessary/"), "Trip");
    // The project exists by now, so a blank title neither replaces the stored one nor falls back
    // to a default.
    EXPECT_EQ(create("   ")->snapshot().project.title, "Interview");
}

TEST_F(ProjectStoreTest, RefusesFoldersThatHoldNoProject) {
    fs::create_directories(project());
    auto store = reopen();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().code, "missing_project");
    EXPECT_EQ(store.error().message, "This folder does not contain a Tessary project.");
    EXPECT_FALSE(fs::exists(file(".tessary")));  // nothing created

    // A .tessary folder alone does not make a project; without project.json the answer stays the
    // same.
    fs::create_directories(file(".tessary"));
    EXPECT_EQ(reopen().error().message, "This folder does not contain a Tessary project.");
    // A folder that is not there at all says where to look instead.
    EXPECT_EQ(ProjectStore::open(project() / "missing", false, std::nullopt, test_core()).error().code,
              "missing_folder");
}

TEST_F(ProjectStoreTest, CommitsAnEditWithItsReceiptAndAnswersARepeatFromIt) {
    auto store = create();
    ASSERT_TRUE(store);
    // The text is built while the store is at revision 0. The reordered copy below names that
    // revision too, although the store has moved on to 1 by the time it is applied.
    const std::string text = request(*store, "Cut one", "op-1");
    auto result = store->apply(text);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(result->replayed);
    EXPECT_EQ(result->snapshot->project.revision, 1u);
    EXPECT_EQ(store->diskHash(), digest(read_file(file("project.json"))));
    EXPECT_FALSE(fs::exists(file(".tessary/pending.json")));
    auto receipt = readReceipt(receipt_path(project(), "op-1"));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(*receipt, result->receipt);

    // The same request with its members in another order and other spacing is the same operation.
    const std::string reordered = "{ \"projectId\": \"" + store->snapshot().project.id +
                                  "\", \"operationId\": \"op-1\", \"expectedRevision\": 0, \"commands\": [{\"title\": "
                                  "\"Cut one\", \"type\": \"set_title\"}] }";
    // The store is at revision 1 and the request expects 0, yet it succeeds: the receipt of op-1
    // answers it instead of a second commit. A caller that lost the first answer can therefore
    // simply send the request again.
    auto replay = store->apply(reordered);
    ASSERT_TRUE(replay) << replay.error().message;
    EXPECT_TRUE(replay->replayed);
    EXPECT_EQ(replay->receipt, result->receipt);

    // Reusing an id for different content must be refused. Answering from the receipt would tell
    // the caller that an edit was saved which never was.
    auto other = store->apply(request(*store, "Cut two", "op-1"));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code, "operation_conflict");

    auto reopened = reopen();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->snapshot().project.title, "Cut one");
}

TEST_F(ProjectStoreTest, RefusesRequestsThatDoNotIdentifyThisProject) {
    auto store = create();
    ASSERT_TRUE(store);
    const std::string id = store->snapshot().project.id;
    // All of these are valid JSON, so they must fail as invalid_request and not as invalid_json.
    // In the sixth row the parser sees the escape \t and the id holds a real tab; the last row has
    // an id of 257 letters.
    const std::string cases[] = {"[]",
                                 "{}",
                                 "{\"projectId\":\"" + id + "\"}",
                                 "{\"projectId\":1,\"operationId\":\"a\"}",
                                 "{\"projectId\":\"other\",\"operationId\":\"a\"}",
                                 "{\"projectId\":\"" + id + "\",\"operationId\":\"a\\tb\"}",
                                 "{\"projectId\":\"" + id + "\",\"operationId\":\"" + std::string(257, 'a') + "\"}"};
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        auto result = store->apply(text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "invalid_request");
    }
    EXPECT_EQ(store->apply("not json").error().code, "invalid_json");
}

// A request that changes nothing keeps the revision; committing it would store a receipt naming revision 0,
// which no later open could read.
TEST_F(ProjectStoreTest, AnswersARequestThatChangesNothingWithoutACommit) {
    auto store = create();
    ASSERT_TRUE(store);
    const std::string before = read_file(file("project.json"));
    // Setting the title to the value it already has gives the core nothing to change, so the
    // answer is a success at revision 0.
    auto result = store->apply(request(*store, store->snapshot().project.title, "same"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->snapshot->project.revision, 0u);
    EXPECT_FALSE(fs::exists(receipt_path(project(), "same")));
    EXPECT_EQ(read_file(file("project.json")), before);
    ASSERT_TRUE(reopen());
}

TEST_F(ProjectStoreTest, RefusesAnEditWhoseProjectFileWouldExceedTheReadLimitBeforeTheJournal) {
    auto store = create();
    ASSERT_TRUE(store);
    const std::string before = read_file(file("project.json"));
    // pad_title lengthens the title by the given number of bytes. A title that alone is longer
    // than the limit pushes the whole document past it, whatever else the file holds.
    const model::CommandDictionary pad{{"type", platform::JsonValue("pad_title")},
                                       {"bytes", platform::JsonValue(std::uint64_t{kProjectFileLimit})}};
    auto result = store->apply({pad}, "huge");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "project_too_large");
    EXPECT_FALSE(fs::exists(file(".tessary/pending.json")));
    // Refusing before the journal matters: no save is owed, so the store can go on at once with
    // the next edit.
    EXPECT_FALSE(store->hasPendingTransaction());
    EXPECT_EQ(read_file(file("project.json")), before);
    EXPECT_EQ(store->snapshot().project.revision, 0u);
}

// A failure after the journal leaves a save that the next transaction of this store, or the next open, finishes.
TEST_F(ProjectStoreTest, FinishesASaveInterruptedAfterItsJournal) {
    // Three points, each settled in two ways, give six runs. At the first point project.json is
    // still the old file, at the second it is new but the receipt is missing, at the third both
    // are written and only the journal is left over.
    const StoreFaultPoint points[] = {StoreFaultPoint::afterJournal, StoreFaultPoint::afterProject,
                                      StoreFaultPoint::afterReceipt};
    for (const StoreFaultPoint point : points) {
        for (const bool by_reopening : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(point)) + (by_reopening ? " reopened" : " same store"));
            // Each run gets its own folder, because a project left by the run before would already
            // hold the operations one and two.
            TemporaryFolder scratch{"tessary-store", FolderPlace::memory};
            auto store = ProjectStore::open(scratch.path() / "P", true, std::nullopt, test_core());
            ASSERT_TRUE(store);
            // Returning an error from the hook makes the commit stop at that step, as if the disk
            // had failed there.
            store->setFaultHook([point](StoreFaultPoint at) -> Result<void> {
                if (at == point) return std::unexpected(StoreError{"disk_gone", "The disk went away."});
                return {};
            });
            auto failed = store->apply({set_title("One")}, "one");
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().code, "recovery_pending");
            EXPECT_EQ(failed.error().message,
                      "The save was interrupted. Retry to reconcile the prepared transaction, or reopen this project. "
                      "The disk went away.");
            EXPECT_TRUE(fs::exists(scratch.path() / "P/.tessary/pending.json"));
            // The snapshot in memory stays at the old revision even where project.json is already
            // new; only settling the journal moves it on.
            EXPECT_EQ(store->snapshot().project.revision, 0u);
            // Without this the second edit would stop at the same point as the first.
            store->setFaultHook({});
            if (by_reopening) {
                store = ProjectStore::open(scratch.path() / "P", false, std::nullopt, test_core());
                ASSERT_TRUE(store) << store.error().message;
                EXPECT_EQ(store->snapshot().project.title, "One");
            } else {
                auto next = store->apply({set_title("Two")}, "two");  // settles the first save, then applies
                ASSERT_TRUE(next) << next.error().message;
                // The count proves that both edits were committed: settling the first makes
                // revision 1 and the second edit makes 2. Had the first been dropped, this would
                // be 1.
                EXPECT_EQ(next->project.revision, 2u);
            }
            EXPECT_FALSE(fs::exists(scratch.path() / "P/.tessary/pending.json"));
            // requestData takes the revision from the project it is given. The store is now at 1
            // or 2, and a request naming that would not be the one the receipt was written for.
            model::Project original = store->snapshot().project;
            original.revision = 0;  // the first request was built at revision 0
            auto replay = store->apply(ProjectStore::requestData(original, {set_title("One")}, "one").value());
            ASSERT_TRUE(replay) << replay.error().message;
            EXPECT_TRUE(replay->replayed);
        }
    }
}

// The journal is written piece by piece; one that stops at a piece boundary or inside a piece leaves the project
// as it was, with no journal and no temporary file, and the same edit goes through afterwards.
TEST_F(ProjectStoreTest, AJournalWriteTornAtAnyPieceLeavesTheProjectAsItWas) {
    auto store = create();
    ASSERT_TRUE(store);
    // A title as long as three pieces makes the record of the next edit span four and a little more.
    const model::CommandDictionary pad{{"type", platform::JsonValue("pad_title")},
                                       {"bytes", platform::JsonValue(std::uint64_t{3 * kJournalPiece})}};
    // This edit is made without a limit and has to succeed; it only prepares the long title that
    // the torn edits then carry in their journal.
    ASSERT_TRUE(store->apply({pad}, "long"));
    const std::string before = read_file(file("project.json"));
    const model::CommandDictionary more{{"type", platform::JsonValue("pad_title")},
                                        {"bytes", platform::JsonValue(std::uint64_t{1})}};
    // With a record of a little over four pieces, 1 tears the first piece, one and two pieces stop
    // exactly on a boundary, 1001 bytes more stop inside the second piece, and four pieces lose
    // only the short rest at the end.
    for (const std::size_t limit :
         {std::size_t{1}, kJournalPiece, kJournalPiece + 1001, 2 * kJournalPiece, 4 * kJournalPiece}) {
        SCOPED_TRACE("torn at byte " + std::to_string(limit));
        {
            // The inner block ends before the checks, so the limit is lifted by the time files are
            // read and the next round begins.
            FileSizeLimit torn(limit);
            ASSERT_TRUE(torn.set());
            // The same operation id serves every round and the final edit. That works because a
            // torn journal leaves no receipt, so the id still counts as unused.
            auto failed = store->apply({more}, "more");
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error().code, "write_failed");
        }
        EXPECT_FALSE(store->hasPendingTransaction());
        EXPECT_EQ(read_file(file("project.json")), before);
        auto names = platform::list_directory(file(".tessary"));
        ASSERT_TRUE(names);
        // A left-over temporary file would pile up with each failure, and a left-over pending.json
        // would be taken for a save to finish.
        for (const std::string& name : *names) EXPECT_FALSE(name.ends_with(".tmp") || name == "pending.json") << name;
    }
    auto applied = store->apply({more}, "more");
    ASSERT_TRUE(applied) << applied.error().message;
    auto reopened = reopen();
    ASSERT_TRUE(reopened) << reopened.error().message;
    // Untitled has 8 letters, then come three pieces and a single byte. One byte, not six, shows
    // that none of the five torn edits was applied along with the last.
    EXPECT_EQ(reopened->snapshot().project.title.size(), std::string("Untitled").size() + 3 * kJournalPiece + 1);
}

TEST_F(ProjectStoreTest, AFailedFinalFolderSyncSaysTheEditWillBeCompleted) {
    auto store = create();
    ASSERT_TRUE(store);
    // The step fails after journal, project.json and receipt are written, so only the certainty
    // that they are durable is missing.
    store->setFaultHook([](StoreFaultPoint at) -> Result<void> {
        if (at == StoreFaultPoint::afterReceipt)
            return std::unexpected(StoreError{"write_uncertain", "The saved directory could not be synchronized."});
        return {};
    });
    auto result = store->apply({set_title("One")}, "one");
    ASSERT_FALSE(result);
    // write_uncertain keeps its own code here, whereas another error at this same point is
    // reported as recovery_pending. The caller learns that the edit will be completed and is not
    // asked to retry.
    EXPECT_EQ(result.error().code, "write_uncertain");
    EXPECT_EQ(result.error().message,
              "The edit may not be saved yet. It will be completed when the project is reopened.");
    store->setFaultHook({});
    auto reopened = reopen();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->snapshot().project.title, "One");
}

TEST_F(ProjectStoreTest, AFaultBeforeTheJournalChangesNothing) {
    auto store = create();
    ASSERT_TRUE(store);
    const std::string before = read_file(file("project.json"));
    // The hook fails at whichever point is reached first, which lies before the journal. Nothing
    // has been prepared then, so the error comes back under its own code and not as
    // recovery_pending.
    store->setFaultHook([](StoreFaultPoint) -> Result<void> {
        return std::unexpected(StoreError{"stop", "Stopped."});
    });
    auto result = store->apply({set_title("One")}, "one");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "stop");
    EXPECT_FALSE(store->hasPendingTransaction());
    EXPECT_EQ(read_file(file("project.json")), before);
    EXPECT_FALSE(fs::exists(file(".tessary/pending.json")));
}

TEST_F(ProjectStoreTest, RaisingTheSchemaVersionKeepsABackupOfThePreviousDocument) {
    auto store = create();
    ASSERT_TRUE(store);
    const model::CommandDictionary lower{{"type", platform::JsonValue("set_schema")},
                                         {"schemaVersion", platform::JsonValue(5)}};
    const model::CommandDictionary raise{{"type", platform::JsonValue("set_schema")},
                                         {"schemaVersion", platform::JsonValue(6)}};
    ASSERT_TRUE(store->apply({lower}, "lower"));
    // Going down to version 5 makes no backup; only a raise does.
    EXPECT_TRUE(fs::is_empty(file(".tessary/backups")));
    // Read after the first edit, so these are the bytes of the version 5 document that the raise
    // is about to replace. The backup is named by that old version and by the digest of exactly
    // these bytes.
    const std::string before = read_file(file("project.json"));
    ASSERT_TRUE(store->apply({raise}, "raise"));
    EXPECT_EQ(read_file(file(".tessary/backups") / ("schema-5-" + digest(before) + ".json")), before);
}

TEST_F(ProjectStoreTest, AnOutsideEditIsKeptAsAConflictAndCanBeAdopted) {
    auto store = create();
    ASSERT_TRUE(store);
    // Taken before the outside edit, because the conflict copy is named after the committed bytes
    // and not after the foreign ones.
    const std::string committedHash = store->diskHash();
    std::string text = read_file(file("project.json"));
    // The 10 characters replaced are the 8 letters of Untitled and its two quotes.
    text.replace(text.find("\"Untitled\""), 10, "\"Edited by hand\"");
    write_file(file("project.json"), text);

    // The same outside edit is met in three ways. This check and the dry run only report it, while
    // apply also saves the committed version as a conflict copy, which is why its message says
    // that both versions are preserved.
    EXPECT_EQ(store->checkDiskUnchanged().error().code, "external_change");
    EXPECT_EQ(store->check(request(*store, "X", "dry")).error().message,
              "The project changed outside Tessary. Resolve the external edit before continuing.");
    auto refused = store->apply({set_title("Mine")}, "mine");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The project changed outside Tessary. Both versions are preserved; resolve the external edit before "
              "continuing.");
    const fs::path conflict = file(".tessary/conflicts") / ("local-" + committedHash + ".json");
    EXPECT_NE(read_file(conflict).find("\"Untitled\""), std::string::npos);

    auto adopted = store->synchronizeExternalEdit();
    ASSERT_TRUE(adopted) << adopted.error().message;
    ASSERT_TRUE(adopted->has_value());
    EXPECT_EQ((*adopted)->project.title, "Edited by hand");
    // Adopting is a commit of its own on top of revision 0, and the store then accepts edits
    // again.
    EXPECT_EQ((*adopted)->project.revision, 1u);
    EXPECT_TRUE(store->checkDiskUnchanged());
    EXPECT_TRUE(store->apply({set_title("Mine")}, "mine"));
}

TEST_F(ProjectStoreTest, OutsideEditsThatChangeNothingOrAreNotProjectsAdoptNothing) {
    auto store = create();
    ASSERT_TRUE(store);
    auto unchanged = store->synchronizeExternalEdit();
    ASSERT_TRUE(unchanged);
    EXPECT_FALSE(unchanged->has_value());

    std::string spaced = read_file(file("project.json")) + "\n\n";
    write_file(file("project.json"), spaced);
    auto respaced = store->synchronizeExternalEdit();
    ASSERT_TRUE(respaced) << respaced.error().message;
    EXPECT_FALSE(respaced->has_value());
    // The project is the same but the bytes are not, so the store must move its hash to the new
    // file; otherwise its next check would report an outside change.
    EXPECT_EQ(store->diskHash(), digest(spaced));
    EXPECT_TRUE(fs::is_empty(file(".tessary/receipts")));

    // This is the hash of the respaced file, the last bytes the store accepted, and it names the
    // conflict copy made below.
    const std::string hash = store->diskHash();
    // This parses as JSON but is no project, so it is refused; the store keeps its snapshot and
    // saves the committed version beside it.
    write_file(file("project.json"), "[1, 2]");
    auto array = store->synchronizeExternalEdit();
    ASSERT_FALSE(array);
    EXPECT_EQ(array.error().code, "invalid_external_edit");
    EXPECT_TRUE(fs::exists(file(".tessary/conflicts") / ("local-" + hash + ".json")));
    EXPECT_EQ(store->snapshot().project.revision, 0u);
}

// lstat describes the directory entry itself, so a symbolic link put in place of the file would
// not pass for it.
platform::FileStamp stamp_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return platform::FileStamp::from_status(status);
}

// A check for outside edits skips reading project.json while it bears the stamp the store reported for its own
// write; every change made to the file after that write, however quickly, must give it another stamp.
TEST_F(ProjectStoreTest, ReportsTheStampOfEachFileItWritesWhichAnyLaterChangeAlters) {
    auto store = create();
    ASSERT_TRUE(store);
    std::vector<std::optional<platform::FileStamp>> reported;
    // Registering calls back at once with what the store holds, then again as it changes, so
    // back() below is the latest report.
    store->reportWrittenStamps([&](const std::optional<platform::FileStamp>& stamp) { reported.push_back(stamp); });
    ASSERT_EQ(reported.size(), 1u);  // what the store holds when asked: not a file it wrote

    const fs::path path = file("project.json");
    // Opened without O_TRUNC and written from offset 0, the file keeps its inode and its size.
    // Only its times can then give the change away.
    auto rewrite_in_place = [&](const std::string& bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& written)> change;
    };
    // The rows keep as much of the file as they can: the bytes, the size or the inode. A stamp
    // that looked at size or content alone would miss some of them.
    const Case cases[] = {
        {"the same bytes written again in place", [&](const std::string& written) { rewrite_in_place(written); }},
        {"one byte changed in place, same size",
         [&](const std::string& written) {
             std::string changed = written;
             // Case-1 becomes Kase-1, a different title of the same length.
             changed[changed.find("Case-")] = 'K';
             rewrite_in_place(changed);
         }},
        {"touched", [&](const std::string&) { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); }},
        {"replaced by an identical copy",
         [&](const std::string& written) {
             // Renaming a copy over the path keeps every byte but puts another inode there.
             write_file(file("copy.json"), written);
             ASSERT_EQ(::rename(file("copy.json").c_str(), path.c_str()), 0);
         }},
        {"permissions changed", [&](const std::string&) { ASSERT_EQ(::chmod(path.c_str(), 0644), 0); }},
    };
    int edit = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store->apply({set_title("Case-" + std::to_string(++edit))}, "case-" + std::to_string(edit)));
        ASSERT_FALSE(reported.empty());
        ASSERT_TRUE(reported.back().has_value());
        // The reported stamp must match the file as it lies on disk now, or each later check would
        // read the file for nothing.
        EXPECT_EQ(*reported.back(), stamp_of(path));
        // At once, within the same tick of the clock as the write whenever the machine is quick enough.
        c.change(read_file(path));
        EXPECT_NE(*reported.back(), stamp_of(path));
        // The store itself still tells its own bytes from others; the next edit starts from what is there.
        ASSERT_TRUE(store->synchronizeExternalEdit());
    }

    // A file taken in without a commit (only spacing changed) is not the store's own: nothing may skip reading it.
    ASSERT_TRUE(store->apply({set_title("Spaced")}, "spaced"));
    write_file(path, read_file(path) + "\n");
    auto respaced = store->synchronizeExternalEdit();
    ASSERT_TRUE(respaced);
    EXPECT_FALSE(respaced->has_value());
    // An empty report withdraws the earlier stamp. The file now holds bytes the store did not
    // write, so no stamp may vouch for them.
    EXPECT_EQ(reported.back(), std::nullopt);
}

// An edit neither reads nor compares project.json while it bears the stamp of the store's own write; a change that
// keeps the file's size, made at once after that write or while the edit is being saved, must still stop the edit
// and stay on disk.
TEST_F(ProjectStoreTest, AnEditFindsAChangeThatKeepsTheSizeMadeAtOnceAfterTheStoresWrite) {
    struct Case {
        const char* name;
        std::optional<StoreFaultPoint> at;  // none: before the edit starts
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"before the edit", std::nullopt, "external_change",
         "The project changed outside Tessary. Both versions are preserved; resolve the external edit before "
         "continuing."},
        {"as the journal is written", StoreFaultPoint::beforeJournal, "recovery_pending",
         "The save was interrupted. Retry to reconcile the prepared transaction, or reopen this project. The project "
         "changed after the save was prepared. Both versions are preserved."},
        {"after the journal", StoreFaultPoint::afterJournal, "recovery_pending",
         "The save was interrupted. Retry to reconcile the prepared transaction, or reopen this project. The project "
         "changed after the save was prepared. Both versions are preserved."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a new project, since the ones before end with a refused edit and,
        // in two cases, a journal that is still pending.
        fs::remove_all(project());
        auto store = create();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->apply({set_title("Before")}, "before"));
        const fs::path path = file("project.json");
        std::string changed = read_file(path);
        // Before becomes before: one byte differs and the size stays the same, so the size cannot
        // reveal the change.
        changed[changed.find("Before")] = 'b';
        const auto change = [&] {
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
            ::close(fd);
        };
        if (!c.at) change();
        store->setFaultHook([&](StoreFaultPoint point) -> Result<void> {
            // In the first row c.at is empty and equals no point, so the hook does nothing and the
            // change made above is the only one.
            if (point == c.at) change();
            return {};
        });
        auto refused = store->apply({set_title("After")}, "after");
        ASSERT_FALSE(refused);
        // A change found before the save was prepared is a plain external_change. One that lands
        // around the journal is found only when project.json is due to be replaced, so the save
        // stays pending.
        EXPECT_EQ(refused.error().code, c.code);
        EXPECT_EQ(refused.error().message, c.message);
        // The foreign bytes must survive in all three cases; overwriting them would lose the
        // outside edit.
        EXPECT_EQ(read_file(path), changed);
    }
}

TEST_F(ProjectStoreTest, ADryRunWritesNothing) {
    auto store = create();
    ASSERT_TRUE(store);
    const std::string before = read_file(file("project.json"));
    auto checked = store->check(request(*store, "Maybe", "dry"));
    ASSERT_TRUE(checked) << checked.error().message;
    // The dry run returns the project as the edit would make it, while the store's own snapshot
    // stays at revision 0.
    EXPECT_EQ(checked->project.title, "Maybe");
    EXPECT_EQ(read_file(file("project.json")), before);
    EXPECT_EQ(store->snapshot().project.revision, 0u);
    EXPECT_TRUE(fs::is_empty(file(".tessary/receipts")));
}

// Another process holding the write lock makes opening fail at once, never wait.
TEST_F(ProjectStoreTest, OpeningWhileAnotherProcessWritesFailsAtOnce) {
    // The store made here is a temporary and is gone after this line; it only puts the project on
    // disk for both processes.
    ASSERT_TRUE(create());
    // The child tells through ready whether it has the lock, and the parent tells through done
    // that the child may end. No timing is involved.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child holds the lock while it blocks on done. It leaves through _exit, so it runs
    // neither the remaining tests nor the fixture's destructor, which belongs to the parent's
    // folder.
    if (child == 0) {
        auto lock = ProjectLock::acquire(project());
        char byte = lock ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(done[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Only after this byte is the lock known to be held; reopening earlier could succeed by
    // chance.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    auto busy = reopen();
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, "project_busy");
    EXPECT_EQ(busy.error().message, "Another Tessary process is updating this project. Try again shortly.");
    (void)!::write(done[1], "x", 1);
    // The child has to be gone before the last reopen, because its lock ends with it at the
    // latest.
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    EXPECT_TRUE(reopen());
}

TEST_F(ProjectStoreTest, RefusesAJournalThatIsDamaged) {
    auto store = create();
    ASSERT_TRUE(store);
    // Stopping right after the journal yields a genuine, complete journal, which the rows below
    // then damage in one place each.
    store->setFaultHook([](StoreFaultPoint at) -> Result<void> {
        if (at == StoreFaultPoint::afterJournal) return std::unexpected(StoreError{"stop", "Stopped."});
        return {};
    });
    ASSERT_FALSE(store->apply({set_title("One")}, "one"));
    const std::string journal = read_file(file(".tessary/pending.json"));
    const std::string before = read_file(file("project.json"));
    struct Case {
        const char* name;
        std::string from, to;
    };
    // The project is at revision 0, so the journal may only commit 1; the second row claims 2 and
    // would skip a revision. The third puts a capital A in front of the hash.
    const Case cases[] = {{"version 2", "{\"version\":1", "{\"version\":2"},
                          {"revision jump", "\"committedRevision\":1", "\"committedRevision\":2"},
                          {"upper-case hash", "\"afterHash\":\"", "\"afterHash\":\"A"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts again from the intact journal, so only its own damage can cause the
        // refusal.
        std::string damaged = journal;
        damaged.replace(damaged.find(c.from), c.from.size(), c.to);
        write_file(file(".tessary/pending.json"), damaged);
        auto opened = reopen();
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, "invalid_recovery");
        // A journal that fails its checks must not be applied even in part, so project.json keeps
        // its old bytes.
        EXPECT_EQ(read_file(file("project.json")), before);
    }
}

TEST_F(ProjectStoreTest, RunsOnItsExecutor) {
    auto store = create();
    ASSERT_TRUE(store);
    // Declared after the store, the executor is destroyed first, so its thread cannot outlive the
    // store that the job refers to.
    platform::SerialExecutor executor;
    auto future = executor.submit([&](std::stop_token) { return store->apply({set_title("Queued")}, "queued"); });
    auto result = future.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->project.title, "Queued");
}

}  // namespace
}  // namespace tessary::project
