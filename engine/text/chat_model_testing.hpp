#pragma once

// Test support: text models whose vocabulary can write chat turns and call lists: the special pieces of the chat
// template at their fixed ids, a line-feed byte, every printable ASCII character and a few longer JSON pieces.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/testing/vesk_writer.hpp"
#include "engine/text/text_model_testing.hpp"

namespace tessary::engine::testing {

inline VocabSpec chat_vocabulary() {
    VocabSpec v;
    v.pieces = {{"<unk>", 2, 0.0f}, {"<s>", 1, 0.0f}, {"</s>", 1, 0.0f}, {"\xE2\x96\x81", 0, -1.0f}};
    for (const char* special : {"<|turn>", "<|end>", "<|think>", "<|/think>", "<|tools>", "<|/tools>", "<|call>",
                                "<|/call>", "<|result>", "<|/result>"}) {
        v.pieces.push_back({special, 3, 0.0f});
    }
    v.pieces.push_back({"<0x0A>", 4, 0.0f});
    for (char c = '!'; c <= '~'; ++c) v.pieces.push_back({std::string(1, c), 0, -3.0f});
    for (const char* longer : {"[]", "{\"", "name", "\":\"", "\",\"", "arguments", "\":", "\"}", "}}", "on", "\":{\"",
                               "lights_on", "set_timer", "room", "minutes", "kitchen", "label", "\"}}]"}) {
        v.pieces.push_back({longer, 0, -1.0f});
    }
    v.unknown_id = 0;
    v.start_id = 1;
    v.end_id = 2;
    v.byte_fallback = 1;
    return v;
}

// A seeded text image of `shape` carrying the chat vocabulary (the shape's vocabulary size is set to fit it).
inline ImageBuilder chat_image(TextShape shape, TextLayout* layout = nullptr) {
    const VocabSpec vocabulary = chat_vocabulary();
    shape.vocab = static_cast<uint32_t>(vocabulary.pieces.size());
    shape.output_vocab = 0;
    TextLayout where;
    ImageBuilder b = text_image(shape, &where);
    b.tensors[where.vocabulary] = raw_tensor(vocabulary_bytes(vocabulary));
    if (layout != nullptr) *layout = where;
    return b;
}

// A loaded model of that image with its vocabulary read.
inline LoadedText load_chat_model(const ImageBuilder& builder) {
    LoadedText l = load_text_model(builder, 2);
    EXPECT_TRUE(text_vocabulary_load(*l.model));
    return l;
}

}  // namespace tessary::engine::testing
