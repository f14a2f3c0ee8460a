#pragma once

#include "QuorvelModels/llama_server_supervisor.hpp"
#include "TessaryApp/core/chat/chat_stream.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessary::chat {

// The model connection a chat plan uses: one plain and one streamed chat completion, on the calling thread,
// ended by the turn's stop token.
class ChatTransport {
public:
    using TextCallback = std::function<void(const std::string& textSoFar)>;
    virtual ~ChatTransport() = default;
    // The body of the server's 200 answer to a chat-completion request body.
    [[nodiscard]] virtual ChatResult<std::string> complete(std::string_view body, std::stop_token stop) = 0;
    // The reply assembled from the streamed answer; `onText` gets the whole text each time it grows, on this
    // thread, never after the call returns.
    [[nodiscard]] virtual ChatResult<ChatReply> stream(std::string_view body, const TextCallback& onText,
                                                       std::stop_token stop) = 0;
};

// How long a request may be silent: the answer's head may take long (a CPU-only machine reads a long prompt
// without a word), then each pause between bytes is limited; the whole answer is not.
struct ChatTransportLimits {
    std::chrono::milliseconds headTimeout = std::chrono::seconds(600);
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
};

// Chat completions from the local `llama-server`: ensures the server through the supervisor, counts the request
// in flight, and sends it over plain HTTP on the loopback interface (no proxy, no redirect) once the listener is
// proven to be the server's. Every failure becomes a ChatError sentence; a stop is a cancellation.
class LlamaServerTransport final : public ChatTransport {
public:
    LlamaServerTransport(std::shared_ptr<model_store::LlamaServerSupervisor> supervisor, std::filesystem::path model,
                         ChatTransportLimits limits = {})
        : m_supervisor(std::move(supervisor)), m_model(std::move(model)), m_limits(limits) {}

    [[nodiscard]] ChatResult<std::string> complete(std::string_view body, std::stop_token stop) override;
    [[nodiscard]] ChatResult<ChatReply> stream(std::string_view body, const TextCallback& onText,
                                               std::stop_token stop) override;

    // The ChatError of a server-road failure (missingModel -> modelMissing, ...); others pass unchanged.
    [[nodiscard]] static ChatFailure failureOf(const model_store::LlamaServerFailure& failure);
    // serverFailed with the message of a non-200 answer's JSON body, else "HTTP <status>.".
    [[nodiscard]] static ChatError httpFailure(long status, std::string_view body);

private:
    ChatResult<model_store::LlamaServerEndpoint> endpoint(std::stop_token stop);

    std::shared_ptr<model_store::LlamaServerSupervisor> m_supervisor;
    std::filesystem::path m_model;
    ChatTransportLimits m_limits;
};

}  // namespace tessary::chat
