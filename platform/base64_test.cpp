/*
 * Checks Base64 in both directions against known texts, round trips and malformed input, then
 * compares long encodings with ones joined from three-byte pieces.
 */
#include "platform/base64.hpp"

#include <gtest/gtest.h>

namespace tessary::platform {
namespace {

TEST(Base64, RoundTripsAndRefusesMalformedText) {
    // The last pair yields both '/' and '+', and needs its explicit length because of the zero
    // byte inside.
    const std::pair<std::string_view, std::string_view> known[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string_view("\xff\x00\xfe", 3), "/wD+"}};
    for (const auto& [bytes, text] : known) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64_encode(std::string(bytes.data(), bytes.size())), text);
        EXPECT_EQ(base64_length(bytes.size()), text.size());
        // Text already in the string must survive, with the encoding placed right after it.
        std::string appended = "{\"a\":\"";
        base64_append(appended, bytes);
        EXPECT_EQ(appended, "{\"a\":\"" + std::string(text));
        EXPECT_EQ(base64_decode(text), std::string(bytes.data(), bytes.size()));
    }
    // Every byte value at each of a group's three places, and every length of the last group.
    std::string every_byte;
    for (int value = 0; value < 256; ++value) every_byte += static_cast<char>(value);
    const std::string every_byte_text =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
        "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
        "AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
        "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
    for (std::size_t length : {256, 255, 254}) {
        for (std::size_t shift = 0; shift < 3; ++shift) {
            SCOPED_TRACE(std::to_string(length) + " bytes shifted by " + std::to_string(shift));
            // Dropping 0, 1 or 2 leading bytes moves each remaining value to another place in its
            // group: value 5 sits at index 5, 4 or 3. The appended bytes vary the length of the
            // last group.
            const std::string bytes = every_byte.substr(256 - length) + every_byte.substr(0, shift);
            const std::string text = base64_encode(bytes);
            EXPECT_EQ(text.size(), base64_length(bytes.size()));
            EXPECT_EQ(base64_decode(text), bytes);
            if (length == 256 && shift == 0) {
                EXPECT_EQ(text, every_byte_text);
            }
        }
    }
    // In "Zh==" the 'h' is 33, whose low four bits, 0001, belong to no byte; "Zg==" leaves zeros
    // there.
    for (std::string_view bad : {"Zg=", "Zg=a", "Z===", "Zh==", "Zm9v\n", "Z@==", "=Zg="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}

// Long texts are encoded many groups at a time where the processor can: every length around the sizes of those
// steps, from every start, gives the text that one group at a time gives.
TEST(Base64, LongTextsEncodeAsGroupAtATimeDoes) {
    std::string bytes;
    // 167 is odd, so the values run through all 256 bytes before they repeat.
    for (std::size_t i = 0; i < 300; ++i) bytes += static_cast<char>((i * 167 + 13) % 256);
    // Three bytes are too few for the wide encoder, so these pieces go by the table. Only the last
    // piece can be short, so padding appears only at the end.
    const auto one_at_a_time = [](std::string_view part) {
        std::string text;
        for (std::size_t i = 0; i < part.size(); i += 3) text += base64_encode(part.substr(i, 3));
        return text;
    };
    for (std::size_t start = 0; start < 4; ++start) {
        // The wide loop needs 28 bytes after the first 6, so it first runs at length 36, the next
        // multiple of three; shorter lengths check the table alone.
        for (std::size_t length = 0; length + start <= bytes.size(); ++length) {
            SCOPED_TRACE(std::to_string(length) + " bytes from " + std::to_string(start));
            const std::string_view part = std::string_view(bytes).substr(start, length);
            ASSERT_EQ(base64_encode(part), one_at_a_time(part));
        }
    }
}

}  // namespace
}  // namespace tessary::platform
