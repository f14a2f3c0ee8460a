#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/chat/chat_model_testing.hpp"
#include "engine/chat/completion.hpp"
#include "engine/chat/tool_block.hpp"
#include "engine/chat/tool_embeddings.hpp"
#include "engine/network/decoding_steps.hpp"
#include "engine/network/sequence.hpp"
#include "engine/network/text_cache.hpp"

namespace tessary::engine {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
    fs::path path;
    TempFolder() {
        char pattern[] = "/tmp/tarsel-embeddings-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
};

std::vector<uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ToolEmbeddings, KeyStartsAtZeroAndTakesTheWindowWithItsSign) {
    // The four high bytes of a non-negative window are zero and leave the state at 0.
    uint64_t h = 0;
    for (const int byte : {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, int('a'), 0xFF}) {
        h ^= uint64_t(byte);
        h *= 0x100000001b3ULL;
    }
    EXPECT_EQ(tool_embeddings_key(256, {"a"}), h);
    EXPECT_NE(tool_embeddings_key(-256, {"a"}), tool_embeddings_key(256, {"a"}));
    EXPECT_NE(tool_embeddings_key(256, {"ab"}), tool_embeddings_key(256, {"a", "b"}));
}

TEST(ToolEmbeddings, CacheFileIsCompleteOrRefused) {
    TempFolder folder;
    const std::string path = (folder.path / "tools.bin").string();
    ToolEmbeddingStore store;
    store.vectors = {{0.6f, 0.8f}, {1.0f, 0.0f}};
    embedding_cache_write(store, path, 2, 42);
    const std::vector<uint8_t> bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 24u + 2 * 2 * 4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "KSEV");
    EXPECT_EQ(bytes[4], 2);
    EXPECT_EQ(bytes[8], 2);
    EXPECT_EQ(bytes[12], 2);
    EXPECT_EQ(bytes[16], 42);

    ToolEmbeddingStore read;
    ASSERT_TRUE(embedding_cache_read(read, path, 2, 2, 42));
    EXPECT_EQ(read.vectors, store.vectors);
    EXPECT_FALSE(embedding_cache_read(read, path, 2, 2, 43));  // another tool set
    EXPECT_TRUE(read.vectors.empty());
    EXPECT_FALSE(embedding_cache_read(read, path, 3, 2, 42));
    EXPECT_FALSE(embedding_cache_read(read, path, 2, 3, 42));
    {
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more << "trailing";
    }
    EXPECT_TRUE(embedding_cache_read(read, path, 2, 2, 42));  // bytes after the last vector are ignored
    fs::resize_file(path, 24 + 12);
    EXPECT_FALSE(embedding_cache_read(read, path, 2, 2, 42));  // ends inside the last vector
    EXPECT_TRUE(read.vectors.empty());
    ToolEmbeddingStore none;
    embedding_cache_write(none, path, 2, 7);
    EXPECT_TRUE(embedding_cache_read(none, path, 0, 2, 7));
    const std::string nowhere = (folder.path / "missing" / "tools.bin").string();
    embedding_cache_write(store, nowhere, 2, 42);
    EXPECT_FALSE(fs::exists(nowhere));
}

testing::ImageBuilder embedding_chat_image(uint32_t max_context = 512, uint32_t layers = 2) {
    testing::TextShape shape;
    shape.max_context = max_context;
    shape.layers = layers;
    shape.probe_codes = {1};  // an embedding readout
    shape.embedding_width = 8;
    return testing::chat_image(shape);
}

std::string seven_tools() {
    std::string tools = "[";
    for (int i = 0; i < 7; ++i) {
        tools += std::string(i ? "," : "") + R"({"name":"tool)" + std::to_string(i) +
                 R"(","parameters":{"type":"object","properties":{"n":{"type":"integer"}}}})";
    }
    return tools + "]";
}

TEST(ToolEmbeddings, PreparedOnceReadOrComputedAndWrittenToANewPath) {
    testing::LoadedText l = testing::load_chat_model(embedding_chat_image());
    TempFolder folder;
    const std::string path = (folder.path / "a.bin").string();
    const std::vector<std::string> texts = canonical_tool_texts(seven_tools());
    ASSERT_EQ(texts.size(), 7u);
    ToolEmbeddingStore store;
    ASSERT_TRUE(tool_embeddings_prepare(store, texts, path, 8, *l.model));
    ASSERT_EQ(store.vectors.size(), 7u);
    for (const std::vector<float>& v : store.vectors) {
        ASSERT_EQ(v.size(), 8u);
        double norm = 0;
        for (const float x : v) norm += double(x) * x;
        EXPECT_NEAR(norm, 1.0, 1e-5);
    }
    EXPECT_TRUE(fs::exists(path));
    // Same tools again: the store is used as it is, the file is not read (nor needed).
    fs::remove(path);
    ASSERT_TRUE(tool_embeddings_prepare(store, texts, path, 8, *l.model));
    EXPECT_FALSE(fs::exists(path));
    // A new path gets the vectors written once.
    const std::string other = (folder.path / "b.bin").string();
    ASSERT_TRUE(tool_embeddings_prepare(store, texts, other, 8, *l.model));
    EXPECT_TRUE(fs::exists(other));
    // A fresh store takes them from the file: different vectors there prove it read them.
    ToolEmbeddingStore planted;
    planted.vectors.assign(7, std::vector<float>(8, 0.0f));
    for (size_t i = 0; i < 7; ++i) planted.vectors[i][i] = 1.0f;
    embedding_cache_write(planted, other, 8, tool_embeddings_key(l.model->global_ring, texts));
    ToolEmbeddingStore fresh;
    ASSERT_TRUE(tool_embeddings_prepare(fresh, texts, other, 8, *l.model));
    EXPECT_EQ(fresh.vectors, planted.vectors);
    // A truncated file is computed anew.
    fs::resize_file(other, 30);
    ToolEmbeddingStore again;
    ASSERT_TRUE(tool_embeddings_prepare(again, texts, other, 8, *l.model));
    EXPECT_EQ(again.vectors, store.vectors);
}

TEST(ToolRetrieval, FiveClosestInDeclarationOrder) {
    std::vector<std::vector<float>> tools;
    for (const float score : {0.1f, 0.9f, 0.5f, 0.5f, 0.8f, 0.7f, 0.5f}) tools.push_back({score, 0.0f});
    // Scores 0.9 (1), 0.8 (4), 0.7 (5), then the three 0.5s: the earlier declared ones win.
    EXPECT_EQ(choose_tools(tools, {2.0f, 0.0f}, 2), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(choose_tools(tools, {2.0f, 0.0f}, 0), (std::vector<int32_t>{0, 1, 2, 3, 4}));  // no dimension
    tools.resize(5);
    EXPECT_EQ(choose_tools(tools, {-1.0f, 0.0f}, 2), (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

std::vector<int32_t> seeded(size_t n, uint32_t seed) {
    std::vector<int32_t> tokens(n);
    for (size_t i = 0; i < n; ++i) tokens[i] = 14 + int32_t((seed * 131 + i * 37) % 90);
    return tokens;
}

// The prefix (its state saved) and the block pinned, then the turns, as the driver leaves a conversation.
bool cache_chat(TextModel& m, const std::vector<int32_t>& prefix, const std::vector<int32_t>& block,
                const std::vector<int32_t>& turns) {
    model_reset_sequence(m, 512, static_cast<int32_t>(prefix.size() + block.size()));
    if (!model_sync_tokens(m, prefix, 0, nullptr, 0)) return false;
    model_save_prefix_cache(m);
    std::vector<int32_t> rest = block;
    rest.insert(rest.end(), turns.begin(), turns.end());
    return model_sync_tokens(m, rest, static_cast<int32_t>(prefix.size()), nullptr, 0).has_value();
}

// A one-layer model: the cached keys and values of a token depend only on it and its position, so a history moved
// behind another block must read as if it had been run there.
TEST(ToolBlock, SwapMovesTheHistoryBehindTheNewBlock) {
    const std::vector<int32_t> prefix = seeded(6, 1), old_block = seeded(9, 2), new_block = seeded(5, 3);
    const std::vector<int32_t> turns = seeded(30, 4);
    testing::LoadedText l = testing::load_chat_model(embedding_chat_image(512, 1));
    TextModel& m = *l.model;
    ASSERT_TRUE(cache_chat(m, prefix, old_block, turns));
    const std::vector<int32_t> history(turns.end() - 20, turns.end());
    ASSERT_TRUE(cache_swap_tool_block(m, prefix, new_block, history));
    std::vector<int32_t> want = prefix;
    want.insert(want.end(), new_block.begin(), new_block.end());
    want.insert(want.end(), history.begin(), history.end());
    EXPECT_EQ(m.token_history, want);
    EXPECT_EQ(m.pinned_prefix, 11);
    auto swapped = decode_step(m, 20, static_cast<int32_t>(want.size()), nullptr, -1);
    ASSERT_TRUE(swapped.has_value());

    testing::LoadedText f = testing::load_chat_model(embedding_chat_image(512, 1));
    model_reset_sequence(*f.model, 512, 11);
    std::vector<int32_t> head = prefix;
    head.insert(head.end(), new_block.begin(), new_block.end());
    ASSERT_TRUE(model_sync_tokens(*f.model, head, 0, nullptr, 0).has_value());
    ASSERT_TRUE(model_sync_tokens(*f.model, history, 11, nullptr, 0).has_value());
    auto direct = decode_step(*f.model, 20, static_cast<int32_t>(want.size()), nullptr, -1);
    ASSERT_TRUE(direct.has_value());
    // Moved keys are rotated on from their stored form, so they match a direct run to rounding.
    ASSERT_EQ(swapped->size(), direct->size());
    double worst = 0, spread = 0;
    for (size_t i = 0; i < direct->size(); ++i) {
        worst = std::max(worst, std::abs(double((*swapped)[i]) - (*direct)[i]));
        spread = std::max(spread, std::abs(double((*direct)[i])));
    }
    EXPECT_LT(worst, 0.02 * spread);
}

// The same block again over the whole history: nothing moves, and the model reads exactly as before.
TEST(ToolBlock, SwapInTheSameBlockChangesNothing) {
    const std::vector<int32_t> prefix = seeded(6, 1), block = seeded(9, 2), turns = seeded(30, 4);
    std::vector<float> next[2];
    for (const bool swap : {false, true}) {
        testing::LoadedText l = testing::load_chat_model(embedding_chat_image());
        TextModel& m = *l.model;
        ASSERT_TRUE(cache_chat(m, prefix, block, turns));
        if (swap) {
            ASSERT_TRUE(cache_swap_tool_block(m, prefix, block, turns));
        }
        auto logits = decode_step(m, 20, 45, nullptr, -1);
        ASSERT_TRUE(logits.has_value());
        next[swap ? 1 : 0] = std::move(*logits);
    }
    EXPECT_EQ(next[1], next[0]);
}

TEST(ToolBlock, SwapRefusesACacheOfAnotherLayout) {
    const std::vector<int32_t> prefix = seeded(6, 1), block = seeded(9, 2), turns = seeded(30, 4);
    testing::LoadedText l = testing::load_chat_model(embedding_chat_image());
    TextModel& m = *l.model;
    model_reset_sequence(m, 512, 15);
    std::vector<int32_t> all = prefix;
    all.insert(all.end(), block.begin(), block.end());
    all.insert(all.end(), turns.begin(), turns.end());
    ASSERT_TRUE(model_sync_tokens(m, all, 0, nullptr, 0).has_value());
    const std::vector<int32_t> before = m.token_history;
    std::vector<int32_t> wrong(turns.end() - 10, turns.end());
    wrong[0] += 1;
    EXPECT_FALSE(cache_swap_tool_block(m, prefix, block, wrong));     // not the history the cache holds
    EXPECT_FALSE(cache_swap_tool_block(m, seeded(6, 9), block, {}));  // another prefix
    const std::vector<int32_t> too_long(m.global_ring + 1, 20);
    EXPECT_FALSE(cache_swap_tool_block(m, prefix, block, too_long));
    EXPECT_EQ(m.token_history, before);
    EXPECT_EQ(m.pinned_prefix, 15);
    // An empty history: only the new block runs.
    ASSERT_TRUE(cache_swap_tool_block(m, prefix, seeded(4, 5), {}));
    EXPECT_EQ(m.token_history.size(), 10u);
}

// Chat turns with seven tools: each turn's tool block, swapped in place three times in a row, then rebuilt.
TEST(ToolRetrieval, BlockSwappedThreeTimesThenRebuilt) {
    testing::LoadedText l = testing::load_chat_model(embedding_chat_image(2048));
    TextModel& m = *l.model;
    TextChat chat;
    ToolEmbeddingStore store;
    ASSERT_TRUE(text_chat_init(m, chat, store, "Be brief.", seven_tools(), "").has_value());
    ASSERT_TRUE(chat.tool_retrieval);
    EXPECT_EQ(chat.prefix_text.find("tool0"), std::string::npos);  // the prefix holds the system turn only
    // Each turn's tool scores are set so the turn's text ranks the tools as the test wants.
    const auto rank = [&](const char* text, std::vector<float> weights) {
        auto q = model_embed_text(m, text, m.global_ring);
        ASSERT_TRUE(q.has_value());
        unit_length_prefix(*q, 8);
        for (size_t j = 0; j < 7; ++j) {
            for (size_t e = 0; e < 8; ++e) chat.tool_vectors[j][e] = weights[j] * (*q)[e];
        }
    };
    const auto say = [&](const char* text) {
        char out[4096];
        ASSERT_TRUE(build_chat_prompt(m, chat, text, 8, out, sizeof out).has_value());
    };
    const std::vector<std::vector<float>> rankings = {{7, 6, 5, 4, 3, 2, 1},
                                                      {1, 7, 6, 5, 4, 3, 2},
                                                      {7, 1, 6, 5, 4, 3, 2},
                                                      {7, 6, 1, 5, 4, 3, 2},
                                                      {7, 6, 5, 1, 4, 3, 2}};
    const std::vector<std::vector<int32_t>> chosen = {
        {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}, {0, 2, 3, 4, 5}, {0, 1, 3, 4, 5}, {0, 1, 2, 4, 5}};
    const std::vector<int32_t> swaps = {1, 2, 3, 0, 1};  // three blocks swapped in (the first behind no history),
                                                         // then a rebuild, after which swapping starts again
    for (size_t t = 0; t < rankings.size(); ++t) {
        SCOPED_TRACE(t);
        const std::string text = "turn " + std::to_string(t);
        rank(text.c_str(), rankings[t]);
        say(text.c_str());
        EXPECT_EQ(chat.selected_tools, chosen[t]);
        EXPECT_EQ(chat.tool_block_swaps, swaps[t]);
        ASSERT_EQ(chat.active_tools.size(), 5u);
        EXPECT_EQ(chat.active_tools[0].name, "tool" + std::to_string(chosen[t][0]));
        // The cache holds the prefix, then the block, then the conversation.
        EXPECT_EQ(static_cast<int32_t>(m.token_history.size()), m.cached_token_count);
        std::vector<int32_t> expected = m.prefix_tokens;
        expected.insert(expected.end(), m.conversation_tokens.begin(), m.conversation_tokens.end());
        EXPECT_EQ(m.token_history, expected);
        EXPECT_EQ(m.conversation_tokens[size_t(m.tool_block_token_count) - 1], kToolsEndId);
    }
    // The same choice again takes the fast path: no new block.
    const int32_t block = m.tool_block_token_count;
    const int32_t swapped = chat.tool_block_swaps;
    const size_t before = m.conversation_tokens.size();
    rank("again", rankings.back());
    say("again");
    EXPECT_EQ(chat.tool_block_swaps, swapped);
    EXPECT_EQ(m.tool_block_token_count, block);
    EXPECT_GT(m.conversation_tokens.size(), before);
}

TEST(ToolRetrieval, FiveToolsOrFewerNeverEmbed) {
    testing::LoadedText l = testing::load_chat_model(embedding_chat_image());
    TextChat chat;
    ToolEmbeddingStore store;
    std::string five = seven_tools();
    five = five.substr(0, five.find(R"(,{"name":"tool5")")) + "]";
    ASSERT_TRUE(text_chat_init(*l.model, chat, store, "", five, "").has_value());
    EXPECT_FALSE(chat.tool_retrieval);
    EXPECT_TRUE(store.vectors.empty());
    EXPECT_NE(chat.prefix_text.find("tool4"), std::string::npos);
}

}  // namespace
}  // namespace tessary::engine
