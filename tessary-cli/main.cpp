// tessary: the command line of coding agents. It sends one agent request to the running application (or to
// one open project's socket), reads and edits a project as its view text, and serves MCP on standard input and
// output. It prints the reply line (a view: its text) and exits 0 for a success, 1 for an error reply, 2 for a
// command line it cannot run.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/agent/client/agent_client.hpp"
#include "TessaryProject/agent/client/agent_connection.hpp"
#include "TessaryProject/agent/client/agent_text_commands.hpp"
#include "TessaryProject/agent/client/mcp_stdio_server.hpp"
#include "platform/json/json_spans.hpp"
#include "platform/sha256.hpp"
#include "project-model/tessary_resources.hpp"
#include "tessary-cli/command_line.hpp"

namespace {
using namespace tessary;
using platform::JsonValue;

// Whether a reply envelope says ok, read without a tree of the reply: it can hold a whole project.
bool is_ok(std::string_view reply) { return platform::json_member_text(reply, "ok") == "true"; }

int print_reply(const std::string& reply) {
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    if (!reply.ends_with('\n')) std::fputc('\n', stdout);
    return is_ok(reply) ? 0 : 1;
}

// All of `in`, or none when it holds more than `limit` bytes (only that much more is read).
std::optional<std::string> read_at_most(std::istream& in, std::size_t limit) {
    std::string text;
    char chunk[65'536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit) return std::nullopt;
    }
    return text;
}

// An import or collection repeated with the same arguments on the same revision is the same operation, as an
// edit of the same text is: a retry after a lost reply never imports twice.
std::string default_operation_id(const std::string& method, const JsonValue::Object& params) {
    std::uint64_t revision = 0;
    if (const auto found = params.find("expectedRevision"); found != params.end() && found->second.is_unsigned())
        revision = found->second.as_uint64();
    const std::string text = platform::write_json(JsonValue(params), platform::JsonStyle::compact).value_or("");
    return "agent-" + method + "-" + std::to_string(revision) + "-" +
           platform::sha256_hex(std::to_string(revision) + "\n" + text).substr(0, 16);
}

// The edit core that view and edit run lies in the lib folder two levels above this program's resources folder,
// installed as in the build tree. The core's loader looks one level above the program, where the application's
// folder is; an agent's MCP client starts this program with a bare environment, so the core is named here.
void name_edit_core() {
    if (std::getenv("TESSARY_CORE_LIBRARY") != nullptr) return;
    const std::filesystem::path library =
        (model::TessaryResources::programDirectory() / "../../lib/libtessary_ffi.so").lexically_normal();
    if (std::filesystem::exists(library)) ::setenv("TESSARY_CORE_LIBRARY", library.c_str(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    name_edit_core();  // before any thread starts: it sets the environment
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto read = cli::readCommandLine(arguments);
    if (const auto* error = std::get_if<cli::UsageError>(&read)) {
        std::fprintf(stderr, "tessary: %s\n%s", error->message.c_str(), cli::usage().c_str());
        return 2;
    }
    cli::Invocation& invocation = std::get<cli::Invocation>(read);
    const auto send_request = [&](const std::string& request) {
        return invocation.project ? agent::AgentClient::sendToEndpoint(request, *invocation.project)
                                  : agent::AgentClient::sendToApp(request, std::nullopt);
    };
    const agent::AgentTextCommands::Send send = [&](std::string_view method,
                                                    const JsonValue::Object& params) -> project::Result<std::string> {
        const JsonValue request = JsonValue::Object{{"method", method}, {"params", params}};
        auto text = platform::write_json(request, platform::JsonStyle::compact);
        if (!text) return std::unexpected(project::StoreError{"operation_failed", text.error().message});
        return send_request(*text);
    };

    if (cli::isAgentMethod(invocation.command)) {
        if ((invocation.command == "import" || invocation.command == "collect") &&
            !invocation.params.contains("operationId"))
            invocation.params["operationId"] = default_operation_id(invocation.command, invocation.params);
        // Printed where it lies: the reply can hold a whole project, and a conditional would copy it.
        const auto reply = send(invocation.command, invocation.params);
        return reply ? print_reply(*reply) : print_reply(agent::agentError(reply.error()));
    }
    if (invocation.command == "view") {
        auto text = agent::AgentTextCommands::view(invocation.outline, send);
        if (!text) return print_reply(agent::agentError(text.error()));
        std::fwrite(text->data(), 1, text->size(), stdout);
        return 0;
    }
    if (invocation.command == "edit") {
        std::optional<std::string> source;
        const std::string from = invocation.file ? invocation.file->string() : "standard input";
        if (invocation.file) {
            // A device or a pipe never ends where a view does: /dev/zero would be read until memory runs out.
            std::error_code error;
            if (!std::filesystem::is_regular_file(*invocation.file, error)) {
                std::fprintf(stderr,
                             "tessary: %s is not a regular file; give the edited view in a file or on "
                             "standard input\n",
                             from.c_str());
                return 2;
            }
            std::ifstream in(*invocation.file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "tessary: cannot read %s\n", from.c_str());
                return 2;
            }
            source = read_at_most(in, agent::kMaxMessageBytes);
        } else {
            source = read_at_most(std::cin, agent::kMaxMessageBytes);
        }
        if (!source) {
            std::fprintf(stderr, "tessary: %s holds more than 32 MiB, more than an edit can take\n", from.c_str());
            return 2;
        }
        auto reply =
            agent::AgentTextCommands::edit(*source, invocation.ops, invocation.dryRun, invocation.operationId, send);
        return reply ? print_reply(*reply) : print_reply(agent::agentError(reply.error()));
    }
    // mcp: standard output carries nothing but response lines until the agent closes standard input.
    agent::MCPStdioServer server(TESSARY_VERSION, [&](std::string_view request, std::stop_token stop) {
        return invocation.project ? agent::AgentClient::sendToEndpoint(request, *invocation.project, stop)
                                  : agent::AgentClient::sendToApp(request, std::nullopt, stop);
    });
    server.serve(STDIN_FILENO, STDOUT_FILENO);
    return 0;
}
