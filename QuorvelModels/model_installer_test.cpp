/*
 * Runs the installer end to end against a shared test server, with a store inside a temporary
 * folder. The fixture publishes two small files and builds a manifest that pins them; a query on
 * the second URL tells the server to corrupt, hold or refuse that file. Tests then compare three
 * things: the phases reported, the requests the server logged and what is left on disk. Phases
 * arrive on the installer's thread, so they pass through a guarded list, and tests that need a
 * fixed order of events block on promises set from the callback. Cases that need a second process
 * start a helper program and read its output line by line.
 */
#include "QuorvelModels/model_installer.hpp"

#include "QuorvelModels/model_file_lock.hpp"
#include "QuorvelModels/retrying_install.hpp"
#include "QuorvelModels/testing/model_server.hpp"
#include "QuorvelModels/testing/test_support.hpp"
#include "platform/unique_fd.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <mutex>

namespace tessary::model_store {
namespace {

namespace fs = std::filesystem;
using Phase = ModelInstaller::Phase;
using testing::read_file;
using testing::shared_model_server;
using testing::write_file;

// The server is shared, so each test publishes and counts requests below a path made of its own
// name. SetUp must have run before `manifest` or `file_requests` is used, because both build on
// m_name.
class Installer : public testing::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        m_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_root = m_temp / "store";
        m_configuration.certificateAuthorities = shared_model_server().certificate();
        m_configuration.idleTimeout = std::chrono::seconds(10);  // bounds a failing test; no test waits for it
        m_configuration.lockPollInterval = std::chrono::milliseconds(5);
        shared_model_server().put(m_name + "/one.bin", m_one);
        shared_model_server().put(m_name + "/two.bin", m_two);
    }

    // The manifest of the two served files; `query` is added to the second file's URL.
    ModelManifest manifest(const std::string& query = "") const {
        const std::string base = shared_model_server().url(m_name);
        // The pins come from the same strings the server was given, so an untouched download must
        // verify.
        ModelFile one = testing::pinned_file("one.bin", m_one, base);
        ModelFile two = testing::pinned_file("two.bin", m_two, base);
        // Only the path in the entry changes; the URL was built before and still ends in two.bin.
        // The store path and the served path therefore differ, and the nested path makes the
        // installer create a folder.
        two.path = "sub/two.bin";
        two.url += query;
        return testing::make_manifest({one, two});
    }

    // Builds a new installer for each call, so two calls share nothing but the disk and the
    // server. `get` blocks until the result is there, and the installer's destructor joins its
    // thread before this returns, so no report can arrive afterwards.
    Result<fs::path> install(const ModelManifest& manifest, std::stop_token stop = {}) {
        ModelInstaller installer(ModelStore(m_root), manifest, m_configuration,
                                 [this](const Phase& phase) { record(phase); });
        return installer.install(stop).get();
    }
    void record(const Phase& phase) {
        std::scoped_lock lock(m_mutex);
        m_phases.push_back(phase);
    }
    // Hands over the reports and empties the list, so a later call sees only what was reported
    // since.
    std::vector<Phase> phases() {
        std::scoped_lock lock(m_mutex);
        return std::exchange(m_phases, {});
    }
    size_t file_requests() const { return shared_model_server().requests("/" + m_name + "/").size(); }

    std::string m_name;
    fs::path m_root;
    // The sizes are 3000 and 4000 bytes, which gives the total of 7000 in the expected reports.
    const std::string m_one = std::string(3000, '1');
    // Two different halves make a wrong resume offset visible: 1500 kept bytes followed by the
    // file from its start would hold 3500 times '2' instead of 2000.
    const std::string m_two = std::string(2000, '2') + std::string(2000, 'z');
    DownloadConfiguration m_configuration;
    std::mutex m_mutex;  // guards m_phases, filled from the installer's thread
    std::vector<Phase> m_phases;
};

// Covers both ways through the installer: a full download into an empty store, then a second call
// that finds the entry in place.
TEST_F(Installer, FreshInstallReportsPhasesAndPlacesVerifiedEntry) {
    const ModelManifest model = manifest();
    auto installed = install(model);
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    ModelStore store(m_root);
    EXPECT_EQ(store.installedEntry(model), *installed);
    // The partial folder is not copied but renamed to the entry, so it must be gone.
    EXPECT_FALSE(fs::exists(store.partialFolder(model.entryName())));
    for (const char* path : {"one.bin", "sub/two.bin"}) {
        struct stat status {};
        ASSERT_EQ(::stat((*installed / path).c_str(), &status), 0);
        // fetchFile sets the mode while the file is still in the partial folder, and the rename
        // keeps it.
        EXPECT_EQ(status.st_mode & 0777, 0444u);
    }
    // Every report in order; the per-chunk reports in between are throttled and may be fewer.
    const std::vector<Phase> seen = phases();
    // 3000 stands here twice on purpose: installLocked reports it when file one is complete, and
    // fetchFile reports it again as file two starts with no bytes on disk.
    const std::vector<Phase> milestones{Phase::checking(),
                                        Phase::downloading(0, 7000),
                                        Phase::downloading(3000, 7000),
                                        Phase::downloading(3000, 7000),
                                        Phase::downloading(7000, 7000),
                                        Phase::verifying(),
                                        Phase::ready(*installed)};
    // Each search starts behind the previous match, so the order counts and the two equal reports
    // need two separate entries in `seen`. Reports between the milestones are skipped.
    auto next = seen.begin();
    for (const Phase& milestone : milestones) {
        next = std::find(next, seen.end(), milestone);
        ASSERT_NE(next, seen.end()) << "missing report " << milestone.completed;
        ++next;
    }
    // The search above would accept extra reports before the first milestone or after the last, so
    // both ends are checked separately.
    EXPECT_EQ(seen.front(), Phase::checking());
    EXPECT_EQ(seen.back(), Phase::ready(*installed));

    // Installed and intact: verified only, nothing fetched.
    const size_t requests = file_requests();
    ASSERT_TRUE(install(model).has_value());
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::checking(), Phase::verifying(), Phase::ready(*installed)}));
    EXPECT_EQ(file_requests(), requests);
    // The outer value says that the attempt itself worked, the inner one that the lock was free,
    // which means the installer let go of it.
    auto free_lock = ModelFileLock::tryAcquire(store.lockFile(model.entryName()));
    ASSERT_TRUE(free_lock.has_value());
    EXPECT_TRUE(free_lock->has_value());
}

TEST_F(Installer, DamagedEntryIsReplaced) {
    const ModelManifest model = manifest();
    auto installed = install(model);
    ASSERT_TRUE(installed.has_value());
    // Installed files have mode 0444, so the owner needs write permission back before the test can
    // damage one.
    fs::permissions(*installed / "one.bin", fs::perms::owner_write, fs::perm_options::add);
    // With the size still 3000, only the digest can reveal the damage.
    write_file(*installed / "one.bin", std::string(2999, '1') + "X");  // right size, one byte changed
    const size_t requests = file_requests();
    auto reinstalled = install(model);
    ASSERT_TRUE(reinstalled.has_value()) << reinstalled.error().message();
    EXPECT_EQ(read_file(*reinstalled / "one.bin"), m_one);
    // A mismatch removes the whole entry, and the first installation's partial folder became that
    // entry. Nothing is left to reuse, so the intact file is fetched again too.
    EXPECT_EQ(file_requests(), requests + 2);
}

TEST_F(Installer, ContinuesThePartialFolder) {
    const ModelManifest model = manifest();
    ModelStore store(m_root);
    const fs::path partial = store.partialFolder(model.entryName());
    // File one is complete and file two has 1500 of its 4000 bytes; the two other items are in no
    // manifest and must not reach the entry.
    write_file(partial / "one.bin", m_one);
    write_file(partial / "sub/two.bin", m_two.substr(0, 1500));
    write_file(partial / ".hidden", "h");
    write_file(partial / "foreign.bin", "f");
    auto installed = install(model);
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    const auto requests = shared_model_server().requests("/" + m_name + "/");
    // File one already has its pinned size, so it is only verified, and the single request is for
    // file two.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/" + m_name + "/two.bin");
    EXPECT_EQ(requests[0].range, "bytes=1500-");
    const std::vector<Phase> seen = phases();
    const auto first_download =
        std::find_if(seen.begin(), seen.end(), [](const Phase& p) { return p.kind == Phase::Kind::downloading; });
    ASSERT_NE(first_download, seen.end());
    EXPECT_EQ(*first_download, Phase::downloading(3000, 7000));  // file one complete: no report before it
    // The start report of file two counts the bytes already on disk: 3000 + 1500 = 4500.
    EXPECT_EQ(*std::next(first_download), Phase::downloading(4500, 7000));
    EXPECT_EQ(read_file(*installed / "sub/two.bin"), m_two);
    FileTypeMap files;
    ASSERT_TRUE(walkFiles(*installed, "", 0, files).has_value());
    // Two files mean that both stray items were removed before the partial folder became the
    // entry.
    EXPECT_EQ(files.size(), 2u);
}

TEST_F(Installer, WrongBytesAreNeverInstalled) {
    // The server flips a byte of the second file once; the pinned digest catches it.
    const ModelManifest model = manifest("?corrupt=1&times=1");
    auto failed = install(model);
    ASSERT_FALSE(failed.has_value());
    // The error names the manifest path, not the path in the URL.
    EXPECT_EQ(failed.error(), Error(ModelStoreError::integrity("sub/two.bin")));
    ModelStore store(m_root);
    EXPECT_EQ(store.installedEntry(model), std::nullopt);
    // The wrong bytes had the full size, so a file left here would never be downloaded again, only
    // fail its digest on each attempt.
    EXPECT_FALSE(fs::exists(store.partialFolder(model.entryName()) / "sub/two.bin"));
    EXPECT_TRUE(fs::exists(store.partialFolder(model.entryName()) / "one.bin"));  // verified files stay

    // The corruption was limited to one answer, so the same manifest now succeeds, with file one
    // taken from the partial folder.
    auto installed = install(model);
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    EXPECT_EQ(read_file(*installed / "sub/two.bin"), m_two);
}

TEST_F(Installer, OversizedPartialAndLinkAreReplaced) {
    const ModelManifest model = manifest();
    ModelStore store(m_root);
    const fs::path partial = store.partialFolder(model.entryName());
    // 3008 bytes are more than the pinned 3000, and such a file cannot be continued, so fetchFile
    // removes it and starts over.
    write_file(partial / "one.bin", m_one + "too long");
    write_file(m_temp / "outside", "keep me");
    fs::create_directories(partial / "sub");
    // The link sits at a path the manifest wants, so its name alone does not make it stray; it has
    // to go because it is not a regular file.
    fs::create_symlink(m_temp / "outside", partial / "sub/two.bin");
    auto installed = install(model);
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    EXPECT_EQ(read_file(m_temp / "outside"), "keep me");
    // An empty range means a request for the whole file: neither the long file nor the link's
    // target was taken as a start to continue from.
    for (const auto& request : shared_model_server().requests("/" + m_name + "/")) EXPECT_EQ(request.range, "");
}

TEST_F(Installer, LinkedFolderInThePartialDownloadIsNeverFollowed) {
    const ModelManifest model = manifest();
    ModelStore store(m_root);
    const fs::path partial = store.partialFolder(model.entryName());
    fs::create_directories(partial);
    fs::create_directories(m_temp / "elsewhere");
    fs::create_directory_symlink(m_temp / "elsewhere", partial / "sub");  // would put sub/two.bin outside the store
    // The link is a stray item: it is removed (not followed) and a real folder takes its place.
    auto installed = install(model);
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    // Had the link been followed, two.bin would now be in this folder.
    EXPECT_TRUE(fs::is_empty(m_temp / "elsewhere"));
    EXPECT_FALSE(fs::is_symlink(*installed / "sub"));
}

TEST_F(Installer, CancelDuringDownloadKeepsBytesAndReleasesLock) {
    const std::string key = m_name;
    const ModelManifest model = manifest("?hold=" + key + "&after=500&times=1");
    std::stop_source stop;
    ModelInstaller installer(ModelStore(m_root), model, m_configuration, [&](const Phase& phase) {
        // Bytes of file two have arrived; the server sends no more than 500 until released.
        if (phase.kind == Phase::Kind::downloading && phase.completed > 3000) stop.request_stop();
    });
    auto cancelled = installer.install(stop.get_token()).get();
    // Lets the held answer on the server end. It comes after the result, so the cancellation alone
    // ended the download.
    shared_model_server().release(key);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(cancelled.error().is_cancelled());
    ModelStore store(m_root);
    // The partial folder also holds the complete file one, so its 3000 bytes are taken off to get
    // the part of file two.
    const int64_t kept = store.partialBytes(model) - 3000;
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, 500);
    auto lock = ModelFileLock::tryAcquire(store.lockFile(model.entryName()));
    ASSERT_TRUE(lock.has_value() && lock->has_value());
    // Gives the lock back; otherwise the installation below would wait for this test's own lock.
    lock->reset();

    auto resumed = install(model);
    ASSERT_TRUE(resumed.has_value()) << resumed.error().message();
    // The last request for file two must start right behind the kept bytes, for example
    // "bytes=500-" if all 500 were written.
    EXPECT_EQ(shared_model_server().requests("/" + m_name + "/two.bin").back().range,
              "bytes=" + std::to_string(kept) + "-");
}

TEST_F(Installer, TwoInstallersInOneProcessDownloadOnce) {
    const std::string key = m_name;
    const ModelManifest model = manifest("?hold=" + key + "&times=1");
    // The promises are declared before the installers, so they are destroyed after the installers'
    // threads have been joined and no callback can reach a dead one.
    std::promise<void> downloading;
    // The 3000 report comes more than once, and a second `set_value` on a promise throws.
    std::once_flag once;
    std::promise<void> waiting;
    ModelInstaller first(ModelStore(m_root), model, m_configuration, [&](const Phase& phase) {
        // It holds the lock from before its first report of file one's bytes; file two is held by the server.
        if (phase == Phase::downloading(3000, 7000)) std::call_once(once, [&] { downloading.set_value(); });
    });
    ModelInstaller second(ModelStore(m_root), model, m_configuration, [&](const Phase& phase) {
        record(phase);
        if (phase == Phase::waitingForAnotherApp()) waiting.set_value();
    });
    auto first_result = first.install();
    // The order of these waits makes the test deterministic: the first installer holds the lock
    // before the second starts, and the second is known to be waiting before the server lets file
    // two finish.
    downloading.get_future().wait();
    auto second_result = second.install();
    waiting.get_future().wait();
    shared_model_server().release(key);
    ASSERT_TRUE(first_result.get().has_value());
    auto found = second_result.get();
    ASSERT_TRUE(found.has_value()) << found.error().message();
    // There is no downloading phase: after the wait, the second installer looks at the disk, finds
    // the entry the first one placed and only verifies it.
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::checking(), Phase::waitingForAnotherApp(), Phase::verifying(),
                                            Phase::ready(*found)}));
    EXPECT_EQ(file_requests(), 2u);
}

// The same contest as above, but across a process boundary, so the lock has to work between
// processes and not just between threads.
TEST_F(Installer, TwoProcessesDownloadOnce) {
    const std::string key = m_name;
    const ModelManifest model = manifest("?hold=" + key + "&times=1");
    // The helper gets the manifest as JSON, so both sides work out the same entry name and with it
    // the same lock file.
    write_file(m_temp / "manifest.json", model.encode());
    testing::LineChild other({QUORVEL_TEST_HELPER, "install", m_root.string(), (m_temp / "manifest.json").string(),
                              shared_model_server().certificate().string()});
    // The other process holds the lock once it reports the second file.
    for (std::optional<std::string> line; (line = other.read_line());) {
        if (*line == "downloading 3000 7000") break;
        // Without this, a helper that failed early would show up only later, as an unclear
        // failure.
        ASSERT_FALSE(line->starts_with("error")) << *line;
    }
    std::promise<void> waiting;
    ModelInstaller installer(ModelStore(m_root), model, m_configuration, [&](const Phase& phase) {
        record(phase);
        if (phase == Phase::waitingForAnotherApp()) waiting.set_value();
    });
    auto result = installer.install();
    waiting.get_future().wait();
    shared_model_server().release(key);
    std::optional<std::string> last;
    // Reads until the helper closes its output; the last line carries its result.
    for (std::optional<std::string> line; (line = other.read_line());) last = line;
    EXPECT_EQ(other.wait(), 0);
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(last->starts_with("ok ")) << *last;
    auto found = result.get();
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(phases(), (std::vector<Phase>{Phase::checking(), Phase::waitingForAnotherApp(), Phase::verifying(),
                                            Phase::ready(*found)}));
    EXPECT_EQ(file_requests(), 2u);
}

// A failure that proves nothing about the files must leave the entry alone. The descriptor limit
// belongs to a process, so a helper runs out of them while this test can still open files.
TEST_F(Installer, UnreadableEntryIsKeptNotReinstalled) {
    const ModelManifest model = manifest();
    auto installed = install(model);
    ASSERT_TRUE(installed.has_value());
    write_file(m_temp / "manifest.json", model.encode());
    const size_t requests = file_requests();
    // The other process runs out of descriptors right after taking the lock: reading the record fails
    // with EMFILE, which says nothing about the model.
    testing::LineChild other({QUORVEL_TEST_HELPER, "install", m_root.string(), (m_temp / "manifest.json").string(),
                              shared_model_server().certificate().string(), "exhaust-descriptors"});
    std::optional<std::string> last;
    for (std::optional<std::string> line; (line = other.read_line());) last = line;
    EXPECT_EQ(other.wait(), 1);
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(last->starts_with("error ")) << *last;
    // The original errno has to survive into the message, which shows that the run failed for the
    // intended reason.
    EXPECT_NE(last->find("errno " + std::to_string(EMFILE)), std::string::npos) << *last;
    // The entry is still there and verifies here, so the failed run neither removed nor changed
    // it.
    EXPECT_EQ(ModelStore(m_root).installedEntry(model), *installed);
    EXPECT_EQ(file_requests(), requests);
}

TEST_F(Installer, RetriesTransientFailuresOnTheSchedule) {
    // The schedule has two steps but three failures follow, so the test also covers what happens
    // when the steps run out.
    const RetrySchedule schedule{{std::chrono::seconds(5), std::chrono::seconds(15)}};
    std::vector<std::chrono::milliseconds> waits;
    // Takes the place of real waiting: it notes the length and returns at once, so the test does
    // not spend 35 seconds asleep.
    const RetryWait record_wait = [&](std::chrono::milliseconds wait, std::stop_token) {
        waits.push_back(wait);
        return true;
    };
    {
        // File two fails three times and succeeds on the fourth attempt, with waits of 5, 15 and
        // 15 seconds: the last step repeats. The null callback is allowed, since `report` tests it
        // before calling.
        ModelInstaller installer(ModelStore(m_root), manifest("?status=503&times=3"), m_configuration, nullptr);
        auto installed = install_with_retries(installer, schedule, {}, record_wait);
        ASSERT_TRUE(installed.has_value()) << installed.error().message();
        EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(5), std::chrono::seconds(15),
                                                                 std::chrono::seconds(15)}));
    }
    waits.clear();
    {
        // Needs a store of its own: an entry name is made of repository and revision, not of URLs,
        // so the model installed above could otherwise be found and the refusal never seen.
        ModelInstaller installer(ModelStore(m_root / "other"), manifest("?status=404"), m_configuration, nullptr);
        auto refused = install_with_retries(installer, schedule, {}, record_wait);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), Error(ModelStoreError::http(404)));
        // A 404 is not worth another attempt, so it is returned without a single wait.
        EXPECT_TRUE(waits.empty());
    }
}

// A manifest whose pin was never recorded is refused before any request: nothing downloads, nothing is kept.
TEST_F(Installer, PlaceholderPinIsRefusedBeforeAnyRequest) {
    const std::string base = shared_model_server().url(m_name);
    // Either sign is enough on its own: one pass has a digest of zeros with a normal revision, the
    // other a revision of zeros with a normal digest.
    for (const bool zeroRevision : {false, true}) {
        SCOPED_TRACE(zeroRevision ? "revision" : "digest");
        ModelFile one = testing::pinned_file("one.bin", m_one, base);
        if (!zeroRevision) one.sha256 = std::string(64, '0');
        auto placeholder = zeroRevision ? ModelManifest::create("acme/tiny-model", std::string(40, '0'), {one})
                                        : ModelManifest::create("acme/tiny-model", testing::kRevision, {one});
        // Zeros are valid lowercase hex of the right length, so `create` accepts them; it is
        // installNow that refuses the manifest.
        ASSERT_TRUE(placeholder.has_value());
        EXPECT_TRUE(placeholder->isPlaceholder());
        auto refused = install(*placeholder);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), "The model manifest is invalid: its files are not pinned in this build.");
        EXPECT_EQ(file_requests(), 0u);
        EXPECT_FALSE(fs::exists(ModelStore(m_root).partialFolder(placeholder->entryName())));
    }
    // The counterpart: a manifest with real pins must not be taken for a placeholder.
    EXPECT_FALSE(manifest().isPlaceholder());
}

// A host that takes no connection ends the download with that cause, naming the host.
TEST_F(Installer, UnreachableHostIsNamed) {
    // A bound socket that never listens: a connection to it is refused at once.
    const platform::UniqueFd closed(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(closed.get(), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `address` is still zero, so the system picks a free one. The socket stays open
    // to the end of the test, which keeps the port reserved.
    ASSERT_EQ(::bind(closed.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    // Overwrites `address` with the bound one, which is how the chosen port becomes known.
    ASSERT_EQ(::getsockname(closed.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const ModelManifest model = testing::make_manifest({testing::pinned_file("one.bin", m_one, "https://" + host)});
    auto failed = install(model);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(),
              "The model host " + host + " couldn\u2019t be reached. Check the internet connection.");
    EXPECT_TRUE(failed.error().isTransient());
}

// A store on a full disk: the installer (in a process of its own, with a 64 KiB store of its own) says so.
TEST_F(Installer, FullDiskIsSaid) {
    // 256 KiB cannot fit into the 64 KiB file system mounted below, so writing must fail part way.
    const std::string big(256 * 1024, 'b');
    shared_model_server().put(m_name + "/big.bin", big);
    const ModelManifest model =
        testing::make_manifest({testing::pinned_file("big.bin", big, shared_model_server().url(m_name))});
    // The manifest lies beside the store, not in it, because the mount hides whatever m_root
    // contained.
    write_file(m_temp / "manifest.json", model.encode());
    // The mount point has to exist before the helper's shell mounts on it.
    fs::create_directories(m_root);
    // The new mount namespace with private propagation keeps the small file system invisible to
    // the rest of the machine. In the script "$1" is the store folder; `shift` drops it, and
    // `exec` runs the remaining arguments as the helper.
    testing::LineChild other({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                              "mount -t tmpfs -o size=64k tmpfs \"$1\" 2>/dev/null || { echo no-mount; exit 0; }; "
                              "shift; exec \"$@\"",
                              "sh", m_root.string(), QUORVEL_TEST_HELPER, "install", m_root.string(),
                              (m_temp / "manifest.json").string(), shared_model_server().certificate().string()});
    std::optional<std::string> last;
    for (std::optional<std::string> line; (line = other.read_line());) last = line;
    // The exit code is not compared, since a refused mount also exits with 0; the last line tells
    // the cases apart.
    other.wait();
    ASSERT_TRUE(last.has_value());
    if (*last == "no-mount") GTEST_SKIP() << "no private tmpfs here (needs root)";
    EXPECT_TRUE(last->starts_with("error The disk is full. [write ")) << *last;
}

}  // namespace
}  // namespace tessary::model_store
