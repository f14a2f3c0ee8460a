#pragma once

#include "Brenvale/asr/asr_result.hpp"
#include "platform/json/json_value.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// JSON objects keyed by the field names; absent optional fields are omitted (read: missing or null is
// absent); unknown keys are ignored. A missing required key or a value of the wrong type fails the read.
// WordTiming is named as brenvale's: the rescorer has one of its own, which a file that takes the rescorer's
// namespace whole (tests compiled in one batch) would otherwise meet here.
[[nodiscard]] platform::JsonValue to_json(const TokenTiming& timing);
[[nodiscard]] platform::JsonValue to_json(const brenvale::WordTiming& word);
[[nodiscard]] platform::JsonValue to_json(const ASRPerformanceMetrics& metrics);
[[nodiscard]] platform::JsonValue to_json(const ASRResult& result);
[[nodiscard]] platform::JsonValue to_json(const VocabularyRescorer::RescoringResult& replacement);

[[nodiscard]] std::expected<TokenTiming, std::string> token_timing_from_json(const platform::JsonValue& value);
[[nodiscard]] std::expected<brenvale::WordTiming, std::string> word_timing_from_json(const platform::JsonValue& value);
[[nodiscard]] std::expected<ASRPerformanceMetrics, std::string> performance_metrics_from_json(
    const platform::JsonValue& value);
[[nodiscard]] std::expected<ASRResult, std::string> asr_result_from_json(const platform::JsonValue& value);
[[nodiscard]] std::expected<VocabularyRescorer::RescoringResult, std::string> rescoring_result_from_json(
    const platform::JsonValue& value);

}  // namespace tessary::brenvale
