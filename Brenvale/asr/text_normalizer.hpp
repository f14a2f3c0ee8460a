#pragma once

#include "Brenvale/asr/asr_result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// The package's interface for turning spoken forms into written ones ("twenty one" → "21") with user rules.
// No normalisation engine is built into this program, so every operation hands its input back unchanged and
// rules are refused with a warning; outside callers can rely on the interface without an engine present.
class TextNormalizer {
public:
    TextNormalizer() = default;
    // The process-wide instance, made on first use.
    [[nodiscard]] static TextNormalizer& shared();

    [[nodiscard]] bool isNativeAvailable() const { return false; }
    [[nodiscard]] bool isTnAvailable() const { return false; }
    [[nodiscard]] int ruleCount() const { return 0; }
    [[nodiscard]] std::optional<std::string> version() const { return std::nullopt; }

    [[nodiscard]] std::string normalize(std::string_view text) const { return std::string(text); }
    [[nodiscard]] std::string normalizeSentence(std::string_view text) const { return std::string(text); }
    [[nodiscard]] std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;
    [[nodiscard]] std::string tnNormalize(std::string_view text) const { return std::string(text); }
    [[nodiscard]] std::string tnNormalizeSentence(std::string_view text) const { return std::string(text); }
    // The result with every field unchanged.
    [[nodiscard]] ASRResult normalize(ASRResult result) const { return result; }

    // Keeps nothing: logs "addRule ignored: NemoTextProcessing engine not linked" on the "ITN" logger each time.
    void addRule(std::string_view spoken, std::string_view written) const;
    // Always false: no rule is ever held.
    [[nodiscard]] bool removeRule(std::string_view spoken) const;
    void clearRules() const {}
};

}  // namespace tessary::brenvale
