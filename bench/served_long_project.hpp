#pragma once

// A generated long project open on a real store and served on its agent socket, as the editor serves it, and one
// MCP tool call over HTTP as an agent's client sends it: what the agent endpoint's benchmark and its long-project
// test share.
#include <curl/curl.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "TessaryProject/agent/agent_server.hpp"
#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/agent/client/agent_client.hpp"
#include "TessaryProject/agent/client/agent_text_commands.hpp"
#include "TessaryProject/agent/mcp_server.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "bench/generated_project.hpp"
#include "platform/curl_transfer.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::bench {

// The generated project of `words` words in a temporary folder of its own, open on a store over the edit core at
// `core` and served at p.sock in that folder; removed when it goes.
struct ServedLongProject {
    std::filesystem::path folder;
    std::string text;   // the project.json it was opened from
    std::string error;  // why it could not be served: empty when it is
    std::unique_ptr<project::ProjectStoreActor> store;
    std::unique_ptr<agent::AgentSession> session;
    std::unique_ptr<agent::AgentServer> server;

    ServedLongProject(std::size_t words, const std::filesystem::path& core) {
        std::random_device device;
        folder = std::filesystem::temp_directory_path() / ("tessary-long-" + std::to_string(device()));
        std::filesystem::create_directories(project());
        text = generate_project_json({.words = words});
        std::ofstream(project() / "project.json", std::ios::binary) << text;
        auto opened = project::ProjectStoreActor::open(project(), false, std::nullopt, core);
        if (!opened) {
            error = opened.error().code + ": " + opened.error().message;
            return;
        }
        store = std::move(*opened);
        agent::AgentSession::Project open;
        open.store = store.get();
        session = std::make_unique<agent::AgentSession>(std::move(open));
        server = std::make_unique<agent::AgentServer>(
            [this](std::string_view request, std::stop_token stop) { return session->handle(request, stop); });
        if (auto started = server->start(socket()); !started) {
            error = started.error().message;
            server.reset();
        }
    }
    ServedLongProject(const ServedLongProject&) = delete;
    ServedLongProject& operator=(const ServedLongProject&) = delete;
    ~ServedLongProject() {
        if (server) server->stop();
        server.reset();
        session.reset();
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    [[nodiscard]] bool ready() const { return server != nullptr; }
    [[nodiscard]] std::filesystem::path project() const { return folder / "Long.tessary"; }
    [[nodiscard]] std::filesystem::path socket() const { return folder / "p.sock"; }
    // One agent request over the socket, as the command line sends it.
    [[nodiscard]] agent::AgentTextCommands::Send send() const {
        return [path = socket()](std::string_view method,
                                 const platform::JsonValue::Object& params) -> project::Result<std::string> {
            const auto request = platform::write_json(
                platform::JsonValue::Object{{"method", method}, {"params", params}}, platform::JsonStyle::compact);
            if (!request) return std::unexpected(project::StoreError{"operation_failed", request.error().message});
            return agent::AgentClient::sendToEndpointAt(*request, path);
        };
    }
};

// One tools/call of `tool` over HTTP as a client sends it (libcurl, a connection of its own): the reply body, or
// nothing when the transfer failed.
inline std::optional<std::string> call_tool(const agent::MCPServer& server, std::string_view tool,
                                            const platform::JsonValue::Object& arguments) {
    using platform::JsonValue;
    const auto body =
        platform::write_json(JsonValue::Object{{"jsonrpc", "2.0"},
                                               {"id", 1},
                                               {"method", "tools/call"},
                                               {"params", JsonValue::Object{{"name", tool}, {"arguments", arguments}}}},
                             platform::JsonStyle::compact);
    auto easy = platform::make_curl_easy();
    if (!body || !easy) return std::nullopt;
    platform::CurlHeaderList headers;
    platform::append_header(headers, ("Authorization: Bearer " + server.token()).c_str());
    platform::append_header(headers, "Accept: application/json, text/event-stream");
    platform::append_header(headers, "Content-Type: application/json");
    std::string reply;
    const std::string url = server.url().value_or("");
    const auto append = +[](char* data, size_t size, size_t count, void* into) {
        static_cast<std::string*>(into)->append(data, size * count);
        return size * count;
    };
    curl_easy_setopt(easy->get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy->get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy->get(), CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(easy->get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy->get(), CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(easy->get(), CURLOPT_WRITEDATA, &reply);
    if (curl_easy_perform(easy->get()) != CURLE_OK) return std::nullopt;
    return reply;
}

}  // namespace tessary::bench
