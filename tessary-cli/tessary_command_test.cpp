// The `tessary` program as a child process, against a project served by a real agent server over the real edit
// core, in a runtime folder of the test's own.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryProject/agent/agent_server.hpp"
#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "platform/child_process.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::cli {
namespace {
namespace fs = std::filesystem;
using test_support::TemporaryFolder;

const char* const kProjectId = "5d0f7a52-8c1e-4b7e-9a51-3f2d9c4e1a07";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Ran {
    int status = -1;
    std::string output;
};

class TessaryCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* core = std::getenv("TESSARY_TEST_CORE_LIBRARY");
        if (core == nullptr) GTEST_SKIP() << "no edit-core library built";
        fs::create_directory(m_folder.path() / "runtime");
        // The child inherits it: the command finds the project's socket where the server made it.
        ::setenv("XDG_RUNTIME_DIR", (m_folder.path() / "runtime").c_str(), 1);
        fs::create_directories(project());
        fs::copy_file("../TessaryProject/testdata/one-clip-project.json", project() / "project.json");
        m_store = project::ProjectStoreActor::open(project(), false, std::nullopt, fs::path(core)).value();
        agent::AgentSession::Project open;
        open.store = m_store.get();
        m_session = std::make_unique<agent::AgentSession>(std::move(open));
        m_server = std::make_unique<agent::AgentServer>(
            [this](std::string_view request, std::stop_token stop) { return m_session->handle(request, stop); });
        ASSERT_TRUE(m_server->start(nullptr, project()));
    }
    void TearDown() override {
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
        const auto status = platform::run_to_end(request, &ran.output);
        EXPECT_TRUE(status);
        ran.status = status.value_or(-1);
        return ran;
    }
    Ran run_on_project(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--project", project().string()});
        return run(std::move(arguments));
    }

private:
    TemporaryFolder m_folder{"tessary-command"};
    std::unique_ptr<project::ProjectStoreActor> m_store;
    std::unique_ptr<agent::AgentSession> m_session;
    std::unique_ptr<agent::AgentServer> m_server;
};

TEST_F(TessaryCommandTest, InspectViewEditAndApplyTwiceUnderOneOperation) {
    const Ran inspected = run_on_project({"inspect"});
    EXPECT_EQ(inspected.status, 0) << inspected.output;
    EXPECT_TRUE(inspected.output.starts_with(R"({"ok":true,"value":{"snapshot":)")) << inspected.output;
    EXPECT_TRUE(inspected.output.ends_with("}\n"));

    const Ran viewed = run_on_project({"view"});
    ASSERT_EQ(viewed.status, 0) << viewed.output;
    const std::size_t word = viewed.output.find("Hello ");
    ASSERT_NE(word, std::string::npos) << viewed.output;
    std::string edited = viewed.output;
    edited.erase(word, 6);
    std::ofstream(file("edited.tessary.ts")) << edited;
    const std::string before = read_file(project() / "project.json");
    const Ran dry = run_on_project({"edit", "--dry-run", "--file", file("edited.tessary.ts").string()});
    EXPECT_EQ(dry.status, 0) << dry.output;
    EXPECT_EQ(read_file(project() / "project.json"), before);
    const Ran edit = run_on_project({"edit", "--file", file("edited.tessary.ts").string()});
    EXPECT_EQ(edit.status, 0) << edit.output;
    EXPECT_NE(edit.output.find(R"("changed":true)"), std::string::npos) << edit.output;
    EXPECT_NE(read_file(project() / "project.json"), before);

    const std::string transaction = std::string(R"({"projectId":")") + kProjectId +
                                    R"(","operationId":"rename-1","expectedRevision":4,"commands":[)"
                                    R"({"type":"rename","title":"Renamed"}]})";
    const Ran first = run_on_project({"apply", "--params", transaction});
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find(R"("replayed":false)"), std::string::npos) << first.output;
    const Ran second = run_on_project({"apply", "--params", transaction});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find(R"("replayed":true)"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find(R"("revision":5)"), std::string::npos) << "one step for both";
}

TEST_F(TessaryCommandTest, ErrorRepliesExitOneAndUsageTwo) {
    const Ran refused = run_on_project({"collect", "--projectId", "another", "--expectedRevision", "3"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              R"({"error":{"code":"project_mismatch","message":"Inspect the project and include its projectId."},)"
              R"("ok":false})"
              "\n");
    // No application runs here: the application's socket does not answer.
    const Ran noApp = run({"inspect"});
    EXPECT_EQ(noApp.status, 1);
    EXPECT_TRUE(noApp.output.starts_with(R"({"error":{"code":"app_not_open")")) << noApp.output;
    const Ran noView = run({"view"});
    EXPECT_EQ(noView.status, 1);
    EXPECT_TRUE(noView.output.starts_with(R"({"error":{"code":"app_not_open")")) << noView.output;
    EXPECT_EQ(run({"Inspect"}).status, 2);
    EXPECT_EQ(run({}).status, 2);
}

}  // namespace
}  // namespace tessary::cli
