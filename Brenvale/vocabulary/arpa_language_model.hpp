#pragma once

#include "Brenvale/vocabulary/bpe_tokenizer.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessary::brenvale {

struct ARPAError {
    std::string path;  // the file that could not be opened
    [[nodiscard]] std::string errorDescription() const { return "Cannot open ARPA file: " + path; }
    friend bool operator==(const ARPAError&, const ARPAError&) = default;
};

// A word bigram model from an ARPA back-off file: unigrams and bigrams as natural logarithms (higher orders
// are skipped). Words are compared as whole strings, case-sensitively.
struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    using Words = std::unordered_map<std::string, Entry, StringHash, std::equal_to<>>;

    Words unigrams;
    std::unordered_map<std::string, Words, StringHash, std::equal_to<>> bigrams;

    static constexpr float unkLogProb = -23.026F;
    [[nodiscard]] static float log10ToNat();

    // Streams the file in 64 KiB chunks. Malformed entry lines, and lines that are not UTF-8, are logged and
    // skipped; "\end\" ends the loading.
    [[nodiscard]] static std::expected<ARPALanguageModel, ARPAError> load(const std::filesystem::path& file);

    // The bigram's log probability when there is one, else the previous word's back-off plus the word's
    // unigram log probability (`unkLogProb` for an unknown word).
    [[nodiscard]] float score(std::string_view word, std::optional<std::string_view> prev) const;
};

}  // namespace tessary::brenvale
