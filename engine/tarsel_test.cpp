// The C interface through libtarsel.so: which images are refused or accepted, and with which message.
#include "engine/tarsel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tarsel_loading_testing.hpp"
#include "engine/testing/crafted_images.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::ImageBuilder;
using testing::ImageTensor;

// These texts repeat the constants of tarsel.cpp, which are local to that file, so a change of
// wording there has to be made here as well.
constexpr const char* kInvalid = "invalid .vesk model";
constexpr const char* kSpeechFailed = "failed to load .vesk speech model";
using testing::kTextFailed;
using testing::load_message;

// The refusals with their reasons, as tarsel_last_error() says them.
std::string invalid(const std::string& reason) { return std::string(kInvalid) + ": " + reason; }
std::string text_failed(const std::string& reason) { return std::string(kTextFailed) + ": " + reason; }
std::string speech_failed(const std::string& reason) { return std::string(kSpeechFailed) + ": " + reason; }

// A valid header with an empty tensor list: the parser accepts it and the text path then refuses
// it with "no tensors". That message is therefore the sign that a changed header still passed the
// header checks.
ImageBuilder empty_image() {
    ImageBuilder b;
    b.header = testing::valid_header();
    return b;
}

// With the default shape this gives an image that loads, which many tests install first as their
// known starting state.
std::vector<uint8_t> speech_image_bytes(const testing::SpeechShape& shape = {}) {
    return testing::speech_image(shape).build();
}

// Runs first: nothing is loaded before the first load.
TEST(TarselInterface, NoModelBeforeTheFirstLoad) {
    // The engine state is shared by the whole process, so this holds only in gtest's default
    // order, where tests of a suite run as they are defined. A shuffled run could put a load ahead
    // of it.
    EXPECT_EQ(tarsel_models(), 0);
    EXPECT_STREQ(tarsel_last_error(), "");
}

// A speech model is loaded up front so that "nothing changes" can be seen: after refusals for a
// null pointer, for a short length and by the parser, the model bits must still read 2.
TEST(TarselInterface, ShortAndUnparsableImagesChangeNothing) {
    ASSERT_EQ(load_message(speech_image_bytes()), "");
    ASSERT_EQ(tarsel_models(), 2);
    // The format v1 tag makes the parser print a line to stderr when it gets that far, so the
    // empty capture below shows that the length check came first.
    std::vector<uint8_t> v1(11, 0);
    const uint32_t v1_tag = 0x05E12A83;
    std::memcpy(v1.data(), &v1_tag, 4);
    ::testing::internal::CaptureStderr();
    // The length of 400 would pass the minimum of 12, which leaves the null pointer as the one
    // cause of the refusal.
    EXPECT_EQ(tarsel_load(nullptr, 400), -1);
    EXPECT_STREQ(tarsel_last_error(), kInvalid);
    EXPECT_EQ(load_message(v1), kInvalid);  // 11 bytes: refused before parsing, so no format line
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Twelve bytes are just enough for load to call the parser, so from this length on a reason
    // follows the message.
    EXPECT_EQ(load_message(std::vector<uint8_t>(12, 0)), invalid("12 bytes are shorter than the header"));
    EXPECT_EQ(tarsel_models(), 2);
}

TEST(TarselInterface, HeaderChecks) {
    struct Case {
        const char* name;
        // The lambdas capture nothing and so convert to plain function pointers; what a case
        // changes is confined to the builder it is given.
        void (*change)(ImageBuilder&);
        std::string want;
    };
    // Two outcomes matter here. An "invalid" message means the parser refused the header, while
    // "no tensors" means the header was accepted. Some limits are tried from both sides, such as
    // 64 layers, which pass, and 65, which do not. A NaN rotary base gets the same message as 0,
    // since NaN does not compare above anything.
    const Case cases[] = {
        {"valid header, no tensors", [](ImageBuilder&) {}, text_failed("no tensors")},
        {"ffn width equal to d", [](ImageBuilder& b) { b.header.ffn_width = 64; }, text_failed("no tensors")},
        {"unknown tag", [](ImageBuilder& b) { b.tag = 0x05E12A85; }, invalid("tag 0x05E12A85 is not a vesk image's")},
        {"27 configuration words", [](ImageBuilder& b) { b.config_word_count = 27; },
         invalid("configuration word count 27 is not 28")},
        {"vocabulary 0", [](ImageBuilder& b) { b.header.vocab_size = 0; },
         invalid("vocab_size 0 is not 1 to 16777216")},
        {"output vocabulary above vocabulary", [](ImageBuilder& b) { b.header.output_vocab_size = 17; },
         invalid("output_vocab_size 17 is above vocab_size 16")},
        {"no layers", [](ImageBuilder& b) { b.header.n_layers = 0; }, invalid("n_layers 0 is not 1 to 64")},
        {"65 layers", [](ImageBuilder& b) { b.header.n_layers = 65; }, invalid("n_layers 65 is not 1 to 64")},
        {"64 layers", [](ImageBuilder& b) { b.header.n_layers = 64; }, text_failed("no tensors")},
        {"d not a multiple of 32", [](ImageBuilder& b) { b.header.d_model = 48; },
         invalid("d_model 48 is not a multiple of 32 from 32 to 65536")},
        {"head size 24", [](ImageBuilder& b) { b.header.head_dim = 24; },
         invalid("head_dim 24 is not a multiple of 16 from 16 to 256")},
        {"head size 272", [](ImageBuilder& b) { b.header.head_dim = 272; },
         invalid("head_dim 272 is not a multiple of 16 from 16 to 256")},
        {"value head size 0", [](ImageBuilder& b) { b.header.value_head_dim = 0; },
         invalid("value_head_dim 0 is not a multiple of 16 from 16 to 256")},
        {"heads not a multiple of kv heads", [](ImageBuilder& b) { b.header.n_kv_heads = 3; },
         invalid("n_heads 2 is not a multiple of n_kv_heads 3")},
        {"no kv heads", [](ImageBuilder& b) { b.header.n_kv_heads = 0; }, invalid("n_kv_heads is 0")},
        {"ffn 96 with d 64", [](ImageBuilder& b) { b.header.ffn_width = 96; },
         invalid("ffn_width 96 is not a power of two from d_model to 16777216")},
        {"ffn 32 below d", [](ImageBuilder& b) { b.header.ffn_width = 32; },
         invalid("ffn_width 32 is not a power of two from d_model to 16777216")},
        {"no stream", [](ImageBuilder& b) { b.header.stream_count = 0; }, invalid("stream_count 0 is not 1 to 8")},
        {"nine streams", [](ImageBuilder& b) { b.header.stream_count = 9; }, invalid("stream_count 9 is not 1 to 8")},
        {"convolution width 9", [](ImageBuilder& b) { b.header.qkv_conv_width = 9; },
         invalid("qkv_conv_width 9 is above 8")},
        {"17 memory slots", [](ImageBuilder& b) { b.header.memory_layer_count = 17; },
         invalid("memory_layer_count 17 is above 16")},
        {"five memory orders", [](ImageBuilder& b) { b.header.memory_orders = 5; },
         invalid("memory_orders 5 is above 4")},
        {"memory slot without rows",
         [](ImageBuilder& b) {
             // memory_rows is the word left unset, and it is the zero that gets the image refused.
             // The message gives the slot count but does not say which word was 0.
             b.header.memory_layer_count = 1;
             b.header.memory_orders = 1;
             b.header.memory_heads = 1;
             b.header.memory_width = b.header.memory_conv_taps = b.header.memory_conv_dilation = 1;
         },
         invalid("a memory word is 0 with memory_layer_count 1")},
        {"memory slot feeding a missing layer",
         [](ImageBuilder& b) {
             // The memory words are all non-zero here, so the zero check is passed and the layer
             // index decides: an image of one layer has only layer 0, and the slot asks for layer
             // 1.
             b.header.memory_layer_count = 1;
             b.header.memory_orders = b.header.memory_rows = b.header.memory_heads = 1;
             b.header.memory_width = b.header.memory_conv_taps = b.header.memory_conv_dilation = 1;
             b.header.memory_layers[0] = 1;
         },
         invalid("memory_layers[0] 1 is not below n_layers 1")},
        {"memory heads not a multiple of the orders",
         [](ImageBuilder& b) {
             // One head cannot be split between two orders, as 1 % 2 leaves 1. The other memory
             // words are set to 1 to keep the zero check out of the way.
             b.header.memory_layer_count = 1;
             b.header.memory_orders = 2;
             b.header.memory_rows = b.header.memory_heads = 1;
             b.header.memory_width = b.header.memory_conv_taps = b.header.memory_conv_dilation = 1;
         },
         invalid("memory_heads 1 is not a multiple of memory_orders 2")},
        {"no context", [](ImageBuilder& b) { b.header.max_context = 0; }, invalid("max_context 0 is not 1 to 1048576")},
        {"rotary base 0", [](ImageBuilder& b) { b.header.rope_theta = 0.0f; }, invalid("rope_theta is not above 0")},
        {"rotary base NaN", [](ImageBuilder& b) { b.header.rope_theta = std::nanf(""); },
         invalid("rope_theta is not above 0")},
        // The engine's limits: within them no product of header words wraps 32 bits.
        {"65,537 query heads", [](ImageBuilder& b) { b.header.n_heads = 65537; },
         invalid("n_heads 65537 is not 1 to 4096")},
        {"d of 2^17", [](ImageBuilder& b) { b.header.d_model = 1u << 17; },
         invalid("d_model 131072 is not a multiple of 32 from 32 to 65536")},
        {"ffn of 2^25", [](ImageBuilder& b) { b.header.ffn_width = 1u << 25; },
         invalid("ffn_width 33554432 is not a power of two from d_model to 16777216")},
        {"vocabulary of 2^24 + 1", [](ImageBuilder& b) { b.header.vocab_size = (1u << 24) + 1; },
         invalid("vocab_size 16777217 is not 1 to 16777216")},
        {"context of 2^20 + 1", [](ImageBuilder& b) { b.header.max_context = (1u << 20) + 1; },
         invalid("max_context 1048577 is not 1 to 1048576")},
        {"window of 2^31", [](ImageBuilder& b) { b.header.local_window = 0x80000000u; },
         invalid("local_window 2147483648 is above 1048576")},
        {"window past the context", [](ImageBuilder& b) { b.header.local_window = 1u << 20; },
         text_failed("no tensors")},
        {"tensor table past the end", [](ImageBuilder& b) { b.stated_tensor_count = 1; },
         invalid("tensor count 1 does not fit the image's 308 bytes")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The changes alter the builder in place, so each case needs a fresh one; otherwise an
        // earlier fault would still be there and could be reported instead.
        ImageBuilder b = empty_image();
        c.change(b);
        EXPECT_EQ(load_message(b.build()), c.want);
    }
}

TEST(TarselInterface, ImageSizes) {
    std::vector<uint8_t> image = empty_image().build();
    // Stops the test here if the builder's layout changes, because the two cut lengths below only
    // make sense against this size.
    ASSERT_EQ(image.size(), 308u);
    EXPECT_EQ(load_message(image), text_failed("no tensors"));  // parsed, then refused by the text path
    // Shrinking keeps the leading bytes, so the tag and the header words stay valid and the length
    // alone is at fault. At 196 bytes the header is still whole and the configuration is what is
    // missing; one byte fewer and the header itself is short.
    image.resize(196);
    EXPECT_EQ(load_message(image), invalid("the configuration is cut short"));
    image.resize(195);
    EXPECT_EQ(load_message(image), invalid("195 bytes are shorter than the header"));
}

TEST(TarselInterface, FormatV1PrintsItsLineOncePerParse) {
    ImageBuilder b = empty_image();
    // Only the tag differs from an image that parses, so the refusal rests on the format version.
    b.tag = 0x05E12A83;
    ::testing::internal::CaptureStderr();
    // The image is refused in load, before either model loader runs, so the line is printed once.
    // The last error gets the short reason, and the advice to re-export goes to stderr alone.
    EXPECT_EQ(load_message(b.build()), invalid("format v1"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tarsel: this is a format-v1 .vesk (tag 0x05E12A83); the engine reads format v2 (tag 0x05E12A84) - "
              "re-export the checkpoint\n");
}

// Each image holds a single tensor, so each message speaks of tensor 0. An "invalid" message means
// the parser refused the entry. The text message "expected quantised [16, 64]" means the entry
// itself was in order and the image failed later, when the text model looked for its first matrix
// of vocabulary 16 by width 64; for an entry check that counts as accepted.
TEST(TarselInterface, TensorEntryChecks) {
    struct Case {
        const char* name;
        ImageTensor tensor;
        std::string want;
    };
    const std::array<float, 28> levels = testing::default_levels();
    // Always two rows, packed in groups of 128 columns. For 300 columns a row needs three groups,
    // the last one partly filled; at 4 bits a group takes 128 * 4 / 8 = 64 bytes of codes and 2
    // bytes more, so the data is 2 * 3 * 66 = 396 bytes.
    auto quantised = [&](uint32_t cols, uint32_t bits) {
        return testing::quantised_tensor(2, cols, bits, std::vector<float>(2 * cols, 0.5f), levels);
    };
    ImageTensor odd_f16 = testing::f16_tensor({2}, {1.0f, 2.0f});
    // Two-byte values need an even offset, so a shift by one byte is refused by the parser.
    odd_f16.misalign = 1;
    ImageTensor odd_raw = testing::raw_tensor({1, 2, 3});
    // Raw bytes have no alignment to keep: the same shift gets past the parser, and the text path
    // refuses the tensor for its type instead.
    odd_raw.misalign = 1;
    ImageTensor raw_with_dim = testing::raw_tensor({1, 2, 3});
    // The stated dimension agrees with the three bytes of data, yet raw data may carry no
    // dimensions at all.
    raw_with_dim.dims = {3};
    ImageTensor f32_two_mod_four = testing::f32_tensor({1}, {1.0f});
    // An even offset, so a test for odd offsets alone would let it through; four-byte values ask
    // for more.
    f32_two_mod_four.misalign = 2;
    // Without dimensions the element count is the empty product, 1. Four bytes of f32 therefore
    // fit, and the eight bytes of the next tensor do not.
    ImageTensor scalar_f32 = testing::f32_tensor({}, {1.0f});
    ImageTensor scalar_f32_long = testing::f32_tensor({}, {1.0f, 2.0f});
    // Zero elements and zero bytes agree with each other, but a dimension of 0 is refused all the
    // same, under the size message.
    ImageTensor zero_dim = testing::f16_tensor({0}, {});
    ImageTensor group_64 = quantised(300, 4);
    // The size is made to fit the smaller group so that the group itself is what gets refused: 300
    // columns take five groups of 64, each with 64 * 4 / 8 = 32 bytes of codes and 2 more, which
    // makes 2 * 5 * 34 = 340 bytes.
    group_64.group = 64;
    group_64.stated_size = 2 * 5 * (32 + 2);
    group_64.data.resize(2 * 5 * 34);
    ImageTensor wrong_size = quantised(300, 4);
    // Two bytes below the 396 that this shape takes, while the data itself stays complete.
    wrong_size.stated_size = 394;
    ImageTensor beyond = testing::f16_tensor({2}, {1.0f, 2.0f});
    // Two f16 values take 4 bytes. The stated 1000 disagrees with the shape and also runs past the
    // image, and the message expected is the one about the end of the data.
    beyond.stated_size = 1000;
    ImageTensor unknown_type = testing::f16_tensor({2}, {1.0f, 2.0f});
    unknown_type.type = 5;
    const Case cases[] = {
        {"f16 at an odd offset", odd_f16, invalid("tensor 0: data offset misaligned")},
        {"raw at an odd offset", odd_raw, text_failed("tensor 0: expected quantised [16, 64], found raw []")},
        {"raw with one dimension", raw_with_dim, invalid("tensor 0: raw data with dimensions")},
        {"f32 at an offset of 2 mod 4", f32_two_mod_four, invalid("tensor 0: data offset misaligned")},
        {"f32 scalar of 4 bytes", scalar_f32, text_failed("tensor 0: expected quantised [16, 64], found f32 []")},
        {"f32 scalar of 8 bytes", scalar_f32_long, invalid("tensor 0: size does not match its type and shape")},
        {"zero dimension", zero_dim, invalid("tensor 0: size does not match its type and shape")},
        {"2 x 300 4-bit: 396 bytes", quantised(300, 4),
         text_failed("tensor 0: expected quantised [16, 64], found quantised [2, 300]")},
        {"2 x 300 ternary: 204 bytes", quantised(300, 5),
         text_failed("tensor 0: expected quantised [16, 64], found quantised [2, 300]")},
        {"2 x 300 3-bit: 300 bytes", quantised(300, 3),
         text_failed("tensor 0: expected quantised [16, 64], found quantised [2, 300]")},
        {"group 64", group_64, invalid("tensor 0: group is not 128")},
        {"quantised size off by two", wrong_size, invalid("tensor 0: size does not match its shape")},
        {"size past the end", beyond, invalid("tensor 0: data past the end")},
        {"type 5", unknown_type, invalid("tensor 0: size does not match its type and shape")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder b = empty_image();
        b.tensors.push_back(c.tensor);
        EXPECT_EQ(load_message(b.build()), c.want);
    }
    // These hold the builder to the sizes named in the cases above. With 2 rows of 3 groups, 4-bit
    // codes give 6 * (64 + 2) = 396 bytes, ternary ones, at two bits a value, 6 * (32 + 2) = 204,
    // and 3-bit ones 6 * (48 + 2) = 300.
    EXPECT_EQ(quantised(300, 4).data.size(), 396u);
    EXPECT_EQ(quantised(300, 5).data.size(), 204u);
    EXPECT_EQ(quantised(300, 3).data.size(), 300u);
}

TEST(TarselInterface, SpeechLoadsAndReloads) {
    const std::vector<uint8_t> image = speech_image_bytes();
    ASSERT_EQ(load_message(image), "");
    EXPECT_EQ(tarsel_models(), 2);
    // The second load releases the first model before it builds its own. The result stays 2
    // because it is a bit for the kind, not a count of loads.
    ASSERT_EQ(load_message(image), "");
    EXPECT_EQ(tarsel_models(), 2);
}

// These images parse and are recognised as speech, so load_speech has already released the old
// model when it refuses them. That is the opposite of an "invalid" image, which leaves the old
// model in place.
TEST(TarselInterface, SpeechFailuresLeaveNoSpeechModel) {
    struct Case {
        const char* name;
        void (*change)(ImageBuilder&);
        std::string want;
    };
    const Case cases[] = {
        {"ordinary piece after the language tokens",
         [](ImageBuilder& b) {
             // The default vocabulary has 11 pieces with first_language_id 9. A twelfth piece
             // moves that id to 10, as the message shows, so the ordinary "zz" now falls in the
             // range where language tokens are expected.
             testing::SpeechShape shape;
             shape.vocabulary.pieces.push_back({"zz", 0, 0.0f});
             b = testing::speech_image(shape);
         },
         speech_failed("a token from first_language_id 10 on is no language token")},
        {"language token of four bytes",
         [](ImageBuilder& b) {
             testing::SpeechShape shape;
             // The closing "|>" is cut off, so the piece no longer has the form of a language
             // token though its type is unchanged.
             shape.vocabulary.pieces.back().text = "<|de";
             b = testing::speech_image(shape);
         },
         speech_failed("a token from first_language_id 9 on is no language token")},
        {"language token of a control type",
         [](ImageBuilder& b) {
             testing::SpeechShape shape;
             // Here the text stays as it was, and the type alone makes the piece unfit.
             shape.vocabulary.pieces.back().type = 1;
             b = testing::speech_image(shape);
         },
         speech_failed("a token from first_language_id 9 on is no language token")},
        {"no raw tensor", [](ImageBuilder& b) { b.tensors.pop_back(); }, speech_failed("no vocabulary (raw tensor)")},
        {"vocabulary count differs",
         [](ImageBuilder& b) {
             testing::SpeechShape shape;
             // One less than the 11 pieces really written, so the stated count and the contents
             // disagree.
             shape.vocabulary.stated_count = 10;
             b = testing::speech_image(shape);
         },
         speech_failed("the vocabulary does not read as 11 pieces")},
        {"6-bit weights sized by the format's rule",
         [](ImageBuilder& b) {
             // The data is sized to satisfy the parser: 64 columns fit in one group of 128, whose
             // 6-bit codes take 128 * 6 / 8 = 96 bytes, plus 2. The entry is thus consistent, and
             // the refusal comes from binding the model, which takes no code width above 5.
             b.tensors[0].bits = 6;
             b.tensors[0].data.assign(b.tensors[0].dims[0] * (96 + 2), 0);
         },
         speech_failed("tensor 0: expected quantised [11, 64], but its code width is above 5")},
        {"audio format 2",
         [](ImageBuilder& b) {
             testing::SpeechShape shape;
             // The marker is left intact, so the image still goes down the speech path and is
             // refused there for its format.
             shape.audio_format = 2.0f;
             b = testing::speech_image(shape);
         },
         speech_failed("tensor 37 is not the audio configuration (f32 [13]: marker 3246, format 1, rate 16000)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good model is put back for each case, since the case before it ended with none;
        // without it the check for 0 below would hold no matter what the refused load did.
        ASSERT_EQ(load_message(speech_image_bytes()), "");
        // Cases that touch single tensors edit this default image, and those that need another
        // shape replace the builder as a whole.
        ImageBuilder b = testing::speech_image({});
        c.change(b);
        EXPECT_EQ(load_message(b.build()), c.want);
        EXPECT_EQ(tarsel_models(), 0);
    }
}

TEST(TarselInterface, MarkerNeedsBothValues) {
    ImageBuilder b = testing::speech_image({});
    for (ImageTensor& t : b.tensors) {
        // Picks out the audio configuration by its type and its 13 values; the other tensors stay
        // as they are.
        if (t.type == 2 && t.dims == std::vector<uint32_t>{13}) {
            // One below the marker 3246. The remaining values, the format among them, are still
            // those of a speech image.
            const float marker = 3245.0f;
            std::memcpy(t.data.data(), &marker, 4);
        }
    }
    ASSERT_EQ(load_message(speech_image_bytes()), "");
    // The text loader gets as far as tensor 37, the audio configuration, before it meets something
    // it cannot place. It releases only the text model, which is why the speech model survives
    // this failure.
    EXPECT_EQ(
        load_message(b.build()),
        text_failed("tensor 37 after the final norm is neither a probe directory nor raw"));  // taken for a text image
    EXPECT_EQ(tarsel_models(), 2);  // and the speech model stays
}

TEST(TarselInterface, LastErrorClearsOnTheNextSuccess) {
    EXPECT_EQ(load_message({1, 2, 3}), kInvalid);
    EXPECT_EQ(load_message(speech_image_bytes()), "");
    EXPECT_STREQ(tarsel_last_error(), "");
    EXPECT_EQ(tarsel_models(), 2);  // tarsel_models leaves the last error alone
    // A refusal replaces the error text and does not add to it, as each load begins by clearing
    // what was there.
    EXPECT_EQ(load_message({1, 2, 3}), kInvalid);
    EXPECT_EQ(tarsel_models(), 2);
    EXPECT_STREQ(tarsel_last_error(), kInvalid);
}

// Images that once crashed the engine or had it take gigabytes: refused at the load, with the reason, or loaded
// where only the engine's reading was at fault; each is loaded over a good model of its kind, which a refused
// binding takes with it and an unreadable image leaves.
TEST(TarselInterface, CraftedImagesAreRefusedNotRun) {
    // Half a second at 16 kHz, used by the cases at the limits further down.
    const std::vector<float> speech(8000, 0.1f);
    char out[4096];
    for (const testing::CraftedImage& image : testing::crafted_images()) {
        SCOPED_TRACE(image.name);
        // The name of a crafted image decides which kind of good model is loaded before it and
        // which bit is checked after it, so a new text image needs a name that begins with "text".
        const bool text = image.name.starts_with("text");
        ASSERT_EQ(load_message(text ? testing::text_image({}).build() : speech_image_bytes()), "");
        EXPECT_EQ(load_message(image.bytes), image.refusal);
        const int kind = text ? 1 : 2;
        // A model of the kind is there afterwards in two cases: the image loaded and took the old
        // one's place, or the parser refused it and the old one stayed. Any other refusal comes
        // from a loader that had already released the old model.
        const bool kept = image.refusal.empty() || image.refusal.starts_with(kInvalid);
        // Masked to one kind, because a model of the other kind may still be loaded from an
        // earlier round.
        EXPECT_EQ(tarsel_models() & kind, kept ? kind : 0);
    }
    // At the limits the words are refused at, the engine runs: a window of 2^20 positions over a context of 2^20,
    // one speech memory slot dilated to reach 2^20 positions back.
    struct Case {
        const char* name;
        void (*change)(testing::SpeechShape&);
    };
    const Case cases[] = {
        {"window at the limit",
         [](testing::SpeechShape& s) {
             // Both are raised together, so the window reaches the full length of the context.
             s.local_window = 1u << 20;
             s.max_context = 1u << 20;
         }},
        {"memory reach at the limit", [](testing::SpeechShape& s) { s.memory_slots = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SpeechShape shape;
        c.change(shape);
        ImageBuilder b = testing::speech_image(shape);
        // Taps times dilation then comes to 2^20: 4 taps, for instance, would get a dilation of
        // 262144. The shape only says how many slots there are, so the dilation is set in the
        // finished header.
        if (shape.memory_slots != 0) b.header.memory_conv_dilation = (1u << 20) / b.header.memory_conv_taps;
        ASSERT_EQ(load_message(b.build()), "");
        // Transcribing makes the engine use the window and the memory reach, which a load alone
        // need not do. Any count of tokens will do, since only -1 means failure.
        EXPECT_GE(tarsel_transcribe(speech.data(), int(speech.size()), "en", nullptr, 1, out, sizeof out), 0)
            << tarsel_last_error();
    }
}

TEST(TarselInterface, CallerBufferIsNotUsedAfterTheLoad) {
    std::vector<uint8_t> image = speech_image_bytes();
    ASSERT_EQ(load_message(image), "");
    // Overwriting comes before freeing because shrink_to_fit is only a request: the old bytes are
    // gone even if the vector keeps its storage.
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
    // No export unloads a model, and earlier tests may have left a speech model behind. Loading a
    // speech image that parses but cannot be bound is the way to reach the state without one.
    testing::SpeechShape refused;
    refused.hop_length = 0;  // refused by the binder
    ASSERT_EQ(load_message(speech_image_bytes(refused)), speech_failed("audio configuration: hop_length 0 is below 1"));
    const std::vector<float> quiet(1000, 0.0f);
    // The text lets the check after the loop show that no refused call wrote to the buffer.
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
    // Each case spoils one argument and keeps the rest valid, so the message can only come from
    // that argument. An out_len of 0 counts as having no buffer, because not even the zero byte
    // would fit.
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
    // The 1000 zero samples last 62.5 ms and yield no tokens, so 0 here is a successful empty
    // transcript. The error of the last refused call must be gone as well, since transcribe clears
    // it first.
    EXPECT_EQ(tarsel_transcribe(quiet.data(), 1000, "de", "", 1, out, 256), 0);
    EXPECT_STREQ(tarsel_last_error(), "");
    EXPECT_STREQ(out, R"({"text":"","language":"","words":[],"ttft_ms":0.0,"decode_tps":0.0})");
    // One byte has room for the zero byte alone: the answer is cut to "" and the call still
    // succeeds.
    EXPECT_EQ(tarsel_transcribe(quiet.data(), 1000, "", nullptr, 1, out, 1), 0);
    EXPECT_EQ(out[0], '\0');
    // Twelve bytes hold the first 11 characters of the JSON and the zero byte. The cut may fall in
    // the middle of the object, so a caller with a small buffer cannot count on text that parses.
    EXPECT_EQ(tarsel_transcribe(quiet.data(), 1000, "", nullptr, 1, out, 12), 0);
    EXPECT_STREQ(out, R"({"text":"",)");
}

}  // namespace
}  // namespace tessary::engine
