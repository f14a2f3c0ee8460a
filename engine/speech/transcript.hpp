#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/speech/decoding.hpp"

namespace tessary::engine {

// The text of token ids: pieces concatenated (a byte piece gives its byte, control pieces nothing, ids outside the
// vocabulary are skipped), every word marker then a space, and one leading space dropped when the vocabulary adds
// a space prefix.
[[nodiscard]] std::string tokenizer_decode(const EngineTokenizer& tokenizer, const std::vector<int32_t>& ids);

// A byte string made safe inside a JSON string literal: tab, newline, carriage return, quote and backslash
// escaped, other control bytes as \u00XX, every other byte as it is.
[[nodiscard]] std::string json_escape_string(std::string_view bytes);

// printf-style text of numbers in the C locale whatever the process locale (at most 95 bytes).
[[nodiscard]] std::string format_numbers(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The transcript object on one line: text, language, the words when asked for, first-token time and speed; every
// top-level key begins with `prefix`. Numbers in the C locale whatever the process locale.
[[nodiscard]] std::string transcript_json_write(const SpeechModel& model, std::string_view text,
                                                const TranscriptionResult& result, bool word_timestamps,
                                                std::string_view prefix, double first_token_seconds);

// Sentence ends for cutting passes: the abbreviation list of a language code (English for any code but "de",
// "fr", "es", "it", "nl", "pl"), and whether word k of a list ends a sentence.
[[nodiscard]] std::string_view abbreviations_for_language(std::string_view code);
[[nodiscard]] bool abbreviation_listed(std::string_view list, std::string_view candidate, bool numeric_only);
[[nodiscard]] bool starts_sentence(std::string_view word, bool digits_allowed);
[[nodiscard]] bool is_sentence_end(const std::vector<TranscribedWord>& words, size_t k, std::string_view list);

}  // namespace tessary::engine
