#pragma once

// For the tests: a copy of the one-clip test project open on a real store over the built edit core, answered by an
// agent session and served on a socket of its own.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "TessaryProject/agent/agent_server.hpp"
#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/project_store_actor.hpp"

namespace tessary::agent::testing {

struct ServedProject {
    // The project at folder/Interview.tessary, served at folder/p.sock; `core` is the built edit core, `fixture`
    // the project.json copied there from the store's test data.
    ServedProject(const std::filesystem::path& folder, const char* core, const char* fixture = "one-clip-project.json")
        : project(folder / "Interview.tessary"), socket(folder / "p.sock") {
        std::filesystem::create_directories(project);
        std::filesystem::copy_file(std::filesystem::path("../testdata") / fixture, project / "project.json");
        store = project::ProjectStoreActor::open(project, false, std::nullopt, std::filesystem::path(core)).value();
        AgentSession::Project open;
        open.store = store.get();
        session = std::make_unique<AgentSession>(std::move(open));
        server = std::make_unique<AgentServer>(
            [this](std::string_view request, std::stop_token stop) { return session->handle(request, stop); });
        EXPECT_TRUE(server->start(socket));
    }
    ServedProject(const ServedProject&) = delete;
    ServedProject& operator=(const ServedProject&) = delete;

    std::filesystem::path project;
    std::filesystem::path socket;
    std::unique_ptr<project::ProjectStoreActor> store;
    std::unique_ptr<AgentSession> session;
    std::unique_ptr<AgentServer> server;
};

}  // namespace tessary::agent::testing
