/*
 * Scans candidate tokens for the likeliest one that keeps a tool-call list within its grammar. One
 * function opens the record with the softmax denominator; the other then takes ids one at a time,
 * in descending order of logit, and updates the mass totals, the choice and the stop flag in that
 * record. The caller's grammar is never advanced: the grammar after the chosen text is kept in the
 * record.
 */
#include "engine/chat/call_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tessary::engine {
namespace {

constexpr double kExpZeroBelow = -746.0;

}  // namespace

CandidateTest candidate_test_begin(const std::vector<float>& logits, std::vector<float>& sampled,
                                   const EngineTokenizer& tokenizer, const ToolCallGrammar& grammar) {
    CandidateTest test;
    test.logits = &logits;
    test.sampled = &sampled;
    test.tokenizer = &tokenizer;
    test.grammar = &grammar;
    test.maximum = logits.empty() ? 0.0f : *std::max_element(logits.begin(), logits.end());
    for (const float logit : logits) {
        // Below this the exponential is exactly 0; the logits left out of a restricted step lie far below it, and
        // each of them would take the library's slow underflow path.
        const double exponent = static_cast<double>(logit) - static_cast<double>(test.maximum);
        if (exponent > kExpZeroBelow) test.exp_sum += std::exp(exponent);
    }
    return test;
}

void tool_call_candidate_test(CandidateTest& test, int32_t id) {
    if (test.stop) return;
    // Neither limit applies until something is chosen, so a scan goes on past 0.99 of the mass if
    // nothing fitted. Afterwards the old value of tries is compared: 0 to 23 let 24 more ids
    // through, and the next call stops.
    if (test.chosen >= 0) {
        if (test.examined_mass >= kCandidateMassCovered) {
            test.stop = true;
        } else if (test.tries++ >= kCandidateExtraTries) {
            test.stop = true;
        }
        if (test.stop) return;
    }
    if (id < 0 || static_cast<size_t>(id) >= test.logits->size()) return;
    const double p =
        test.exp_sum > 0 ? std::exp(static_cast<double>((*test.logits)[id]) - test.maximum) / test.exp_sum : 0.0;
    test.examined_mass += p;
    bool valid = false;
    if (id == kToolCallsEndToken) {
        valid = test.grammar->state == 9;
        if (valid && test.chosen < 0) test.chosen = id;
    } else {
        std::string fetched;
        const bool cached = test.piece_texts != nullptr && static_cast<size_t>(id) < test.piece_texts->size();
        if (!cached) fetched = tokenizer_piece_text(*test.tokenizer, id);
        const std::string& text = cached ? (*test.piece_texts)[size_t(id)] : fetched;
        // Most examined pieces fail on their first byte: that is known without copying the grammar.
        if (!text.empty() && tool_call_grammar_may_take(*test.grammar, static_cast<unsigned char>(text[0]))) {
            ToolCallGrammar copy = *test.grammar;
            valid = tool_call_grammar_accepts(copy, text);
            if (valid && test.chosen < 0) {
                test.chosen = id;
                test.chosen_grammar = std::move(copy);
            }
        }
    }
    if (valid) test.valid_mass += p;
    // Masked last, because sampled may be the logits array itself and the probability above needs
    // the original value.
    if (static_cast<size_t>(id) < test.sampled->size()) (*test.sampled)[id] = kMaskedLogit;
}

}  // namespace tessary::engine
