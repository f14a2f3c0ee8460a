/*
 * Tests pin the byte layout behind derived ids and check that the ways of producing one agree.
 * Expected values come from fixed digests or from hashing the framed text directly, so a change to
 * the framing shows up even if every route changes together. The hasher tests then feed the same
 * content whole, in pieces, joined or as a time, and compare each result with the one-call form.
 */
#include "editcore/core/digest/derive_id.hpp"

#include <gtest/gtest.h>

#include "editcore/core/digest/sha256.hpp"

#include <string>
#include <vector>

namespace tessary::edit {
namespace {

TEST(DeriveId, HashesLengthPrefixedPartsBehindThePrefix) {
    // SHA-256 of 03 00 00 00 00 00 00 00 61 62 63.
    EXPECT_EQ(derive_id("span", {"abc"}), "span-ce91dc5eec0139adf091900d225971d6ad246a845bad791b5693a9d0d55dd391");
    // Both lists concatenate to "abc", but the first is framed as length 1, 61, length 2, 62 63
    // and the second as length 2, 61 62, length 1, 63.
    EXPECT_EQ(derive_id("cut", {"a", "bc"}), "cut-9a8acca1b6c6c0befd3fbc756aed625da998c998f7252e738c4ef061906b9b21");
    EXPECT_NE(derive_id("cut", {"a", "bc"}), derive_id("cut", {"ab", "c"}));
    EXPECT_EQ(derive_id("word", {"x", "", "3/2"}), derive_id("word", {"x", "", "3/2"}));
    // The 65 is the "-" plus 64 hex digits, whatever the prefix length.
    EXPECT_EQ(derive_id("caption", {"a"}).size(), std::string("caption").size() + 65);
    EXPECT_EQ(digest::hex_digest(digest::sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(DeriveId, Sha256FedInPiecesMatchesTheWholeText) {
    // The published vectors: three bytes, and 56 bytes whose padding spills into a second block.
    EXPECT_EQ(digest::hex_digest(digest::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(digest::hex_digest(digest::sha256(two_blocks)),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Pieces that end on, before and across the 64-byte block boundary give what the whole text gives.
    std::string text;
    // 37 is odd, so the first 256 values modulo 256 are all different and the text holds every
    // byte value, zero and those above 127 included.
    for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>(i * 37));
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{55}, std::size_t{63}, std::size_t{64},
                                    std::size_t{65}, std::size_t{299}}) {
        SCOPED_TRACE(piece);
        digest::Sha256 hasher;
        // substr shortens the last piece: with pieces of 299 the second update gets a single byte.
        for (std::size_t at = 0; at < text.size(); at += piece) hasher.update(std::string_view(text).substr(at, piece));
        EXPECT_EQ(hasher.finish(), digest::sha256(text));
    }
}

TEST(DeriveId, HasherGivesTheIdOfTheFramedParts) {
    const std::string long_part(1000, 'x');
    const std::string non_ascii = "\u00e9l\u00e8ve \u65e5\u672c\u8a9e \U0001F600";
    // The explicit length keeps the zero byte and the "b"; built from the pointer alone, the
    // string would end after "a".
    const std::string with_nul("a\0b", 3);
    struct Case {
        const char* name;
        std::vector<std::string> parts;
    };
    // Each part adds 8 length bytes, so the last case hashes 8 + 40 + 8 + 8 = 64 bytes, one whole
    // block before padding.
    const Case cases[] = {
        {"no parts", {}},
        {"one empty part", {""}},
        {"long part", {long_part, "b"}},
        {"non-ASCII", {non_ascii, "occurrence-0001"}},
        {"part with U+0000", {with_nul, ""}},
        {"parts filling a block exactly", {std::string(40, 'p'), std::string(8, 'q')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string framed;
        IdHasher hasher;
        std::vector<std::string_view> views;
        for (const std::string& part : c.parts) {
            append_part(framed, part);
            hasher.part(part);
            // The views borrow from the case's own strings, which outlive the derive_id call
            // below.
            views.emplace_back(part);
        }
        const std::string plain = "word-" + digest::hex_digest(digest::sha256(framed));
        EXPECT_EQ(hasher.finish("word"), plain);
        EXPECT_EQ(derive_id("word", views), plain);
        EXPECT_EQ(derive_id_of_framed("word", framed), plain);
    }
}

TEST(DeriveId, JoinedAndTimePartsAreTheirTextForms) {
    // An empty list and a list of one empty id both join to an empty text, while two empty ids
    // join to a single U+0000.
    const std::vector<std::vector<std::string>> joins = {
        {}, {""}, {"a1"}, {"a1", "a2", "a3"}, {"", ""}, {std::string(70, 'z'), "\u00e9"}};
    for (const std::vector<std::string>& ids : joins) {
        IdHasher joined;
        joined.joined_part(ids);
        EXPECT_EQ(joined.finish("cut"), derive_id("cut", {joined_atom_ids(ids)}));
    }
    // The int64 limits give the longest numerals, one of them with a minus sign.
    const time::MediaTime times[] = {
        {0, 1},        {-3, 2}, {time::kMaxSafeInteger, 1}, {1, time::kMaxSafeInteger}, {INT64_MIN, INT64_MAX},
        {INT64_MAX, 1}};
    for (const time::MediaTime& at : times) {
        SCOPED_TRACE(at.fraction_text());
        IdHasher hasher;
        hasher.fraction_part(at);
        EXPECT_EQ(hasher.finish("span"), derive_id("span", {at.fraction_text()}));
    }
}

}  // namespace
}  // namespace tessary::edit
