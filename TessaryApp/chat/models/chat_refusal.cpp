/*
 * Carries a chat error through an edit chain that only passes store errors: refuse parks it in a
 * shared holder and chatError reads it back.
 */
#include "TessaryApp/chat/models/chat_refusal.hpp"

#include <utility>

namespace tessary::app::chat {

using tessary::chat::ChatError;

project::StoreError refuse(const Refusal& refusal, ChatError error) {
    // The description is read first because the next step moves error away.
    project::StoreError failure{"chat_refused", error.description()};
    *refusal = std::move(error);
    return failure;
}

std::optional<ChatError> chatError(const Refusal& refusal, const project::StoreError& error) {
    // The parked error is checked before the code, so it wins even over "no_project".
    if (*refusal) return **refusal;
    if (error.code == "no_project") return ChatError::of(ChatError::Case::noProject);
    if (error.code == "other_project") return ChatError::of(ChatError::Case::otherProject);
    return std::nullopt;
}

bool retryByDefault(const ChatError& error) {
    switch (error.kind()) {
    case ChatError::Case::serverFailed:
    case ChatError::Case::badReply:
    case ChatError::Case::conflict:
    case ChatError::Case::otherProject: return true;
    default: return false;
    }
}

}  // namespace tessary::app::chat
