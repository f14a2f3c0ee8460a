#include "QuorvelModels/llama_server_supervisor.hpp"

#include "QuorvelModels/testing/child_process.hpp"
#include "QuorvelModels/testing/stand_in_script.hpp"
#include "QuorvelModels/testing/test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <sstream>
#include <thread>

namespace tessary::model_store {
namespace {

using platform::JsonValue;
using testing::events_of;
using testing::process_gone;
using testing::write_script;
namespace fs = std::filesystem;

// Ties one temporary folder to one store: the model script, the journal and the refused
// configuration file lie directly in m_temp, while keys, records, client files and logs lie under
// the store's `.servers` folder.
class LlamaServer : public testing::TempFolder {
protected:
    // Builds a new value at each call, so a test can change its own copy. Supervisors and state
    // objects built from separate calls still meet in the same state folder, because that path
    // depends on m_store alone.
    LlamaServerConfiguration configuration() const {
        LlamaServerConfiguration result(QUORVEL_CHAT_STAND_IN,
                                        LlamaServerConfiguration::stateDirectoryForStore(m_store));
        // A short poll lets a ready server be noticed within about 20 ms, while the long start
        // limit keeps a slow machine from failing tests that are not about time. Tests of the time
        // limit lower it themselves.
        result.pollInterval = std::chrono::milliseconds(20);
        result.startupTimeout = std::chrono::seconds(60);
        result.stopTimeout = std::chrono::seconds(5);
        // Points the check for a refused configuration file into the temporary folder, so a file
        // installed on the machine cannot change the outcome and a test can create one without
        // special rights.
        result.refusedConfigFile = m_temp / "config.ini";
        return result;
    }
    fs::path script(JsonValue::Object object = {}) const { return write_script(m_temp, std::move(object)); }
    // Spelled out here instead of being taken from configuration(), so the tests compare against a
    // fixed location. It has to agree with stateDirectoryForStore, whose result is pinned below as
    // the store plus `.servers`.
    fs::path state() const { return m_store / ".servers"; }

    // Initialised after the base class is constructed, so m_temp must have its value by then; a
    // value given in SetUp would come too late.
    const fs::path m_store = m_temp / "store";
};

// Uses lstat, so a symbolic link is reported as itself and not as its target. The mask drops the
// file type: a regular file's 0100600 becomes 0600. A path that cannot be examined gives 0, which
// fails the comparisons with 0600 and 0700.
mode_t permissions_of(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Waits (up to a generous cap) for a condition that another process makes true.
template <class Condition> bool eventually(Condition condition) {
    // 3000 rounds of 10 ms allow at least 30 s of sleeping, and a condition that holds early
    // returns at once, so the high cap costs time only on failure.
    for (int i = 0; i < 3000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Looks once more after the last sleep, so a change during that sleep still counts.
    return condition();
}

TEST(LlamaServerConfiguration, ArgumentsPathsAndSentences) {
    // Both paths carry `.` or `..` segments to show that the constructor collapses them:
    // `/opt/./x/../bin` becomes `/opt/bin`. Equal folders then compare equal however they were
    // written.
    LlamaServerConfiguration configuration("/opt/./x/../bin/llama-server", "/store/a/../.servers");
    EXPECT_EQ(configuration.executable, "/opt/bin/llama-server");
    EXPECT_EQ(configuration.stateDirectory, "/store/.servers");
    // Set explicitly so that the expected `-c 4096` does not depend on the default.
    configuration.contextSize = 4096;
    // Compared whole, so an added, dropped or reordered argument fails. The key is handed over as
    // a file path, which keeps its value off the command line. With the program name in front, the
    // port is item 6, an index that the bind retry test uses.
    const std::vector<std::string> expected = {"-m",
                                               "/m/model.gguf",
                                               "--host",
                                               "127.0.0.1",
                                               "--port",
                                               "8081",
                                               "--api-key-file",
                                               "/s/llama-server.key",
                                               "--jinja",
                                               "--reasoning",
                                               "off",
                                               "-c",
                                               "4096",
                                               "-np",
                                               "1",
                                               "-ctk",
                                               "f16",
                                               "-ctv",
                                               "f16",
                                               "-ngl",
                                               "999",
                                               "--no-webui"};
    EXPECT_EQ(configuration.arguments("/m/model.gguf", 8081, "/s/llama-server.key"), expected);
    EXPECT_EQ(LlamaServerConfiguration::stateDirectoryForStore("/a/b/../store/"), "/a/store/.servers");

    struct Case {
        LlamaServerError error;
        std::string sentence;
    };
    // An empty detail adds nothing after the sentence, while a detail follows on a line of its
    // own. The status is printed with its sign, as -9 shows.
    const Case cases[] = {
        {LlamaServerError::exited(1, ""), "The local model server stopped (status 1)."},
        {LlamaServerError::exited(-9, "bind failed"), "The local model server stopped (status -9).\nbind failed"},
        {LlamaServerError::startupTimedOut("loading"), "The local model server did not become ready in time.\nloading"},
        {LlamaServerError::unavailable("no free port"), "The local model server is unavailable: no free port."},
        {LlamaServerError::missingModel("/m"), "The local model is not installed: /m."},
        {LlamaServerError::missingExecutable("/x"), "The local model server is missing: /x."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(c.error.description(), c.sentence);
    }
    // The endpoint has no port field of its own: port() gets 9000 from the base URL.
    const LlamaServerEndpoint own{"http://127.0.0.1:9000", std::string(64, 'a'), "/m", 12, false};
    // Differs from the first endpoint in the shared flag alone, which shows that equality includes
    // it. Tests that compare whole endpoints therefore also check who owns the server.
    LlamaServerEndpoint shared = own;
    shared.isShared = true;
    EXPECT_NE(own, shared);
    EXPECT_EQ(own.port(), 9000);
    EXPECT_EQ(own.chatCompletionsURL(), "http://127.0.0.1:9000/v1/chat/completions");
}

TEST_F(LlamaServer, BundledExecutableNeedsAnExecutableFile) {
    const fs::path bin = m_temp / "app" / "bin";
    const fs::path installed = m_temp / "app" / "libexec" / "tessary" / "llama-server";
    const fs::path onPath = m_temp / "path" / "llama-server";
    testing::write_file(installed, "#!/bin/sh\n");
    testing::write_file(onPath, "#!/bin/sh\n");
    fs::create_directories(bin);
    // Two entries in PATH form, the first of them relative. A lookup is expected to pass over it
    // and reach the absolute folder behind it.
    const std::string search = "relative/dir:" + onPath.parent_path().string();
    EXPECT_EQ(LlamaServerConfiguration::bundledExecutable(bin, search), std::nullopt);  // neither is executable
    ::chmod(onPath.c_str(), 0700);
    // The installed file exists but still lacks its execute bit, so the lookup moves on to the
    // search path and does not stop at the first file with the right name.
    EXPECT_EQ(LlamaServerConfiguration::bundledExecutable(bin, search), onPath);
    ::chmod(installed.c_str(), 0700);
    // Both candidates can now be executed, so this checks precedence: the one in `libexec` beside
    // the `bin` folder beats the search path.
    EXPECT_EQ(LlamaServerConfiguration::bundledExecutable(bin, search), installed);
    EXPECT_EQ(LlamaServerConfiguration::bundledExecutable(m_temp / "elsewhere", "relative"), std::nullopt);

    // A launch's TESSARY_LLAMA_SERVER wins over both, and is refused with its path when it names no program.
    const fs::path chosen = m_temp / "built" / "llama-server";
    testing::write_file(chosen, "#!/bin/sh\n");
    // Keeps the search path fixed while the variable and the folder vary. The view may point into
    // a temporary string, which lives until the end of the calling expression and so outlasts the
    // lookup.
    const auto found = [&](std::optional<std::string_view> variable, const fs::path& folder) {
        return LlamaServerConfiguration::findExecutable(folder, search, variable);
    };
    // The installed program is executable by now, so falling back would have succeeded. The lookup
    // reports the bad choice instead of quietly running a different server.
    EXPECT_EQ(found(chosen.string(), bin),
              (LlamaServerLookup{std::nullopt, "TESSARY_LLAMA_SERVER names " + chosen.string() +
                                                   ", which isn\u2019t an executable file: point it at a llama-server "
                                                   "program."}));
    ::chmod(chosen.c_str(), 0700);
    EXPECT_EQ(found(chosen.string(), bin), (LlamaServerLookup{chosen, {}}));
    // The result equals the plain path, so a `.` segment in the variable is collapsed too.
    EXPECT_EQ(found((m_temp / "built" / "." / "llama-server").string(), bin), (LlamaServerLookup{chosen, {}}));
    EXPECT_EQ(found("", bin), (LlamaServerLookup{installed, {}}));  // empty: not set
    EXPECT_EQ(found(std::nullopt, bin), (LlamaServerLookup{installed, {}}));
    EXPECT_EQ(found(std::nullopt, m_temp / "elsewhere" / "bin"), (LlamaServerLookup{onPath, {}}));
    ::chmod(onPath.c_str(), 0600);
    // The search path's program has just lost its execute bit and this folder has no installed one
    // beside it, so no candidate is left and the lookup must explain itself.
    const LlamaServerLookup none = found(std::nullopt, m_temp / "elsewhere" / "bin");
    EXPECT_EQ(none.executable, std::nullopt);
    EXPECT_EQ(none.missingSentence, kNoLlamaServerSentence);
    EXPECT_NE(none.missingSentence.find("Debian 12 has no package"), std::string::npos);
}

TEST_F(LlamaServer, RecordsOutsideTheirRulesAreIgnored) {
    // The baseline has to be valid and survive encoding, or the cases below would prove nothing:
    // each changes one field of a copy, so a refusal is due to that field.
    const LlamaServerRecord good{1,         "127.0.0.1", 8080, std::string(64, 'a'),
                                 "/m.gguf", 100,         200,  "2026-12-15T07:00:00Z"};
    ASSERT_TRUE(good.isValid());
    ASSERT_EQ(LlamaServerRecord::decode(good.encode()), good);
    struct Case {
        const char* name;
        void (*change)(LlamaServerRecord&);
    };
    // The ports lie just outside 1024 to 65535. The key cases remove one of its 64 characters or
    // put in a capital, and the process cases use 1, which is refused for the server as well as
    // for its owner.
    const Case cases[] = {
        {"port 1023", [](LlamaServerRecord& r) { r.port = 1023; }},
        {"port 65536", [](LlamaServerRecord& r) { r.port = 65'536; }},
        {"version 2", [](LlamaServerRecord& r) { r.version = 2; }},
        {"other host", [](LlamaServerRecord& r) { r.host = "0.0.0.0"; }},
        {"63 digits", [](LlamaServerRecord& r) { r.apiKey.pop_back(); }},
        {"upper-case key", [](LlamaServerRecord& r) { r.apiKey[0] = 'A'; }},
        {"relative model", [](LlamaServerRecord& r) { r.model = "m.gguf"; }},
        {"pid 1", [](LlamaServerRecord& r) { r.pid = 1; }},
        {"owner 1", [](LlamaServerRecord& r) { r.ownerPID = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LlamaServerRecord record = good;
        c.change(record);
        EXPECT_FALSE(record.isValid());
    }

    const LlamaServerState folder(configuration(), "77.A");
    ASSERT_TRUE(folder.prepare());
    ASSERT_TRUE(folder.writeRecord(good));
    EXPECT_EQ(permissions_of(folder.recordPath()), 0600u);
    EXPECT_EQ(folder.readRecord(), good);
    ::chmod(folder.recordPath().c_str(), 0644);
    // The content is unchanged; readable by group and others is enough to have the record ignored.
    // It holds the server's key, so its permissions are part of its validity.
    EXPECT_EQ(folder.readRecord(), std::nullopt);
    // Moves the valid record away and restores 0600 on it, so the link put in its place is the one
    // thing wrong in the next read.
    fs::rename(folder.recordPath(), m_temp / "real.json");
    ::chmod((m_temp / "real.json").c_str(), 0600);
    fs::create_symlink(m_temp / "real.json", folder.recordPath());
    EXPECT_EQ(folder.readRecord(), std::nullopt);
    // Removes the link itself and not the file it points to, which frees the record's path for the
    // next write.
    fs::remove(folder.recordPath());

    // Removal: only the named process's record, or one that does not decode.
    ASSERT_TRUE(folder.writeRecord(good));
    // True here means that nothing failed, not that a file was removed: the record names process
    // 100, so a request for 101 leaves it in place.
    EXPECT_TRUE(folder.removeRecord(101, false));
    EXPECT_TRUE(fs::exists(folder.recordPath()));
    EXPECT_TRUE(folder.removeRecord(100, false));
    EXPECT_FALSE(fs::exists(folder.recordPath()));
    // Text that does not decode names no process to protect, so it is removed whatever id is asked
    // for; 5 has no link to the record.
    testing::write_file(folder.recordPath(), "{not json");
    EXPECT_TRUE(folder.removeRecord(5, false));
    EXPECT_FALSE(fs::exists(folder.recordPath()));
}

TEST_F(LlamaServer, ClientRecordsAndLogsOfEndedApplications) {
    // A client id begins with a process id, then a dot and a suffix. Using the real id of this
    // process makes its own record that of a live application, so the check below shows that it is
    // left out because it is its own.
    const LlamaServerState mine(configuration(), std::to_string(::getpid()) + ".MINE");
    ASSERT_TRUE(mine.prepare());
    const fs::path clients = state() / "clients";
    const fs::path logs = state() / "logs";
    EXPECT_EQ(permissions_of(clients), 0700u);
    EXPECT_EQ(permissions_of(state()), 0700u);
    ASSERT_TRUE(mine.recordClient());
    EXPECT_FALSE(mine.otherClientsActive());  // its own record never counts

    // Supplies a process id that is certainly alive and is not this process. It has to run until
    // the last check that depends on a live application.
    testing::LineChild sleeper({"/bin/sleep", "600"});
    const std::string live = std::to_string(sleeper.process().pid());
    // The name carries the process id and the modification time carries the freshness, so an empty
    // file is a complete client record.
    testing::write_file(clients / (live + ".OTHER"), "");
    // Process 1 exists on a Linux system, yet its record is expected to go: that id is not
    // accepted as an application's, just as in server records.
    testing::write_file(clients / "1.GONE", "");
    // Lies above the largest process id Linux can assign, so no process can have it.
    testing::write_file(clients / "999999999", "");  // no "." : the whole name is the process id
    // The call also sweeps the folder: the two records checked next are deleted while it looks for
    // active clients, so it has to come first.
    EXPECT_TRUE(mine.otherClientsActive());
    EXPECT_FALSE(fs::exists(clients / "1.GONE"));
    EXPECT_FALSE(fs::exists(clients / "999999999"));
    // Holds access time and modification time, both 1000 seconds after the start of 1970, which
    // makes the record stale while its process still runs.
    const struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, (clients / (live + ".OTHER")).c_str(), old, 0);
    EXPECT_FALSE(mine.otherClientsActive());  // stale but live: kept, not counted
    EXPECT_TRUE(fs::exists(clients / (live + ".OTHER")));

    testing::write_file(logs / "1.X.log", "old");
    testing::write_file(logs / "notes.log", "kept");
    testing::write_file(logs / (live + ".Y.log"), "live");
    // Preparing again is allowed and is also when old logs are cleared. `1.X.log` names an ended
    // application, `notes.log` has no process id in front and is left alone, and the sleeper's log
    // belongs to a live process.
    ASSERT_TRUE(mine.prepare());
    EXPECT_FALSE(fs::exists(logs / "1.X.log"));
    EXPECT_TRUE(fs::exists(logs / "notes.log"));
    EXPECT_TRUE(fs::exists(logs / (live + ".Y.log")));
    // The signal ends the sleeper and the wait after it collects its status, so no zombie is left
    // behind.
    sleeper.process().signal(SIGKILL);
    (void)sleeper.wait();
}

TEST_F(LlamaServer, LaunchContract) {
    const fs::path model = script();
    LlamaServerSupervisor supervisor(configuration());
    auto endpoint = supervisor.ensureRunning(model);
    ASSERT_TRUE(endpoint) << endpoint.error().description();
    EXPECT_FALSE(endpoint->isShared);
    EXPECT_EQ(supervisor.ownedEndpoint(), *endpoint);

    const std::vector<JsonValue> starts = events_of(m_temp, "start");
    // Stops the test here unless there is exactly one start, since the first element is used next.
    ASSERT_EQ(starts.size(), 1u);
    const JsonValue& start = starts[0];
    const std::string port = std::to_string(endpoint->port());
    const fs::path key = state() / "llama-server.key";
    // Item 0 is the program itself, followed by the configured arguments. Their text is pinned in
    // the configuration test; this checks that the child really received them with the chosen port
    // and key path.
    JsonValue::Array argv{JsonValue(std::string(QUORVEL_CHAT_STAND_IN))};
    for (const std::string& item : configuration().arguments(model, endpoint->port(), key)) argv.emplace_back(item);
    EXPECT_EQ(*start.find("argv"), JsonValue(argv));
    const char* temporary = std::getenv("TMPDIR");
    // The journal's list is compared as a whole, so a variable inherited by accident would fail.
    // HOME and the two XDG folders point into the state folder, which keeps the user's own
    // settings and caches out. TMPDIR is passed through, with `/tmp` when it is unset or empty.
    JsonValue::Array environment{JsonValue("LLAMA_SERVER_ROUTER_PORT=" + port),
                                 JsonValue("PATH=/usr/bin:/bin"),
                                 JsonValue("HOME=" + (state() / "home").string()),
                                 JsonValue("XDG_CONFIG_HOME=" + (state() / "home/config").string()),
                                 JsonValue("XDG_CACHE_HOME=" + (state() / "home/cache").string()),
                                 JsonValue(std::string("TMPDIR=") + (temporary && *temporary ? temporary : "/tmp"))};
    EXPECT_EQ(*start.find("env"), JsonValue(environment));
    EXPECT_EQ(*start.find("cwd"), JsonValue(state().string()));
    // 0600 is an octal literal, so the journal has to hold the number 384.
    EXPECT_EQ(*start.find("keyFileMode"), JsonValue(0600));
    // A pipe lets the server notice that its application is gone: the read end reports end of file
    // once the last write end closes.
    EXPECT_EQ(*start.find("stdinIsPipe"), JsonValue(true));
    EXPECT_EQ(start.find("pid")->as_int64(), endpoint->pid);

    // The key file is gone once ready; the record (0600) holds the key.
    EXPECT_FALSE(fs::exists(key));
    EXPECT_EQ(permissions_of(state() / "llama-server.json"), 0600u);
    // Read under an unrelated client id, which shows that the record belongs to the folder and not
    // to the client that wrote it.
    const auto record = LlamaServerState(configuration(), "x").readRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->apiKey, endpoint->apiKey);
    EXPECT_EQ(record->pid, endpoint->pid);
    EXPECT_EQ(record->ownerPID, ::getpid());

    // Readiness: health without the key, the model list with it.
    bool healthSeen = false, modelsSeen = false;
    // modelsSeen takes the value of the latest model list request, so the last one has to be
    // authorised; for health it is enough that a request arrived.
    for (const JsonValue& request : events_of(m_temp, "request")) {
        const std::string path = request.find("path")->as_string();
        if (path == "/health") healthSeen = true;
        if (path == "/v1/models") modelsSeen = request.find("authorized")->as_bool();
    }
    EXPECT_TRUE(healthSeen);
    EXPECT_TRUE(modelsSeen);

    // A second call reuses the ready server; shutting down stops it and removes its record.
    EXPECT_EQ(supervisor.ensureRunning(model), endpoint);
    EXPECT_EQ(events_of(m_temp, "start").size(), 1u);
    supervisor.shutdown();
    EXPECT_TRUE(eventually([&] { return process_gone(endpoint->pid); }));
    EXPECT_FALSE(fs::exists(state() / "llama-server.json"));
    EXPECT_EQ(supervisor.ownedEndpoint(), std::nullopt);
}

TEST_F(LlamaServer, FailedLaunchesLeaveNoKeyFile) {
    const fs::path key = state() / "llama-server.key";
    // An empty `failure` means the launch must end with a ready server. `starts` counts launched
    // processes, including those that failed.
    struct Case {
        const char* name;
        JsonValue::Object script;
        bool bindRetry;
        std::optional<LlamaServerError::Case> failure;
        int starts;
    };
    // `bindFailures` sets how many starts fail to bind. With 1, the second start succeeds; with 2,
    // both fail and no third is tried. Status 3 is no bind failure and ends after one start. With
    // the model list answering 500 the server stays alive but never counts as ready, so the time
    // limit decides.
    const Case cases[] = {
        {"one bind failure is retried on a new port", {{"bindFailures", JsonValue(1)}}, true, std::nullopt, 2},
        {"a second bind failure is the error",
         {{"bindFailures", JsonValue(2)}},
         true,
         LlamaServerError::Case::exited,
         2},
        {"another exit is not retried", {{"exitStatus", JsonValue(3)}}, false, LlamaServerError::Case::exited, 1},
        {"never ready", {{"modelsStatus", JsonValue(500)}}, false, LlamaServerError::Case::startupTimedOut, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so an old journal would be counted again: the second case
        // would find 2 + 2 = 4 starts. Removing a file that does not exist is no error, which
        // covers the first round.
        fs::remove(m_temp / "journal.jsonl");
        fs::remove(m_temp / "journal.jsonl.binds");
        const fs::path model = script(c.script);
        LlamaServerConfiguration settings = configuration();
        // Bounds the case that never becomes ready to about two seconds. The successful retry has
        // to fit into the same limit, both starts included.
        settings.startupTimeout = std::chrono::seconds(2);
        // Lives for one round. In the successful case its destructor ends the running server, also
        // on `continue`, before the next case uses the same state folder.
        LlamaServerSupervisor supervisor(settings);
        auto endpoint = supervisor.ensureRunning(model);
        const std::vector<JsonValue> starts = events_of(m_temp, "start");
        ASSERT_EQ(starts.size(), static_cast<size_t>(c.starts));
        if (c.starts == 2) {
            // Item 6 is the port, counted with the program at 0. The retry has to pick another
            // one, because the first was just reported as taken.
            EXPECT_NE(starts[0].find("argv")->as_array()[6], starts[1].find("argv")->as_array()[6]);  // the port
        }
        EXPECT_FALSE(fs::exists(key));
        if (!c.failure) {
            ASSERT_TRUE(endpoint) << endpoint.error().description();
            continue;
        }
        ASSERT_FALSE(endpoint);
        // An error can also be a cancellation, so this confirms a server error before the lines
        // below look into it.
        ASSERT_TRUE(endpoint.error().server());
        EXPECT_EQ(endpoint.error().server()->kind(), *c.failure);
        if (c.bindRetry) {
            EXPECT_NE(endpoint.error().server()->payload().find("BIND"), std::string::npos);
        } else if (*c.failure == LlamaServerError::Case::exited) {
            EXPECT_EQ(endpoint.error().server()->status(), 3);
        }
        // Checked without waiting: when the failure is returned, each process started for it must
        // already be gone.
        for (const JsonValue& start : starts)
            EXPECT_TRUE(process_gone(static_cast<pid_t>(start.find("pid")->as_int64())));
    }
}

TEST_F(LlamaServer, RefusedLaunchesStartNothing) {
    const fs::path model = script();
    const fs::path key = state() / "llama-server.key";
    {
        LlamaServerConfiguration settings = configuration();
        testing::write_file(settings.refusedConfigFile, "[server]\n");
        auto endpoint = LlamaServerSupervisor(settings).ensureRunning(model);
        ASSERT_FALSE(endpoint);
        // The sentence is fixed text with the system path, although the file that triggered it
        // lies in the temporary folder.
        EXPECT_EQ(endpoint.error().server()->description(),
                  "The local model server is unavailable: /etc/llama.cpp/config.ini would configure the server; remove "
                  "it to use local models.");
        // Left in place, it would refuse the following launches too and hide the reasons they are
        // meant to test.
        fs::remove(settings.refusedConfigFile);
    }
    {
        LlamaServerConfiguration settings = configuration();
        settings.executable = m_temp / "not-executable";
        testing::write_file(settings.executable, "#!/bin/sh\n");
        auto endpoint = LlamaServerSupervisor(settings).ensureRunning(model);
        ASSERT_FALSE(endpoint);
        EXPECT_EQ(endpoint.error().server()->kind(), LlamaServerError::Case::missingExecutable);
    }
    {
        // Executable but not a program: the spawn itself fails, and the key file written for it goes too.
        LlamaServerConfiguration settings = configuration();
        settings.executable = m_temp / "garbage";
        // The literal is split because a hexadecimal escape takes in all hex digits that follow:
        // unsplit, the `E` would become part of the escape. The bytes begin like an ELF program
        // but do not form one, so the execute bit passes the check and running the file fails.
        testing::write_file(settings.executable,
                            "\x7f"
                            "ELF garbage");
        ::chmod(settings.executable.c_str(), 0700);
        auto endpoint = LlamaServerSupervisor(settings).ensureRunning(model);
        ASSERT_FALSE(endpoint);
        EXPECT_EQ(endpoint.error().server()->kind(), LlamaServerError::Case::missingExecutable)
            << endpoint.error().description();
        EXPECT_FALSE(fs::exists(key));
    }
    // The second path is a folder: it exists but is not a regular file, so it counts as a missing
    // model as well.
    for (const fs::path& notAModel : {m_temp / "missing.gguf", m_temp}) {
        LlamaServerSupervisor supervisor(configuration());
        const auto before = supervisor.lastActivity();
        auto endpoint = supervisor.ensureRunning(notAModel);
        ASSERT_FALSE(endpoint);
        EXPECT_EQ(endpoint.error().server()->kind(), LlamaServerError::Case::missingModel);
        // Compares exact clock values, so even a brief touch would show. A refused model must not
        // make an idle server look used.
        EXPECT_EQ(supervisor.lastActivity(), before);
    }
    EXPECT_TRUE(events_of(m_temp, "start").empty());
}

TEST_F(LlamaServer, CancelledWhileStartingLeavesNoProcessNorKey) {
    // Ten minutes is far beyond the 60 s start limit, so the server cannot become ready and the
    // early end has to come from the cancellation.
    const fs::path model = script({{"readyAfterMs", JsonValue(600'000)}});
    LlamaServerSupervisor supervisor(configuration());
    std::stop_source stop;
    // A second thread is needed because ensureRunning blocks this one. It waits for the start
    // event so that the stop arrives when a process and a key file exist to be undone; a stop
    // before the launch would test much less. If no start appears, it still requests the stop
    // after the cap, so the test cannot hang on it.
    std::jthread canceller([&] {
        (void)eventually([&] { return !events_of(m_temp, "start").empty(); });
        stop.request_stop();
    });
    auto endpoint = supervisor.ensureRunning(model, stop.get_token());
    canceller.join();
    ASSERT_FALSE(endpoint);
    EXPECT_TRUE(endpoint.error().is_cancelled());
    const auto starts = events_of(m_temp, "start");
    ASSERT_EQ(starts.size(), 1u);
    // No waiting here: the process must be gone when the cancelled call returns, not some time
    // later.
    EXPECT_TRUE(process_gone(static_cast<pid_t>(starts[0].find("pid")->as_int64())));
    EXPECT_FALSE(fs::exists(state() / "llama-server.key"));
    // A start lock still held would keep the next start waiting, in this application or another.
    EXPECT_TRUE(test_support::lockable_from_outside(state() / "llama-server.lock"));
    EXPECT_EQ(supervisor.ownedEndpoint(), std::nullopt);
}

// A plain loopback listener that answers 200 to everything and keeps what it was sent.
class ForeignListener {
public:
    // Binds to port 0, so the kernel picks a free port, which is read back through the same
    // address structure. The thread starts last, when the socket is listening and the members it
    // uses exist.
    ForeignListener() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_socket, 16), 0);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                // Blocks without watching the stop token. The destructor's shutdown of the socket
                // makes it fail, and the negative result ends the thread.
                const int fd = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                char buffer[4096];
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    std::scoped_lock lock(m_mutex);
                    m_seen.append(buffer, static_cast<size_t>(got));
                }
                // The length 2 covers the body `{}`, and the send leaves out the literal's closing
                // zero byte. MSG_NOSIGNAL turns a peer that has already hung up into an ignored
                // error, where SIGPIPE would end the test process.
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
                (void)!::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
                ::close(fd);
            }
        });
    }
    // The order matters: shutting the socket down wakes the blocked accept, the join waits for the
    // thread, and the descriptor is closed last. Closed earlier, its number could be reused while
    // the thread still accepts on it.
    ~ForeignListener() {
        m_thread.request_stop();
        ::shutdown(m_socket, SHUT_RDWR);
        m_thread.join();
        ::close(m_socket);
    }
    [[nodiscard]] int port() const { return m_port; }
    // Returns a copy made under the lock, because the listener thread may be appending at the same
    // time.
    [[nodiscard]] std::string seen() {
        std::scoped_lock lock(m_mutex);
        return m_seen;
    }

private:
    int m_socket = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_seen;
    std::jthread m_thread;
};

TEST_F(LlamaServer, KeyIsNeverSentToAListenerOfAnotherProcess) {
    const fs::path model = script();
    ForeignListener foreign;
    testing::LineChild sleeper({"/bin/sleep", "600"});  // a live process the record claims is the server
    const LlamaServerState folder(configuration(), "x");
    ASSERT_TRUE(folder.prepare());
    // Valid in every field and for the same model, with a live process and a current time. What
    // gives it away is that the port belongs to this test process and not to the sleeper it names.
    const LlamaServerRecord planted{1,
                                    "127.0.0.1",
                                    foreign.port(),
                                    std::string(64, 'b'),
                                    model.string(),
                                    sleeper.process().pid(),
                                    sleeper.process().pid(),
                                    LlamaServerRecord::now()};
    ASSERT_TRUE(folder.writeRecord(planted));
    // Confirms the setup first: the port is held by this process, so the refusal below has the
    // intended cause.
    EXPECT_FALSE(listenerBelongsTo(foreign.port(), sleeper.process().pid()));
    EXPECT_TRUE(listenerBelongsTo(foreign.port(), ::getpid()));

    LlamaServerSupervisor supervisor(configuration());
    auto endpoint = supervisor.ensureRunning(model);
    ASSERT_TRUE(endpoint) << endpoint.error().description();
    EXPECT_FALSE(endpoint->isShared);  // the planted record was not used: a server of its own started
    // Shows that the planted record was really tried: the probe reached the listener, but with a
    // request that carries no key. Without this, the two checks after it would also pass if nobody
    // had connected.
    EXPECT_NE(foreign.seen().find("GET /health"), std::string::npos);
    EXPECT_EQ(foreign.seen().find("Authorization"), std::string::npos);
    EXPECT_EQ(foreign.seen().find(std::string(64, 'b')), std::string::npos);
    // The listener answers 200 to whatever it is sent, so a good answer is not enough: the probe
    // also requires the port to belong to the named process.
    EXPECT_FALSE(probeServer("http://127.0.0.1:" + std::to_string(foreign.port()), std::string(64, 'b'),
                             sleeper.process().pid()));
    sleeper.process().signal(SIGKILL);
    (void)sleeper.wait();
}

// Splits on any run of whitespace. An empty line gives no words, so a client that ended without
// answering fails the size check and no word is read out of range.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST_F(LlamaServer, TwoApplicationsShareOneServerUntilItsOwnerLeaves) {
    const fs::path model = script();
    LlamaServerConfiguration settings = configuration();
    // Long enough for the steps between the checks, and short enough to wait out twice. The
    // monitor then runs every 5 / 4 = 1.25 s beside the test.
    settings.idleTimeout = std::chrono::seconds(5);
    LlamaServerSupervisor owner(settings);
    auto endpoint = owner.ensureRunning(model);
    ASSERT_TRUE(endpoint) << endpoint.error().description();

    testing::LineChild other(
        {QUORVEL_LLAMA_CLIENT, settings.executable.string(), settings.stateDirectory.string(), model.string(), "5000"});
    other.write_line("ensure");
    const std::vector<std::string> answer = words_of(other.read_line().value_or(""));
    // Of the four words, the second is the server's process id and the last tells whether it is
    // shared; the size has to be right before either is read.
    ASSERT_EQ(answer.size(), 4u);
    EXPECT_EQ(answer[1], std::to_string(endpoint->pid));
    EXPECT_EQ(answer[3], "1");  // shared
    EXPECT_EQ(events_of(m_temp, "start").size(), 1u);

    // Idle by its own activity, the owner still keeps the server while the other application's record is
    // fresh, and never stops it with a request in flight.
    ASSERT_TRUE(
        eventually([&] { return std::chrono::steady_clock::now() - owner.lastActivity() > settings.idleTimeout; }));
    other.write_line("activity");
    // Waiting for the answer makes sure that the other application's record is refreshed before
    // the idle rule looks at it.
    EXPECT_EQ(other.read_line(), "ok");
    owner.checkIdle();
    EXPECT_EQ(owner.ownedEndpoint(), endpoint);
    // The owner's request begins before the other application leaves: the idle monitor runs beside the test,
    // and an owner idle for longer than the timeout with no other client would rightly stop the server.
    owner.beginRequest();
    other.write_line("release");
    EXPECT_EQ(other.read_line(), "ok");
    owner.endRequest();
    owner.beginRequest();
    ASSERT_TRUE(
        eventually([&] { return std::chrono::steady_clock::now() - owner.lastActivity() > settings.idleTimeout; }));
    // The other client has released the server and the owner has been idle beyond the limit, so
    // the request in flight is the one thing left that keeps it running.
    owner.checkIdle();
    EXPECT_EQ(owner.ownedEndpoint(), endpoint);
    owner.endRequest();
    // The count goes from 1 to 0 and stays there. At -1, the next request would bring it to 0 and
    // leave the server unprotected while in use.
    owner.endRequest();  // without a begin: stays at 0
    EXPECT_EQ(owner.requestsInFlight(), 0);

    // The owner quits: the server goes, and the other application starts its own at its next call.
    owner.terminateForAppExit();
    EXPECT_TRUE(process_gone(endpoint->pid));
    EXPECT_FALSE(fs::exists(state() / "llama-server.json"));
    // With the old server and its record gone there is nothing to share, so this call has to
    // launch: a new process id and the flag 0.
    other.write_line("ensure");
    const std::vector<std::string> again = words_of(other.read_line().value_or(""));
    ASSERT_EQ(again.size(), 4u);
    EXPECT_NE(again[1], std::to_string(endpoint->pid));
    EXPECT_EQ(again[3], "0");
    other.write_line("exit");
    EXPECT_EQ(other.read_line(), "ok");
    other.write_line("quit");
    EXPECT_EQ(other.wait(), 0);
}

TEST_F(LlamaServer, IdleOwnedServerStopsWithoutLiveClients) {
    const fs::path model = script();
    LlamaServerConfiguration settings = configuration();
    // Brings the monitor's interval down to 200 / 4 = 50 ms, so the stop comes soon after the
    // server turns idle.
    settings.idleTimeout = std::chrono::milliseconds(200);
    LlamaServerSupervisor supervisor(settings);
    auto endpoint = supervisor.ensureRunning(model);
    ASSERT_TRUE(endpoint) << endpoint.error().description();
    // The monitor runs the idle rule by itself.
    EXPECT_TRUE(eventually([&] { return process_gone(endpoint->pid); }));
    EXPECT_EQ(supervisor.ownedEndpoint(), std::nullopt);
    // The next call starts a new server.
    auto next = supervisor.ensureRunning(model);
    ASSERT_TRUE(next);
    // Compares the values returned by the two calls, so it holds even if the idle rule has already
    // stopped the second server.
    EXPECT_NE(next->pid, endpoint->pid);
    supervisor.shutdown();
}

TEST_F(LlamaServer, NoServerOutlivesItsApplication) {
    // Killed outright, the application cannot stop its server: the kernel does, and the stand-in even keeps
    // running when its standard input ends.
    const fs::path model = script({{"ignoreStdinEnd", JsonValue(true)}});
    // The supervisor has to live in a separate process here, because the test kills that process
    // outright and must itself survive.
    testing::LineChild application({QUORVEL_LLAMA_CLIENT, QUORVEL_CHAT_STAND_IN,
                                    LlamaServerConfiguration::stateDirectoryForStore(m_store).string(), model.string(),
                                    "300000"});
    application.write_line("ensure");
    const std::vector<std::string> answer = words_of(application.read_line().value_or(""));
    ASSERT_EQ(answer.size(), 4u);
    const pid_t server = std::stoi(answer[1]);
    // Makes sure the server is running before the kill; otherwise the last check could pass
    // without showing anything.
    EXPECT_FALSE(process_gone(server));
    // SIGKILL cannot be caught, so no destructor or exit code of the client gets to run and stop
    // the server.
    application.process().signal(SIGKILL);
    (void)application.wait();
    // The server is not a child of this process and cannot be waited for, and its end may come
    // shortly after the client's, so the check is repeated.
    EXPECT_TRUE(eventually([&] { return process_gone(server); }));
}

TEST_F(LlamaServer, ExitStopsAServerThatIgnoresTerminate) {
    const fs::path model = script({{"ignoreTerm", JsonValue(true)}});
    LlamaServerConfiguration settings = configuration();
    LlamaServerSupervisor supervisor(settings);
    auto endpoint = supervisor.ensureRunning(model);
    ASSERT_TRUE(endpoint) << endpoint.error().description();
    const std::string clientRecord = (state() / "clients" / supervisor.clientId()).string();
    const auto before = std::chrono::steady_clock::now();
    supervisor.terminateForAppExit();
    EXPECT_GE(std::chrono::steady_clock::now() - before, settings.exitTimeout);  // the grace was given first
    // Gone as soon as the call returns, although it ignored the first signal: the forced stop is
    // finished inside the call, which an exiting application depends on.
    EXPECT_TRUE(process_gone(endpoint->pid));
    EXPECT_EQ(supervisor.ownedEndpoint(), std::nullopt);
    supervisor.terminateForAppExit();  // nothing left: returns at once
}

}  // namespace
}  // namespace tessary::model_store
