// The agent methods over a real socket against a real project: the real edit core, the project store on its
// thread, the import coordinator with media made by ffmpeg, and the project socket server.
#include "TessaryProject/agent/agent_methods.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryMedia/media_render_error.hpp"
#include "TessaryMedia/picture/testing/picture_towers.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryProject/agent/agent_server.hpp"
#include "TessaryProject/agent/client/agent_client.hpp"
#include "TessaryProject/import/import_coordinator.hpp"
#include "TessaryProject/import/testing/test_transcript.hpp"
#include "TessaryProject/library/library_coordinator.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"
#include "project-model/core_session.hpp"
#include "project-model/model_json.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::agent {
namespace {
namespace fs = std::filesystem;
using platform::JsonValue;
using test_support::TemporaryFolder;

// This is the id stored in the fixture project file, and
// InspectThenCheckThenApplyTwiceAsOneUndoStep asserts that they agree. Requests that change the
// project must carry it, or they are refused with project_mismatch or invalid_request.
const char* const kProjectId = "5d0f7a52-8c1e-4b7e-9a51-3f2d9c4e1a07";
// The default command of edit(). The fixture project stands at revision 3, so applying this cut
// once commits revision 4, the number most tests build on.
const char* const kCutFirstWord = R"({"type":"cut_words","occurrenceId":"occurrence-1","atomIds":["w1"]})";

// Reads in binary so that two reads can be compared byte for byte. A file that cannot be opened
// reads as an empty string.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Overwrites the file in place, without going through the store. The stream closes on return, so
// the next request already sees all the bytes.
void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A reply value read by key and index; what is missing reads as null, so a wrong reply fails the expectations
// instead of the test program.
class J {
public:
    J(JsonValue value) : m_value(std::move(value)) {}
    // Copies the found value, so a J stays valid after the reply it was taken from is gone, and
    // chains such as page["items"][0]["asset"] can run on temporaries.
    J operator[](std::string_view key) const {
        const JsonValue* found = m_value.find(key);
        return found ? J(*found) : J(JsonValue());
    }
    J operator[](std::size_t index) const {
        return m_value.is_array() && index < m_value.as_array().size() ? J(m_value.as_array()[index]) : J(JsonValue());
    }
    // False and absent read alike here, which is why the refusal tests check the error code as
    // well as ok.
    [[nodiscard]] bool as_bool() const { return m_value.is_bool() && m_value.as_bool(); }
    // A missing number reads as -1, which no revision, count or time expected in these tests
    // equals.
    [[nodiscard]] double as_number() const { return m_value.is_number() ? m_value.as_number() : -1; }
    [[nodiscard]] std::string as_string() const { return m_value.is_string() ? m_value.as_string() : "<none>"; }
    [[nodiscard]] std::size_t size() const { return m_value.is_array() ? m_value.as_array().size() : 0; }
    // Compares whole subtrees, so one expectation can cover a complete project or receipt.
    friend bool operator==(const J&, const J&) = default;
    // GoogleTest finds this by argument-dependent lookup and prints the JSON text when an
    // expectation on a J fails, instead of the object's raw bytes.
    friend void PrintTo(const J& json, std::ostream* out) {
        *out << platform::write_json(json.m_value, platform::JsonStyle::compact).value_or("<unwritable>");
    }

private:
    JsonValue m_value;
};

// A one-second movie with AAC sound, as phones write them; made once a run (run_tool), then copied.
bool make_movie(const fs::path& movie) {
    // Both inputs are synthesised by ffmpeg's lavfi device, so no media file has to exist
    // beforehand. The width and height are even because yuv420p halves them for its colour planes,
    // and -shortest ends the movie with the shorter of the two streams.
    return media::testing::run_tool({"ffmpeg", "-v",      "error",     "-y",
                                     "-f",     "lavfi",   "-i",        "testsrc=size=64x48:rate=10:duration=1",
                                     "-f",     "lavfi",   "-i",        "sine=frequency=440:duration=1",
                                     "-c:v",   "libx264", "-pix_fmt",  "yuv420p",
                                     "-c:a",   "aac",     "-shortest", movie.string()});
}

// Text that does not parse becomes null, whose "ok" then reads as false.
J reply_of(const std::string& reply) { return J(platform::parse_json(reply).value_or(JsonValue())); }

// One open project served on its socket, as the editor serves it, with what the callbacks saw.
class AgentMethodsTest : public ::testing::Test {
protected:
    // Builds from the bottom up: project folder, store, importer, optional library, session, then
    // the server that makes them reachable. Derived fixtures set the m_ options first and call
    // this last, because the options are read once, here.
    void SetUp() override {
        const char* core = std::getenv("TESSARY_TEST_CORE_LIBRARY");
        // The skip returns from SetUp before anything is built, so the members stay null; TearDown
        // still runs and has to allow for that.
        if (core == nullptr) GTEST_SKIP() << "no edit-core library built";
        fs::create_directories(project());
        // The path is relative to the working directory, so the tests must be started from a
        // directory that has testdata beside it. Each test gets its own copy and may change it
        // freely.
        fs::copy_file("../testdata/one-clip-project.json", project() / "project.json");
        // value() throws when the project cannot be opened, which fails the test before a server
        // exists.
        m_store = project::ProjectStoreActor::open(project(), false, std::nullopt, fs::path(core)).value();
        // The recogniser is the fixture's own member so that a test can count its calls
        // afterwards.
        m_importer = std::make_unique<project::ImportCoordinator>(*m_store, m_speech, nullptr, nullptr);
        // The session is handed plain pointers; the fixture keeps ownership and must keep the
        // three objects alive for as long as the session is used.
        AgentSession::Project open;
        open.store = m_store.get();
        open.importer = m_importer.get();
        // Without this block open.library keeps its default, and the library method answers that
        // this build lacks the source library.
        if (m_withLibrary) {
            // The library works on the importer's catalogue, so a source imported through one is
            // known to the other.
            m_library = std::make_unique<project::LibraryCoordinator>(
                *m_store, m_importer->libraryCatalog(), m_pictureModel, project::LibraryCoordinator::OnChange{},
                m_libraryReaders.value_or(project::LibraryReaders::standard()));
            open.library = m_library.get();
        }
        // Runs on a server worker while the test thread may be reading the list, hence the lock.
        // It records the revision alone, which is enough to tell which commits were announced and
        // in which order.
        open.onChange = [this](const SharedSnapshot& snapshot) {
            std::scoped_lock lock(m_seenLock);
            m_changes.push_back(snapshot->project.revision);
        };
        // Leaving this callback unset is itself a case under test: apply then reports through
        // onChange, as ApplyTellsOnChangeEvenWhenReplayed shows.
        if (m_reportEdits)
            open.onAgentEdit = [this](const SharedSnapshot& before, const SharedSnapshot& after, const std::string&) {
                std::scoped_lock lock(m_seenLock);
                m_edits.emplace_back(before->project.revision, after->project.revision);
            };
        m_session = std::make_unique<AgentSession>(std::move(open));
        // The handler looks m_session up at each request instead of holding it, so the session
        // must exist for as long as the server can still call in.
        m_server = std::make_unique<AgentServer>(
            [this](std::string_view request, std::stop_token stop) { return m_session->handle(request, stop); });
        ASSERT_TRUE(m_server->start(m_folder.path() / "p.sock"));
    }
    void TearDown() override {
        // Stopped before the members are destroyed, so that no worker is inside the session by
        // then. After endSession() this is a second stop of the same server.
        if (m_server) m_server->stop();
    }

    fs::path project() const { return m_folder.path() / "Interview.tessary"; }
    // The reply of one request sent by the agent client.
    std::string send(const std::string& request) const {
        return AgentClient::sendToEndpointAt(request, m_folder.path() / "p.sock");
    }
    // The value of a success reply; fails the test on an error reply.
    J value(const std::string& request) const {
        // An EXPECT is used because a function that returns a value cannot contain an ASSERT.
        // After an error reply the caller goes on with a null value, so its own expectations fail
        // too. The texts are cut to 200 and 400 characters to keep a failure readable.
        const std::string reply = send(request);
        const J parsed = reply_of(reply);
        EXPECT_TRUE(parsed["ok"].as_bool()) << request.substr(0, 200) << " -> " << reply.substr(0, 400);
        return parsed["value"];
    }
    std::vector<std::uint64_t> changes() {
        // Returns a copy made under the lock, so the caller can compare it while workers go on
        // appending.
        std::scoped_lock lock(m_seenLock);
        return m_changes;
    }
    // The reply of one request to a second session of the same project whose library has `pictureModel`, on its
    // own socket.
    std::string sendWithPictureModel(std::optional<media::PictureSearchModel> pictureModel,
                                     const std::string& request) const {
        // A second library is needed because the picture model is handed over at construction. It
        // lives on this stack frame, and the session below points at it.
        project::LibraryCoordinator library(*m_store, m_importer->libraryCatalog(), std::move(pictureModel),
                                            project::LibraryCoordinator::OnChange{});
        AgentSession::Project open;
        open.store = m_store.get();
        open.importer = m_importer.get();
        open.library = &library;
        const AgentSession session(std::move(open));
        // The handler captures the local session by reference, which is why the server is stopped
        // before this function returns.
        AgentServer server([&](std::string_view line, std::stop_token stop) { return session.handle(line, stop); });
        EXPECT_TRUE(server.start(m_folder.path() / "pictures.sock"));
        std::string reply = AgentClient::sendToEndpointAt(request, m_folder.path() / "pictures.sock");
        // After this no worker can be inside the session or the library, both of which are
        // destroyed on return.
        server.stop();
        return reply;
    }
    // Stops the server, then ends the session; the library and the store stay.
    void endSession() {
        // The order matters: the server's handler dereferences m_session, so the session may go
        // only once no request can be running.
        m_server->stop();
        m_session.reset();
    }
    project::LibraryCoordinator& library() { return *m_library; }
    // Imports a one-second movie (or the one at `movie`) into the library and waits for its import jobs; gives
    // its asset id.
    std::string importMovieToLibrary(std::uint64_t revision, std::optional<fs::path> given = std::nullopt) {
        const fs::path movie = given.value_or(m_folder.path() / "library.mp4");
        // Only the default movie is generated here; a caller that passes a path has already
        // written the file.
        if (!given) {
            EXPECT_TRUE(make_movie(movie));
        }
        // With "library":true the movie becomes a source without a place on the timeline. The
        // operation id is the same in each call, and the tests that use this helper call it once
        // each.
        const J imported =
            value(std::string(R"({"method":"import","params":{"projectId":")") + kProjectId + R"(","paths":[")" +
                  movie.string() + R"("],"operationId":"import-library","expectedRevision":)" +
                  std::to_string(revision) + R"(,"library":true}})");
        return imported["importedAssetIDs"][0].as_string();
    }
    // Asks the running session, so it gives the revision a following request must name. Imports
    // and their jobs move the revision on, so tests read it afresh after one instead of computing
    // it.
    std::uint64_t revision() const {
        return static_cast<std::uint64_t>(
            value(R"({"method":"inspect"})")["snapshot"]["project"]["revision"].as_number());
    }

    // Declared first and therefore destroyed last: the folder is removed after the store, library
    // and server that use files in it are gone.
    TemporaryFolder m_folder{"agent-methods"};
    project::test_speech::OneWordSpeech m_speech;
    bool m_reportEdits = true;
    bool m_withLibrary = false;                               // else the session lacks the source library
    std::optional<project::LibraryReaders> m_libraryReaders;  // else the standard ones
    std::optional<media::PictureSearchModel> m_pictureModel;  // of the library and of search
    std::mutex m_seenLock;  // guards m_changes and m_edits, written on the servers' workers
    std::vector<std::uint64_t> m_changes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_edits;

private:
    // The declaration order is the order of dependence. Members are destroyed in reverse, so the
    // server goes first, then the session, the library, the importer and last the store they point
    // to.
    std::unique_ptr<project::ProjectStoreActor> m_store;
    std::unique_ptr<project::ImportCoordinator> m_importer;
    std::unique_ptr<project::LibraryCoordinator> m_library;
    std::unique_ptr<AgentSession> m_session;
    std::unique_ptr<AgentServer> m_server;
};

// Gives the params object alone, so the same text can be wrapped as a check or as an apply. The
// command is inserted as raw JSON: edit("undo-1", 4, R"({"type":"undo"})") yields an object with
// "expectedRevision":4 and "commands":[{"type":"undo"}].
std::string edit(const char* operationId, std::uint64_t revision, const char* command = kCutFirstWord) {
    return std::string(R"({"projectId":")") + kProjectId + R"(","operationId":")" + operationId +
           R"(","expectedRevision":)" + std::to_string(revision) + R"(,"commands":[)" + command + "]}";
}

// Follows one transaction through its whole life, with the revision as the thread: 3 as opened, 4
// after the cut, still 4 after the replay, 5 after the undo.
TEST_F(AgentMethodsTest, InspectThenCheckThenApplyTwiceAsOneUndoStep) {
    // The unknown key in params shows that inspect ignores what it does not know, while some other
    // methods refuse an option that does not apply.
    const J inspected = value(R"({"method":"inspect","params":{"anything":1}})");
    EXPECT_EQ(inspected["snapshot"]["project"]["id"].as_string(), kProjectId);
    EXPECT_EQ(inspected["snapshot"]["project"]["revision"].as_number(), 3);
    EXPECT_EQ(inspected["statuses"], J(JsonValue::Array{}));

    const std::string before = read_bytes(project() / "project.json");
    // The reply already names revision 4, the one the edit would produce, though the project
    // itself stays at 3. The apply below can therefore still expect 3.
    const J checked = value(R"({"method":"check","params":)" + edit("cut-1", 3) + "}");
    EXPECT_EQ(checked["project"]["revision"].as_number(), 4);
    EXPECT_EQ(read_bytes(project() / "project.json"), before) << "check writes nothing";

    const J applied = value(R"({"method":"apply","params":)" + edit("cut-1", 3) + "}");
    EXPECT_FALSE(applied["replayed"].as_bool());
    // The preview and the commit must agree in full: what check answered is the very project that
    // apply stores.
    EXPECT_EQ(applied["snapshot"]["project"], checked["project"]);
    EXPECT_EQ(applied["receipt"]["committedRevision"].as_number(), 4);
    EXPECT_EQ(applied["receipt"]["operationId"].as_string(), "cut-1");
    EXPECT_NE(read_bytes(project() / "project.json"), before);

    // The same transaction again (keys in another order) is the replay of the first: nothing is applied.
    const std::string reordered = std::string(R"({"method":"apply","params":{"commands":[)") + kCutFirstWord +
                                  R"(],"expectedRevision":3,"operationId":"cut-1","projectId":")" + kProjectId +
                                  R"("}})";
    // It still expects revision 3 although the project is at 4. A replay is recognised by its
    // operation before the revision is compared; otherwise this would be refused as stale.
    const J replayed = value(reordered);
    EXPECT_TRUE(replayed["replayed"].as_bool());
    // The receipt is that of the first run, so a client that lost the first reply learns the same
    // outcome.
    EXPECT_EQ(replayed["receipt"], applied["receipt"]);
    EXPECT_EQ(replayed["snapshot"]["project"]["revision"].as_number(), 4);
    // check consults no receipt: the applied transaction checked again, now on a stale revision, is refused as
    // any other would be, and its id on the current revision is checked against the project as it is now.
    const J stale = reply_of(send(R"({"method":"check","params":)" + edit("cut-1", 3) + "}"));
    EXPECT_EQ(stale["error"]["code"].as_string(), "stale_revision");
    EXPECT_EQ(stale["error"]["message"].as_string(), "Expected revision 3, current revision is 4");
    EXPECT_EQ(value(R"({"method":"check","params":)" + edit("cut-1", 4, R"({"type":"rename","title":"Now"})") +
                    "}")["project"]["title"]
                  .as_string(),
              "Now");
    // One undo step: undoing it returns to the project as it was before the cut.
    const J undone = value(R"({"method":"apply","params":)" + edit("undo-1", 4, R"({"type":"undo"})") + "}");
    // Nothing is left to undo, so the cut was a single step. The undo is an edit of its own and
    // moves the revision forward to 5, not back to 3.
    EXPECT_FALSE(undone["snapshot"]["canUndo"].as_bool());
    {
        std::scoped_lock lock(m_seenLock);
        // One entry for each successful apply: the cut from 3 to 4, the replay from 4 to 4, the
        // undo from 4 to 5. The checks and the inspect add nothing.
        EXPECT_EQ(m_edits, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 4}, {4, 4}, {4, 5}}));
    }
    EXPECT_TRUE(changes().empty()) << "onAgentEdit replaces onChange for apply";
}

// The inspect reply is written straight from the snapshot's records, its render plan copied as the edit core
// wrote it while unread (less the sentences, which the model does not keep): the same bytes as the compact
// writer prints the snapshot's tree, for a snapshot the edit core made of the same file; after a cut, the same
// plan. The plan comes only when asked for, in inspect, check and apply alike: the project alone is what fits a
// message on a long project.
TEST_F(AgentMethodsTest, InspectTextIsTheCompactTextOfTheSnapshotTree) {
    // Reads the file anew at each call, so it gives the expected snapshot for whatever was
    // committed last. A separate core makes it, independent of the store under test.
    const auto core_snapshot = [&] {
        auto core = model::CoreSession::create(read_bytes(project() / "project.json"),
                                               fs::path(std::getenv("TESSARY_TEST_CORE_LIBRARY")));
        EXPECT_TRUE(core);
        return core->snapshot().value();
    };
    // Wraps a snapshot tree in the success envelope and prints it compactly, which gives the exact
    // bytes expected on the socket.
    const auto inspected = [](JsonValue snapshot) {
        return platform::write_json(JsonValue::Object{{"ok", true},
                                                      {"value", JsonValue::Object{{"snapshot", std::move(snapshot)},
                                                                                  {"statuses", JsonValue::Array{}}}}},
                                    platform::JsonStyle::compact)
            .value();
    };
    // Takes the tree by value, so the erase works on its own copy.
    const auto without_plan = [](JsonValue snapshot) {
        snapshot.as_object().erase("renderPlan");
        return snapshot;
    };
    // Compares raw reply text, not parsed values, so a difference in spacing, key order or number
    // format fails here too.
    EXPECT_EQ(send(R"({"method":"inspect","params":{"renderPlan":true}})"), inspected(model::to_json(core_snapshot())));
    EXPECT_EQ(send(R"({"method":"inspect"})"), inspected(without_plan(model::to_json(core_snapshot()))));
    EXPECT_EQ(send(R"({"method":"inspect","params":{"renderPlan":false}})"), send(R"({"method":"inspect"})"));

    const std::string asking = edit("cut-1", 3);
    // Drops the closing brace and appends the option: {...,"commands":[...]} becomes
    // {...,"commands":[...],"renderPlan":true}.
    const std::string askingPlan = asking.substr(0, asking.size() - 1) + R"(,"renderPlan":true})";
    const J none{JsonValue()};
    // Checks come before the applies: both expect revision 3, which is current only until the
    // first apply commits.
    EXPECT_EQ(value(R"({"method":"check","params":)" + asking + "}")["renderPlan"], none);
    EXPECT_NE(value(R"({"method":"check","params":)" + askingPlan + "}")["renderPlan"], none);
    EXPECT_EQ(value(R"({"method":"apply","params":)" + asking + "}")["snapshot"]["renderPlan"], none);
    EXPECT_NE(value(R"({"method":"apply","params":)" + askingPlan + "}")["snapshot"]["renderPlan"], none)
        << "the same request with the plan asked for replays the same edit";
    // Two applies were sent and the revision rose by one, from 3 to 4, so the second committed
    // nothing.
    EXPECT_EQ(value(R"({"method":"inspect"})")["snapshot"]["project"]["revision"].as_number(), 4);

    // The parsed reply is kept in a named variable because plan points into it.
    const JsonValue cut = platform::parse_json(send(R"({"method":"inspect","params":{"renderPlan":true}})")).value();
    const JsonValue* plan = cut.find("value")->find("snapshot")->find("renderPlan");
    ASSERT_NE(plan, nullptr);
    // The plan sent after the cut must equal the one a fresh core derives from the saved file.
    EXPECT_EQ(*plan, model::to_json(core_snapshot().renderPlan));
    EXPECT_EQ(plan->find("sentences"), nullptr);

    for (const std::string method : {"inspect", "check", "apply"}) {
        SCOPED_TRACE(method);
        // The params hold nothing but the bad option. The check and apply among these requests
        // also lack a project and an operation, so the message shows that the option's type is
        // examined first.
        const J refused = reply_of(send(R"({"method":")" + method + R"(","params":{"renderPlan":1}})"));
        EXPECT_EQ(refused["error"]["code"].as_string(), "invalid_request");
        EXPECT_EQ(refused["error"]["message"].as_string(), "Render plan must be a Boolean.");
    }
}

TEST_F(AgentMethodsTest, RefusalsLeaveTheProjectFileAsItWas) {
    // Prepares the two states the cases need: revision 3 is now stale, and the operation id cut-1
    // is already used.
    value(R"({"method":"apply","params":)" + edit("cut-1", 3) + "}");
    const std::string saved = read_bytes(project() / "project.json");
    const std::string id = std::string(R"("projectId":")") + kProjectId + R"(")";
    struct Case {
        std::string request;
        const char* code;
        const char* message;  // none: the edit core's own words
    };
    // Several rows pin which refusal wins or where a limit lies. An import at revision 3 of a file
    // that does not exist is stale, so the revision is compared before the file is looked at. A
    // query of 7 with offset -1 is blamed on the query. A limit of 129 is refused; 20.0 with 4096
    // letters passes the query checks and fails only because this fixture has no library, while
    // 4097 letters are refused outright.
    const Case cases[] = {
        {R"({"method":"check","params":)" + edit("cut-2", 3) + "}", "stale_revision", nullptr},
        {R"({"method":"apply","params":)" + edit("cut-2", 3) + "}", "stale_revision", nullptr},
        {R"({"method":"apply","params":)" + edit("cut-1", 4, R"({"type":"undo"})") + "}", "operation_conflict",
         "That operation ID was already used for a different edit or project."},
        {R"({"method":"apply","params":{"operationId":"x","expectedRevision":4,"commands":[]}})", "invalid_request",
         "The request must identify this project and an operation."},
        {R"({"method":"collect","params":{"operationId":"c","expectedRevision":4}})", "project_mismatch",
         "Inspect the project and include its projectId."},
        {R"({"method":"collect","params":{"projectId":"other","operationId":"c","expectedRevision":4}})",
         "project_mismatch", "Inspect the project and include its projectId."},
        {"{\"method\":\"collect\",\"params\":{" + id + R"(,"expectedRevision":4}})", "invalid_request",
         "A bounded operationId is required for mutations."},
        {"{\"method\":\"collect\",\"params\":{" + id + R"(,"operationId":"c"}})", "invalid_request",
         "A safe integer expectedRevision is required."},
        {"{\"method\":\"import\",\"params\":{" + id + R"(,"paths":["relative.mp4"]}})", "invalid_import",
         "Import paths must be absolute local file paths."},
        {"{\"method\":\"import\",\"params\":{" + id + R"(,"paths":[]}})", "invalid_import",
         "Import paths must be absolute local file paths."},
        {"{\"method\":\"import\",\"params\":{" + id + R"(,"paths":["/a.mp4",7]}})", "invalid_import",
         "Import paths must be absolute local file paths."},
        {"{\"method\":\"import\",\"params\":{" + id + R"(,"paths":["/a.mp4"],"projection":"equirectangular"}})",
         "invalid_import", "An explicit projection must be equirectangular and imported into the library."},
        {"{\"method\":\"import\",\"params\":{" + id + R"(,"paths":["/a.mp4"],"library":true,"projection":"flat"}})",
         "invalid_import", "An explicit projection must be equirectangular and imported into the library."},
        {"{\"method\":\"import\",\"params\":{" + id + R"(,"paths":["/a.mp4"],"library":true,"index":0}})",
         "invalid_import", "Library import cannot specify a timeline destination."},
        {"{\"method\":\"import\",\"params\":{" + id + R"(,"paths":["/a.mp4"],"overlayParent":"clip-1"}})",
         "invalid_request", "An overlay import requires source time at."},
        {"{\"method\":\"import\",\"params\":{" + id + R"(,"paths":["/a.mp4"],"operationId":"i"}})", "invalid_request",
         "A safe integer expectedRevision is required."},
        {"{\"method\":\"import\",\"params\":{" + id +
             R"(,"paths":["/nowhere/a.mp4"],"operationId":"i","expectedRevision":3}})",
         "stale_revision", "The project changed. Inspect it before importing."},
        {"{\"method\":\"transcribe\",\"params\":{" + id + R"(,"expectedRevision":4}})", "stale_revision",
         "Inspect the current project and supply assetId before retrying transcription."},
        {"{\"method\":\"transcribe\",\"params\":{" + id + R"(,"expectedRevision":3,"assetId":"asset-1"}})",
         "stale_revision", "Inspect the current project and supply assetId before retrying transcription."},
        {R"({"method":"library","params":{"limit":0}})", "invalid_query",
         "Supply a nonnegative offset and a limit from 1 to 128."},
        {R"({"method":"library","params":{"limit":20.5}})", "invalid_query",
         "Supply a nonnegative offset and a limit from 1 to 128."},
        {R"({"method":"library","params":{"limit":129}})", "invalid_query",
         "Supply a nonnegative offset and a limit from 1 to 128."},
        {R"({"method":"library","params":{"limit":true}})", "invalid_query",
         "Supply a nonnegative offset and a limit from 1 to 128."},
        {R"({"method":"analyze","params":{"offset":-1}})", "invalid_query",
         "Supply a nonnegative offset and a limit from 1 to 128."},
        {R"({"method":"library","params":{"query":7,"offset":-1}})", "invalid_query", "Search text must be a string."},
        {R"({"method":"library","params":{"query":")" + std::string(4097, 'a') + R"("}})", "invalid_query",
         "Search text must fit within 4 KiB."},
        {R"({"method":"search","params":{"query":"?!"}})", "invalid_query",
         "Supply search text with at least one word."},
        {R"({"method":"search","params":{}})", "invalid_query", "Supply search text with at least one word."},
        {R"({"method":"library","params":{"limit":20.0,"query":")" + std::string(4096, 'a') + R"("}})",
         "operation_failed", "This build of Tessary lacks the source library, so it cannot run library."},
        {R"({"method":"export","params":{}})", "operation_failed",
         "This build of Tessary lacks the exporter, so it cannot run export."},
        {R"({"method":"agent","params":{}})", "invalid_request", "Supply the agent request as a JSON object."},
        {R"({"method":"agent","params":{"request":"view"}})", "invalid_request",
         "Supply the agent request as a JSON object."},
        {R"({"method":"agent","params":{"request":{"method":"locate","target":"s1"}}})", "invalid_request",
         "The agent request's method must be view, outline, edit or ops."},
        {R"({"method":"agent","params":{"request":{"method":"view","signals":{"assets":{}}}}})", "invalid_request",
         "An option does not apply to this command."},
        {R"({"method":"agent","params":{"request":{"method":"view"},"projectId":"p"}})", "invalid_request",
         "An option does not apply to this command."},
        {R"({"method":"agent","params":{"request":{"method":"edit"}}})", "invalid_agent_request", nullptr},
    };
    for (const Case& c : cases) {
        // The request is shortened because some rows carry a query of more than 4000 letters.
        SCOPED_TRACE(c.request.substr(0, 160));
        const auto reply = reply_of(send(c.request));
        // An unexpected success ends the test at once, since it may have changed the project the
        // later rows assume.
        ASSERT_FALSE(reply["ok"].as_bool());
        EXPECT_EQ(reply["error"]["code"].as_string(), c.code);
        if (c.message) {
            EXPECT_EQ(reply["error"]["message"].as_string(), c.message);
        }
        // Compared after each row, so the trace names the very request that wrote something.
        EXPECT_EQ(read_bytes(project() / "project.json"), saved);
    }
}

TEST_F(AgentMethodsTest, AnOutsideEditIsTakenInBeforeEveryMethodButCheck) {
    // Changes the title in the saved document and nothing else. Its revision number stays as it
    // was; taking the edit in is what raises it, to 4 the first time and 5 the second.
    const auto retitled = [&](const std::string& title) {
        JsonValue document = platform::parse_json(read_bytes(project() / "project.json")).value();
        document.as_object()["title"] = title;
        write_bytes(project() / "project.json", platform::write_json(document, platform::JsonStyle::pretty).value());
    };
    retitled("Outside one");
    // check does not take it in: the store finds the file is not the one it knows.
    const auto refused = reply_of(send(R"({"method":"check","params":)" + edit("c", 3) + "}"));
    EXPECT_EQ(refused["error"]["code"].as_string(), "external_change");
    EXPECT_TRUE(changes().empty());
    // Every other method, an unknown one included, takes it in first and tells onChange.
    EXPECT_EQ(value(R"({"method":"inspect"})")["snapshot"]["project"]["title"].as_string(), "Outside one");
    EXPECT_EQ(changes(), std::vector<std::uint64_t>{4});
    retitled("Outside two");
    // Method names are case-sensitive, so this one is unknown. The take-in happens all the same,
    // which shows that it runs before the method is looked up.
    EXPECT_EQ(reply_of(send(R"({"method":"Inspect"})"))["error"]["code"].as_string(), "unknown_method");
    EXPECT_EQ(changes(), (std::vector<std::uint64_t>{4, 5}));
    // The inspected file is now the one the store knows, so check works again, at revision 5.
    EXPECT_EQ(value(R"({"method":"check","params":)" + edit("c", 5) + "}")["project"]["title"].as_string(),
              "Outside two");
}

// The number of times the file was opened since the last call, as the kernel saw it. Closes are watched too:
// the kernel folds an event into an identical one not read yet, so only alternating events count every open.
class OpenCounter {
public:
    // Non-blocking, so that take() ends when the queue is empty instead of waiting for the next
    // event. Close-on-exec keeps the descriptor out of child processes.
    explicit OpenCounter(const fs::path& file) : m_watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // The file must already exist. Opens made before this call are not counted.
        EXPECT_GE(::inotify_add_watch(m_watch.get(), file.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    }
    // Empties the queue, so each call counts from the end of the previous one.
    int take() const {
        int opens = 0;
        // The buffer is aligned because event structures are read in place from it. Forty opens
        // with their closes are 80 events of 16 bytes, 1280 in all, so one read can take them.
        alignas(inotify_event) char buffer[4096];
        // Reads until nothing is queued; the non-blocking descriptor then makes read return -1 and
        // the loop ends.
        for (ssize_t count; (count = ::read(m_watch.get(), buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Close events are passed over here; they are watched just to keep the opens apart
                // in the queue.
                opens += (event->mask & IN_OPEN) != 0;
                // Each event is followed by len bytes of name, so the step is the structure plus
                // that length. It is the structure alone when len is 0.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return opens;
    }

private:
    platform::UniqueFd m_watch;
};

// Another process holds the project's write lock: each store call is refused at once and retried, 40 runs in
// all (each opens the lock file once), and the method answers the store's busy error with nothing changed.
TEST_F(AgentMethodsTest, AnotherProcessHoldingTheWriteLockAnswersBusyAfterFortyRuns) {
    const fs::path lock = project() / ".tessary" / "write.lock";
    platform::SpawnRequest holder;
    holder.program = "/usr/bin/flock";
    // flock takes the lock and runs the shell under it. The shell announces itself and then
    // becomes cat, which stays until its input is closed, so the test decides how long the lock is
    // held.
    holder.arguments = {"--exclusive", lock.string(), "sh", "-c", "echo locked; exec cat"};
    auto held = platform::ChildProcess::spawn(holder);
    ASSERT_TRUE(held);
    // Seven zeroed bytes for six letters, so the text stays terminated for the comparison below.
    char said[7] = {};
    ASSERT_EQ(::read(held->output.get(), said, 6), 6);  // it prints once it holds the lock
    ASSERT_STREQ(said, "locked");

    const std::string before = read_bytes(project() / "project.json");
    // Created after the holder has the lock, so the holder's own open of the file is not counted.
    const OpenCounter opens(lock);
    // One request of each kind. inspect and apply start with the outside-edit check and check goes
    // straight to its own store call, yet each stops at the first call that stays busy. That is
    // why each costs 40 opens, not 80.
    const std::string requests[] = {R"({"method":"inspect"})", R"({"method":"check","params":)" + edit("c", 3) + "}",
                                    R"({"method":"apply","params":)" + edit("cut-1", 3) + "}"};
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        const J refused = reply_of(send(request));
        EXPECT_EQ(refused["error"]["code"].as_string(), "project_busy");
        EXPECT_EQ(refused["error"]["message"].as_string(),
                  "Another Tessary process is updating this project. Try again shortly.");
        // take() also resets the count for the next request.
        EXPECT_EQ(opens.take(), 40);
        EXPECT_EQ(read_bytes(project() / "project.json"), before);
    }
    EXPECT_TRUE(changes().empty());

    held->input.reset();  // its cat ends, and the lock with the process
    // Waiting for the holder to exit makes sure that the lock is free before the next request.
    EXPECT_EQ(held->process->wait(), 0);
    // The same operation id was refused as busy above. It is not reported as replayed now, so a
    // busy refusal leaves no receipt behind.
    EXPECT_FALSE(value(R"({"method":"apply","params":)" + edit("cut-1", 3) + "}")["replayed"].as_bool());
    EXPECT_EQ(opens.take(), 2) << "the outside-edit check and the commit, one run each once the lock is free";
}

class AgentMethodsWithoutEditReports : public AgentMethodsTest {
protected:
    void SetUp() override {
        // Must precede the base SetUp, which decides there whether to register onAgentEdit.
        m_reportEdits = false;
        AgentMethodsTest::SetUp();
    }
};

class AgentMethodsWithLibrary : public AgentMethodsTest {
protected:
    void SetUp() override {
        // Must precede the base SetUp, which creates the library there if this is set.
        m_withLibrary = true;
        AgentMethodsTest::SetUp();
    }
};

// The project's one source, not analysed yet: its row in pages of the whole library or none, and no signals.
TEST_F(AgentMethodsWithLibrary, LibraryPagesTheSourcesAndSignalsAreEmptyBeforeAnalysis) {
    const J page = value(R"({"method":"library"})");
    EXPECT_EQ(page["total"].as_number(), 1);
    EXPECT_EQ(page["revision"].as_number(), 3);
    // nextOffset is null when no further page follows.
    EXPECT_EQ(page["nextOffset"], J(JsonValue()));
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(page["items"][0]["asset"]["id"].as_string(), "asset-1");
    // Requires that a state is given without fixing which one.
    EXPECT_NE(page["items"][0]["state"].as_string(), "<none>");

    struct Case {
        std::string params;
        double total;
        std::size_t items;
    };
    // The total counts the sources that match, not those on the page: an offset of 1 lies past the
    // single row, giving total 1 and no items. The huge offset is 2^53 - 1, and a limit of 128 on
    // top of it must not wrap round to the first row. A query that matches nothing brings the
    // total itself to 0.
    const Case cases[] = {
        {R"({"offset":1})", 1, 0},
        {R"({"offset":9007199254740991,"limit":128})", 1, 0},
        {R"({"limit":20.0,"query":"interview"})", 1, 1},
        {R"({"query":"nothing of the kind"})", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const J paged = value(R"({"method":"library","params":)" + c.params + "}");
        EXPECT_EQ(paged["total"].as_number(), c.total);
        EXPECT_EQ(paged["items"].size(), c.items);
        EXPECT_EQ(paged["nextOffset"], J(JsonValue()));
    }
    EXPECT_EQ(value(R"({"method":"signals"})"), J(JsonValue::Object{{"assets", JsonValue::Object{}}}));
    // Paging and signals only read, so no commit is announced.
    EXPECT_TRUE(changes().empty());
}

// A camera original registered beside the flat video: refusals of analyze, link_prepared and search change neither the
// project nor the library's catalogue; then the link is recorded and shown on the original's row.
TEST_F(AgentMethodsWithLibrary, AnalyzeAndLinkPreparedRefuseFirstThenLinkTheCameraOriginal) {
    // Registered through an ordinary edit as a record alone; the test creates no file at the
    // locator's path.
    const JsonValue camera =
        JsonValue::Object{{"id", "asset-360"},
                          {"name", "camera.insv"},
                          {"kind", "video"},
                          {"locator", JsonValue::Object{{"kind", "relative"}, {"path", "media/camera.insv"}}},
                          {"duration", JsonValue::Object{{"value", 5}, {"timescale", 1}}},
                          {"width", 3840},
                          {"height", 1920},
                          {"hasAudio", true},
                          {"projection", "insta360_dual_fisheye"}};
    const std::string command =
        "{\"type\":\"register_asset\",\"asset\":" + platform::write_json(camera, platform::JsonStyle::compact).value() +
        "}";
    // edit() copies the command text into its result, so the pointer has to last only for this
    // call.
    value(R"({"method":"apply","params":)" + edit("register-camera", 3, command.c_str()) + "}");
    ASSERT_EQ(revision(), 4u);
    // Taken after the registration, so the comparisons below cover the refused requests and the
    // link but not this edit.
    const std::string saved = read_bytes(project() / "project.json");

    const std::string id = std::string(R"("projectId":")") + kProjectId + R"(")";
    // The rest is appended directly after the project id, so a non-empty one must begin with a
    // comma. analyze("") therefore gives a request with the id and nothing else.
    const auto link = [&](const char* rest) { return "{\"method\":\"link_prepared\",\"params\":{" + id + rest + "}}"; };
    const auto analyze = [&](const char* rest) { return "{\"method\":\"analyze\",\"params\":{" + id + rest + "}}"; };
    const char* const notLinkable = "Link a camera original to a prepared video already in this project.";
    struct Case {
        std::string request;
        const char* code;
        const char* message;
    };
    // The revision is compared before the asset: at revision 3 a null assetId is stale, at
    // revision 4 it is missing_asset. A null is not taken to mean the whole library; leaving the
    // key out does that. Links with the two ids swapped, equal, absent or of the wrong type share
    // one answer. wait belongs to analyze, so link_prepared refuses it.
    const Case cases[] = {
        {R"({"method":"analyze","params":{"expectedRevision":4}})", "project_mismatch",
         "Inspect the project and include its projectId."},
        {analyze(""), "invalid_request", "A safe integer expectedRevision is required."},
        {analyze(R"(,"expectedRevision":3)"), "stale_revision", "Inspect the project before requesting analysis."},
        {analyze(R"(,"expectedRevision":3,"assetId":null)"), "stale_revision",
         "Inspect the project before requesting analysis."},
        {analyze(R"(,"expectedRevision":4,"assetId":null)"), "missing_asset",
         "Choose a source currently in this project's library."},
        {analyze(R"(,"expectedRevision":4,"assetId":"asset-9")"), "missing_asset",
         "Choose a source currently in this project's library."},
        {analyze(R"(,"expectedRevision":4,"wait":"yes")"), "invalid_request", "Analysis wait must be a Boolean."},
        {link(R"(,"expectedRevision":3,"assetId":"asset-360","preparedAssetId":"asset-1")"), "stale_revision",
         "Inspect the project before linking prepared media."},
        {link(R"(,"expectedRevision":4,"assetId":"asset-1","preparedAssetId":"asset-360")"), "invalid_preparation",
         notLinkable},
        {link(R"(,"expectedRevision":4,"assetId":"asset-360","preparedAssetId":"asset-360")"), "invalid_preparation",
         notLinkable},
        {link(R"(,"expectedRevision":4,"assetId":"asset-360")"), "invalid_preparation", notLinkable},
        {link(R"(,"expectedRevision":4,"assetId":"asset-360","preparedAssetId":7)"), "invalid_preparation",
         notLinkable},
        {link(R"(,"expectedRevision":4,"assetId":"asset-360","preparedAssetId":"asset-1","wait":true)"),
         "invalid_request", "An option does not apply to this command."},
        {R"({"method":"search","params":{"query":"hello","shows":"yes"}})", "invalid_request",
         "Search shows must be a Boolean."},
        {R"({"method":"search","params":{"query":"hello","offset":0}})", "invalid_request",
         "An option does not apply to this command."},
        {R"({"method":"search","params":{"query":"   "}})", "invalid_query",
         "Supply search text with at least one word."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const J reply = reply_of(send(c.request));
        ASSERT_FALSE(reply["ok"].as_bool());
        EXPECT_EQ(reply["error"]["code"].as_string(), c.code);
        EXPECT_EQ(reply["error"]["message"].as_string(), c.message);
        EXPECT_EQ(read_bytes(project() / "project.json"), saved);
        // The catalogue file does not exist before the first link, so its absence shows that
        // nothing was recorded.
        EXPECT_FALSE(fs::exists(project() / "library.json"));
    }

    // Keys in any order, the revision as 4.0: the link goes into the catalogue and the first page shows it.
    const J page = value(
        "{\"method\":\"link_prepared\",\"params\":{\"preparedAssetId\":\"asset-1\",\"assetId\":"
        "\"asset-360\",\"expectedRevision\":4.0," +
        id + "}}");
    EXPECT_EQ(page["total"].as_number(), 2);
    EXPECT_EQ(page["revision"].as_number(), 4);
    ASSERT_EQ(page["items"].size(), 2u);
    // The camera original was registered after asset-1 and so comes second.
    EXPECT_EQ(page["items"][1]["asset"]["id"].as_string(), "asset-360");
    EXPECT_EQ(page["items"][1]["preparedAssetId"].as_string(), "asset-1");
    // The link is shown on the original's row and not on that of the prepared video.
    EXPECT_EQ(page["items"][0]["preparedAssetId"].as_string(), "<none>");
    EXPECT_NE(read_bytes(project() / "library.json").find("asset-360"), std::string::npos);
    EXPECT_EQ(read_bytes(project() / "project.json"), saved) << "a link changes the catalogue only";
}

// A movie imported into the library: analyze reads it and answers once the reading is done, for the whole
// library and again for that one source; without waiting it answers at once.
TEST_F(AgentMethodsWithLibrary, AnalyzeWaitsUntilTheSourcesAreRead) {
    const std::string asset = importMovieToLibrary(3);
    ASSERT_FALSE(asset.empty() || asset == "<none>");
    // Read after the import, which has moved the revision past 3.
    const std::string at = std::to_string(revision());
    const std::string id = std::string(R"("projectId":")") + kProjectId + R"(","expectedRevision":)" + at;
    // Looks the source up by id because the page also holds the fixture's own source. A page
    // without it gives null, on which the expectations fail.
    const auto row = [&](const J& page) {
        for (std::size_t index = 0; index < page["items"].size(); ++index)
            if (page["items"][index]["asset"]["id"].as_string() == asset) return page["items"][index];
        return J(JsonValue());
    };
    // Neither assetId nor wait is given, so the request covers the whole library and answers when
    // the reading is done. That is why the state can be checked at once.
    const J whole = value("{\"method\":\"analyze\",\"params\":{" + id + "}}");
    EXPECT_EQ(whole["revision"].as_number(), std::stod(at));
    EXPECT_EQ(row(whole)["state"].as_string(), "ready");
    EXPECT_NE(row(whole)["analysis"], J(JsonValue()));

    // Without waiting, success is all that can be required, since the state at that moment depends
    // on timing.
    value("{\"method\":\"analyze\",\"params\":{" + id + R"(,"assetId":")" + asset + R"(","wait":false}})");
    const J again = value("{\"method\":\"analyze\",\"params\":{" + id + R"(,"assetId":")" + asset +
                          R"(","query":"library","limit":1}})");
    EXPECT_EQ(again["total"].as_number(), 1);
    EXPECT_EQ(row(again)["state"].as_string(), "ready");
}

// Spoken-sentence search over the project's transcript, and what a "shows" search says when no picture can be
// searched: no picture model in this session, or one whose files are absent or do not load.
TEST_F(AgentMethodsWithLibrary, SearchFindsSpokenSentencesAndSaysWhyNoPictureWasSearched) {
    // The query differs from the sentence in case and ends in the middle of a word, and still
    // finds "Hello café".
    const J found = value(R"({"method":"search","params":{"query":"HELLO caf"}})");
    EXPECT_EQ(found["revision"].as_number(), 3);
    ASSERT_EQ(found["hits"].size(), 1u);
    const J hit = found["hits"][0];
    EXPECT_EQ(hit["assetId"].as_string(), "asset-1");
    EXPECT_EQ(hit["text"].as_string(), "Hello café");
    EXPECT_EQ(hit["sourceName"].as_string(), "interview");
    EXPECT_EQ(hit["start"].as_number(), 0.5);
    EXPECT_EQ(hit["end"].as_number(), 2.5);
    // Without shows a hit carries no kind; with it the same sentence is marked "says", as checked
    // below.
    EXPECT_EQ(hit["kind"].as_string(), "<none>");
    EXPECT_EQ(value(R"({"method":"search","params":{"query":"goodbye","limit":1}})")["hits"].size(), 0u);

    // This fixture sets no picture model. The search still succeeds: the sentences are returned,
    // and the state tells why there are no pictures.
    const J shows = value(R"({"method":"search","params":{"query":"hello","shows":true}})");
    EXPECT_EQ(shows["shows"]["state"].as_string(), "unavailable");
    EXPECT_EQ(shows["shows"]["message"].as_string(), "Picture search isn’t available in this version of Tessary.");
    ASSERT_EQ(shows["hits"].size(), 1u);
    EXPECT_EQ(shows["hits"][0]["kind"].as_string(), "says");
    EXPECT_EQ(shows["revision"].as_number(), 3);

    struct Case {
        const char* name;
        bool available;
        std::optional<media::PictureModelError> loadFailure;  // else the load gives no encoder
        const char* state;                                    // none: the request fails
    };
    // Absent files and a load that gives no encoder lead to the same state, beside the usual
    // sentence hits. A load that fails with an error fails the whole request, even though a
    // sentence would have matched.
    const Case cases[] = {
        {"files absent", false, std::nullopt, "notDownloaded"},
        {"no encoder", true, std::nullopt, "notDownloaded"},
        {"load fails", true, media::PictureModelError{media::PictureModelError::Kind::runtime, "It did not load.", ""},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        media::PictureSearchModel model;
        model.identity = "test-model";
        model.minimumScore = 0.08;
        model.available = [available = c.available] { return available; };
        // A null encoder is a successful result here, distinct from the error returned above it.
        model.load = [failure = c.loadFailure]() -> media::PictureResult<std::shared_ptr<media::PictureEncoder>> {
            if (failure) return std::unexpected(*failure);
            return nullptr;
        };
        // The model belongs to a library from its construction, so each case runs in a session of
        // its own.
        const J reply =
            reply_of(sendWithPictureModel(model, R"({"method":"search","params":{"query":"hello","shows":true}})"));
        if (!c.state) {
            EXPECT_EQ(reply["error"]["code"].as_string(), "operation_failed");
            EXPECT_EQ(reply["error"]["message"].as_string(), "It did not load.");
            continue;
        }
        EXPECT_EQ(reply["value"]["shows"]["state"].as_string(), c.state);
        EXPECT_EQ(reply["value"]["shows"]["message"].as_string(),
                  "The picture model isn’t downloaded. Download it from the Library’s search results to search what "
                  "videos show.");
        EXPECT_EQ(reply["value"]["hits"].size(), 1u);
    }
}

// The library embeds the pictures of its sources with a small picture model made for the test, whose text
// tower points "green" where a green picture's embedding lies.
class AgentMethodsWithPictures : public AgentMethodsTest {
protected:
    // The towers are written and the model is set before the base SetUp, which moves neither and
    // hands the model to the library. A failed ASSERT returns before that, leaving no server for
    // TearDown to stop.
    void SetUp() override {
        m_withLibrary = true;
        const fs::path towers = m_folder.path() / "towers";
        const media::PictureEncoder::Files files{towers / "image.mlmodelc", towers / "text.mlmodelc",
                                                 towers / "tokenizer.json"};
        ASSERT_TRUE(media::testing::writeImageTower(files.imageModel, model_runtime::DataType::float32, {1, 3, 8, 8}));
        ASSERT_TRUE(media::testing::writeTextTower(files.textModel, {1, 4}));
        write_bytes(files.tokenizer, media::testing::kTowerTokenizer);
        m_pictureModel = media::PictureSearchModel::fixed(files, "test-towers", 0.5, std::nullopt);
        AgentMethodsTest::SetUp();
    }
};

// Red, green and blue shots in the library: "green" with "shows" finds the green shot's pictures (no sentence
// says it), and the state says the model is ready over the one indexed source.
TEST_F(AgentMethodsWithPictures, SearchShowsThePicturesOfTheLibrary) {
    const fs::path colours = m_folder.path() / "colours.mp4";
    // ffmpeg's "lime" is full green, whereas its "green" is a darker shade. The three shots last
    // two seconds each, so the green one runs from 2 s to 4 s.
    ASSERT_TRUE(media::testing::makeColourShots(colours, {"red", "lime", "blue"}, 2));
    const std::string asset = importMovieToLibrary(3, colours);
    // Waits for the analysis; without it the search could run before the pictures are embedded.
    value(std::string(R"({"method":"analyze","params":{"projectId":")") + kProjectId + R"(","expectedRevision":)" +
          std::to_string(revision()) + "}}");

    // The limit of 4 leaves room for more than the two expected hits, so red and blue are left out
    // by their score and not for lack of space.
    const J found = value(R"({"method":"search","params":{"query":"green","shows":true,"limit":4}})");
    EXPECT_EQ(found["shows"]["state"].as_string(), "ready");
    // The project's original source has no indexed pictures and is not counted.
    EXPECT_EQ(found["shows"]["indexedSources"].as_number(), 1);
    ASSERT_EQ(found["hits"].size(), 2u) << "the green shot's two parts; red and blue lie below the least score";
    for (std::size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        const J hit = found["hits"][index];
        EXPECT_EQ(hit["kind"].as_string(), "shows");
        EXPECT_EQ(hit["assetId"].as_string(), asset);
        // The shot spans 2 s to 4 s; the bounds of 1.8 and 4.2 leave 0.2 s on either side for
        // frame and sampling times.
        EXPECT_GE(hit["start"].as_number(), 1.8);
        EXPECT_LE(hit["end"].as_number(), 4.2);
        EXPECT_GT(hit["score"].as_number(), 0.99);
    }
    // One place: a sentence goes first when one matches, else the best picture.
    const J one = value(R"({"method":"search","params":{"query":"green","shows":true,"limit":1}})");
    ASSERT_EQ(one["hits"].size(), 1u);
    EXPECT_EQ(one["hits"][0]["kind"].as_string(), "shows");
    EXPECT_EQ(value(R"({"method":"search","params":{"query":"green"}})")["hits"].size(), 0u)
        << "without shows no picture is searched";
}

// The library's reading of a source holds until it is stopped.
class AgentMethodsWithHeldLibrary : public AgentMethodsTest {
protected:
    void SetUp() override {
        m_withLibrary = true;
        project::LibraryReaders readers = project::LibraryReaders::standard();
        // The standard reader is copied into the capture before the member is replaced, so the
        // wrapper calls the original and not itself.
        readers.readMetadata = [this, read = readers.readMetadata](const fs::path& path, std::stop_token stop) {
            std::unique_lock lock(m_heldLock);
            // Announced before the wait, so awaitReading() returns while the reading is still
            // held.
            m_reading = true;
            m_held.notify_all();
            // The wait ends on release or on a stop request. It returns the value of the
            // condition, so false means that the stop came first, and the reader then answers as
            // cancelled.
            if (!m_held.wait(lock, stop, [&] { return m_released; }))
                return media::MediaResult<media::SourceMetadata>(std::unexpected(media::cancelled_error()));
            // Unlocked before the real reading, which may take a while, so that the test thread
            // and other readings are not blocked by it.
            lock.unlock();
            return read(path, stop);
        };
        m_libraryReaders = std::move(readers);
        AgentMethodsTest::SetUp();
    }
    // Whether a reading began, waiting for one at most a generous minute.
    bool awaitReading() {
        std::unique_lock lock(m_heldLock);
        return m_held.wait_for(lock, std::chrono::seconds(60), [&] { return m_reading; });
    }
    // Lets the held reading go on, and later ones pass without stopping, since m_released stays
    // true.
    void release() {
        std::scoped_lock lock(m_heldLock);
        m_released = true;
        m_held.notify_all();
    }

private:
    std::mutex m_heldLock;  // guards m_reading and m_released
    std::condition_variable_any m_held;
    bool m_reading = false;
    bool m_released = false;
};

// An agent waits in analyze while the library reads: closing the project (the server stopped, the session
// ended) ends that request through its stop while the reading is still held, so closing never waits for
// analysis, and the library is left running, neither paused nor suspended.
TEST_F(AgentMethodsWithHeldLibrary, StoppingTheServerEndsAnAnalyzeWaitAndTheSessionLetsTheLibraryGo) {
    // Returns although the reading is held: importing waits for its own jobs but not for the
    // library's analysis.
    const std::string asset = importMovieToLibrary(3);
    // Built before the thread starts, because revision() itself sends a request through the
    // server.
    const std::string request = std::string(R"({"method":"analyze","params":{"projectId":")") + kProjectId +
                                R"(","expectedRevision":)" + std::to_string(revision()) + "}}";
    std::string reply;
    // The reply is written on this thread and read only after the join, so it needs no lock.
    std::jthread agent([&] { reply = send(request); });
    ASSERT_TRUE(awaitReading());
    endSession();
    agent.join();
    EXPECT_FALSE(reply_of(reply)["ok"].as_bool()) << reply;
    // Only the stop can have ended the wait: the reading is still held, in the same step.
    EXPECT_EQ(library().state(asset).value_or(project::LibraryCoordinator::State{}).state, "metadata");
    EXPECT_FALSE(library().isPaused());

    // Released, the reading that went on all along completes.
    release();
    library().reconcile();
    library().wait();
    EXPECT_EQ(library().state(asset).value_or(project::LibraryCoordinator::State{}).state, "ready");
}

TEST_F(AgentMethodsWithoutEditReports, ApplyTellsOnChangeEvenWhenReplayed) {
    value(R"({"method":"apply","params":)" + edit("cut-1", 3) + "}");
    value(R"({"method":"apply","params":)" + edit("cut-1", 3) + "}");
    // The cut commits revision 4, and its replay is announced again with 4 although nothing
    // changed. A listener must therefore accept the same revision twice.
    EXPECT_EQ(changes(), (std::vector<std::uint64_t>{4, 4}));
}

// Uses the fake recogniser's call count to tell apart work done once, work skipped by a replay and
// work asked for again.
TEST_F(AgentMethodsTest, ImportWaitsForTranscriptionThenTranscribeAgain) {
    const fs::path movie = m_folder.path() / "talk.mp4";
    ASSERT_TRUE(make_movie(movie));
    const std::string id = std::string(R"("projectId":")") + kProjectId + R"(")";
    const std::string request = "{\"method\":\"import\",\"params\":{" + id + R"(,"paths":[")" + movie.string() +
                                R"("],"operationId":"import-1","expectedRevision":3,"index":"first"}})";
    const J imported = value(request);
    ASSERT_EQ(imported["importedAssetIDs"].size(), 1u);
    const std::string asset = imported["importedAssetIDs"][0].as_string();
    // Waited: the one recognition has run and the status says so.
    EXPECT_EQ(m_speech.calls, 1);
    ASSERT_EQ(imported["statuses"].size(), 1u);
    EXPECT_EQ(imported["statuses"][0]["assetID"].as_string(), asset);
    EXPECT_EQ(imported["statuses"][0]["state"].as_string(), "complete");
    const auto revision = static_cast<std::uint64_t>(imported["snapshot"]["project"]["revision"].as_number());
    // Compared with "greater than" because the import and its transcription may commit more than
    // once.
    EXPECT_GT(revision, 3u);
    EXPECT_FALSE(changes().empty()) << "the import's commit reached onChange";
    EXPECT_NE(read_bytes(project() / "project.json").find(asset), std::string::npos);

    // The same import again is answered from its operation: nothing is added twice.
    const J again = value(request);
    EXPECT_EQ(again["importedAssetIDs"], imported["importedAssetIDs"]);

    const J current = value(R"({"method":"inspect"})");
    // Read again because a transcribe request must name the current revision.
    const auto now = static_cast<std::uint64_t>(current["snapshot"]["project"]["revision"].as_number());
    const J transcribed = value("{\"method\":\"transcribe\",\"params\":{" + id + R"(,"expectedRevision":)" +
                                std::to_string(now) + R"(,"assetId":")" + asset + R"("}})");
    // The first import made one call and this request the second, so the repeated import ran no
    // recognition.
    EXPECT_EQ(m_speech.calls, 2);
    EXPECT_EQ(transcribed["statuses"][0]["state"].as_string(), "complete");
}

// Calls the retry helper directly, without a project, so it also runs where no edit-core library
// is built.
TEST(AgentSessionRules, BusyRetryRunsFortyTimesAndAStopEndsItsPause) {
    int runs = 0;
    const auto busy = [&]() -> project::Result<void> {
        ++runs;
        return std::unexpected(project::StoreError{"project_busy", "Another edit is finishing. Try again."});
    };
    // The empty token can never be stopped, so the run count alone ends the retries.
    const auto result = retryingBusy(busy, {});
    EXPECT_EQ(runs, 40);
    ASSERT_FALSE(result);
    // After the last run the caller gets the operation's own error, its message unchanged.
    EXPECT_EQ(result.error().message, "Another edit is finishing. Try again.");

    runs = 0;
    const auto other = retryingBusy(
        [&]() -> project::Result<void> {
            ++runs;
            return std::unexpected(project::StoreError{"stale_revision", "x"});
        },
        {});
    // Only project_busy is worth another try; a stale revision would be refused again, so it is
    // returned after one run.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(other.error().code, "stale_revision");

    std::stop_source stop;
    runs = 0;
    const auto cancelled = retryingBusy(
        [&]() -> project::Result<void> {
            // runs is tested before busy() raises it, so the stop is requested during the third
            // call: runs goes 0 to 1, 1 to 2, then the stop and 2 to 3. That call still answers
            // busy, and the pause after it is what ends early.
            if (runs == 2) stop.request_stop();
            return busy();
        },
        stop.get_token());
    EXPECT_EQ(runs, 3) << "the stop ends the pause after the third run";
    // The code tells a stopped caller apart from a project that stayed busy through all the runs.
    EXPECT_EQ(cancelled.error().code, "cancelled");
}

}  // namespace
}  // namespace tessary::agent
