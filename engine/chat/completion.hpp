#pragma once

// The engine's chat turn: the conversation set up from the caller's context and tools, and one turn answered with a
// free reply or with calls of the declared tools that always parse and fit their schemas.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chat/completion_answer.hpp"
#include "engine/chat/generation.hpp"
#include "engine/chat/text_chat.hpp"
#include "engine/chat/tool_embeddings.hpp"
#include "engine/chat/tool_setup.hpp"
#include "engine/network/text_model.hpp"

namespace tessary::engine {

// The conversation a log keeps at most; past it, its front is dropped down to the second size.
inline constexpr size_t kConversationLogLimit = 16384;
inline constexpr size_t kConversationLogKept = 12288;

// In-place tool block swaps allowed in a row before the conversation is rebuilt from the prefix.
inline constexpr int32_t kToolBlockSwapLimit = 3;

// Sets up a conversation: the tools list rewritten with prompt names and compiled, the triggers, the context line
// with its date, with six tools or more and an embedding readout the tool embeddings (from `store`, the cache file
// at `cache_path` or the model), and the static prompt prefix run into the cache (not run again when unchanged).
// The prefix's token count, or the message when the prefix does not fit the model's context.
[[nodiscard]] std::expected<int32_t, std::string> text_chat_init(TextModel& model, TextChat& chat,
                                                                 ToolEmbeddingStore& store, std::string_view context,
                                                                 std::string_view tools, std::string_view cache_path);

// The indices of the (at most five) tools closest to the turn's embedding, in declaration order; all of them, in
// order, with five or fewer. Equal scores: the tool declared first wins.
[[nodiscard]] std::vector<int32_t> choose_tools(const std::vector<std::vector<float>>& tool_vectors,
                                                std::vector<float> turn_vector, size_t dimension);

// Starts the conversation over on the same prefix.
void text_chat_reset(TextModel& model, TextChat& chat);

// Answers one turn: the text as the user's words, or as the tool's result while one is awaited, written in the
// chat template after the conversation and decoded; the answer JSON goes into `out`. The loop's token count.
[[nodiscard]] std::expected<int32_t, TextRunError> build_chat_prompt(TextModel& model, TextChat& chat,
                                                                     std::string_view text, int32_t budget, char* out,
                                                                     int64_t out_len);

// The embedding of a text: the start token and the text's tokens, at most `limit` together, pooled by the model.
[[nodiscard]] std::expected<std::vector<float>, TextRunError> model_embed_text(TextModel& model, std::string_view text,
                                                                               int32_t limit);

}  // namespace tessary::engine
