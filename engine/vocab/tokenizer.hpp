#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::engine {

// Piece types of the vocabulary: control pieces decode to no text, special pieces are matched whole before
// merging, byte pieces stand for one byte.
inline constexpr uint8_t kPieceControl = 1;
inline constexpr uint8_t kPieceControlAlt = 2;
inline constexpr uint8_t kPieceSpecial = 3;
inline constexpr uint8_t kPieceByte = 4;

// The vocabulary of a model, read from its raw vocabulary tensor.
struct EngineTokenizer {
    std::vector<std::string> pieces;
    std::vector<float> scores;
    std::vector<uint8_t> piece_types;
    std::vector<int32_t> sorted_index;         // ids by piece text, bytewise; equal texts: larger id first
    std::vector<std::string> special_pieces;   // longest first
    std::vector<int16_t> byte_of_token;        // -1 for ids that are no byte piece
    std::array<int32_t, 256> token_of_byte{};  // -1 where no byte piece names the byte
    uint32_t aux_id = 0;
    uint32_t end_id = 0;
    uint32_t start_id = 0;
    uint32_t unknown_id = 0;
    uint8_t add_space_prefix = 0;
    uint8_t byte_fallback = 0;
};

// Parses a raw vocabulary tensor into an empty tokenizer. An expected count of 0 accepts any piece count; false
// on a short or malformed tensor, a count mismatch, a bad byte piece or a reserved id outside the vocabulary.
[[nodiscard]] bool vocabulary_load(EngineTokenizer& tokenizer, const uint8_t* bytes, uint64_t size,
                                   uint32_t expected_count);

// Display text of one id: empty for ids outside the vocabulary and for control pieces; the byte of a byte piece;
// otherwise the piece with each word marker turned into a space.
[[nodiscard]] std::string tokenizer_piece_text(const EngineTokenizer& tokenizer, int32_t id);

// The id whose piece is exactly `text`, or -1 (with duplicate texts, the larger id).
[[nodiscard]] int32_t tokenizer_lookup_piece(const EngineTokenizer& tokenizer, std::string_view text);

// Appends the ids of one normalised run of text, merged pair by pair, best score first, leftmost on equal scores.
// A symbol no piece covers becomes its byte pieces when byte fallback is on, else the unknown id; a byte without a
// byte piece also becomes the unknown id, so no list ever holds -1.
void tokenizer_bpe_encode_word(const EngineTokenizer& tokenizer, std::string_view chunk, std::vector<int32_t>& ids);

// Encodes UTF-8 text: spaces become word markers (plus a leading one when both `add_leading_marker` and the
// vocabulary ask for it), special pieces are matched whole, the runs between them are merged.
[[nodiscard]] std::vector<int32_t> tokenizer_encode(const EngineTokenizer& tokenizer, std::string_view text,
                                                    bool add_leading_marker);

// A prompt made of the chat template's own texts and of caller text (the user's words, tool results, the system
// text and tool list): only the template's texts may become special tokens, so caller text that spells a special
// piece cannot forge a turn.
struct PromptText {
    std::string text;
    std::vector<bool> template_bytes;  // one flag per byte of text

    void add_template(std::string_view bytes);
    void add_caller(std::string_view bytes);
};

// Encodes the prompt as `tokenizer_encode` encodes its text, except that a special piece is matched only where
// every one of its bytes belongs to the template.
[[nodiscard]] std::vector<int32_t> tokenizer_encode_prompt(const EngineTokenizer& tokenizer, const PromptText& prompt,
                                                           bool add_leading_marker);

}  // namespace tessary::engine
