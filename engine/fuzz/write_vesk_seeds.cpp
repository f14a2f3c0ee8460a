// Writes the image fuzzer's seeds into the folder given: the build's own speech and text images, two tiny models
// that use every optional part of their binder (memory slots, q/k/v convolution, packed key/value codes, windowed
// layers, probe sets), and the crafted images the engine once failed on.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/testing/crafted_images.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace {

using namespace tessary::engine::testing;

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "%s: short write\n", path.c_str());
        return false;
    }
    return true;
}

std::vector<uint8_t> tiny_speech_image() {
    SpeechShape s;
    s.d = 32;
    s.heads = s.kv_heads = 1;
    s.head_dim = s.value_head_dim = 16;
    s.ffn = 32;
    s.qkv_conv = 3;
    s.kv_cache_bits = 2;
    s.local_window = 8;
    s.memory_slots = 1;
    s.memory_width = 16;
    s.memory_heads = 2;
    s.memory_rows = 2;
    s.front_channels = 2;
    s.front_stages = 1;
    s.mel_bins = 4;
    s.fft_size = s.window_length = 8;
    s.hop_length = 4;
    s.conv_kernel = 2;
    return speech_image(s).build();
}

std::vector<uint8_t> tiny_text_image() {
    TextShape t;
    t.d = 32;
    t.heads = t.kv_heads = 1;
    t.head_dim = t.value_head_dim = 16;
    t.ffn = 32;
    t.layers = 1;
    t.streams = 2;
    t.qkv_conv = 3;
    t.memory_slots = 1;
    t.memory_width = 16;
    t.memory_heads = 2;
    t.memory_rows = 2;
    t.vocab = 8;
    t.probe_codes = {1, 2, 3};
    t.embedding_width = 2;
    t.quantised_probes = true;
    return text_image(t).build();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_vesk_seeds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool written = write_file(folder + "/small-speech.vesk", speech_image({}).build()) &&
                   write_file(folder + "/small-text.vesk", fixture_text_image().build()) &&
                   write_file(folder + "/tiny-speech.vesk", tiny_speech_image()) &&
                   write_file(folder + "/tiny-text.vesk", tiny_text_image());
    for (const CraftedImage& image : crafted_images())
        written = written && write_file(folder + "/" + image.name, image.bytes);
    return written ? 0 : 1;
}
