/*
 * Runs one chat turn from prompt tokens to answer JSON, choosing one token per step. The turn is
 * trimmed and run through the network, then a gate picks the opening: an empty call list,
 * reasoning followed by calls, or free text. Each loop pass picks an id by the current section,
 * records it in the turn state, and decodes it to get the logits for the next pass. Inside the
 * call list a grammar decides which ids are admissible and also narrows the logits requested. The
 * cached token count and the conversation tokens must grow together, because later turns build on
 * them.
 */
#include "engine/chat/generation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/chat/call_candidates.hpp"
#include "engine/chat/value_search.hpp"
#include "engine/network/decoding_steps.hpp"
#include "engine/network/probes.hpp"
#include "engine/network/sequence.hpp"
#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

constexpr float kMasked = kMaskedLogit;
// How many candidates are put in order at a time: in the usual step, the first admissible id and the ids the test
// examines after it.
constexpr std::ptrdiff_t kCandidateBatch = kCandidateExtraTries + 8;

// Ids outside the vector are ignored, so template ids can be masked whatever the length of the
// logits, even when there are none.
void mask(std::vector<float>& logits, int32_t id) {
    if (id >= 0 && static_cast<size_t>(id) < logits.size()) logits[static_cast<size_t>(id)] = kMasked;
}

// The greatest value, the lowest id among equal ones; 0 for no logits.
int32_t arg_max(const std::vector<float>& logits) {
    if (logits.empty()) return 0;
    return static_cast<int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

// The id of a text that encodes to exactly one token, else -1.
int32_t single_token(const TextModel& model, std::string_view text) {
    const std::vector<int32_t> ids = tokenizer_encode(model.vocabulary, text, false);
    return ids.size() == 1 ? ids[0] : -1;
}

// The defaults are what a turn uses when the gate does not run: class 0 with full confidence. The
// class 0 probability is kept apart so that generate_turn can fall back from class 1 and still
// report a matching confidence.
struct GateChoice {
    int32_t gate_class = 0;
    double confidence = 1.0;
    double class0_confidence = 1.0;
};

// The three-way gate over the prompt: the empty call list, reasoning then calls, or free text.
GateChoice read_gate(TextModel& model, const std::vector<int32_t>& turn_tokens) {
    GateChoice choice;
    std::vector<float> p;
    if (model.triple_score_probe && model.probes_active && model.probe_position != 0) {
        p = class_probabilities(embedding_project(model, *model.triple_score_probe, model.triple_score_set));
    } else {
        // The turn is appended by hand because generate_turn calls the gate before it adds the
        // turn to conversation_tokens. Called after that, this would count the turn twice.
        std::vector<int32_t> tokens = model.prefix_tokens;
        tokens.insert(tokens.end(), model.conversation_tokens.begin(), model.conversation_tokens.end());
        tokens.insert(tokens.end(), turn_tokens.begin(), turn_tokens.end());
        p = probe_class_probabilities(model, tokens, model.prefix_token_count + model.tool_block_token_count);
    }
    const std::vector<float> t = probe_thresholds(model);
    // Without exactly three probabilities and three thresholds the default class 0 stands.
    if (p.size() != 3 || t.size() != 3) return choice;
    choice.class0_confidence = p[0];
    // Class 1 needs both a minimum and a lead over class 0, and class 2 is looked at only when
    // class 1 fails. With thresholds 0.5, 0.2, 0.6 and probabilities 0.4, 0.5, 0.1, the lead is
    // only 0.1 and 0.1 is below 0.6, so class 0 wins with confidence 0.4.
    if (p[1] >= t[0] && p[1] - p[0] >= t[1]) {
        choice.gate_class = 1;
        choice.confidence = p[1];
    } else if (p[2] >= t[2]) {
        choice.gate_class = 2;
        choice.confidence = p[2];
    } else {
        choice.confidence = p[0];
    }
    return choice;
}

// Builds a grammar at the start of a list. It borrows a pointer to the chat's log, so the chat
// must outlive the grammar and its copies. Triggered tools narrow the permitted names and rule out
// the empty list.
ToolCallGrammar answer_grammar(const TextChat& chat, const std::vector<std::string>& triggered) {
    ToolCallGrammar grammar = tool_call_grammar_create(chat.active_tools);
    grammar.grounding_text = chat.checks_enabled ? &chat.conversation_log : nullptr;
    grammar.empty_list_forbidden = chat.awaiting_tool_result;
    if (!triggered.empty()) {
        grammar.allowed_names = triggered;
        grammar.empty_list_forbidden = true;
    }
    return grammar;
}

// An empty result means no restriction, which is also the outcome after a tool result or when the
// user's text holds a negation. The first matching pattern ends the search for a trigger, so one
// trigger adds its tool once; null patterns are skipped.
std::vector<std::string> triggered_tools(const TextChat& chat) {
    std::vector<std::string> names;
    if (chat.awaiting_tool_result || chat.tool_triggers.empty() || chat.last_turn_text.empty() ||
        has_genuine_negation(chat.last_turn_text)) {
        return names;
    }
    for (const ToolTrigger& trigger : chat.tool_triggers) {
        for (const auto& pattern : trigger.patterns) {
            if (pattern && trigger_pattern_found(*pattern, chat.last_turn_text)) {
                names.push_back(trigger.tool_name);
                break;
            }
        }
    }
    return names;
}

// While probability_set is false, the decoding loop works out the probability from the logits
// itself. The default id ends the turn.
struct Choice {
    int32_t id = kTurnEndId;
    bool probability_set = false;
    double probability = 1.0;
};

// The masked selection inside the call list: the most likely id whose text the grammar accepts.
Choice select_call_token(const TextModel& model, TurnState& turn) {
    // Masking works on a copy because the probability below is computed from the unmasked
    // turn.logits. The call end stays selectable, since it is how a finished list is left.
    std::vector<float> masked = turn.logits;
    for (const int32_t id : {kTurnEndId, kReasoningStartId, kReasoningEndId, kCallStartId}) mask(masked, id);
    mask_repeating_call_tokens(masked, turn.call_tokens);

    CandidateTest test = candidate_test_begin(turn.logits, masked, model.vocabulary, turn.grammar);
    test.piece_texts = &model.piece_texts;  // read once per model: no text is built per examined id

    // The buffer keeps its capacity between steps, so it must be cleared before each use.
    thread_local std::vector<int32_t> candidates;
    candidates.clear();
    if (!masked.empty()) {
        const float best = *std::max_element(masked.begin(), masked.end());
        for (size_t id = 0; id < masked.size(); ++id) {
            // With a best logit of 10, ids above -14 qualify. The second condition keeps masked
            // ids out even when the best value is itself the mask.
            if (masked[id] > best - kCandidateLogitSpan && masked[id] > kMasked) candidates.push_back(int32_t(id));
        }
    }
    // Best first, the lower id first among equal logits (the order a stable sort of the ascending ids gives). The
    // test stops after a few dozen ids while thousands may lie within the span, so the order is made a batch at a
    // time; the ids tested are masked, but only those of batches already taken.
    const auto before = [&](int32_t a, int32_t b) {
        return masked[size_t(a)] > masked[size_t(b)] || (masked[size_t(a)] == masked[size_t(b)] && a < b);
    };
    for (auto first = candidates.begin(); first != candidates.end() && !test.stop;) {
        const auto last = first + std::min<std::ptrdiff_t>(kCandidateBatch, candidates.end() - first);
        // The batch holds at least one id here, so last - 1 is a valid position. Only the untested
        // tail is rearranged; batches already taken stay in place.
        std::nth_element(first, last - 1, candidates.end(), before);
        std::sort(first, last, before);
        for (auto id = first; id != last && !test.stop; ++id) tool_call_candidate_test(test, *id);
        first = last;
    }
    // When the span yields no stop, the remaining ids are tried one by one, best first. A tested
    // id is masked and so does not come up again, and the loop ends once only masked ids are left.
    for (size_t tries = 0; !test.stop && tries < masked.size(); ++tries) {
        const int32_t id = arg_max(masked);
        if (!(masked[size_t(id)] > kMasked)) break;
        tool_call_candidate_test(test, id);
    }
    Choice choice;
    if (test.chosen < 0) {
        turn.call_stalled = true;  // nothing admissible: the answer ends with the list open
        return choice;
    }
    choice.id = test.chosen;
    // The chosen grammar already stands past the token's text, so the next step and call_logit_ids
    // continue from there. The call end adds no list text and leaves the grammar as it is.
    if (test.chosen != kCallEndId) turn.grammar = std::move(test.chosen_grammar);
    // The model's probability renormalised over the admissible ids the test examined.
    const double v = test.valid_mass > 0 ? test.valid_mass : 1.0;
    const double logit = turn.logits[size_t(test.chosen)];
    choice.probability = std::exp(logit - test.maximum) / (test.exp_sum * v);
    choice.probability_set = true;
    return choice;
}

Choice call_rules(const TextModel& model, TurnState& turn, int32_t budget, int32_t close_bracket) {
    // The count includes the current step: with a budget of 100, closing starts at step 96. That
    // leaves room for the bracket, the call end and the turn end.
    if (budget - turn.step <= kCallCloseSteps) {
        if (turn.grammar.state == 9) return {kCallEndId, true, 1.0};
        if (close_bracket >= 0) {
            // The bracket is tried on a copy, so a refused one leaves the turn's grammar untouched
            // and the normal selection goes on from the same state. State 9 is a list that is
            // complete.
            ToolCallGrammar closed = turn.grammar;
            if (tool_call_grammar_step(closed, ']') && closed.state == 9) {
                turn.grammar = std::move(closed);
                return {close_bracket, true, 1.0};
            }
        }
    }
    return select_call_token(model, turn);
}

}  // namespace

// Applies the same rules as the loop in generate_turn. The flag for an unset probability is
// dropped, so a stalled choice reports 1.0.
CallChoice choose_call_token(const TextModel& model, TurnState& turn, int32_t budget, int32_t close_bracket) {
    const Choice choice = call_rules(model, turn, budget, close_bracket);
    return {choice.id, choice.probability};
}

// Selection takes the most likely id, so a repeat could otherwise go on until the budget ends.
// Only the id that would continue the pattern is masked; other ids stay available.
void mask_repeating_call_tokens(std::vector<float>& logits, const std::vector<int32_t>& t) {
    const size_t n = t.size();
    if (n >= 6 && std::all_of(t.end() - 6, t.end(), [&](int32_t id) { return id == t[n - 1]; })) mask(logits, t[n - 1]);
    struct Period {
        size_t length, span;
    };
    for (const Period period : {Period{2, 10}, Period{3, 15}, Period{4, 20}}) {
        // Each of the last span ids is compared with the one a period earlier, so period 2 needs
        // 12 ids. For A B repeated six times, the id at n - 2 is A, the one that would come next,
        // and it is masked.
        if (n < period.span + period.length) continue;
        bool repeating = true;
        for (size_t k = 0; k < period.span && repeating; ++k) {
            repeating = t[n - 1 - k] == t[n - 1 - period.length - k];
        }
        if (repeating) mask(logits, t[n - period.length]);
    }
}

// Only first bytes are considered, because the selection still tests an id's whole text against
// the grammar. A byte too many just costs extra logits, while a missing one would leave out ids
// the step needs. A change to the grammar's states must therefore be matched here.
std::vector<int32_t> call_logit_ids(const TextModel& model, const ToolCallGrammar& g) {
    std::string bytes;
    switch (g.state) {
    case 0: bytes = "["; break;
    case 1: bytes = "]{"; break;
    case 2:
    case 4:
        if (static_cast<size_t>(g.literal_position) < g.literal.size())
            bytes = g.literal.substr(size_t(g.literal_position), 1);
        break;
    case 3:
        for (const ToolDeclaration& tool : *g.tools) {
            const bool permitted = g.allowed_names.empty() || std::find(g.allowed_names.begin(), g.allowed_names.end(),
                                                                        tool.name) != g.allowed_names.end();
            if (!permitted || !tool.name.starts_with(g.name)) continue;
            // With tools get_time and get_weather and "get_" written so far, the bytes are t and
            // w. A name already complete offers the closing quote, alongside the next letter of
            // any longer name that starts with it.
            bytes += tool.name.size() == g.name.size() ? '"' : tool.name[g.name.size()];
        }
        break;
    case 5: {
        const JsonArgumentLexer& lexer = g.lexer;
        if (!g.arguments_opened) {
            bytes = "{";
            break;
        }
        switch (lexer.mode) {
        // Nearly any byte can follow inside a string, so no restriction is made.
        case LexerMode::string: return {};
        case LexerMode::escape: bytes = "\"\\/bfnrtu"; break;
        case LexerMode::unicode: bytes = "0123456789abcdefABCDEF"; break;
        // A number has no end mark of its own, so the comma and closing brackets that may follow
        // it are included.
        case LexerMode::number: bytes = "0123456789eE}]+,-."; break;
        case LexerMode::literal:
            if (static_cast<size_t>(lexer.literal_position) < lexer.literal.size()) {
                bytes = lexer.literal.substr(size_t(lexer.literal_position), 1);
            }
            break;
        case LexerMode::structural:
            switch (lexer.expect) {
            case LexerExpect::value: bytes = "0123456789\"-tfn{[]"; break;
            case LexerExpect::key_or_close: bytes = "\"}"; break;
            case LexerExpect::colon: bytes = ":"; break;
            case LexerExpect::object_next: bytes = ",}"; break;
            case LexerExpect::array_next: bytes = ",]"; break;
            }
            break;
        }
        break;
    }
    case 6: bytes = "}"; break;
    case 7: bytes = ",]"; break;
    case 8: bytes = "{"; break;
    // A finished list adds no byte, which leaves just the call end and the turn end appended
    // below.
    default: break;
    }
    bool wanted[256] = {};
    // The table drops repeated bytes, so no token group is inserted twice. The cast keeps bytes
    // from 0x80 up from becoming negative indexes where char is signed.
    for (const char c : bytes) wanted[static_cast<unsigned char>(c)] = true;
    std::vector<int32_t> ids;
    for (int b = 0; b < 256; ++b) {
        if (wanted[b])
            ids.insert(ids.end(), model.first_byte_tokens[size_t(b)].begin(), model.first_byte_tokens[size_t(b)].end());
    }
    // At half the vocabulary or more the restriction is given up: with 1000 pieces, 500 ids
    // already mean all logits.
    if (2 * ids.size() >= model.vocabulary.pieces.size()) return {};
    ids.push_back(kCallEndId);
    ids.push_back(kTurnEndId);
    return ids;
}

// The answer is written to `out` just before a successful return, so an error leaves the buffer
// untouched. By then, however, the turn may already be part of the model's conversation.
std::expected<int32_t, TextRunError> generate_turn(TextModel& model, TextChat& chat, std::vector<int32_t>& turn_tokens,
                                                   int32_t budget, char* out, int64_t out_len) {
    const bool tools = !chat.active_tools.empty();
    const bool awaiting = chat.awaiting_tool_result;
    // Fit the turn: the budget and the prefix keep their room, the oldest turn tokens give way.
    const int64_t room =
        std::max<int64_t>(1, int64_t{model.context_size} - std::max(budget, 0) - model.prefix_token_count);
    // With a context of 4096, a budget of 512 and a prefix of 1000, the room is 2584, so a turn of
    // 3000 tokens loses its first 416. At least one token is kept even when budget and prefix fill
    // the context.
    if (static_cast<int64_t>(turn_tokens.size()) > room) {
        turn_tokens.erase(turn_tokens.begin(), turn_tokens.end() - room);
    }
    const auto n = static_cast<int32_t>(turn_tokens.size());

    TurnState turn;
    turn.budget = budget;
    const TurnClock::time_point t0 = TurnClock::now();
    // Room for the whole answer too: making room token by token would run the kept history again at every step
    // once the context is full.
    if (auto made = context_make_room(model, n + std::max(budget, 0)); !made) return std::unexpected(made.error());
    const int32_t first_ids[] = {kReasoningStartId, kCallStartId};
    // A count of 0 asks for no logits and -1 for all of them. Without tools nothing is chosen; a
    // normal turn opens with one of two fixed ids; after a tool result the answer may start with
    // any text.
    auto prefill = !tools      ? model_sync_tokens(model, turn_tokens, model.cached_token_count, nullptr, 0)
                   : !awaiting ? model_sync_tokens(model, turn_tokens, model.cached_token_count, first_ids, 2)
                               : model_sync_tokens(model, turn_tokens, model.cached_token_count, nullptr, -1);
    if (!prefill) return std::unexpected(prefill.error());
    turn.logits = std::move(*prefill);

    GateChoice gate;
    if (tools && !awaiting && model.triple_score_set.present()) gate = read_gate(model, turn_tokens);
    turn.gate_class = gate.gate_class;
    turn.gate_confidence = gate.confidence;
    // Free text is picked from the whole vocabulary, but the prefill asked for just two logits.
    if (turn.gate_class == 2) turn.logits = full_vocab_logits(model);

    // This comes after the gate, which adds the turn's tokens itself.
    model.cached_token_count += n;
    model.conversation_tokens.insert(model.conversation_tokens.end(), turn_tokens.begin(), turn_tokens.end());
    turn.prefill_seconds = std::chrono::duration<double>(TurnClock::now() - t0).count();

    // Without tools the answer is fixed: the turn is closed with an empty call list, nothing is
    // decoded step by step, and 0 tokens are reported.
    if (!tools) {
        if (auto closed = close_empty_call_turn(model); !closed) return std::unexpected(closed.error());
        chat.awaiting_tool_result = false;
        const double seconds = turn.prefill_seconds;
        copy_answer(empty_call_answer(seconds > 0 ? n / seconds : 0.0), out, out_len);
        return 0;
    }

    // -1 when a line feed is not a single token; the opening then goes straight from the reasoning
    // end to the call start.
    const int32_t line_feed = single_token(model, "\n");
    turn.triggered_tools = triggered_tools(chat);
    if (!turn.triggered_tools.empty() && turn.gate_class == 1) {
        // The user asked for a triggered tool in so many words: the empty list, which the triggers forbid, is no
        // answer, so the turn decodes as a normal one.
        turn.gate_class = 0;
        turn.gate_confidence = gate.class0_confidence;
    }
    turn.grammar = answer_grammar(chat, turn.triggered_tools);
    turn.decode_start = TurnClock::now();
    const std::vector<int32_t> empty_list = tokenizer_encode(model.vocabulary, "[]", false);
    const int32_t close_bracket = single_token(model, "]");

    for (turn.step = 0; turn.step < budget; ++turn.step) {
        // These markers frame turns, tool lists and results and must not appear in an answer. Each
        // decoding step brings new logits, so they are masked again every time.
        for (const int32_t id : {kTurnStartId, kToolsStartId, kToolsEndId, kResultStartId, kResultEndId}) {
            mask(turn.logits, id);
        }
        bool forced = false;
        // For gate class 1 the tokens of "[]" are forced one after another by leaving a single id
        // unmasked. The choice still runs through the call rules, so the grammar advances as for
        // any other list.
        if (turn.gate_class == 1 && turn.in_call && turn.forced_index < empty_list.size()) {
            const int32_t id = empty_list[turn.forced_index];
            std::fill(turn.logits.begin(), turn.logits.end(), kMasked);
            if (id >= 0 && static_cast<size_t>(id) < turn.logits.size()) turn.logits[size_t(id)] = 0.0f;
            forced = true;
        }

        Choice choice;
        // While this holds, the opening is fixed rather than chosen by the logits. Class 0 gives
        // reasoning start, the reasoning itself, reasoning end, a line feed and call start, that
        // is 6, ..., 7, line feed, 10. Class 1 goes to 10 at once.
        const bool first_step_rule = !awaiting && !turn.call_done && !turn.in_call && !turn.in_reasoning &&
                                     turn.text_tokens.empty() && turn.gate_class != 2;
        if (turn.call_done) {
            choice = {kTurnEndId, true, 1.0};
        } else if (!turn.in_call && first_step_rule) {
            choice.id = turn.gate_class == 1                                   ? kCallStartId
                        : turn.tokens_generated == 0                           ? kReasoningStartId
                        : turn.last_token == kReasoningEndId && line_feed >= 0 ? line_feed
                                                                               : kCallStartId;
        } else if (!turn.in_call && turn.in_reasoning) {
            std::vector<float> copy = turn.logits;
            for (const int32_t id : {kReasoningStartId, kCallStartId, kCallEndId}) mask(copy, id);
            // With a budget of 100, reasoning is cut off at step 68, where 32 steps are left, so
            // that a call list still has room.
            choice.id = budget - turn.step < kReasoningCloseSteps ? kReasoningEndId : arg_max(copy);
        } else if (!turn.in_call) {
            // Free text, reached by gate class 2 or after a tool result. Reasoning can open only
            // as the first token, and a call list only before any text and not for class 2.
            std::vector<float> copy = turn.logits;
            mask(copy, kReasoningEndId);
            mask(copy, kCallEndId);
            if (turn.tokens_generated >= 1) mask(copy, kReasoningStartId);
            if (!turn.text_tokens.empty() || turn.gate_class == 2) mask(copy, kCallStartId);
            choice.id = arg_max(copy);
        } else {
            // In state 5, the call's arguments, the value search goes first. When it returns
            // false, the ordinary selection picks the token; when it returns true, the continue
            // still advances the step.
            if (turn.grammar.state == 5) {
                auto searched = value_search_step(model, chat, turn, budget);
                if (!searched) return std::unexpected(searched.error());
                if (*searched) continue;  // the search wrote and ran its tokens; last_token stays as it was
            }
            choice = call_rules(model, turn, budget, close_bracket);
        }

        const int32_t id = choice.id;
        double probability = choice.probability;
        // The forced logits say nothing about likelihood, so the gate's confidence is recorded
        // instead.
        if (forced && turn.forced_index < empty_list.size() && id == empty_list[turn.forced_index]) {
            ++turn.forced_index;
            probability = turn.gate_confidence;
        } else if (!choice.probability_set) {
            probability = token_probability(turn.logits, id);
        }

        const bool stop = id == kTurnEndId || id == model.end_token;
        if (!stop) {
            ++turn.tokens_generated;
            if (id == kCallStartId) {
                turn.in_call = true;
                // A list starts from a fresh grammar, with the same triggers as at the start of
                // the turn.
                turn.grammar = answer_grammar(chat, turn.triggered_tools);
            } else if (id == kCallEndId) {
                turn.in_call = false;
                turn.call_done = true;
            } else if (id == kReasoningStartId) {
                turn.in_reasoning = true;
            } else if (id == kReasoningEndId) {
                turn.in_reasoning = false;
            } else if (!(id == line_feed && turn.last_token == kReasoningEndId)) {
                // The line feed after the reasoning end is not recorded. As a text token it would
                // switch off the opening rule, and the call list would no longer be forced to
                // open.
                if (turn.in_reasoning) {
                    turn.reasoning_tokens.push_back(id);
                } else if (turn.in_call) {
                    turn.call_tokens.push_back(id);
                    turn.call_token_probabilities.push_back(probability);
                } else {
                    turn.text_tokens.push_back(id);
                }
                // Only content tokens are scored; section markers and that line feed stay out of
                // the sum and the count.
                turn.log_probability_sum += std::log(probability);
                ++turn.scored_token_count;
            }
        }

        if (auto made = context_make_room(model, 1); !made) return std::unexpected(made.error());
        std::vector<int32_t> restricted;
        const int32_t* ids = nullptr;
        int32_t count = -1;
        // The final token is still run through the network, so that the cache covers it for the
        // next turn. No logits are needed, because after a closed list the next id is fixed to the
        // turn end.
        if (stop || turn.call_done) {
            count = 0;
        } else if (turn.in_call) {
            // The grammar has already moved past this id, so these are the ids for the next step.
            restricted = call_logit_ids(model, turn.grammar);
            if (!restricted.empty()) {
                ids = restricted.data();
                count = static_cast<int32_t>(restricted.size());
            }
        }
        auto logits = decode_step(model, id, model.cached_token_count, ids, count);
        if (!logits) return std::unexpected(logits.error());
        turn.logits = std::move(*logits);
        // Recorded only after the step succeeded, so a failed decode adds its token to neither the
        // conversation nor the count.
        model.conversation_tokens.push_back(id);
        ++model.cached_token_count;
        turn.last_token = id;
        if (stop) break;
    }
    turn.decode_end = TurnClock::now();
    copy_answer(completion_answer(model, chat, turn, static_cast<size_t>(n)), out, out_len);
    // The id that stops the loop is not counted.
    return turn.tokens_generated;
}

}  // namespace tessary::engine
