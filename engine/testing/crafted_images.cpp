#include "engine/testing/crafted_images.hpp"

#include <cstring>
#include <limits>

#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine::testing {
namespace {

constexpr const char* kInvalid = "invalid .vesk model: ";
constexpr const char* kSpeechFailed = "failed to load .vesk speech model: ";
constexpr const char* kTextFailed = "failed to load .vesk model: ";

// The speech image's audio configuration value `index` set to `value`.
void set_audio_value(ImageBuilder& b, int index, float value) {
    for (ImageTensor& t : b.tensors) {
        if (t.type == 2 && t.dims == std::vector<uint32_t>{13}) {
            std::memcpy(t.data.data() + 4 * index, &value, 4);
            return;
        }
    }
}

// The first group scale of a quantised tensor (after all its codes) set to a NaN.
void set_first_scale_nan(ImageTensor& t) {
    const uint64_t groups = uint64_t{t.dims[0]} * ((t.dims[1] + kVeskGroupSize - 1) / kVeskGroupSize);
    const uint16_t nan = 0x7E00;
    std::memcpy(t.data.data() + groups * vesk_group_code_bytes(kVeskGroupSize, t.bits), &nan, 2);
}

SpeechShape speech_with_memory() {
    SpeechShape s;
    s.memory_slots = 1;
    return s;
}

}  // namespace

std::vector<CraftedImage> crafted_images() {
    std::vector<CraftedImage> out;
    {
        // Loaded, then the first transcription's windowed attention computed a + 1 - window in 32 bits and read
        // its position table at a negative index.
        ImageBuilder b = speech_image({});
        b.header.local_window = 0x80000000u;
        out.push_back(
            {"speech-window-2-31.vesk", b.build(), std::string(kInvalid) + "local_window 2147483648 is above 1048576"});
    }
    {
        // The fixture text image with a feed-forward width of 2^24: its blocks' pools took 2.5 GB before any of
        // their tensors was looked at.
        ImageBuilder b = fixture_text_image();
        b.header.ffn_width = 1u << 24;
        std::vector<uint8_t> bytes = b.build();
        const std::string size = std::to_string(bytes.size());
        out.push_back({"text-ffn-2-24.vesk", std::move(bytes),
                       std::string(kTextFailed) + "the feed-forward blocks need 637536256 values, more than the " +
                           size + " bytes of the image hold"});
    }
    {
        // Two thousand million encoder layers: their records were made before any of their tensors was checked.
        ImageBuilder b = speech_image({});
        set_audio_value(b, 3, 2e9f);
        const std::string tensors = std::to_string(b.tensors.size());
        out.push_back({"speech-encoder-layers.vesk", b.build(),
                       std::string(kSpeechFailed) + "audio configuration: 2000000000 encoder layers do not fit the " +
                           tensors + " tensors"});
    }
    {
        // Four hash heads of 32 values in a model 64 wide, over a table of the same 8 rows: it bound, and every
        // memory read then wrote 128 values into a row of 64.
        ImageBuilder b = speech_image(speech_with_memory());
        b.header.memory_heads = 4;
        b.header.memory_rows = 2;
        out.push_back({"speech-memory-heads.vesk", b.build(),
                       std::string(kSpeechFailed) + "memory_heads 4 of memory_width 32 do not fill d_model 64"});
    }
    {
        // A dilation that turns negative in 32 bits: the convolution's taps wrapped to positions ahead of it.
        ImageBuilder b = speech_image(speech_with_memory());
        b.header.memory_conv_dilation = 0x80000000u;
        out.push_back(
            {"speech-memory-dilation.vesk", b.build(),
             std::string(kSpeechFailed) + "memory_conv_taps 2 at dilation 2147483648 reach past 1048576 positions"});
    }
    {
        // A NaN group scale in the hyper-connection matrices, which the binder requantises to int8: the row's
        // largest value was a NaN, and so was every code cast from it.
        ImageBuilder b = speech_image({});
        set_first_scale_nan(b.tensors[31]);
        out.push_back({"speech-nan-scale.vesk", b.build(),
                       std::string(kSpeechFailed) + "tensor 31 holds a value that is not a finite number"});
    }
    {
        // A 4-bit level of -1.8e38: every weight of that code overflowed to an infinity, and a hyper-connection
        // row's largest value with it.
        ImageBuilder b = speech_image({});
        b.levels[12] = -1.8e38f;
        out.push_back({"speech-huge-level.vesk", b.build(),
                       std::string(kSpeechFailed) + "configuration level 12 is not a number within 2^100"});
    }
    {
        // 2-bit levels below 2^-126: their step's inverse overflowed, and the code table's zero level became a
        // NaN. They code as zeros now, and the image loads.
        ImageBuilder b = fixture_text_image();
        for (int i = 0; i < 4; ++i) b.levels[i] = (i - 1.5f) * 1e-40f;
        out.push_back({"text-subnormal-levels.vesk", b.build(), ""});
    }
    {
        ImageBuilder b = fixture_text_image();
        b.levels[3] = std::numeric_limits<float>::infinity();
        out.push_back({"text-infinite-level.vesk", b.build(),
                       std::string(kTextFailed) + "configuration level 3 is not a number within 2^100"});
    }
    return out;
}

}  // namespace tessary::engine::testing
