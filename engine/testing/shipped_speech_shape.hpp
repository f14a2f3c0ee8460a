#pragma once

// The shape of the shipped speech model, with seeded weights, for the benchmarks: d 1024, 16 heads of 64 over 4
// key/value heads, 24 encoder and 8 decoder layers, feed-forward 4096, 4 streams, one memory slot, 2 front stages of
// 128 channels, 128 mel bins, vocabulary 52,000, context 448.

#include <string>

#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine::testing {

inline SpeechShape shipped_speech_shape() {
    SpeechShape s;
    s.d = 1024;
    s.heads = 16;
    s.kv_heads = 4;
    s.head_dim = s.value_head_dim = 64;
    s.layers = 8;
    s.ffn = 4096;
    s.streams = 4;
    s.memory_slots = 1;
    s.memory_width = 512;
    s.memory_heads = 2;
    s.memory_rows = 4096;
    s.encoder_layers = 24;
    s.encoder_streams = 4;
    s.conv_kernel = 5;
    s.front_channels = 128;
    s.front_stages = 2;
    s.mel_bins = 128;
    s.fft_size = 512;
    s.window_length = 400;
    s.hop_length = 160;
    s.max_context = 448;
    s.seed = 2026;
    s.vocabulary.pieces.resize(3);
    s.vocabulary.pieces[0] = {"<unk>", 2, 0.0f};
    s.vocabulary.pieces[1] = {"<s>", 1, 0.0f};
    s.vocabulary.pieces[2] = {"</s>", 1, 0.0f};
    for (int i = 3; i < 51998; ++i) s.vocabulary.pieces.push_back({"w" + std::to_string(i), 0, -1.0f});
    s.vocabulary.pieces.push_back({"<|en|>", 3, 0.0f});
    s.vocabulary.pieces.push_back({"<|de|>", 3, 0.0f});
    s.vocabulary.byte_fallback = 0;
    return s;
}

}  // namespace tessary::engine::testing
