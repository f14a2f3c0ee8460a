// Text images through libtarsel.so: loaded beside the speech model, replaced alone, refused with one message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tarsel.h"
#include "engine/tarsel_loading_testing.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::kTextFailed;
using testing::load_message;

TEST(TarselTextInterface, TextBesideSpeech) {
    const std::vector<uint8_t> text = testing::text_image({}).build();
    const std::vector<uint8_t> speech = testing::speech_image({}).build();
    testing::SpeechShape broken;
    broken.audio_format = 2.0f;  // a refused speech load leaves no speech model, whatever ran before
    ASSERT_EQ(load_message(testing::speech_image(broken).build()),
              "failed to load .vesk speech model: tensor 37 is not the audio configuration (f32 [13]: marker 3246, "
              "format 1, rate 16000)");
    ASSERT_EQ(load_message(text), "");
    EXPECT_EQ(tarsel_models(), 1);
    ASSERT_EQ(load_message(speech), "");
    EXPECT_EQ(tarsel_models(), 3);
    ASSERT_EQ(load_message(text), "");  // reloading one kind keeps the other
    EXPECT_EQ(tarsel_models(), 3);
    ASSERT_EQ(load_message(speech), "");
    EXPECT_EQ(tarsel_models(), 3);

    testing::TextShape probes;
    probes.probe_codes = {1, 2, 3};
    testing::TextLayout layout;
    testing::ImageBuilder malformed = testing::text_image(probes, &layout);
    malformed.tensors[layout.probe_directory] = testing::f16_tensor({3}, {1.0f, 2.0f, 7.0f});
    EXPECT_EQ(load_message(malformed.build()), "");  // loads without probe sets

    testing::ImageBuilder no_vocabulary = testing::text_image({});
    no_vocabulary.tensors.pop_back();
    EXPECT_EQ(load_message(no_vocabulary.build()), std::string(kTextFailed) + ": no vocabulary (raw tensor)");
    EXPECT_EQ(tarsel_models(), 2);  // the failed load took the text model with it, the speech model stays
    testing::ImageBuilder wrong_vocabulary = testing::text_image({});
    wrong_vocabulary.header.output_vocab_size = 30;
    EXPECT_EQ(load_message(wrong_vocabulary.build()),
              std::string(kTextFailed) + ": the vocabulary does not read as 30 pieces");
    testing::ImageBuilder layout_mismatch = testing::text_image({});
    layout_mismatch.tensors[1] = testing::f16_tensor({2, 64}, std::vector<float>(128, 0.0f));
    EXPECT_EQ(load_message(layout_mismatch.build()),
              std::string(kTextFailed) + ": tensor 1: expected f16 [128], found f16 [2, 64]");
    EXPECT_EQ(tarsel_models(), 2);
    ASSERT_EQ(load_message(text), "");
    EXPECT_EQ(tarsel_models(), 3);
}

}  // namespace
}  // namespace tessary::engine
