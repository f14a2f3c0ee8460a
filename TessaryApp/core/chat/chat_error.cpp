/*
 * Turns the failure of a chat call into the one sentence a user reads; `ChatFailure` passes a chat
 * error on to `ChatError` and words the other kinds itself.
 */
#include "TessaryApp/core/chat/chat_error.hpp"

#include "QuorvelModels/llama_server_configuration.hpp"

namespace tessary::chat {

std::string ChatError::description() const {
    switch (m_case) {
    case Case::serverFailed: return "The local model stopped working: " + m_payload + " Try again.";
    case Case::badReply: return "The local model\u2019s reply couldn\u2019t be read (" + m_payload + "). Try again.";
    case Case::noModelStore: return "Local chat needs a model store. Test launches set TESSARY_MODEL_STORE.";
    case Case::modelMissing: return "Chat has no model file to run. Choose a model file in the chat sidebar.";
    // An empty payload means the caller gave no sentence of its own, so the general one is used.
    case Case::serverMissing: return m_payload.empty() ? std::string(model_store::kNoLlamaServerSentence) : m_payload;
    case Case::conflict: return "The project changed while the chat was working, so nothing was applied. Try again.";
    case Case::noProject: return "Open a project to edit it with chat.";
    case Case::otherProject: return "The open project changed, so nothing was applied. Ask again.";
    }
    // Reached only for a value outside the enum, since each case above returns.
    return {};
}

std::string ChatFailure::description() const {
    if (const ChatError* error = chat()) return error->description();
    if (is_cancelled()) return "Stopped.";
    if (const model::ModelError* error = core()) return error->message;
    // `std::get` throws for any other alternative; the three checks above leave only the model
    // store's error.
    return std::get<model_store::Error>(m_error).message();
}

}  // namespace tessary::chat
