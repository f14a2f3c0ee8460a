#pragma once

#include "TessaryApp/core/chat/chat_error.hpp"
#include "platform/json/json_value.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The streamed answer of a chat completion: server-sent events cut into lines and events, and the replies'
// text deltas and tool-call fragments joined into one reply. Plain values: no I/O, threads or clocks.
namespace tessary::chat {

// One tool call as the model wrote it.
struct ChatStreamedCall {
    std::string id;         // empty until the server gives one
    std::string name;       // the agent operation, e.g. "cut"
    std::string arguments;  // JSON text exactly as joined from the fragments

    // The "tool_calls" entry of this call at `index` of its reply ("call-<index>" when it has no id).
    [[nodiscard]] platform::JsonValue message(size_t index) const;

    friend bool operator==(const ChatStreamedCall&, const ChatStreamedCall&) = default;
};

// One finished reply of the model.
struct ChatReply {
    std::string content;  // all deltas joined as received, nothing stripped
    std::vector<ChatStreamedCall> calls;
    std::optional<std::string> finishReason;
    bool streamed = false;

    // The reply of a plain (unstreamed) 200 answer; badReply("not JSON") or badReply("no message").
    [[nodiscard]] static ChatResult<ChatReply> fromCompletion(std::string_view body);
    // One readable line out of an error value a server gave (JSON text or any value).
    [[nodiscard]] static std::string errorMessage(const platform::JsonValue& value);
    [[nodiscard]] static std::string errorMessageOfText(std::string_view text);
    // The assistant message that repeats a reply to the model in the next round.
    [[nodiscard]] static platform::JsonValue assistantMessage(const std::string& content,
                                                              const std::vector<ChatStreamedCall>& calls);

    friend bool operator==(const ChatReply&, const ChatReply&) = default;
};

// The event-stream reader: keeps only the unfinished line.
class ChatSSEParser {
public:
    struct Event {
        enum class Kind { data, error, done };
        Kind kind;
        std::string text;
        friend bool operator==(const Event&, const Event&) = default;
    };

    // The events completed by these bytes, in order.
    [[nodiscard]] std::vector<Event> feed(std::string_view bytes);
    // The events the remaining state completes once the byte stream has ended.
    [[nodiscard]] std::vector<Event> finish();

private:
    void handle(std::string_view line, std::vector<Event>& events);
    void dispatch(std::vector<Event>& events);

    std::string m_pending;
    std::vector<std::string> m_dataLines;
    std::optional<std::string> m_eventName;
};

// A streamed reply under construction.
class ChatReplyBuilder {
public:
    ChatReplyBuilder() { m_reply.streamed = true; }
    // Applies one data event; true when the content grew. badReply("a streamed part wasn’t JSON") for a part
    // that is not a JSON object; serverFailed with the server's message for a part carrying "error".
    [[nodiscard]] ChatResult<bool> apply(std::string_view data);
    [[nodiscard]] const ChatReply& reply() const noexcept { return m_reply; }

private:
    ChatReply m_reply;
    std::map<int64_t, size_t> m_slots;  // the server's tool-call index -> position in m_reply.calls
};

}  // namespace tessary::chat
