// Feeds arbitrary bytes to the engine's model-image reader and, where it reads them, to the speech or the text
// binder and the vocabulary reader, then lays a bound model's matrices out for the kernels, as tarsel_load takes an
// image. Every header word and tensor entry is the file's word: each step either refuses with a reason or binds a
// model whose memory stays within a small multiple of the image, with its context rings inside the context the
// image declares.
#include <cstddef>
#include <cstdint>

#include "engine/kernels/weight_layout.hpp"
#include "engine/network/text_model.hpp"
#include "engine/speech/speech_model.hpp"
#include "test-support/fuzz/fuzz_budget.hpp"

using namespace tessary::engine;
using tessary::fuzz::require;
using tessary::fuzz::require_sentence;

namespace {

// The image copy, the parsed lists and the f32 pools (each a copy of f16 values the image holds), the int8
// hyper-connection rows (up to eight of them a byte of 1-bit codes) and the vocabulary's pieces, with room to spare;
// the fixed part is the model records, the code tables and a pool of one participant.
constexpr std::int64_t kBytesPerImageByte = 24;
constexpr std::int64_t kFixedBytes = 4 << 20;

void require_rings_inside(const NetworkModel& model) {
    const auto context = static_cast<std::int64_t>(model.config.max_context);
    require(model.global_ring >= 1 && model.global_ring <= context, "a global ring outside the context");
    require(model.local_ring >= 0 && model.local_ring <= context, "a local ring outside the context");
    require(model.ring_max <= context && model.local_capacity <= context, "a ring capacity outside the context");
}

template <class Model, class Create, class Bind, class Vocabulary>
void bind_and_check(std::uint8_t* image, std::size_t size, Create create, Bind bind_image, Vocabulary read_vocabulary,
                    const char* binder) {
    auto made = create(1);
    require(made.has_value(), "a pool of one participant did not start");
    Model& model = **made;
    if (!bind_image(model, image, size) || !read_vocabulary(model)) {
        require_sentence(model.image.refusal, binder);
        return;
    }
    require(model.image.refusal.empty(), "a bound image kept a refusal");
    require_rings_inside(model);
    lay_out_image_matrices(model.image, image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tessary::fuzz::AllocationBudget budget(size, kBytesPerImageByte, kFixedBytes);
    {
        // On a copy aligned as the engine's own, so the f32 tensors' reads are as aligned as they are there.
        const ImageBytes copy = copy_image_bytes(data, size);
        VeskImage view;
        if (!vesk_parse(view, copy.get(), size)) {
            require_sentence(view.refusal, "the image reader");
        } else if (is_speech_image(view)) {
            bind_and_check<SpeechModel>(copy.get(), size, speech_model_create, speech_model_load,
                                        speech_vocabulary_load, "the speech binder");
        } else {
            bind_and_check<TextModel>(copy.get(), size, text_model_create, text_model_load, text_vocabulary_load,
                                      "the text binder");
        }
    }
    budget.check();
    return 0;
}
