/*
 * Checks loading, lookup, decoding, merging and prompt encoding against small vocabularies written
 * out in the tests. A VocabSpec is turned into tensor bytes and read back through vocabulary_load,
 * so the expected ids are positions in the piece lists. The encoding tests share merge_vocabulary,
 * and changing its order or scores changes their expected values.
 */
#include "engine/vocab/tokenizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::VocabPiece;
using testing::VocabSpec;

// Spelled out again because the tokenizer's own constant is local to its source file.
const std::string kMarker = "\xE2\x96\x81";

VocabSpec vocab_of(std::vector<VocabPiece> pieces) {
    VocabSpec spec;
    spec.pieces = std::move(pieces);
    return spec;
}

bool load_spec(EngineTokenizer& t, const VocabSpec& spec, uint32_t expected = 0) {
    const std::vector<uint8_t> bytes = testing::vocabulary_bytes(spec);
    return vocabulary_load(t, bytes.data(), bytes.size(), expected);
}

// Uses EXPECT_TRUE since a fatal ASSERT needs a function returning void; after a failed load the
// test therefore goes on with the tokenizer as it is.
EngineTokenizer loaded(const VocabSpec& spec) {
    EngineTokenizer t;
    EXPECT_TRUE(load_spec(t, spec));
    return t;
}

TEST(Vocabulary, LoadRefusals) {
    struct Case {
        const char* name;
        VocabSpec spec;
        uint32_t expected;
        bool ok;
    };
    VocabSpec two = vocab_of({{"a", 0, 0.0f}, {"b", 0, 0.0f}});
    // 'G' stands at position 3, where the loader reads the high hex digit.
    VocabSpec bad_hex = two;
    bad_hex.pieces.push_back({"<0xG1>", 4, 0.0f});
    VocabSpec short_byte = two;
    short_byte.pieces.push_back({"<0x>", 4, 0.0f});
    // Two pieces have the ids 0 and 1, so 2 is the smallest id outside.
    VocabSpec id_outside = two;
    id_outside.end_id = 2;
    // Two records of 7 + 1 bytes follow the header, so (40 - 24) / 7 = 2 is below the stated 3 and
    // the load stops before reading a record.
    VocabSpec truncated = two;
    truncated.stated_count = 3;
    const Case cases[] = {
        {"valid", two, 0, true},
        {"expected count matches", two, 2, true},
        {"expected count differs", two, 3, false},
        {"no pieces: no id is below 0", VocabSpec{}, 0, false},
        {"byte piece with a non-hex digit", bad_hex, 0, false},
        {"byte piece shorter than 5", short_byte, 0, false},
        {"reserved id outside", id_outside, 0, false},
        {"records missing", truncated, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineTokenizer t;
        EXPECT_EQ(load_spec(t, c.spec, c.expected), c.ok);
    }
    EngineTokenizer t;
    EXPECT_FALSE(vocabulary_load(t, nullptr, 0, 0));
    const std::vector<uint8_t> header_only = testing::vocabulary_bytes(VocabSpec{});
    // A bare header is just long enough to pass the size check, so the "no pieces" case above is
    // refused by the reserved id check and not for its length.
    EXPECT_EQ(header_only.size(), 24u);
}

TEST(Vocabulary, SortedIndexBytePiecesAndSpecials) {
    VocabSpec spec = vocab_of({{"b", 0, 0.0f},
                               {"abc", 0, 0.0f},
                               {"ab", 0, 0.0f},
                               {"ab", 0, 0.0f},
                               {"<0xff>", 4, 0.0f},
                               {"<0xFF>", 4, 0.0f},
                               {"<|x|>", 3, 0.0f},
                               {"<|long|>", 3, 0.0f}});
    const EngineTokenizer t = loaded(spec);
    EXPECT_EQ(t.sorted_index[0], 5);  // "<0xFF>" < "<0xff>" < "<|long|>" < "<|x|>" < "ab" ...
    const std::vector<int32_t> tail(t.sorted_index.end() - 4, t.sorted_index.end());
    EXPECT_EQ(tail, (std::vector<int32_t>{3, 2, 1, 0}));  // equal texts: larger id first; "ab" < "abc" < "b"
    // Ids 2 and 3 both spell "ab"; the search stops at the first in sorted order, which is 3.
    EXPECT_EQ(tokenizer_lookup_piece(t, "ab"), 3);
    EXPECT_EQ(t.token_of_byte[255], 5);  // the later byte piece wins
    EXPECT_EQ(t.byte_of_token[4], 255);
    EXPECT_EQ(t.byte_of_token[0], -1);
    EXPECT_EQ(t.token_of_byte[0], -1);
    // The shorter special piece comes first in the vocabulary, so only the sort by length can
    // bring this one to the front.
    EXPECT_EQ(t.special_pieces.front(), "<|long|>");
    EXPECT_EQ(tokenizer_lookup_piece(t, "a"), -1);  // a prefix of a piece is no piece
    EXPECT_EQ(tokenizer_lookup_piece(t, "zzz"), -1);
}

TEST(Vocabulary, PieceText) {
    VocabSpec spec = vocab_of({{"<s>", 1, 0.0f},
                               {"<x>", 2, 0.0f},
                               {"<0x41>", 4, 0.0f},
                               {kMarker + "word", 0, 0.0f},
                               {"a" + kMarker.substr(0, 2), 0, 0.0f}});
    const EngineTokenizer t = loaded(spec);
    EXPECT_EQ(tokenizer_piece_text(t, -1), "");
    // Id 5 equals the piece count and is the first one past the end.
    EXPECT_EQ(tokenizer_piece_text(t, 5), "");
    EXPECT_EQ(tokenizer_piece_text(t, 0), "");
    EXPECT_EQ(tokenizer_piece_text(t, 1), "");
    // The digits 4 and 1 make 16 * 4 + 1 = 65, the code of "A".
    EXPECT_EQ(tokenizer_piece_text(t, 2), "A");
    EXPECT_EQ(tokenizer_piece_text(t, 3), " word");
    EXPECT_EQ(tokenizer_piece_text(t, 4), "a" + kMarker.substr(0, 2));  // a cut marker is kept as bytes
}

// The tests below write ids as numbers, so a new piece belongs at the end of this list. Scores
// matter for joined pieces only, because single characters enter as symbols without a score
// comparison: "aa" at -1 is merged before "ab" at -2.
VocabSpec merge_vocabulary(uint8_t byte_fallback) {
    VocabSpec spec = vocab_of({{"<unk>", 2, 0.0f},
                               {"a", 0, -5.0f},
                               {"aa", 0, -1.0f},
                               {"b", 0, -5.0f},
                               {"ab", 0, -2.0f},
                               {"abb", 0, -0.5f},
                               {"<0xE2>", 4, 0.0f},
                               {"<0x82>", 4, 0.0f},
                               {"<0xAC>", 4, 0.0f},
                               {kMarker, 0, -3.0f},
                               {"<|sp|>", 3, 0.0f},
                               {"<|sp|>x", 3, 0.0f},
                               {"x", 0, -5.0f},
                               {"hi", 0, -0.1f},
                               {"h", 0, -5.0f},
                               {"i", 0, -5.0f}});
    spec.byte_fallback = byte_fallback;
    spec.add_space_prefix = 1;
    return spec;
}

TEST(Tokenizer, BytePairMerge) {
    const EngineTokenizer t = loaded(merge_vocabulary(0));
    const EngineTokenizer fallback = loaded(merge_vocabulary(1));
    struct Case {
        const char* name;
        const EngineTokenizer& tokenizer;
        std::string chunk;
        std::vector<int32_t> want;
    };
    // In "aaa" the pairs at symbols 0 and 1 both score -1, so the left one becomes "aa" and the
    // other is dropped because symbol 1 now has length 0. In "abb" no piece spells "bb", so "ab"
    // forms first and then makes the pair "abb". The lone continuation byte is written as two
    // literals because a hex escape would take the following "a" as another digit.
    const Case cases[] = {
        {"empty", t, "", {}},
        {"equal scores merge the left pair first", t, "aaa", {2, 1}},
        {"best score first, then a longer merge", t, "abb", {5}},
        {"uncovered character without fallback", t, "q", {0}},
        {"3-byte character by bytes", fallback, "\xE2\x82\xAC", {6, 7, 8}},
        {"byte without a byte piece gives the unknown id", fallback, "\xC3\xA9", {0, 0}},
        {"lone continuation byte",
         t,
         "\x82"
         "a",
         {0, 1}},
        {"truncated character at the end", fallback, "a\xE2\x82", {1, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The encoder appends to the list it is given, so each case needs a fresh one.
        std::vector<int32_t> ids;
        tokenizer_bpe_encode_word(c.tokenizer, c.chunk, ids);
        EXPECT_EQ(ids, c.want);
    }
}

TEST(Tokenizer, Encode) {
    const EngineTokenizer t = loaded(merge_vocabulary(0));
    struct Case {
        const char* name;
        std::string text;
        bool marker;
        std::vector<int32_t> want;
    };
    // "hi aa" with the flag becomes marker, "hi", marker, "aa", or 9, 13, 9, 2: no piece joins the
    // marker to a letter. In "a<|sp|>x" the 7-byte special piece is tried before the 6-byte one,
    // giving 11 and not 10 followed by 12. Empty text returns before the leading marker would be
    // added.
    const Case cases[] = {
        {"empty with the flag", "", true, {}},
        {"leading marker and spaces", "hi aa", true, {9, 13, 9, 2}},
        {"no leading marker", "hi aa", false, {13, 9, 2}},
        {"special piece inside a word", "ab<|sp|>ab", false, {4, 10, 4}},
        {"longer special piece wins", "a<|sp|>x", false, {1, 11}},
        {"tab stays", "a\ta", false, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tokenizer_encode(t, c.text, c.marker), c.want);
    }
    // The caller still asks for the marker, but the vocabulary does not, and both are needed.
    VocabSpec no_prefix = merge_vocabulary(0);
    no_prefix.add_space_prefix = 0;
    EXPECT_EQ(tokenizer_encode(loaded(no_prefix), "hi", true), (std::vector<int32_t>{13}));
}

TEST(Tokenizer, PromptMatchesSpecialPiecesOnlyInTheTemplate) {
    const EngineTokenizer t = loaded(merge_vocabulary(0));
    PromptText prompt;
    prompt.add_template("ab<|sp|>");
    prompt.add_caller("ab<|sp|>");  // caller text spelling the piece: plain bytes
    prompt.add_template("<|sp|>");
    const std::vector<int32_t> ids = tokenizer_encode_prompt(t, prompt, false);
    // The text spells the piece three times. The caller's copy has no matching pieces for its six
    // characters and gives six unknown ids after "ab".
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 10), 2);
    EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.begin() + 2), (std::vector<int32_t>{4, 10}));
    EXPECT_EQ(ids.back(), 10);
    // A piece that starts in the template and ends in caller text is not matched either.
    PromptText straddling;
    straddling.add_template("<|s");
    straddling.add_caller("p|>");
    // The six bytes spell the piece, but the flags are true for the first three and false for the
    // rest, so the check over all of them fails.
    const std::vector<int32_t> straddled = tokenizer_encode_prompt(t, straddling, false);
    EXPECT_EQ(std::count(straddled.begin(), straddled.end(), 10), 0);
    // All template: the same as the plain encoder.
    PromptText whole;
    whole.add_template("hi aa<|sp|>ab");
    // With every flag true the prompt path builds the same work text and flags as the plain one,
    // including the leading marker, which is barred in both.
    EXPECT_EQ(tokenizer_encode_prompt(t, whole, true), tokenizer_encode(t, "hi aa<|sp|>ab", true));
}

TEST(Tokenizer, TruncatedCharacterAtTheEndOfTheText) {
    const EngineTokenizer t = loaded(merge_vocabulary(1));
    // The first byte announces three bytes and two are left, so both form one symbol that no piece
    // spells, and fallback gives one id per byte.
    EXPECT_EQ(tokenizer_encode(t, "\xE2\x82", false), (std::vector<int32_t>{6, 7}));
}

}  // namespace
}  // namespace tessary::engine
