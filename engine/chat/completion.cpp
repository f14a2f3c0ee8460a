/*
 * Sets up a chat on a static prompt prefix kept in the model's cache and answers turns on top of
 * it. text_chat_init has to succeed first: it runs or restores the prefix and stores the tools
 * that turns are decoded against. build_chat_prompt then writes a turn in the chat template and
 * hands its tokens to generate_turn. With many tools the prefix holds none, so choose_tools picks
 * a few per turn and their block goes between prefix and history. TextModel carries the token
 * counts and the cache, TextChat the tools and the log, and the two must change together.
 */
#include "engine/chat/completion.hpp"

#include <malloc.h>

#include <algorithm>

#include "engine/chat/tool_block.hpp"
#include "engine/network/sequence.hpp"
#include "engine/network/text_cache.hpp"
#include "engine/network/text_network.hpp"
#include "engine/vocab/tokenizer.hpp"

namespace tessary::engine {
namespace {

std::string piece(const TextModel& model, int32_t id) { return tokenizer_piece_text(model.vocabulary, id); }

// The static prefix: the system turn with the context line, then the open user turn with the tools list.
PromptText prefix_prompt(const TextModel& model, std::string_view line, std::string_view tools, bool retrieval) {
    PromptText prompt;
    if (!line.empty()) {
        prompt.add_template(piece(model, kTurnStartId) + "system\n");
        prompt.add_caller(line);
        prompt.add_template(piece(model, kTurnEndId) + "\n");
    }
    if (retrieval) return prompt;  // the user turn opens with each turn's tool block
    // No line feed follows "user": with tools it comes before the tools block, and the first turn
    // brings one of its own before its text.
    prompt.add_template(piece(model, kTurnStartId) + "user");
    if (!tools.empty()) {
        prompt.add_template("\n" + piece(model, kToolsStartId));
        prompt.add_caller(tools);
        prompt.add_template(piece(model, kToolsEndId));
    }
    return prompt;
}

void restore_prefix_state(TextModel& model) {
    model_restore_probe_snapshot(model);
    (void)model_restore_prefix_cache(model, model.prefix_token_count);
    model.cached_token_count = model.prefix_token_count;
    model.conversation_tokens.clear();
    model.tool_block_token_count = 0;
}

// Resets the bookkeeping alone and leaves the cache untouched, so the cache must already hold just
// the prefix. The log restarts from context_log, which therefore has to be set beforehand.
void start_conversation(TextModel& model, TextChat& chat) {
    model.cached_token_count = model.prefix_token_count;
    model.conversation_tokens.clear();
    model.tool_block_token_count = 0;
    chat.first_turn_pending = true;
    chat.selected_tools.clear();
    chat.tool_block_swaps = 0;
    chat.conversation_log = chat.context_log;
    chat.awaiting_tool_result = false;
}

}  // namespace

std::expected<int32_t, std::string> text_chat_init(TextModel& model, TextChat& chat, ToolEmbeddingStore& store,
                                                   std::string_view context, std::string_view tools,
                                                   std::string_view cache_path) {
    const std::string minified = minify_json_text(tools);
    RewrittenTools rewritten = rewrite_tool_list(minified);
    std::vector<ToolTrigger> triggers = load_tool_triggers(json_parse_whole(minified), rewritten.names);
    // Many tools: each turn sees the five closest to it, so the prefix holds none of them.
    std::vector<std::string> tool_texts;
    // Stays false with no embedding readout, with too few tools or when the embeddings cannot be
    // prepared; the prefix then carries the full list.
    bool retrieval = false;
    if (model.embedding_set.present()) {
        tool_texts = canonical_tool_texts(rewritten.text);
        if (tool_texts.size() >= kToolRetrievalThreshold) {
            const uint64_t dimension = model.embedding_set.readout->dims[0];
            retrieval = tool_embeddings_prepare(store, tool_texts, std::string(cache_path), dimension, model);
        }
    }
    malloc_trim(0);  // the previous conversation's working memory goes back to the system
    const std::string line = render_context(context);
    const PromptText prompt = prefix_prompt(model, line, retrieval ? std::string_view() : rewritten.text, retrieval);
    // The prefix text covers the context line and, without retrieval, the tools, so a change in
    // either forces a new run. With retrieval the tools are not part of it, and a new tools list
    // can still reuse the prefix.
    const bool reuse = chat.prefix_ready && chat.prefix_text == prompt.text;
    std::vector<int32_t> tokens;
    const auto limit = static_cast<int32_t>(model.config.max_context);
    if (!reuse) {
        tokens.push_back(static_cast<int32_t>(model.vocabulary.start_id));
        const std::vector<int32_t> body = tokenizer_encode_prompt(model.vocabulary, prompt, true);
        tokens.insert(tokens.end(), body.begin(), body.end());
        const auto n = static_cast<int32_t>(tokens.size());
        // A prefix that fills the context exactly is refused too, as it leaves no room for a turn:
        // with a limit of 512, 511 tokens pass and 512 do not. The chat has not been written to
        // yet, so the earlier conversation survives.
        if (n >= limit) {
            char message[256];
            std::snprintf(message, sizeof message,
                          "tarsel_init context budget exceeded: static prefix is %d tokens, model context is %d "
                          "tokens; reduce system/tools JSON or declare more than %d tools to enable per-turn retrieval",
                          n, limit, kToolsInPrompt);
            return std::unexpected(std::string(message));
        }
    }
    // From here on the chat is overwritten. The order matters: this line reads rewritten.text
    // before it is moved away, and the parameter views are built from the chat's own string after
    // the move.
    tools_load_declarations(chat.active_tools, rewritten.text);
    chat.tool_retrieval = retrieval;
    chat.tool_texts = retrieval ? std::move(tool_texts) : std::vector<std::string>{};
    chat.tool_vectors = retrieval ? store.vectors : std::vector<std::vector<float>>{};
    chat.tools_json = std::move(rewritten.text);
    chat.tool_views = build_tool_param_views(chat.tools_json);
    chat.tool_name_maps = std::move(rewritten.names);
    chat.tool_triggers = std::move(triggers);
    model.context_size = limit;
    if (reuse) {
        restore_prefix_state(model);
    } else {
        const auto n = static_cast<int32_t>(tokens.size());
        model_reset_sequence(model, limit, n);
        model_reset_probes(model);
        if (!model_sync_tokens(model, tokens, 0, nullptr, -1)) {
            // The old prefix no longer stands in the cache, so the flag is cleared to make the
            // next text_chat_init run the prefix again even for the same text.
            chat.prefix_ready = false;
            return std::unexpected(std::string(text_run_message(TextRunError::memory_unmapped)));
        }
        model_save_probe_snapshot(model);
        model_save_prefix_cache(model);
        chat.prefix_text = prompt.text;
        model.prefix_tokens = std::move(tokens);
        model.prefix_token_count = n;
        chat.prefix_ready = true;
    }
    malloc_trim(0);
    chat.system_text = line;
    chat.context_log = blank_dates(line);
    chat.checks_enabled = true;
    start_conversation(model, chat);
    return model.prefix_token_count;
}

void text_chat_reset(TextModel& model, TextChat& chat) {
    restore_prefix_state(model);
    start_conversation(model, chat);
}

// Without retrieval the turn goes straight to generate_turn on top of what is cached. With
// retrieval there are three routes: keep the current tool block, swap it inside the cache, or go
// back to the prefix and run block, history and turn again.
std::expected<int32_t, TextRunError> build_chat_prompt(TextModel& model, TextChat& chat, std::string_view text,
                                                       int32_t budget, char* out, int64_t out_len) {
    chat.conversation_log += "\n";
    chat.conversation_log += text;
    // Trimming goes down to 12,288 bytes rather than to the limit, so it is not repeated at every
    // turn: a log of 16,400 bytes loses its first 4,112.
    if (chat.conversation_log.size() > kConversationLogLimit) {
        chat.conversation_log.erase(0, chat.conversation_log.size() - kConversationLogKept);
    }
    chat.last_turn_text = std::string(text);
    const std::string opener = piece(model, kTurnStartId) + "assistant\n";
    const std::string close = piece(model, kTurnEndId) + "\n" + opener;
    const bool awaiting = chat.awaiting_tool_result;
    PromptText turn;
    if (awaiting) {
        std::string result(text);
        if (!chat.tool_retrieval) {
            result = minify_json_text(text);
            // A single result object becomes a list of one: {"ok":true} is written as
            // [{"ok":true}].
            if (!result.empty() && result.front() == '{') result = "[" + result + "]";
        }
        turn.add_template("\n" + piece(model, kTurnStartId) + "tool\n" + piece(model, kResultStartId));
        turn.add_caller(result);
        turn.add_template(piece(model, kResultEndId) + close);
    } else {
        // The user turn is already open after the prefix, or with retrieval after the tool block
        // that an empty conversation is about to receive, so the text needs just a line feed.
        // Later turns open their own.
        const bool continues = chat.tool_retrieval ? model.conversation_tokens.empty() : chat.first_turn_pending;
        turn.add_template(continues ? std::string("\n") : "\n" + piece(model, kTurnStartId) + "user\n");
        turn.add_caller(text);
        turn.add_template(close);
        chat.first_turn_pending = false;
    }
    std::vector<int32_t> tokens = tokenizer_encode_prompt(model.vocabulary, turn, false);
    if (!chat.tool_retrieval) return generate_turn(model, chat, tokens, budget, out, out_len);

    // A tool's result is no request to match tools against, so the turn that carries it keeps the
    // tools already selected.
    std::vector<int32_t> choice = chat.selected_tools;
    if (!awaiting) {
        auto vector = model_embed_text(model, text, model.global_ring);
        if (!vector) return std::unexpected(vector.error());
        const size_t dimension = chat.tool_vectors.empty() ? 0 : chat.tool_vectors.front().size();
        choice = choose_tools(chat.tool_vectors, std::move(*vector), dimension);
    }
    // choose_tools returns its indices in ascending order, so the same tools compare equal however
    // their scores ranked. The cached tokens, the budget and the turn must also fit together:
    // 3,000 + 500 + 100 in a context of 4,096 do.
    if (!model.conversation_tokens.empty() && choice == chat.selected_tools &&
        int64_t{model.cached_token_count} + budget + static_cast<int64_t>(tokens.size()) <= model.context_size) {
        return generate_turn(model, chat, tokens, budget, out, out_len);
    }
    // A new tool block: only the chosen tools are declared, decoded and validated in this turn.
    std::string listed = "[";
    for (size_t i = 0; i < choice.size(); ++i) {
        if (i != 0) listed += ",";
        listed += chat.tool_texts[size_t(choice[i])];
    }
    listed += "]";
    tools_load_declarations(chat.active_tools, listed);
    PromptText block_text;
    block_text.add_template(piece(model, kTurnStartId) + "user\n" + piece(model, kToolsStartId));
    block_text.add_caller(listed);
    block_text.add_template(piece(model, kToolsEndId));
    const std::vector<int32_t> block =
        tokenizer_encode_prompt(model.vocabulary, block_text, model.prefix_token_count < 2);
    // The stored conversation begins with the old tool block, which is cut off here: 200 tokens
    // with a block of 60 leave 140 of history. The clamps keep the index inside the vector.
    const auto kept_from =
        std::min(model.conversation_tokens.size(), size_t(std::max(model.tool_block_token_count, 0)));
    std::vector<int32_t> history(model.conversation_tokens.begin() + static_cast<ptrdiff_t>(kept_from),
                                 model.conversation_tokens.end());
    // Space is given out in order: prefix, budget and new block first, then the turn, then the
    // history, the last two losing their oldest tokens. With a context of 4,096, a prefix of 100,
    // a budget of 1,000 and a block of 300, 2,696 are left; a turn of 96 leaves 2,600 for history,
    // or global_ring if that is smaller.
    const int64_t fixed = int64_t{model.prefix_token_count} + budget + static_cast<int64_t>(block.size());
    const int64_t room = std::max<int64_t>(0, model.context_size - fixed);
    if (static_cast<int64_t>(tokens.size()) > room) tokens.erase(tokens.begin(), tokens.end() - room);
    const int64_t history_room =
        std::clamp<int64_t>(model.context_size - static_cast<int64_t>(tokens.size()) - fixed, 0, model.global_ring);
    if (static_cast<int64_t>(history.size()) > history_room)
        history.erase(history.begin(), history.end() - history_room);
    const auto block_count = static_cast<int32_t>(block.size());
    if (chat.tool_block_swaps < kToolBlockSwapLimit &&
        cache_swap_tool_block(model, model.prefix_tokens, block, history)) {
        model.conversation_tokens = block;
        model.conversation_tokens.insert(model.conversation_tokens.end(), history.begin(), history.end());
        model.cached_token_count = model.prefix_token_count + static_cast<int32_t>(model.conversation_tokens.size());
        chat.selected_tools = std::move(choice);
        model.tool_block_token_count = block_count;
        ++chat.tool_block_swaps;
        return generate_turn(model, chat, tokens, budget, out, out_len);
    }
    // Rebuild from the prefix, with the prefix and the new block pinned.
    chat.tool_block_swaps = 0;
    // Block, history and turn go to generate_turn as one run, which is why conversation_tokens is
    // emptied and the cached count set to the prefix alone below.
    std::vector<int32_t> all = block;
    all.insert(all.end(), history.begin(), history.end());
    all.insert(all.end(), tokens.begin(), tokens.end());
    model_reset_sequence(model, model.context_size, model.prefix_token_count + block_count);
    model_reset_probes(model);
    if (!model.prefix_tokens.empty()) {
        if (auto ran = model_sync_tokens(model, model.prefix_tokens, 0, nullptr, 0); !ran) {
            return std::unexpected(ran.error());
        }
    }
    model_save_prefix_cache(model);
    model.cached_token_count = model.prefix_token_count;
    model.conversation_tokens.clear();
    chat.selected_tools = std::move(choice);
    model.tool_block_token_count = block_count;
    return generate_turn(model, chat, all, budget, out, out_len);
}

std::vector<int32_t> choose_tools(const std::vector<std::vector<float>>& tool_vectors, std::vector<float> turn_vector,
                                  size_t dimension) {
    std::vector<int32_t> choice(tool_vectors.size());
    for (size_t i = 0; i < choice.size(); ++i) choice[i] = static_cast<int32_t>(i);
    if (choice.size() <= static_cast<size_t>(kToolsInPrompt)) return choice;
    unit_length_prefix(turn_vector, dimension);
    std::vector<double> scores(choice.size(), 0.0);
    for (size_t i = 0; i < choice.size(); ++i) {
        const size_t n = std::min(tool_vectors[i].size(), turn_vector.size());
        for (size_t e = 0; e < n; ++e) scores[i] += static_cast<double>(tool_vectors[i][e]) * turn_vector[e];
    }
    // For six tools scored 0.1, 0.9, 0.3, 0.8, 0.2 and 0.7 the order becomes 1, 3, 5, 2, 4, 0; the
    // cut to five drops 0 and the last sort gives 1, 2, 3, 4, 5. Stability lets the earlier
    // declaration win a tie.
    std::stable_sort(choice.begin(), choice.end(),
                     [&](int32_t a, int32_t b) { return scores[size_t(a)] > scores[size_t(b)]; });
    choice.resize(static_cast<size_t>(kToolsInPrompt));
    std::sort(choice.begin(), choice.end());
    return choice;
}

std::expected<std::vector<float>, TextRunError> model_embed_text(TextModel& model, std::string_view text,
                                                                 int32_t limit) {
    std::vector<int32_t> tokens{static_cast<int32_t>(model.vocabulary.start_id)};
    for (const int32_t id : tokenizer_encode(model.vocabulary, text, true)) {
        // The start token counts towards the limit: with a limit of 4, a text of ten tokens
        // contributes its first three.
        if (static_cast<int32_t>(tokens.size()) >= limit) break;
        tokens.push_back(id);
    }
    return model_embed_tokens(model, tokens);
}

}  // namespace tessary::engine
