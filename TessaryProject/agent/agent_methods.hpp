#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "TessaryProject/agent/agent_session.hpp"
#include "project-model/model_error.hpp"

// The method steps of the agent session, shared by its dispatcher and its methods; internal to the endpoint.
namespace tessary::agent {

// The paging parameters of the library page and of search: the query (at most 4 KiB), the first item and the
// page length. "invalid_query" names the first one that breaks its rule.
struct Paging {
    std::string query;
    std::uint64_t offset = 0;
    std::uint64_t limit = 20;
};
[[nodiscard]] project::Result<Paging> readPaging(const platform::JsonValue::Object& params);

// A model error as an agent sees it: the edit core's code and message, any other kind "operation_failed".
[[nodiscard]] project::StoreError agentModelError(const model::ModelError& error);

// One request being answered over the open project: its params and its stop. Each step blocks its own thread
// only (a connection's worker): store calls run on the store's thread and are waited for here.
struct AgentRun {
    const AgentSession::Project& project;
    const platform::JsonValue::Object& params;
    std::stop_token stop;

    // Takes in an edit of project.json made outside the application, tells onChange and reconciles the imports.
    [[nodiscard]] project::Result<void> adoptOutsideEdit() const;
    // "project_mismatch" unless params' projectId is the open project's id.
    [[nodiscard]] project::Result<void> requireProject() const;
    // The committed snapshot.
    [[nodiscard]] project::Result<SharedSnapshot> committed() const;

    [[nodiscard]] project::Result<platform::JsonValue> inspect() const;
    [[nodiscard]] project::Result<platform::JsonValue> check() const;
    [[nodiscard]] project::Result<platform::JsonValue> apply() const;
    [[nodiscard]] project::Result<platform::JsonValue> importFiles() const;
    [[nodiscard]] project::Result<platform::JsonValue> collect() const;
    [[nodiscard]] project::Result<platform::JsonValue> transcribe() const;
};

}  // namespace tessary::agent
