// The `tessary` program as a child process, against a project served by a real agent server over the real edit
// core, in a runtime folder of the test's own.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "TessaryProject/agent/agent_server.hpp"
#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/import/library_catalog.hpp"
#include "TessaryProject/library/library_coordinator.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "platform/child_process.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::cli {
namespace {
namespace fs = std::filesystem;
using test_support::TemporaryFolder;

// Goes into the apply transaction below. A request that names another project is answered with
// project_mismatch, as the collect case shows.
const char* const kProjectId = "5d0f7a52-8c1e-4b7e-9a51-3f2d9c4e1a07";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// What one finished run left behind: its exit status and its standard output. Messages on standard
// error are not in output, which the refused edits below rely on.
struct Ran {
    int status = -1;
    std::string output;
};

// Gives each test a fresh project in its own temporary folder, served from this process, while the
// command under test runs as a separate child. The two meet only through the socket and the
// project's files, so the tests can compare project.json on disk before and after a command.
class TessaryCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* core = std::getenv("TESSARY_TEST_CORE_LIBRARY");
        // A skip here also skips the test body, but TearDown still runs, which is why it checks
        // m_server before stopping it.
        if (core == nullptr) GTEST_SKIP() << "no edit-core library built";
        fs::create_directory(m_folder.path() / "runtime");
        // The child inherits it: the command finds the project's socket where the server made it.
        ::setenv("XDG_RUNTIME_DIR", (m_folder.path() / "runtime").c_str(), 1);
        fs::create_directories(project());
        // The path is relative, so the test has to run from a working directory beside the
        // TessaryProject folder.
        fs::copy_file("../TessaryProject/testdata/one-clip-project.json", project() / "project.json");
        // The parts are built from the bottom up: the coordinator is given the store and the
        // catalog, the session gets bare pointers to store and coordinator, and the server's
        // handler calls the session. The fixture's members own them all, so the order cannot be
        // changed freely.
        m_store = project::ProjectStoreActor::open(project(), false, std::nullopt, fs::path(core)).value();
        m_catalog = std::make_unique<project::LibraryCatalog>(project());
        m_library = std::make_unique<project::LibraryCoordinator>(*m_store, *m_catalog,
                                                                  project::LibraryCoordinator::OnChange{});
        agent::AgentSession::Project open;
        open.store = m_store.get();
        open.library = m_library.get();
        m_session = std::make_unique<agent::AgentSession>(std::move(open));
        m_server = std::make_unique<agent::AgentServer>(
            [this](std::string_view request, std::stop_token stop) { return m_session->handle(request, stop); });
        // Started last, when the session that its handler calls exists. A failure here is fatal
        // and keeps the body from running against no server.
        ASSERT_TRUE(m_server->start(nullptr, project()));
    }
    void TearDown() override {
        // Stopped before the members are destroyed, since the handler reaches the session through
        // this fixture.
        if (m_server) m_server->stop();
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    fs::path project() const { return m_folder.path() / "Interview.tessary"; }
    fs::path file(const char* name) const { return m_folder.path() / name; }
    Ran run(std::vector<std::string> arguments) const {
        Ran ran;
        platform::SpawnRequest request;
        request.program = TESSARY_CLI_PROGRAM;
        request.arguments = std::move(arguments);
        // Waits for the program to end and collects its output. If it could not be run, the status
        // becomes -1, which matches none of the statuses the tests expect (0, 1 and 2).
        const auto status = platform::run_to_end(request, &ran.output);
        EXPECT_TRUE(status);
        ran.status = status.value_or(-1);
        return ran;
    }
    Ran run_on_project(std::vector<std::string> arguments) const {
        // Has to go in front: the parser knows --project only before the command word. After an
        // agent method it would be read as a params key named project.
        arguments.insert(arguments.begin(), {"--project", project().string()});
        return run(std::move(arguments));
    }

private:
    // Members are destroyed in reverse order of declaration: the server goes first, then the
    // session, and the store only after everything that was given a reference or pointer to it.
    // The folder stands first so that it outlives them all.
    TemporaryFolder m_folder{"tessary-command"};
    std::unique_ptr<project::ProjectStoreActor> m_store;
    std::unique_ptr<project::LibraryCatalog> m_catalog;
    std::unique_ptr<project::LibraryCoordinator> m_library;
    std::unique_ptr<agent::AgentSession> m_session;
    std::unique_ptr<agent::AgentServer> m_server;
};

// The steps build on one another and on the project's revision: view, a dry run, the real edit,
// then one transaction sent twice. Moving or adding a step that changes the project shifts the
// revision numbers expected further down.
TEST_F(TessaryCommandTest, InspectViewEditAndApplyTwiceUnderOneOperation) {
    const Ran inspected = run_on_project({"inspect"});
    EXPECT_EQ(inspected.status, 0) << inspected.output;
    EXPECT_TRUE(inspected.output.starts_with(R"({"ok":true,"value":{"snapshot":)")) << inspected.output;
    // print_reply in the program adds the newline when the reply does not end with one.
    EXPECT_TRUE(inspected.output.ends_with("}\n"));

    const Ran viewed = run_on_project({"view"});
    ASSERT_EQ(viewed.status, 0) << viewed.output;
    const std::size_t word = viewed.output.find("Hello ");
    ASSERT_NE(word, std::string::npos) << viewed.output;
    std::string edited = viewed.output;
    // Six characters: the word and the space after it.
    edited.erase(word, 6);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the child opens it.
    std::ofstream(file("edited.tessary.ts")) << edited;
    const std::string before = read_file(project() / "project.json");
    const Ran dry = run_on_project({"edit", "--dry-run", "--file", file("edited.tessary.ts").string()});
    EXPECT_EQ(dry.status, 0) << dry.output;
    EXPECT_EQ(read_file(project() / "project.json"), before);
    // The same file serves again, since the dry run left the project as the view saw it.
    const Ran edit = run_on_project({"edit", "--file", file("edited.tessary.ts").string()});
    EXPECT_EQ(edit.status, 0) << edit.output;
    EXPECT_NE(edit.output.find(R"("changed":true)"), std::string::npos) << edit.output;
    EXPECT_NE(read_file(project() / "project.json"), before);

    // The project starts at revision 3 and the edit above made it 4, with nothing added by the dry
    // run. So the transaction expects 4 and its rename makes 5.
    const std::string transaction = std::string(R"({"projectId":")") + kProjectId +
                                    R"(","operationId":"rename-1","expectedRevision":4,"commands":[)"
                                    R"({"type":"rename","title":"Renamed"}]})";
    const Ran first = run_on_project({"apply", "--params", transaction});
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find(R"("replayed":false)"), std::string::npos) << first.output;
    // The same bytes under the same operationId. The project is now at 5 while the text still
    // expects 4, yet this succeeds, because the operation is recognised as done and its result is
    // given again.
    const Ran second = run_on_project({"apply", "--params", transaction});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find(R"("replayed":true)"), std::string::npos) << second.output;
    // A second rename would have made revision 6.
    EXPECT_NE(second.output.find(R"("revision":5)"), std::string::npos) << "one step for both";
}

// The search command sends its flags as the search method's params; a query without a word is an error reply.
TEST_F(TessaryCommandTest, SearchFindsTheSpokenSentence) {
    // The value 5 is sent as a number and hello as a string. The lower-case query must find the
    // capitalised word.
    const Ran found = run_on_project({"search", "--query", "hello", "--limit", "5"});
    EXPECT_EQ(found.status, 0) << found.output;
    EXPECT_NE(found.output.find(R"("text":"Hello café")"), std::string::npos) << found.output;
    EXPECT_NE(found.output.find(R"("revision":3)"), std::string::npos) << found.output;
    const Ran shows = run_on_project({"search", "--query", "café", "--shows", "true"});
    EXPECT_EQ(shows.status, 0) << shows.output;
    EXPECT_NE(shows.output.find(R"("kind":"says")"), std::string::npos) << shows.output;
    // Part of the answer is marked unavailable, and the command still counts as a success with
    // status 0.
    EXPECT_NE(shows.output.find(R"("state":"unavailable")"), std::string::npos) << shows.output;
    const Ran wordless = run_on_project({"search", "--query", "?!"});
    // The command line accepts "?!" as plain text, so the refusal comes back as a reply: status 1
    // and JSON on standard output, not the status 2 of a usage error.
    EXPECT_EQ(wordless.status, 1);
    EXPECT_EQ(wordless.output,
              R"({"error":{"code":"invalid_query","message":"Supply search text with at least one word."},)"
              R"("ok":false})"
              "\n");
}

TEST_F(TessaryCommandTest, ErrorRepliesExitOneAndUsageTwo) {
    // No operationId is given, so the program derives one from the method, the revision and the
    // params before it sends the request. The wrong project is then the only thing left to refuse.
    const Ran refused = run_on_project({"collect", "--projectId", "another", "--expectedRevision", "3"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              R"({"error":{"code":"project_mismatch","message":"Inspect the project and include its projectId."},)"
              R"("ok":false})"
              "\n");
    // No application runs here: the application's socket does not answer.
    const Ran noApp = run({"inspect"});
    // These two use run and not run_on_project: without --project the request goes to the
    // application's socket instead of the one this fixture serves.
    EXPECT_EQ(noApp.status, 1);
    EXPECT_TRUE(noApp.output.starts_with(R"({"error":{"code":"app_not_open")")) << noApp.output;
    const Ran noView = run({"view"});
    EXPECT_EQ(noView.status, 1);
    EXPECT_TRUE(noView.output.starts_with(R"({"error":{"code":"app_not_open")")) << noView.output;
    // Refused while the arguments are read, before any connection is tried; hence 2 and not the 1
    // of an error reply.
    EXPECT_EQ(run({"Inspect"}).status, 2);
    EXPECT_EQ(run({}).status, 2);
    // A view that is no regular file, or more than an edit takes, is refused before anything is read whole.
    const fs::path large = file("large.view");
    // Creates the file empty, because resize_file works only on one that exists.
    std::ofstream(large, std::ios::binary).close();
    // 32 × 1,048,576 is 33,554,432, and one more byte crosses the limit. The program refuses only
    // what is larger than the limit, so exactly 32 MiB would not be turned down for its size.
    fs::resize_file(large, 33'554'433);  // sparse: 32 MiB of zeros and one byte more
    const std::string before = read_file(project() / "project.json");
    // Two different checks are met here: the device and the folder fail as no regular file, while
    // the large file passes that check and is refused by the count of bytes read.
    for (const std::string& source : {std::string("/dev/zero"), large.string(), file(".").string()}) {
        SCOPED_TRACE(source);
        const Ran refused = run_on_project({"edit", "--file", source});
        EXPECT_EQ(refused.status, 2);
        // The reason goes to standard error; standard output stays empty, so a caller that parses
        // replies gets no half answer.
        EXPECT_EQ(refused.output, "");
    }
    EXPECT_EQ(read_file(project() / "project.json"), before);
}

// An agent starts `tessary mcp` with a small environment of its own (no XDG_RUNTIME_DIR unless it is given) and
// speaks JSON-RPC over its standard input and output.
class MCPSession {
public:
    explicit MCPSession(const fs::path& project) {
        platform::SpawnRequest request;
        request.program = TESSARY_CLI_PROGRAM;
        request.arguments = {"--project", project.string(), "mcp"};
        // XDG_RUNTIME_DIR is the folder that SetUp made, so the session must be created while the
        // fixture is up. HOME has to be set where the tests run.
        request.environment =
            std::vector<std::string>{"PATH=/usr/bin:/bin", std::string("HOME=") + std::getenv("HOME"),
                                     std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR")};
        // The built edit core, which an installed command finds beside itself.
        if (const char* core = std::getenv("TESSARY_CORE_LIBRARY"))
            request.environment->push_back(std::string("TESSARY_CORE_LIBRARY=") + core);
        request.errors = platform::ErrorOutput::inherit;
        m_child = platform::ChildProcess::spawn(request).value();
    }
    // One request out, its response line back.
    platform::JsonValue ask(const platform::JsonValue& message) {
        // One message is one line. The JSON writer escapes line breaks inside strings, so a whole
        // view text can travel as an argument without ending the line early.
        const std::string line = platform::write_json(message, platform::JsonStyle::compact).value() + "\n";
        // Expects a single write to take the whole line; a partial write is reported as a failure,
        // not continued.
        EXPECT_EQ(::write(m_child.input.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
        std::string reply;
        // Read one byte at a time so that nothing past the newline is taken from the pipe and lost
        // to the next call. The read blocks until a line arrives or the child closes its output.
        char c = 0;
        while (::read(m_child.output.get(), &c, 1) == 1 && c != '\n') reply += c;
        // If the child ended early, the empty or cut line does not parse and a null value comes
        // back, which call then reports as a missing result.
        return platform::parse_json(reply).value_or(platform::JsonValue());
    }
    // Wraps a tool's name and arguments in a tools/call request and returns the result member. The
    // reply's id is not compared: ask reads one line for each line it writes, so order alone pairs
    // them.
    platform::JsonValue call(std::string_view tool, platform::JsonValue::Object arguments) {
        const platform::JsonValue response = ask(platform::JsonValue::Object{
            {"jsonrpc", "2.0"},
            {"id", ++m_id},
            {"method", "tools/call"},
            {"params", platform::JsonValue::Object{{"name", tool}, {"arguments", std::move(arguments)}}}});
        const platform::JsonValue* result = response.find("result");
        EXPECT_NE(result, nullptr) << "no result: the command ended?";
        // The substitute has the shape of a failed tool result, so the tests can go on to read
        // isError and text without following a null pointer.
        return result != nullptr
                   ? *result
                   : platform::JsonValue(platform::JsonValue::Object{
                         {"content", platform::JsonValue::Array{platform::JsonValue::Object{{"text", ""}}}},
                         {"isError", true}});
    }
    // Ends its input; its exit status once it has answered everything.
    int finish() {
        // Closing the input is what lets the server's loop end, so it has to come before the wait;
        // the other way round, both processes would wait for each other.
        m_child.input.reset();
        return m_child.process->wait();
    }

private:
    platform::SpawnedChild m_child;
    int m_id = 0;
};

// Expects the shape {"content":[{"text":"..."}]} and checks none of it. It returns a copy, so it
// can be used on a temporary, as in text(mcp.call("view", {})).
std::string text(const platform::JsonValue& result) {
    return result.find("content")->as_array().front().find("text")->as_string();
}

TEST_F(TessaryCommandTest, MCPOverStandardInputAndOutput) {
    MCPSession mcp(project());
    const platform::JsonValue initialized =
        mcp.ask(platform::JsonValue::Object{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}});
    EXPECT_EQ(*initialized.find("result")->find("protocolVersion"), platform::JsonValue("2025-11-25"));
    const platform::JsonValue listed =
        mcp.ask(platform::JsonValue::Object{{"jsonrpc", "2.0"}, {"id", "l"}, {"method", "tools/list"}});
    const auto& tools = listed.find("result")->find("tools")->as_array();
    // Fatal, because front and back below need a list that is not empty. Nine tools stand against
    // thirteen method names on the command line: the two lists are kept apart, so a new method
    // does not have to appear here.
    ASSERT_EQ(tools.size(), 9u);
    EXPECT_EQ(*tools.front().find("name"), platform::JsonValue("inspect"));
    EXPECT_EQ(*tools.back().find("name"), platform::JsonValue("export"));

    const platform::JsonValue viewed = mcp.call("view", {});
    ASSERT_EQ(*viewed.find("isError"), platform::JsonValue(false));
    std::string source = text(viewed);
    const std::size_t word = source.find("Hello ");
    ASSERT_NE(word, std::string::npos) << source;
    source.erase(word, 6);
    const std::string before = read_file(project() / "project.json");
    // The pointer from find points into the temporary reply, which lives until the end of this
    // statement. Keeping the pointer for a later line would leave it dangling.
    EXPECT_EQ(*mcp.call("edit", {{"source", source}, {"dryRun", true}}).find("isError"), platform::JsonValue(false));
    EXPECT_EQ(read_file(project() / "project.json"), before) << "a dry run changes nothing";
    // An option the tool does not know must be refused, not ignored. It comes before the real
    // edit, while source still matches the project.
    const platform::JsonValue unknown = mcp.call("edit", {{"source", source}, {"verbose", true}});
    EXPECT_EQ(*unknown.find("isError"), platform::JsonValue(true));
    EXPECT_EQ(text(unknown),
              R"({"error":{"code":"invalid_request","message":"An option does not apply to this command."},)"
              R"("ok":false})");
    // The same source as in the dry run, now applied.
    const platform::JsonValue edited = mcp.call("edit", {{"source", source}});
    EXPECT_EQ(*edited.find("isError"), platform::JsonValue(false)) << text(edited);
    EXPECT_NE(read_file(project() / "project.json"), before);
    EXPECT_EQ(text(mcp.call("view", {})).find("Hello "), std::string::npos) << "the word is cut";
    // The project starts at 3, so 4 means that the dry run and the refused call added no revision.
    EXPECT_NE(text(mcp.call("inspect", {})).find(R"("revision":4)"), std::string::npos) << "as one step";
    // The cut word is still said in its source: search finds it there.
    const platform::JsonValue searched = mcp.call("search", {{"query", "hello"}, {"shows", true}});
    EXPECT_EQ(*searched.find("isError"), platform::JsonValue(false)) << text(searched);
    EXPECT_NE(text(searched).find(R"("text":"Hello café")"), std::string::npos) << text(searched);
    EXPECT_NE(text(searched).find(R"("state":"unavailable")"), std::string::npos) << text(searched);
    // Status 0 shows that the server left its loop at the end of input by itself.
    EXPECT_EQ(mcp.finish(), 0);
}

}  // namespace
}  // namespace tessary::cli
