#pragma once

#include <cstdint>
#include <vector>

#include "engine/schema/tool_call_grammar.hpp"
#include "engine/vocab/tokenizer.hpp"

namespace tessary::engine {

// The token that closes the tool-call section of an answer.
inline constexpr int32_t kToolCallsEndToken = 11;
// Masked logits.
inline constexpr float kMaskedLogit = -1e30f;
// Once a token is chosen, the scan looks at no more than this many further ids...
inline constexpr int32_t kCandidateExtraTries = 24;
// ...and stops sooner when the examined ids hold this much of the probability.
inline constexpr double kCandidateMassCovered = 0.99;

// The record of one candidate scan: which token keeps the call list inside the grammar, and how much of the
// probability the examined and the admissible tokens hold. `logits`, `sampled`, `tokenizer` and `grammar` must
// outlive the scan; `logits` and `sampled` may be the same array.
struct CandidateTest {
    int32_t chosen = -1;
    double examined_mass = 0;
    double valid_mass = 0;
    int32_t tries = 0;
    bool stop = false;
    const std::vector<float>* logits = nullptr;
    float maximum = 0;
    double exp_sum = 0;                     // sum of exp(logit - maximum) over every logit
    std::vector<float>* sampled = nullptr;  // each examined id's logit here becomes masked
    const EngineTokenizer* tokenizer = nullptr;
    const std::vector<std::string>* piece_texts = nullptr;  // each id's text when read ahead; else from the tokenizer
    const ToolCallGrammar* grammar = nullptr;
    ToolCallGrammar chosen_grammar;  // the grammar after the chosen id's text
};

// A record over these logits with their maximum and exponential sum computed (in 64-bit floats).
[[nodiscard]] CandidateTest candidate_test_begin(const std::vector<float>& logits, std::vector<float>& sampled,
                                                 const EngineTokenizer& tokenizer, const ToolCallGrammar& grammar);
// Examines one id, the ids coming in descending order of logit; does nothing once the stop flag is set. The end of
// the call section is admissible only when the list is finished; an id without text never is.
void tool_call_candidate_test(CandidateTest& test, int32_t id);

}  // namespace tessary::engine
