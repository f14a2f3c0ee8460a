#include "engine/chat/call_candidates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace tessary::engine {
namespace {

// Ids 0-3 control pieces, 4-13 the special tokens, then plain pieces from 14 on.
EngineTokenizer small_tokenizer(const std::vector<std::string>& plain) {
    EngineTokenizer t;
    for (int i = 0; i < 14; ++i) {
        t.pieces.push_back("<s" + std::to_string(i) + ">");
        t.piece_types.push_back(i < 4 ? kPieceControl : kPieceSpecial);
    }
    for (const std::string& piece : plain) {
        t.pieces.push_back(piece);
        t.piece_types.push_back(0);
    }
    t.byte_of_token.assign(t.pieces.size(), -1);
    return t;
}

std::vector<ToolDeclaration> time_tool() {
    std::vector<ToolDeclaration> tools;
    tools_load_declarations(tools, R"([{"name":"get_time","parameters":{}}])");
    return tools;
}

// Runs the ids in descending order of logit (stable), as the generation loop does.
void scan(CandidateTest& test) {
    std::vector<int32_t> ids(test.logits->size());
    for (size_t i = 0; i < ids.size(); ++i) {
        ids[i] = static_cast<int32_t>(i);
    }
    std::stable_sort(ids.begin(), ids.end(),
                     [&](int32_t a, int32_t b) { return (*test.logits)[a] > (*test.logits)[b]; });
    for (const int32_t id : ids) {
        if (test.stop) break;
        tool_call_candidate_test(test, id);
    }
}

TEST(CallCandidates, ChoosesTheLikeliestAdmissibleToken) {
    const EngineTokenizer tokenizer = small_tokenizer({" ", "[", "[{", "x", "]"});  // ids 14..18
    const std::vector<ToolDeclaration> tools = time_tool();
    const ToolCallGrammar grammar = tool_call_grammar_create(tools);
    std::vector<float> logits(19, 0.0f);
    logits[14] = 5.0f;  // a space: never inside the list's structure
    logits[16] = 4.0f;  // "[{"
    logits[15] = 3.0f;  // "["
    logits[2] = 6.0f;   // a control piece: no text, never admissible
    logits[11] = 7.0f;  // the end of the section: only after "]"
    std::vector<float> sampled = logits;
    CandidateTest test = candidate_test_begin(logits, sampled, tokenizer, grammar);
    scan(test);
    EXPECT_EQ(test.chosen, 16);
    EXPECT_EQ(test.chosen_grammar.state, 2);
    double total = 0;
    for (size_t i = 0; i < logits.size(); ++i) {
        total += std::exp(static_cast<double>(logits[i]) - 7.0);
    }
    const double p15 = std::exp(3.0 - 7.0) / total;
    const double p16 = std::exp(4.0 - 7.0) / total;
    EXPECT_NEAR(test.valid_mass, p15 + p16, 1e-12);
    EXPECT_GE(test.examined_mass, kCandidateMassCovered);  // then it stopped
    for (const int32_t id : {2, 11, 14, 15, 16}) {
        EXPECT_EQ(sampled[id], kMaskedLogit) << id;
    }
}

TEST(CallCandidates, OnlyTheSectionEndFollowsAFinishedList) {
    const EngineTokenizer tokenizer = small_tokenizer({"]", "x"});  // ids 14, 15
    const std::vector<ToolDeclaration> tools = time_tool();
    ToolCallGrammar grammar = tool_call_grammar_create(tools);
    ASSERT_TRUE(tool_call_grammar_accepts(grammar, "[]"));
    std::vector<float> logits(16, 0.0f);
    logits[14] = 2.0f;
    logits[15] = 1.0f;
    std::vector<float> sampled = logits;
    CandidateTest test = candidate_test_begin(logits, sampled, tokenizer, grammar);
    scan(test);
    EXPECT_EQ(test.chosen, kToolCallsEndToken);

    // Before the list is finished the end is refused.
    ToolCallGrammar open = tool_call_grammar_create(tools);
    ASSERT_TRUE(tool_call_grammar_accepts(open, "["));
    CandidateTest early = candidate_test_begin(logits, sampled, tokenizer, open);
    scan(early);
    EXPECT_EQ(early.chosen, 14);
}

TEST(CallCandidates, StopsAfterItsTriesOrTheCoveredMass) {
    std::vector<std::string> plain(100, "x");
    plain[0] = "[";
    const EngineTokenizer tokenizer = small_tokenizer(plain);
    const std::vector<ToolDeclaration> tools = time_tool();
    const ToolCallGrammar grammar = tool_call_grammar_create(tools);
    const auto masked = [](const std::vector<float>& sampled) {
        return std::count(sampled.begin(), sampled.end(), kMaskedLogit);
    };

    // Even logits: the chosen id and 24 more are examined.
    std::vector<float> even(114, 0.0f);
    even[14] = 0.001f;
    std::vector<float> sampled = even;
    CandidateTest test = candidate_test_begin(even, sampled, tokenizer, grammar);
    scan(test);
    EXPECT_EQ(test.chosen, 14);
    EXPECT_EQ(masked(sampled), 1 + kCandidateExtraTries);

    // One dominant id holds nearly all the mass: nothing after it is examined.
    std::vector<float> peaked(114, 0.0f);
    peaked[14] = 40.0f;
    sampled = peaked;
    CandidateTest quick = candidate_test_begin(peaked, sampled, tokenizer, grammar);
    scan(quick);
    EXPECT_EQ(quick.chosen, 14);
    EXPECT_EQ(masked(sampled), 1);
}

}  // namespace
}  // namespace tessary::engine
