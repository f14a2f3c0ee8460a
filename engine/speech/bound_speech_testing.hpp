#pragma once

// Tests' generated speech models: an image of the given shape bound to a model with its own pool.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/speech/speech_model.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine::testing {

struct BoundSpeech {
    std::vector<uint8_t> image;  // kept: the model's views point into it
    std::unique_ptr<SpeechModel> model;
};

inline BoundSpeech bind_speech(const SpeechShape& shape, int participants = 3) {
    BoundSpeech b;
    b.image = speech_image(shape).build();
    auto created = speech_model_create(participants);
    EXPECT_TRUE(created.has_value());
    b.model = std::move(*created);
    EXPECT_TRUE(speech_model_load(*b.model, b.image.data(), b.image.size()));
    EXPECT_TRUE(speech_vocabulary_load(*b.model));
    return b;
}

}  // namespace tessary::engine::testing
