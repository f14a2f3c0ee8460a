#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TessaryMedia/picture/picture_model_error.hpp"

namespace tessary::media {

// The picture model's text tokenizer: the byte-pair-encoding subset of a `tokenizer.json` that the text tower
// needs (vocabulary, merges, byte fallback, unknown token, literal replacements, splitting after spaces and a
// template of special tokens after the text). Anything else in those sections is refused when it is read, so an
// unsuitable model fails at load rather than giving wrong embeddings. Read-only once made.
class PictureTokenizer {
public:
    static constexpr std::size_t kFileLimit = 64 * 1024 * 1024;
    static constexpr std::int32_t kTextLimit = 4096;  // graphemes of a query that are tokenised

    struct Merge {
        std::int32_t priority = 0;
        std::int32_t merged = 0;
        friend bool operator==(const Merge&, const Merge&) = default;
    };

    // Reads the file (a regular file of at most 64 MiB). File and JSON failures pass through with their
    // sentences; unsupported sections fail with "The picture model’s tokenizer isn’t a BPE tokenizer.",
    // "Unsupported tokenizer normalizer.", "Unsupported tokenizer pre-tokenizer." or "Unsupported tokenizer
    // template.".
    [[nodiscard]] static PictureResult<PictureTokenizer> read(const std::filesystem::path& path);
    // The same rules over JSON text already in memory.
    [[nodiscard]] static PictureResult<PictureTokenizer> parse(std::string_view json);

    // Exactly `length` ids: the text's first 4096 graphemes tokenised, cut to leave room for the suffix, then
    // as much of the suffix as fits, then padding. Never fails: unknown characters give the unknown id once per
    // run, or nothing without an unknown token.
    [[nodiscard]] std::vector<std::int32_t> encode(std::string_view text, std::size_t length) const;

    // The ids of a text before cutting and padding.
    [[nodiscard]] std::vector<std::int32_t> tokenize(std::string_view text) const;

    [[nodiscard]] static std::uint64_t pairKey(std::int32_t left, std::int32_t right) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
    }

    std::unordered_map<std::string, std::int32_t> vocabulary;
    std::unordered_map<std::uint64_t, Merge> merges;
    std::array<std::optional<std::int32_t>, 256> bytes{};
    std::vector<std::pair<std::string, std::string>> replacements;
    bool splitsOnSpace = false;
    std::optional<std::int32_t> unknown;
    std::vector<std::int32_t> suffix;
    std::int32_t pad = 0;

private:
    void encodePiece(std::string_view piece, std::vector<std::int32_t>& ids) const;
};

}  // namespace tessary::media
