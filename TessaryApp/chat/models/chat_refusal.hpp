#pragma once

#include <memory>
#include <optional>

#include "TessaryApp/core/chat/chat_error.hpp"
#include "TessaryProject/store_error.hpp"

// How a chat turn tells its failures apart when its edit runs in the editor's edit chain, and which of them a
// user may retry as they are.
namespace tessary::app::chat {

// A refusal of the chat's own request function inside the edit chain: the chain carries a store error, the chat
// keeps its own error beside it to show its sentence and decide on retry.
using Refusal = std::shared_ptr<std::optional<tessary::chat::ChatError>>;

// Keeps `error` in `refusal` and gives the store error the edit chain carries for it ("chat_refused").
[[nodiscard]] project::StoreError refuse(const Refusal& refusal, tessary::chat::ChatError error);

// The chat error behind an edit chain's failure: one the request function raised, or the editor's own refusal of
// a closing, empty or other project ("no_project", "other_project"). None for other store errors, which pass on
// with their own sentence.
[[nodiscard]] std::optional<tessary::chat::ChatError> chatError(const Refusal& refusal,
                                                                const project::StoreError& error);

// Whether a turn that failed with `error` may be planned again as it is: the model's server failed or answered
// badly, or the project changed or was replaced meanwhile.
[[nodiscard]] bool retryByDefault(const tessary::chat::ChatError& error);

}  // namespace tessary::app::chat
