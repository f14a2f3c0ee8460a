#pragma once

#include "TessaryApp/core/chat/agent_compile.hpp"
#include "TessaryApp/core/chat/chat_changes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessary::chat {

// One planned chat edit: the calls, their compiled result, the model's reply, the preview of the change and the
// state of the project it was planned on (the edit applies only while that state is still open).
struct ChatPlan {
    std::string prompt;
    std::vector<ChatToolCall> calls;
    std::string reply;
    std::optional<AgentCompile> compiled;
    std::string projectID;
    std::optional<std::string> store;  // the project store's identity token at planning time
    uint64_t revision = 0;
    std::string outline;
    std::optional<ChatChanges> preview;
    bool suggested = false;  // the calls were read from tool calls the model wrote in its prose

    // The share of the video the edit removes (0 when it lengthens it); none without both lengths.
    [[nodiscard]] std::optional<double> removedFraction() const;
    // Whether to ask before applying: a suggested plan, an unmeasured length, or more than a quarter removed.
    [[nodiscard]] bool needsConfirmation() const;
    // The reply to show: the model's reply in plain words, else the successful steps' messages, else "Done.".
    [[nodiscard]] std::string summary() const;
    // The question asked before applying, ending in "Apply it?".
    [[nodiscard]] std::string confirmationQuestion() const;

    friend bool operator==(const ChatPlan&, const ChatPlan&) = default;
};

}  // namespace tessary::chat
