#pragma once

#include "TessaryApp/core/chat/chat_error.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/core_session.hpp"
#include "project-model/project.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary::chat {

// One tool call to compile: an agent operation and its arguments as JSON object text.
struct ChatToolCall {
    std::string name;
    std::string arguments;

    // A call from {"name": text, "arguments": object}; none otherwise.
    [[nodiscard]] static std::optional<ChatToolCall> fromJson(const platform::JsonValue& value);

    friend bool operator==(const ChatToolCall&, const ChatToolCall&) = default;
};

// The edit core's answer to a batch of tool calls: its verdict, one step per call it handled, its errors, the
// one edit request that performs the batch and the video's length before and after. The requests run through
// the agent entry of a scratch session made from the project, which the agent entry never changes, so one
// scratch session serves every request of a plan; the open project's own session is never involved.
struct AgentCompile {
    struct Step {
        std::string call;
        bool ok = false;
        std::string message;

        [[nodiscard]] static Step fromJson(const platform::JsonValue& value);
        friend bool operator==(const Step&, const Step&) = default;
    };

    bool ok = false;
    std::vector<Step> steps;
    std::vector<std::string> errors;
    std::optional<std::string> request;  // compact JSON object text
    std::optional<double> lengthBefore;
    std::optional<double> lengthAfter;

    // A scratch session holding the project (encoded once). The project's or the library's error.
    [[nodiscard]] static ChatResult<model::CoreSession> scratchSession(const model::Project& project);
    // The answer's value of one agent request (with "signals" added when given). badReply("agent") for an
    // answer that is not a JSON object; the core's refusal as its error with the code "agent_failed" (its
    // message, else "The agent request failed."); the session's own failures unchanged.
    [[nodiscard]] static ChatResult<platform::JsonValue> run(model::CoreSession& session,
                                                             platform::JsonValue::Object request,
                                                             const std::optional<platform::JsonValue>& sourceSignals);
    // The calls compiled by the "tools" method; arguments that do not parse are sent as {}. badReply("tools")
    // for a value that is not an object.
    [[nodiscard]] static ChatResult<AgentCompile> compile(model::CoreSession& session,
                                                          const std::vector<ChatToolCall>& calls,
                                                          const std::string& operationId,
                                                          const std::optional<platform::JsonValue>& sourceSignals);
    // The "text" of a method's answer ("outline"), empty when it has none.
    [[nodiscard]] static ChatResult<std::string> text(model::CoreSession& session, const std::string& method,
                                                      const std::optional<platform::JsonValue>& sourceSignals);
    // The prose left of a model text and the tool calls written in it.
    [[nodiscard]] static ChatResult<std::pair<std::string, std::vector<ChatToolCall>>> prose(
        model::CoreSession& session, const std::string& modelText);

    friend bool operator==(const AgentCompile&, const AgentCompile&) = default;
};

}  // namespace tessary::chat
