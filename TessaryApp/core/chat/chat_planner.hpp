#pragma once

#include "TessaryApp/core/chat/chat_plan.hpp"
#include "TessaryApp/core/chat/chat_stream_box.hpp"
#include "TessaryApp/core/chat/llama_server_transport.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessary::chat {

// Turns one typed request into a planned edit: the model gets the project outline and the agent operations as
// tools, and calls them for up to `maxRounds` rounds; every call is compiled by the edit core at once and the
// outcome goes back to the model; the calls that compiled are compiled once more into one edit request whose
// effect is previewed. Nothing is applied, and the open project is never touched: every edit-core request runs
// on one scratch session made from the project, the preview on a fork of it.
// What every plan of one project value needs before its first request: a scratch session holding the project,
// the project's outline and the tools' schema. It is made once per value and serves each plan of it in turn (the
// agent entry never changes the session).
struct ChatPlanContext {
    model::CoreSession scratch;
    std::string outline;
    // The same for every project the library edits, so contexts of one library share it.
    std::shared_ptr<const platform::JsonValue> tools;

    // Made from the project's value: the project is encoded and read into a new session. The outline and schema
    // requests' failures, or the project's.
    [[nodiscard]] static ChatResult<ChatPlanContext> make(
        const model::Project& project, const std::optional<platform::JsonValue>& sourceSignals = std::nullopt);
    // Made on a session that holds the project already (a copy of the open project's own, which shares its
    // values): nothing is encoded or read, and the schema is asked for only when `tools` (an earlier context's)
    // is none. The outline and schema requests' failures.
    [[nodiscard]] static ChatResult<ChatPlanContext> of(
        model::CoreSession session, std::shared_ptr<const platform::JsonValue> tools = nullptr,
        const std::optional<platform::JsonValue>& sourceSignals = std::nullopt);
};

struct ChatPlanner {
    ChatTransport& transport;
    int maxRounds = 5;
    int maxTokens = 3500;

    // The plan, or the first failure of the transport or of the outline, schema, prose and compile requests
    // (a failing compile of calls read from the reply's prose, or of the preview, is dropped); cancellation
    // once `stop` is requested. `sourceSignals`: the sources' measured signals, sent with the outline and compiles.
    [[nodiscard]] ChatResult<ChatPlan> plan(
        const std::string& request, const model::Project& project, const std::optional<std::string>& store,
        ChatStreamBox& box, std::stop_token stop,
        const std::optional<platform::JsonValue>& sourceSignals = std::nullopt) const;
    // The same with the context made ahead for this project value.
    [[nodiscard]] ChatResult<ChatPlan> plan(
        const std::string& request, const model::Project& project, ChatPlanContext& context,
        const std::optional<std::string>& store, ChatStreamBox& box, std::stop_token stop,
        const std::optional<platform::JsonValue>& sourceSignals = std::nullopt) const;

    // The system message: what the assistant does and how the project reads.
    static const std::string_view kSystemText;
};

}  // namespace tessary::chat
