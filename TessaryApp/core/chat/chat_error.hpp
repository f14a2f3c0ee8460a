#pragma once

#include "QuorvelModels/model_store_error.hpp"
#include "project-model/model_error.hpp"

#include <expected>
#include <string>
#include <variant>

namespace tessary::chat {

// The failure of one chat turn that a user reads: one sentence per case.
class ChatError {
public:
    enum class Case {
        serverFailed,
        badReply,
        noModelStore,
        modelMissing,
        serverMissing,
        conflict,
        noProject,
        otherProject
    };

    // `reason` follows a colon and ends in "." ("it stopped answering.").
    [[nodiscard]] static ChatError serverFailed(std::string reason) { return {Case::serverFailed, std::move(reason)}; }
    // `detail` names what could not be read ("not JSON", "request", ...).
    [[nodiscard]] static ChatError badReply(std::string detail) { return {Case::badReply, std::move(detail)}; }
    // `sentence` says why no server program is there (none: that none was found where it is looked for).
    [[nodiscard]] static ChatError serverMissing(std::string sentence) {
        return {Case::serverMissing, std::move(sentence)};
    }
    [[nodiscard]] static ChatError of(Case kind) { return {kind, {}}; }

    [[nodiscard]] Case kind() const noexcept { return m_case; }
    [[nodiscard]] const std::string& payload() const noexcept { return m_payload; }
    // The sentence the chat panel shows.
    [[nodiscard]] std::string description() const;

    friend bool operator==(const ChatError&, const ChatError&) = default;

private:
    ChatError(Case kind, std::string payload) : m_case(kind), m_payload(std::move(payload)) {}
    Case m_case;
    std::string m_payload;
};

// A stop of the turn: never shown as a failure.
struct ChatCancelled {
    friend bool operator==(const ChatCancelled&, const ChatCancelled&) = default;
};

// What ends a chat call: a chat error, the turn's cancellation, or another error passed on unchanged: the
// model store's, or the edit core's (its refusal of an agent request with the code "agent_failed").
class ChatFailure {
public:
    ChatFailure(ChatError error) : m_error(std::move(error)) {}           // NOLINT: implicit, for TRY
    ChatFailure(ChatCancelled cancelled) : m_error(cancelled) {}          // NOLINT
    ChatFailure(model_store::Error error) : m_error(std::move(error)) {}  // NOLINT
    ChatFailure(model::ModelError error) : m_error(std::move(error)) {}   // NOLINT

    [[nodiscard]] const ChatError* chat() const noexcept { return std::get_if<ChatError>(&m_error); }
    [[nodiscard]] bool is_cancelled() const noexcept { return std::holds_alternative<ChatCancelled>(m_error); }
    [[nodiscard]] const model::ModelError* core() const noexcept { return std::get_if<model::ModelError>(&m_error); }
    [[nodiscard]] std::string description() const;

    friend bool operator==(const ChatFailure&, const ChatFailure&) = default;

private:
    std::variant<ChatError, ChatCancelled, model_store::Error, model::ModelError> m_error;
};

template <class T> using ChatResult = std::expected<T, ChatFailure>;

}  // namespace tessary::chat
