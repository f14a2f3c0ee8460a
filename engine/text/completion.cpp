/*
 * Turns a chat's setup and its later texts into token runs on a text model. Initialisation renders
 * the context line and the tools into one static prefix, runs it and saves the model's state
 * behind it; a reset, or an initialisation with the same prefix text, goes back to that state
 * without running the prefix again. Each later text is wrapped in turn markers, chosen by flags in
 * the chat, and handed to generate_turn. The prefix ends inside an open user turn which the first
 * text continues, so initialisation must have succeeded before a turn or a reset.
 */
#include "engine/text/completion.hpp"

#include <malloc.h>

#include "engine/text/sequence.hpp"
#include "engine/text/text_network.hpp"
#include "engine/vocab/tokenizer.hpp"

namespace tessary::engine {
namespace {

std::string piece(const TextModel& model, int32_t id) { return tokenizer_piece_text(model.vocabulary, id); }

// The static prefix: the system turn with the context line, then the open user turn with the tools list.
PromptText prefix_prompt(const TextModel& model, std::string_view line, std::string_view tools) {
    // An empty line leaves out the whole system turn, and empty tools leave out the tools block.
    // Markers and role names go in as template text, the line and the tools as caller text; keep
    // that split when adding parts.
    PromptText prompt;
    if (!line.empty()) {
        prompt.add_template(piece(model, kTurnStartId) + "system\n");
        prompt.add_caller(line);
        prompt.add_template(piece(model, kTurnEndId) + "\n");
    }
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

// Sets the counters and the log back to the prefix alone. The log restarts from context_log, so
// nothing said in an earlier conversation remains in it.
void start_conversation(TextModel& model, TextChat& chat) {
    model.cached_token_count = model.prefix_token_count;
    model.conversation_tokens.clear();
    model.tool_block_token_count = 0;
    chat.first_turn_pending = true;
    chat.conversation_log = chat.context_log;
    chat.awaiting_tool_result = false;
}

}  // namespace

// Returns the prefix length in tokens, start token included. An exceeded budget returns before any
// field of the chat or the model is assigned, so the earlier setup stays in place.
std::expected<int32_t, std::string> text_chat_init(TextModel& model, TextChat& chat, std::string_view context,
                                                   std::string_view tools) {
    const std::string minified = minify_json_text(tools);
    RewrittenTools rewritten = rewrite_tool_list(minified);
    std::vector<ToolTrigger> triggers = load_tool_triggers(json_parse_whole(minified), rewritten.names);
    malloc_trim(0);  // the previous conversation's working memory goes back to the system
    const std::string line = render_context(context);
    const PromptText prompt = prefix_prompt(model, line, rewritten.text);
    // The comparison is on the rendered text, so a changed context line or tool list forces a new
    // run. Tools, name maps and triggers are replaced even on reuse.
    const bool reuse = chat.prefix_ready && chat.prefix_text == prompt.text;
    std::vector<int32_t> tokens;
    const auto limit = static_cast<int32_t>(model.config.max_context);
    if (!reuse) {
        tokens.push_back(static_cast<int32_t>(model.vocabulary.start_id));
        const std::vector<int32_t> body = tokenizer_encode_prompt(model.vocabulary, prompt, true);
        tokens.insert(tokens.end(), body.begin(), body.end());
        const auto n = static_cast<int32_t>(tokens.size());
        // A prefix that exactly fills the context is refused too: with a limit of 4096, 4095
        // tokens pass and 4096 do not.
        if (n >= limit) {
            char message[256];
            std::snprintf(message, sizeof message,
                          "tarsel_init context budget exceeded: static prefix is %d tokens, model context is %d "
                          "tokens; reduce system/tools JSON or declare more than %d tools to enable per-turn retrieval",
                          n, limit, kToolsInPrompt);
            return std::unexpected(std::string(message));
        }
    }
    // Has to read rewritten.text before the next statement moves it away.
    tools_load_declarations(chat.active_tools, rewritten.text);
    chat.tools_json = std::move(rewritten.text);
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
            // The old prefix is already reset here, so clearing the flag makes the next
            // initialisation run the prefix again even for the same text.
            chat.prefix_ready = false;
            return std::unexpected(std::string(text_run_message(TextRunError::memory_unmapped)));
        }
        // Both saves must come straight after the prefix run, before any turn adds tokens, because
        // restore_prefix_state returns to exactly this point.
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

std::expected<int32_t, TextRunError> build_chat_prompt(TextModel& model, TextChat& chat, std::string_view text,
                                                       int32_t budget, char* out, int64_t out_len) {
    chat.conversation_log += "\n";
    chat.conversation_log += text;
    // Drops the oldest bytes and keeps the last kConversationLogKept, which must not exceed the
    // limit or the subtraction would wrap.
    if (chat.conversation_log.size() > kConversationLogLimit) {
        chat.conversation_log.erase(0, chat.conversation_log.size() - kConversationLogKept);
    }
    chat.last_turn_text = std::string(text);
    const std::string opener = piece(model, kTurnStartId) + "assistant\n";
    const std::string close = piece(model, kTurnEndId) + "\n" + opener;
    PromptText turn;
    if (chat.awaiting_tool_result) {
        std::string result = minify_json_text(text);
        // A single result object becomes a list of one: {"ok":true} is sent as [{"ok":true}].
        if (!result.empty() && result.front() == '{') result = "[" + result + "]";
        turn.add_template("\n" + piece(model, kTurnStartId) + "tool\n" + piece(model, kResultStartId));
        turn.add_caller(result);
        turn.add_template(piece(model, kResultEndId) + close);
    } else {
        // The first text needs only a line feed, since the prefix has already opened the user
        // turn; later ones open their own.
        turn.add_template(chat.first_turn_pending ? std::string("\n") : "\n" + piece(model, kTurnStartId) + "user\n");
        turn.add_caller(text);
        turn.add_template(close);
        chat.first_turn_pending = false;
    }
    // No start token is added here, because the turn continues the sequence that the prefix began.
    std::vector<int32_t> tokens = tokenizer_encode_prompt(model.vocabulary, turn, false);
    return generate_turn(model, chat, tokens, budget, out, out_len);
}

std::expected<std::vector<float>, TextRunError> model_embed_text(TextModel& model, std::string_view text,
                                                                 int32_t limit) {
    std::vector<int32_t> tokens{static_cast<int32_t>(model.vocabulary.start_id)};
    for (const int32_t id : tokenizer_encode(model.vocabulary, text, true)) {
        // The limit counts the start token: a limit of 4 keeps it and the first three ids of the
        // text. The rest is cut off without an error.
        if (static_cast<int32_t>(tokens.size()) >= limit) break;
        tokens.push_back(id);
    }
    return model_embed_tokens(model, tokens);
}

}  // namespace tessary::engine
