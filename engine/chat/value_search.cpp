/*
 * Writes an argument value by comparing several ways to continue it, where a plain step would take
 * one token. The options of an enumeration are tried first, and if that search declines, a few
 * different first tokens are each followed to the end of the value. Both searches start from the
 * turn's current logits, take a snapshot of the model, restore it before each attempt and once
 * more at the end, and then run the winner's tokens for real. A result of true means the turn's
 * grammar, logits and token records and the model's token count have moved past the written text;
 * false leaves the value to the caller.
 */
#include "engine/chat/value_search.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chat/call_candidates.hpp"
#include "engine/chat/generation.hpp"
#include "engine/network/decoding_steps.hpp"
#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

// Marks a candidate that was never scored. The later test against -1e29 tells it from a real sum
// of logarithms.
constexpr double kUnscored = -1e30;

// The id's text as read once with the vocabulary; from the tokenizer (into `fetched`) only for an id beyond them.
std::string_view piece_text(const TextModel& model, int32_t id, std::string& fetched) {
    // The view points into the model's table or into fetched, so it holds only until fetched is
    // next written.
    if (id >= 0 && static_cast<size_t>(id) < model.piece_texts.size()) return model.piece_texts[size_t(id)];
    fetched = tokenizer_piece_text(model.vocabulary, id);
    return fetched;
}

// The value schema every reading agrees the value being written has; null when they differ or there is none.
const ArgumentSchema* current_value_node(const ToolCallGrammar& grammar) {
    const std::vector<SchemaAlternative>& readings = grammar.schema.current;
    if (readings.empty()) return nullptr;
    const ArgumentSchema* node = nullptr;
    // Readings are compared by schema pointer at their innermost frame. A single reading without a
    // value schema is enough to give null.
    for (const SchemaAlternative& reading : readings) {
        if (reading.empty() || reading.back().value_schema == nullptr) return nullptr;
        if (node != nullptr && reading.back().value_schema != node) return nullptr;
        node = reading.back().value_schema;
    }
    return node;
}

SchemaCheckMode first_reading_mode(const ToolCallGrammar& grammar) {
    const std::vector<SchemaAlternative>& readings = grammar.schema.current;
    if (readings.empty() || readings.front().empty()) return SchemaCheckMode::key;  // no frame: nothing applies
    return readings.front().back().mode;
}

bool expecting_value(const ToolCallGrammar& grammar) {
    return grammar.arguments_opened && grammar.lexer.mode == LexerMode::structural &&
           grammar.lexer.expect == LexerExpect::value;
}

// " " + the lower-cased letters and digits of the text, every run of other bytes one space, + " ".
std::string word_form(std::string_view text) {
    // The outer spaces let a whole word be found by searching for " word ": "Turn it ON, now"
    // becomes " turn it on now ", which contains " on ".
    std::string out = " ";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
            out.push_back(c);
        } else if (b >= 'A' && b <= 'Z') {
            out.push_back(static_cast<char>(b - 'A' + 'a'));
        } else if (out.back() != ' ') {
            out.push_back(' ');
        }
    }
    if (out.back() != ' ') out.push_back(' ');
    return out;
}

// Lets spellings of an option meet in one key: "Living-Room" and "living_room" both give
// "livingroom".
std::string option_key(std::string_view option) {
    std::string out;
    for (const char c : option) {
        if (c == ' ' || c == '-' || c == '_') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

bool grammar_takes(ToolCallGrammar& grammar, std::string_view text) {
    for (const char c : text) {
        // A refusal leaves the grammar part way through the text, so callers try on a copy unless
        // the text is already known to pass.
        if (!tool_call_grammar_step(grammar, static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Runs tokens from position `at` on, the last one asking for every logit; those logits.
std::expected<std::vector<float>, TextRunError> run_tokens(TextModel& model, const std::vector<int32_t>& tokens,
                                                           int32_t at) {
    std::vector<float> logits;
    for (size_t j = 0; j < tokens.size(); ++j) {
        const bool last = j + 1 == tokens.size();
        auto out = decode_step(model, tokens[j], at + static_cast<int32_t>(j), nullptr, last ? -1 : 0);
        if (!out) return std::unexpected(out.error());
        if (last) logits = std::move(*out);
    }
    return logits;
}

// Records tokens a search wrote, with their probabilities, as the loop records its own call tokens.
void record(TextModel& model, TurnState& turn, const std::vector<int32_t>& tokens, const std::vector<double>& p,
            int32_t start, std::vector<float> logits) {
    // The caller advances the grammar itself; this only updates the token records. tokens and p
    // must have the same length, and logits must be those that follow the last token, because the
    // next step chooses from them.
    for (size_t j = 0; j < tokens.size(); ++j) {
        turn.call_tokens.push_back(tokens[j]);
        turn.call_token_probabilities.push_back(p[j]);
        turn.log_probability_sum += std::log(p[j]);
        model.conversation_tokens.push_back(tokens[j]);
    }
    const auto k = static_cast<int32_t>(tokens.size());
    turn.scored_token_count += k;
    turn.tokens_generated += k;
    model.cached_token_count = start + k;
    turn.logits = std::move(logits);
}

struct EnumCandidate {
    std::string text;
    std::vector<int32_t> tokens;
    double score = kUnscored;
};

std::expected<bool, TextRunError> enumeration_search(TextModel& model, const TextChat& chat, TurnState& turn,
                                                     int32_t budget) {
    const ToolCallGrammar& g = turn.grammar;
    const ArgumentSchema* node = current_value_node(g);
    if (g.state != 5 || node == nullptr || node->kind != SchemaKind::enumeration) return false;
    // The closing quote belongs to the text of a string option, so its probability counts in the
    // score and the value is complete once written.
    const bool strings = !node->string_values.empty();
    const std::vector<std::string>& options = strings ? node->string_values : node->number_values;
    const std::string closing = strings ? "\"" : "";
    const SchemaCheckMode mode = first_reading_mode(g);
    // Either no byte of the value is there yet, or it has begun in the form the options have.
    // Anything else is declined.
    const bool not_begun = expecting_value(g) && mode == SchemaCheckMode::none;
    const bool begun = mode == (strings ? SchemaCheckMode::string : SchemaCheckMode::number);
    if (!not_begun && !begun) return false;
    // Declines unless there is room left: with a budget of 100 and 88 tokens generated, 12 remain,
    // which is below 13, so no search is made.
    if (options.size() > kEnumerationSearchOptions || budget - turn.tokens_generated < 13 ||
        model.cached_token_count + 24 >= model.context_size) {
        return false;
    }
    const std::string normal_log = normalize_for_matching(chat.conversation_log);
    const std::string words = word_form(chat.conversation_log);
    std::vector<EnumCandidate> candidates;
    for (const std::string& option : options) {
        const std::string key = option_key(option);
        if (key.empty()) continue;
        // Short keys must stand as whole words, since "off" would otherwise be found in "office".
        // Keys of five bytes or more may occur anywhere in the normalised log.
        const bool named = key.size() >= 5 ? normal_log.find(key) != std::string::npos
                                           : words.find(" " + key + " ") != std::string::npos;
        if (!named) continue;
        EnumCandidate candidate;
        if (not_begun) {
            candidate.text = (strings ? "\"" : "") + option + closing;
        } else {
            const std::string& written = g.value.text;
            // With "li" already written, the option "living room" leaves "ving room" and the
            // closing quote to write. Options that do not continue the written text, or are no
            // longer than it, are dropped.
            if (written.size() >= option.size() || !option.starts_with(written)) continue;
            candidate.text = option.substr(written.size()) + closing;
        }
        // Only text the grammar takes can be written (an option the grounding or a pattern refuses is no candidate).
        ToolCallGrammar trial = g;
        if (!grammar_takes(trial, candidate.text)) continue;
        candidates.push_back(std::move(candidate));
    }
    if (candidates.empty()) return false;

    const int32_t start = model.cached_token_count;
    const ContextSnapshot snapshot = model_snapshot_prefix(model);
    double best = kUnscored;
    EnumCandidate* winner = nullptr;
    for (EnumCandidate& candidate : candidates) {
        model_restore_snapshot(model, snapshot);
        candidate.tokens = tokenizer_encode(model.vocabulary, candidate.text, false);
        // Such a candidate keeps the unscored mark and can neither win nor count in the winner's
        // share.
        if (candidate.tokens.empty() || candidate.tokens.size() > kEnumerationSearchTokens) continue;
        // The first token is judged by the logits the turn already has, and each later one by the
        // logits after its predecessor. A candidate of three tokens therefore needs two decoding
        // steps, as its last token is not run here.
        double score = std::log(token_probability(turn.logits, candidate.tokens[0]));
        for (size_t j = 0; j + 1 < candidate.tokens.size(); ++j) {
            auto logits = decode_step(model, candidate.tokens[j], start + static_cast<int32_t>(j), nullptr, -1);
            if (!logits) return std::unexpected(logits.error());
            score += std::log(token_probability(*logits, candidate.tokens[j + 1]));
        }
        candidate.score = score;
        if (score > best) {
            best = score;
            winner = &candidate;
        }
    }
    // Put the rolling state back whatever the outcome: the loop's next step runs from the saved position.
    model_restore_snapshot(model, snapshot);
    if (winner == nullptr) return false;
    // The winner's share among the scored candidates: total probabilities of 0.3 and 0.1 give 1 +
    // 1/3, hence a weight of 0.75. Subtracting the best score first makes the winner's term
    // exactly 1 and keeps very small probabilities from all vanishing to zero.
    double share = 0;
    for (const EnumCandidate& candidate : candidates) {
        if (candidate.score > -1e29) share += std::exp(candidate.score - best);
    }
    const double w = 1.0 / share;
    auto logits = run_tokens(model, winner->tokens, start);
    if (!logits) return std::unexpected(logits.error());
    (void)grammar_takes(turn.grammar, winner->text);  // taken on a copy above
    // The choice between options is recorded once, on the first token. The others get 1.0, whose
    // logarithm is 0, so the turn's sum grows by log(w) alone.
    std::vector<double> p(winner->tokens.size(), 1.0);
    p[0] = w;
    record(model, turn, winner->tokens, p, start, std::move(*logits));
    return true;
}

void mask_answer_structure(std::vector<float>& logits) {
    // Inside a value these markers would end or restructure the answer, so they are kept out of
    // the choice even where their text might pass the grammar.
    for (const int32_t id : {kTurnEndId, kReasoningStartId, kReasoningEndId, kCallStartId, kCallEndId}) {
        if (static_cast<size_t>(id) < logits.size()) logits[size_t(id)] = kMaskedLogit;
    }
}

// The best id of the logits whose piece text the grammar takes whole; -1 when none. The grammar is advanced.
int32_t best_admissible(const TextModel& model, const std::vector<float>& logits, ToolCallGrammar& grammar) {
    // Works on a copy because the caller still needs the unmasked logits to compute the chosen
    // token's probability.
    std::vector<float> masked = logits;
    mask_answer_structure(masked);
    std::string fetched;
    for (size_t tries = 0; tries < masked.size(); ++tries) {
        const auto id = static_cast<int32_t>(std::max_element(masked.begin(), masked.end()) - masked.begin());
        if (!(masked[size_t(id)] > kMaskedLogit)) return -1;
        // Masking each id once it is tried makes the next maximum a new one, so ids come up from
        // most to least likely.
        masked[size_t(id)] = kMaskedLogit;
        const std::string_view text = piece_text(model, id, fetched);
        // The test of the first byte spares a copy of the grammar for most refusals. An empty
        // piece is skipped because it would not move the value forward.
        if (text.empty() || !tool_call_grammar_may_take(grammar, static_cast<unsigned char>(text[0]))) continue;
        ToolCallGrammar trial = grammar;
        if (grammar_takes(trial, text)) {
            grammar = std::move(trial);
            return id;
        }
    }
    return -1;
}

bool finished_value(const ToolCallGrammar& g) {
    // The value is done when the lexer is at depth 1 and expects what follows a member; at another
    // depth the run goes on. One piece can also carry the grammar beyond state 5, so states 6 to 9
    // count as finished too.
    return (g.state == 5 && g.lexer.depth() == 1 && g.lexer.expect == LexerExpect::object_next) ||
           (g.state >= 6 && g.state <= 9);
}

// One attempted continuation. tokens and probabilities run in parallel, grammar has taken the text
// of all the tokens, and logits are those after the last token decoded.
struct Branch {
    ToolCallGrammar grammar;
    std::vector<int32_t> tokens;
    std::vector<double> probabilities;
    double log_sum = 0;
    std::vector<float> logits;
    double score = 0;
};

std::expected<bool, TextRunError> branch_search(TextModel& model, TurnState& turn, int32_t budget) {
    const ToolCallGrammar& g = turn.grammar;
    if (g.state != 5 || !g.arguments_opened || first_reading_mode(g) != SchemaCheckMode::none || !expecting_value(g)) {
        return false;
    }
    if (budget - turn.tokens_generated < 29 || model.cached_token_count + 32 >= model.context_size) return false;
    std::vector<float> masked = turn.logits;
    mask_answer_structure(masked);
    std::vector<Branch> branches;
    std::string fetched;
    // Collects first tokens in falling order of likelihood, so the front branch holds the most
    // likely admissible one.
    for (size_t tries = 0; tries < masked.size() && branches.size() < kBranchSearchBranches; ++tries) {
        const auto id = static_cast<int32_t>(std::max_element(masked.begin(), masked.end()) - masked.begin());
        if (!(masked[size_t(id)] > kMaskedLogit)) break;
        masked[size_t(id)] = kMaskedLogit;
        const std::string_view text = piece_text(model, id, fetched);
        if (text.empty()) continue;
        Branch branch;
        branch.grammar = g;
        if (!grammar_takes(branch.grammar, text)) continue;
        branch.tokens = {id};
        // Taken from the turn's own logits, so masking ids for the choice does not inflate the
        // probability.
        branch.probabilities = {token_probability(turn.logits, id)};
        branches.push_back(std::move(branch));
    }
    // With fewer than two possible starts there is nothing to compare.
    if (branches.size() < 2) return false;
    if (branches.front().probabilities.front() >= kBranchSearchSureProbability) {
        const ArgumentSchema* node = current_value_node(g);
        if (node == nullptr || !node->grounded) return false;  // a value that must be grounded is always searched
    }

    const int32_t start = model.cached_token_count;
    const ContextSnapshot snapshot = model_snapshot_prefix(model);
    Branch* winner = nullptr;
    for (Branch& branch : branches) {
        model_restore_snapshot(model, snapshot);
        branch.log_sum = std::log(branch.probabilities.front());
        auto logits = decode_step(model, branch.tokens.front(), start, nullptr, -1);
        if (!logits) return std::unexpected(logits.error());
        branch.logits = std::move(*logits);
        // From its first token on, each branch takes the best token the grammar allows, until the
        // value is finished, nothing fits or the length limit is reached.
        while (!finished_value(branch.grammar) && branch.tokens.size() < kBranchSearchTokens) {
            const int32_t id = best_admissible(model, branch.logits, branch.grammar);
            if (id < 0) break;
            const double p = token_probability(branch.logits, id);
            branch.tokens.push_back(id);
            branch.probabilities.push_back(p);
            branch.log_sum += std::log(p);
            // The token is already in the list, so its position is start plus the size less one:
            // the second token of a branch runs at start + 1.
            auto next = decode_step(model, id, start + static_cast<int32_t>(branch.tokens.size()) - 1, nullptr, -1);
            if (!next) return std::unexpected(next.error());
            branch.logits = std::move(*next);
        }
        // The mean per token keeps longer values from losing by length alone: two tokens at 0.5
        // score the same as one at 0.5.
        branch.score = branch.log_sum / static_cast<double>(branch.tokens.size());
        // An unfinished value at a mean of -0.1 drops to -2.1 and loses to a finished one at -1.5.
        // It can still win if the others score lower, and the turn then goes on from its partial
        // text.
        if (!finished_value(branch.grammar)) branch.score -= 2.0;
        if (winner == nullptr || branch.score > winner->score) winner = &branch;
    }
    model_restore_snapshot(model, snapshot);
    // The model last held some branch's tokens and is now back at the start, so the winner has to
    // be run again before its tokens are recorded.
    auto logits = run_tokens(model, winner->tokens, start);
    if (!logits) return std::unexpected(logits.error());
    turn.grammar = std::move(winner->grammar);
    record(model, turn, winner->tokens, winner->probabilities, start, std::move(*logits));
    return true;
}

}  // namespace

std::expected<bool, TextRunError> value_search_step(TextModel& model, const TextChat& chat, TurnState& turn,
                                                    int32_t budget) {
    auto took = enumeration_search(model, chat, turn, budget);
    // An error or a written value ends the step here. Only a declined enumeration goes on to the
    // branches, which accept a value only before its first byte.
    if (!took || *took) return took;
    return branch_search(model, turn, budget);
}

}  // namespace tessary::engine
