#pragma once

// Test support: text models whose vocabulary can write chat turns and call lists: the special pieces of the chat
// template at their fixed ids, a line-feed byte, every printable ASCII character and a few longer JSON pieces.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/network/text_model_testing.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine::testing {

inline VocabSpec chat_vocabulary() {
    VocabSpec v = chat_template_vocabulary();
    for (const char* longer : {"[]", "{\"", "name", "\":\"", "\",\"", "arguments", "\":", "\"}", "}}", "on", "\":{\"",
                               "lights_on", "set_timer", "room", "minutes", "kitchen", "label", "\"}}]"}) {
        v.pieces.push_back({longer, 0, -1.0f});
    }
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
