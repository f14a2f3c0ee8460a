// The C interface through libtarsel.so: which images are refused or accepted, and with which message.
#include "engine/tarsel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tarsel_loading_testing.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::ImageBuilder;
using testing::ImageTensor;

constexpr const char* kInvalid = "invalid .vesk model";
constexpr const char* kSpeechFailed = "failed to load .vesk speech model";
using testing::kTextFailed;
using testing::load_message;

ImageBuilder empty_image() {
    ImageBuilder b;
    b.header = testing::valid_header();
    return b;
}

std::vector<uint8_t> speech_image_bytes(const testing::SpeechShape& shape = {}) {
    return testing::speech_image(shape).build();
}

// Runs first: nothing is loaded before the first load.
TEST(TarselInterface, NoModelBeforeTheFirstLoad) {
    EXPECT_EQ(tarsel_models(), 0);
    EXPECT_STREQ(tarsel_last_error(), "");
}

TEST(TarselInterface, ShortAndUnparsableImagesChangeNothing) {
    ASSERT_EQ(load_message(speech_image_bytes()), "");
    ASSERT_EQ(tarsel_models(), 2);
    std::vector<uint8_t> v1(11, 0);
    const uint32_t v1_tag = 0x05E12A83;
    std::memcpy(v1.data(), &v1_tag, 4);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tarsel_load(nullptr, 400), -1);
    EXPECT_STREQ(tarsel_last_error(), kInvalid);
    EXPECT_EQ(load_message(v1), kInvalid);  // 11 bytes: refused before parsing, so no format line
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(load_message(std::vector<uint8_t>(12, 0)), kInvalid);
    EXPECT_EQ(tarsel_models(), 2);
}

TEST(TarselInterface, HeaderChecks) {
    struct Case {
        const char* name;
        void (*change)(ImageBuilder&);
        const char* want;
    };
    const Case cases[] = {
        {"valid header, no tensors", [](ImageBuilder&) {}, kTextFailed},
        {"ffn width equal to d", [](ImageBuilder& b) { b.header.ffn_width = 64; }, kTextFailed},
        {"unknown tag", [](ImageBuilder& b) { b.tag = 0x05E12A85; }, kInvalid},
        {"27 configuration words", [](ImageBuilder& b) { b.config_word_count = 27; }, kInvalid},
        {"vocabulary 0", [](ImageBuilder& b) { b.header.vocab_size = 0; }, kInvalid},
        {"output vocabulary above vocabulary", [](ImageBuilder& b) { b.header.output_vocab_size = 17; }, kInvalid},
        {"no layers", [](ImageBuilder& b) { b.header.n_layers = 0; }, kInvalid},
        {"65 layers", [](ImageBuilder& b) { b.header.n_layers = 65; }, kInvalid},
        {"64 layers", [](ImageBuilder& b) { b.header.n_layers = 64; }, kTextFailed},
        {"d not a multiple of 32", [](ImageBuilder& b) { b.header.d_model = 48; }, kInvalid},
        {"head size 24", [](ImageBuilder& b) { b.header.head_dim = 24; }, kInvalid},
        {"head size 272", [](ImageBuilder& b) { b.header.head_dim = 272; }, kInvalid},
        {"value head size 0", [](ImageBuilder& b) { b.header.value_head_dim = 0; }, kInvalid},
        {"heads not a multiple of kv heads", [](ImageBuilder& b) { b.header.n_kv_heads = 3; }, kInvalid},
        {"no kv heads", [](ImageBuilder& b) { b.header.n_kv_heads = 0; }, kInvalid},
        {"ffn 96 with d 64", [](ImageBuilder& b) { b.header.ffn_width = 96; }, kInvalid},
        {"ffn 32 below d", [](ImageBuilder& b) { b.header.ffn_width = 32; }, kInvalid},
        {"no stream", [](ImageBuilder& b) { b.header.stream_count = 0; }, kInvalid},
        {"nine streams", [](ImageBuilder& b) { b.header.stream_count = 9; }, kInvalid},
        {"convolution width 9", [](ImageBuilder& b) { b.header.qkv_conv_width = 9; }, kInvalid},
        {"17 memory slots", [](ImageBuilder& b) { b.header.memory_layer_count = 17; }, kInvalid},
        {"five memory orders", [](ImageBuilder& b) { b.header.memory_orders = 5; }, kInvalid},
        {"memory slot without rows",
         [](ImageBuilder& b) {
             b.header.memory_layer_count = 1;
             b.header.memory_orders = 1;
             b.header.memory_heads = 1;
             b.header.memory_width = b.header.memory_conv_taps = b.header.memory_conv_dilation = 1;
         },
         kInvalid},
        {"memory slot feeding a missing layer",
         [](ImageBuilder& b) {
             b.header.memory_layer_count = 1;
             b.header.memory_orders = b.header.memory_rows = b.header.memory_heads = 1;
             b.header.memory_width = b.header.memory_conv_taps = b.header.memory_conv_dilation = 1;
             b.header.memory_layers[0] = 1;
         },
         kInvalid},
        {"memory heads not a multiple of the orders",
         [](ImageBuilder& b) {
             b.header.memory_layer_count = 1;
             b.header.memory_orders = 2;
             b.header.memory_rows = b.header.memory_heads = 1;
             b.header.memory_width = b.header.memory_conv_taps = b.header.memory_conv_dilation = 1;
         },
         kInvalid},
        {"no context", [](ImageBuilder& b) { b.header.max_context = 0; }, kInvalid},
        {"rotary base 0", [](ImageBuilder& b) { b.header.rope_theta = 0.0f; }, kInvalid},
        {"rotary base NaN", [](ImageBuilder& b) { b.header.rope_theta = std::nanf(""); }, kInvalid},
        {"tensor table past the end", [](ImageBuilder& b) { b.stated_tensor_count = 1; }, kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b = empty_image();
        c.change(b);
        EXPECT_EQ(load_message(b.build()), c.want);
    }
}

TEST(TarselInterface, ImageSizes) {
    std::vector<uint8_t> image = empty_image().build();
    ASSERT_EQ(image.size(), 308u);
    EXPECT_EQ(load_message(image), kTextFailed);  // parsed, then refused by the text path
    image.resize(196);
    EXPECT_EQ(load_message(image), kInvalid);  // the configuration array is missing
    image.resize(195);
    EXPECT_EQ(load_message(image), kInvalid);
}

TEST(TarselInterface, FormatV1PrintsItsLineOncePerParse) {
    ImageBuilder b = empty_image();
    b.tag = 0x05E12A83;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_message(b.build()), kInvalid);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tarsel: this is a format-v1 .vesk (tag 0x05E12A83); the engine reads format v2 (tag 0x05E12A84) - "
              "re-export the checkpoint\n");
}

TEST(TarselInterface, TensorEntryChecks) {
    struct Case {
        const char* name;
        ImageTensor tensor;
        const char* want;
    };
    const std::array<float, 28> levels = testing::default_levels();
    auto quantised = [&](uint32_t cols, uint32_t bits) {
        return testing::quantised_tensor(2, cols, bits, std::vector<float>(2 * cols, 0.5f), levels);
    };
    ImageTensor odd_f16 = testing::f16_tensor({2}, {1.0f, 2.0f});
    odd_f16.misalign = 1;
    ImageTensor odd_raw = testing::raw_tensor({1, 2, 3});
    odd_raw.misalign = 1;
    ImageTensor raw_with_dim = testing::raw_tensor({1, 2, 3});
    raw_with_dim.dims = {3};
    ImageTensor f32_two_mod_four = testing::f32_tensor({1}, {1.0f});
    f32_two_mod_four.misalign = 2;
    ImageTensor scalar_f32 = testing::f32_tensor({}, {1.0f});
    ImageTensor scalar_f32_long = testing::f32_tensor({}, {1.0f, 2.0f});
    ImageTensor zero_dim = testing::f16_tensor({0}, {});
    ImageTensor group_64 = quantised(300, 4);
    group_64.group = 64;
    group_64.stated_size = 2 * 5 * (32 + 2);
    group_64.data.resize(2 * 5 * 34);
    ImageTensor wrong_size = quantised(300, 4);
    wrong_size.stated_size = 394;
    ImageTensor beyond = testing::f16_tensor({2}, {1.0f, 2.0f});
    beyond.stated_size = 1000;
    ImageTensor unknown_type = testing::f16_tensor({2}, {1.0f, 2.0f});
    unknown_type.type = 5;
    const Case cases[] = {
        {"f16 at an odd offset", odd_f16, kInvalid},
        {"raw at an odd offset", odd_raw, kTextFailed},
        {"raw with one dimension", raw_with_dim, kInvalid},
        {"f32 at an offset of 2 mod 4", f32_two_mod_four, kInvalid},
        {"f32 scalar of 4 bytes", scalar_f32, kTextFailed},
        {"f32 scalar of 8 bytes", scalar_f32_long, kInvalid},
        {"zero dimension", zero_dim, kInvalid},
        {"2 x 300 4-bit: 396 bytes", quantised(300, 4), kTextFailed},
        {"2 x 300 ternary: 204 bytes", quantised(300, 5), kTextFailed},
        {"2 x 300 3-bit: 300 bytes", quantised(300, 3), kTextFailed},
        {"group 64", group_64, kInvalid},
        {"quantised size off by two", wrong_size, kInvalid},
        {"size past the end", beyond, kInvalid},
        {"type 5", unknown_type, kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b = empty_image();
        b.tensors.push_back(c.tensor);
        EXPECT_EQ(load_message(b.build()), c.want);
    }
    EXPECT_EQ(quantised(300, 4).data.size(), 396u);
    EXPECT_EQ(quantised(300, 5).data.size(), 204u);
    EXPECT_EQ(quantised(300, 3).data.size(), 300u);
}

TEST(TarselInterface, SpeechLoadsAndReloads) {
    const std::vector<uint8_t> image = speech_image_bytes();
    ASSERT_EQ(load_message(image), "");
    EXPECT_EQ(tarsel_models(), 2);
    ASSERT_EQ(load_message(image), "");
    EXPECT_EQ(tarsel_models(), 2);
}

TEST(TarselInterface, SpeechFailuresLeaveNoSpeechModel) {
    struct Case {
        const char* name;
        void (*change)(ImageBuilder&);
        const char* want;
    };
    const Case cases[] = {
        {"ordinary piece after the language tokens",
         [](ImageBuilder& b) {
             testing::SpeechShape shape;
             shape.vocabulary.pieces.push_back({"zz", 0, 0.0f});
             b = testing::speech_image(shape);
         },
         kSpeechFailed},
        {"language token of four bytes",
         [](ImageBuilder& b) {
             testing::SpeechShape shape;
             shape.vocabulary.pieces.back().text = "<|de";
             b = testing::speech_image(shape);
         },
         kSpeechFailed},
        {"language token of a control type",
         [](ImageBuilder& b) {
             testing::SpeechShape shape;
             shape.vocabulary.pieces.back().type = 1;
             b = testing::speech_image(shape);
         },
         kSpeechFailed},
        {"no raw tensor", [](ImageBuilder& b) { b.tensors.pop_back(); }, kSpeechFailed},
        {"vocabulary count differs",
         [](ImageBuilder& b) {
             testing::SpeechShape shape;
             shape.vocabulary.stated_count = 10;
             b = testing::speech_image(shape);
         },
         kSpeechFailed},
        {"6-bit weights sized by the format's rule",
         [](ImageBuilder& b) {
             b.tensors[0].bits = 6;
             b.tensors[0].data.assign(b.tensors[0].dims[0] * (96 + 2), 0);
         },
         kSpeechFailed},
        {"audio format 2",
         [](ImageBuilder& b) {
             testing::SpeechShape shape;
             shape.audio_format = 2.0f;
             b = testing::speech_image(shape);
         },
         kSpeechFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(load_message(speech_image_bytes()), "");
        ImageBuilder b = testing::speech_image({});
        c.change(b);
        EXPECT_EQ(load_message(b.build()), c.want);
        EXPECT_EQ(tarsel_models(), 0);
    }
}

TEST(TarselInterface, MarkerNeedsBothValues) {
    ImageBuilder b = testing::speech_image({});
    for (ImageTensor& t : b.tensors) {
        if (t.type == 2 && t.dims == std::vector<uint32_t>{13}) {
            const float marker = 3245.0f;
            std::memcpy(t.data.data(), &marker, 4);
        }
    }
    ASSERT_EQ(load_message(speech_image_bytes()), "");
    EXPECT_EQ(load_message(b.build()), kTextFailed);  // taken for a text image
    EXPECT_EQ(tarsel_models(), 2);                    // and the speech model stays
}

TEST(TarselInterface, LastErrorClearsOnTheNextSuccess) {
    EXPECT_EQ(load_message({1, 2, 3}), kInvalid);
    EXPECT_EQ(load_message(speech_image_bytes()), "");
    EXPECT_STREQ(tarsel_last_error(), "");
    EXPECT_EQ(tarsel_models(), 2);  // tarsel_models leaves the last error alone
    EXPECT_EQ(load_message({1, 2, 3}), kInvalid);
    EXPECT_EQ(tarsel_models(), 2);
    EXPECT_STREQ(tarsel_last_error(), kInvalid);
}

TEST(TarselInterface, CallerBufferIsNotUsedAfterTheLoad) {
    std::vector<uint8_t> image = speech_image_bytes();
    ASSERT_EQ(load_message(image), "");
    std::fill(image.begin(), image.end(), 0xEE);
    image.clear();
    image.shrink_to_fit();
    EXPECT_EQ(tarsel_models(), 2);
}

}  // namespace
}  // namespace tessary::engine

namespace tessary::engine {
namespace {

TEST(TarselTranscribe, ChecksItsArgumentsAndCutsItsAnswer) {
    testing::SpeechShape refused;
    refused.hop_length = 0;  // refused by the binder
    ASSERT_EQ(load_message(speech_image_bytes(refused)), kSpeechFailed);
    const std::vector<float> quiet(1000, 0.0f);
    char out[256] = "untouched";
    EXPECT_EQ(tarsel_transcribe(quiet.data(), 1000, nullptr, nullptr, 0, out, 256), -1);
    EXPECT_STREQ(tarsel_last_error(), "no speech model loaded; pass a Veduroz .vesk to tarsel_load");
    ASSERT_EQ(load_message(speech_image_bytes()), "");
    struct Case {
        const float* samples;
        int count;
        const char* language;
        char* out;
        int out_len;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, 10, nullptr, out, 256, "invalid audio"},
        {quiet.data(), -1, nullptr, out, 256, "invalid audio"},
        {quiet.data(), 10, nullptr, nullptr, 256, "no output buffer"},
        {quiet.data(), 10, nullptr, out, 0, "no output buffer"},
        {quiet.data(), 10, "zz", out, 256, "unknown language zz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(tarsel_transcribe(c.samples, c.count, c.language, nullptr, 1, c.out, c.out_len), -1);
        EXPECT_STREQ(tarsel_last_error(), c.message);
    }
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(tarsel_transcribe(quiet.data(), 1000, "de", "", 1, out, 256), 0);
    EXPECT_STREQ(tarsel_last_error(), "");
    EXPECT_STREQ(out, R"({"text":"","language":"","words":[],"ttft_ms":0.0,"decode_tps":0.0})");
    EXPECT_EQ(tarsel_transcribe(quiet.data(), 1000, "", nullptr, 1, out, 1), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(tarsel_transcribe(quiet.data(), 1000, "", nullptr, 1, out, 12), 0);
    EXPECT_STREQ(out, R"({"text":"",)");
}

}  // namespace
}  // namespace tessary::engine
