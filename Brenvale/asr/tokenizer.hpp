#pragma once

#include "Brenvale/asr/asr_config.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tessary::brenvale {

// Decodes token ids of a flat id-to-piece vocabulary file ({"0": "▁the", …}) into text. Read-only once made.
class Tokenizer {
public:
    // Reads and parses the file; fails with the reading or JSON error's description, or when the top-level value
    // is not an object of strings. Members whose name is not a decimal 64-bit integer get no id; of names with
    // one value (7, 007) the last in file order wins.
    [[nodiscard]] static std::expected<Tokenizer, std::string> load(const std::filesystem::path& vocabPath);

    // Known pieces joined, markers as spaces, trimmed of spaces and tabs.
    [[nodiscard]] std::string decode(const std::vector<std::int64_t>& ids) const;
    [[nodiscard]] std::optional<std::string> piece(std::int64_t id) const;
    [[nodiscard]] std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }
    [[nodiscard]] const Vocabulary& vocabulary() const { return m_idToToken; }

private:
    Vocabulary m_idToToken;
};

// Whether text is a decimal integer (optional sign, digits only) within 64 bits, and its value.
[[nodiscard]] std::optional<std::int64_t> parse_decimal_id(std::string_view text);

}  // namespace tessary::brenvale
