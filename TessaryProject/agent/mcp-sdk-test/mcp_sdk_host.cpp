// For the MCP client test: a copy of the one-clip project open on a real store over the built edit core, served on
// its agent socket in the endpoint folder (where `tessary --project <folder> mcp` finds it) and by an MCP server
// over HTTP that forwards to that socket's server. Usage: mcp_sdk_host <project template> <folder> <edit core>.
// Prints {"project","token","url"} on one line once both listen; stops when its standard input ends.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "TessaryProject/agent/agent_server.hpp"
#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/agent/mcp_server.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "platform/json/json_value.hpp"

using namespace tessary;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: mcp_sdk_host <project template> <folder> <edit core>\n", stderr);
        return 2;
    }
    const fs::path project = fs::path(argv[2]) / "Interview.tessary";
    fs::create_directories(project);
    fs::copy_file(argv[1], project / "project.json");
    auto store = project::ProjectStoreActor::open(project, false, std::nullopt, fs::path(argv[3]));
    if (!store) {
        std::fprintf(stderr, "mcp_sdk_host: %s\n", store.error().message.c_str());
        return 1;
    }
    agent::AgentSession::Project open;
    open.store = store->get();
    agent::AgentSession session(std::move(open));
    agent::AgentServer server(
        [&session](std::string_view request, std::stop_token stop) { return session.handle(request, stop); });
    agent::MCPServer mcp("1.0", [&server](std::string_view request, std::stop_token stop) {
        return server.handle(request, std::move(stop));
    });
    if (auto started = server.start(nullptr, project); !started) {
        std::fprintf(stderr, "mcp_sdk_host: %s\n", started.error().message.c_str());
        return 1;
    }
    if (auto started = mcp.start(); !started) {
        std::fprintf(stderr, "mcp_sdk_host: %s\n", started.error().message.c_str());
        return 1;
    }
    const platform::JsonValue ready = platform::JsonValue::Object{
        {"project", project.string()}, {"token", mcp.token()}, {"url", mcp.url().value_or("")}};
    std::printf("%s\n", platform::write_json(ready, platform::JsonStyle::compact).value_or("{}").c_str());
    std::fflush(stdout);

    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {}
    mcp.stopAndWait();
    server.stop();
    return 0;
}
