#pragma once

// Test support: a text model bound to an image the test builds, both kept together.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/network/text_model.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine::testing {

struct LoadedText {
    std::vector<uint8_t> image;  // the model binds into it, so it lives as long as the model
    std::unique_ptr<TextModel> model;
};

inline LoadedText load_text_model(const ImageBuilder& builder, int pool_participants = 4) {
    LoadedText l;
    l.image = builder.build();
    auto created = text_model_create(pool_participants);
    EXPECT_TRUE(created.has_value());
    l.model = std::move(*created);
    EXPECT_TRUE(text_model_load(*l.model, l.image.data(), l.image.size()));
    return l;
}

// `n` token ids drawn evenly from [first, last] by a generator seeded with `seed`: the same ids on every run.
inline std::vector<int32_t> seeded_tokens(size_t n, uint32_t seed, int32_t first = 4, int32_t last = 39) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> id(first, last);
    std::vector<int32_t> tokens(n);
    for (int32_t& t : tokens) t = id(random);
    return tokens;
}

}  // namespace tessary::engine::testing
