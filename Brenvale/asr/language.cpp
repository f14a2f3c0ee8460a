/*
 * Maps language hints to codes and scripts, and picks the best-scoring candidate token whose text
 * fits a script. Text is decoded into code points, each is tested against the script's ranges, and
 * the first one outside them marks the text as foreign. The candidate filter applies that test to
 * each vocabulary piece it looks up. The numeric order of the `Language` enumerators is shared
 * knowledge here: code lookup and script choice both depend on it.
 */
#include "Brenvale/asr/language.hpp"

#include <cmath>

namespace tessary::brenvale {
namespace {

// The order must match the `Language` enumerators, because their values index this table: position
// 22 is "ru" and `Language::russian` is 22. A language inserted in one place alone would shift
// every later code.
constexpr std::string_view kCodes[kLanguageCount] = {"en", "es", "fr", "de", "it", "pt", "ro", "nl", "da", "sv",
                                                     "fi", "hu", "et", "lv", "lt", "mt", "pl", "cs", "sk", "sl",
                                                     "hr", "bs", "ru", "uk", "be", "bg", "sr", "el"};

// Decodes UTF-8 code points; an invalid byte reads as U+FFFD (foreign to every script).
template <class Visit> bool any_code_point(std::string_view text, Visit visit) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // These defaults stand when no branch below matches, as for a stray continuation byte or a
        // sequence cut short by the end of the text; decoding then moves on by one byte.
        char32_t c = 0xFFFD;
        std::size_t length = 1;
        if (byte < 0x80) {
            c = byte;
        } else if ((byte >> 5) == 0x6 && i + 1 < text.size()) {
            // The bytes D0 96 give 0x10 << 6 | 0x16 = 0x416, a Cyrillic letter.
            c = (byte & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            length = 2;
        } else if ((byte >> 4) == 0xE && i + 2 < text.size()) {
            c = (byte & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            length = 3;
        } else if ((byte >> 3) == 0x1E && i + 3 < text.size()) {
            c = (byte & 0x07u) << 18 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12 |
                (static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6 |
                (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            length = 4;
        }
        if (visit(c)) return true;
        i += length;
    }
    return false;
}

bool in_range(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

bool belongs(Script script, char32_t c) {
    const bool asciiLetter = in_range(c, U'A', U'Z') || in_range(c, U'a', U'z');
    const bool ascii = in_range(c, 0x20, 0x7F);
    switch (script) {
    case Script::latin:
        // Control characters such as tab and newline lie below 0x20 and so are foreign to Latin as
        // well as to the other scripts.
        return ascii || in_range(c, 0xA0, 0x24F) || in_range(c, 0x300, 0x36F) || in_range(c, 0x1E00, 0x1EFF);
    // Digits, spaces and ASCII punctuation are shared with Cyrillic, but ASCII letters are not:
    // "2" passes and "B2" is foreign.
    case Script::cyrillic: return in_range(c, 0x400, 0x4FF) || (ascii && !asciiLetter);
    case Script::greek: return in_range(c, 0x300, 0x3FF) || in_range(c, 0x1F00, 0x1FFF) || (ascii && !asciiLetter);
    }
    return false;
}

}  // namespace

std::string_view rawValue(Language language) { return kCodes[static_cast<int>(language)]; }

std::optional<Language> language_from_raw_value(std::string_view code) {
    for (int i = 0; i < kLanguageCount; ++i)
        if (kCodes[i] == code) return static_cast<Language>(i);
    return std::nullopt;
}

Script script(Language language) {
    if (language == Language::greek) return Script::greek;
    // Relies on the Cyrillic languages standing together from `russian` on. Greek comes after them
    // and would land here too, so it is tested first.
    if (language >= Language::russian) return Script::cyrillic;
    return Script::latin;
}

const std::array<Language, kLanguageCount>& all_languages() {
    static const auto all = [] {
        std::array<Language, kLanguageCount> languages{};
        for (int i = 0; i < kLanguageCount; ++i) languages[static_cast<std::size_t>(i)] = static_cast<Language>(i);
        return languages;
    }();
    return all;
}

bool hasForeignCharacter(Script script, std::string_view text) {
    return any_code_point(text, [&](char32_t c) { return !belongs(script, c); });
}

namespace TokenLanguageFilter {

std::optional<std::pair<std::int64_t, float>> selectScriptCandidate(const std::vector<std::int64_t>& ids,
                                                                    const std::vector<float>& logits,
                                                                    const Vocabulary& vocabulary, Script script) {
    // With lists of different lengths, the surplus entries of the longer one are ignored.
    const std::size_t n = std::min(ids.size(), logits.size());
    std::optional<std::size_t> best;
    if (!vocabulary.empty())
        for (std::size_t j = 0; j < n; ++j) {
            const auto found = vocabulary.find(ids[j]);
            if (found == vocabulary.end()) continue;
            // A copy, so that removing markers leaves the vocabulary as it was.
            std::string piece = found->second;
            const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
            for (std::size_t at = piece.find(marker); at != std::string::npos; at = piece.find(marker))
                piece.erase(at, marker.size());
            if (!piece.empty() && hasForeignCharacter(script, piece)) continue;
            // The strict comparison gives a tie to the earlier candidate.
            if (!best || logits[j] > logits[*best]) best = j;
        }
    if (!best) return std::nullopt;
    // Subtracting the largest logit keeps `exp` from overflowing and leaves the ratios unchanged.
    // For logits 2 and 1 with the second chosen, the sum is 1 + 0.368 and the probability 0.368 /
    // 1.368, about 0.27. Foreign candidates count in the sum too.
    float m = logits[0];
    for (std::size_t j = 1; j < n; ++j) m = std::max(m, logits[j]);
    if (!std::isfinite(m)) return std::pair{ids[*best], 0.0f};
    float sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += std::exp(logits[j] - m);
    // Written as a negation so that a NaN sum is caught as well; the token is still returned, with
    // probability 0.
    if (!(sum > 0)) return std::pair{ids[*best], 0.0f};
    float p = std::min(std::exp(logits[*best] - m) / sum, 1.0f);
    if (!(p >= 0)) p = 0;
    return std::pair{ids[*best], p};
}

}  // namespace TokenLanguageFilter
}  // namespace tessary::brenvale
