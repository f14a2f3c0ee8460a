#pragma once

// The session a recogniser holds to favour a custom vocabulary: terms given CTC token ids, a keyword spotter
// over the CTC models and a rescorer; after each transcription it runs the models over the audio, lets the
// rescorer replace misrecognised spans and lists the terms the spotter heard.

#include "Brenvale/asr/unified_asr_manager.hpp"
#include "Brenvale/asr/vocabulary_boosting.hpp"
#include "Brenvale/vocabulary/rescorer_entry_points.hpp"

#include <expected>
#include <memory>
#include <optional>

namespace tessary::brenvale {

class CtcVocabularyBoostingSession final : public VocabularyBoostingSession {
public:
    struct Thresholds {
        static constexpr float defaultDetectionMinScore = -6.5F;
        std::optional<float> cbw;
        std::optional<float> minSimilarity;
        double marginSeconds = 0.5;
        float detectionMinScore = defaultDetectionMinScore;
        friend bool operator==(const Thresholds&, const Thresholds&) = default;
    };

    // The rescorer set-up the unified managers use when their caller gives none: the confident-word gate off,
    // the rescue floors 0.3 and 0.5, the taper and the rescue switch from the environment (read once).
    [[nodiscard]] static const VocabularyRescorer::Config& itnDefaultConfig();

    // Gives every term without CTC token ids its ids (the tokenizer of the model set's cache folder; terms
    // without any are dropped), builds the spotter (blank after the last token) and the rescorer.
    [[nodiscard]] static std::expected<std::shared_ptr<CtcVocabularyBoostingSession>, CtcTokenizerError> create(
        const CustomVocabularyContext& vocabulary, std::shared_ptr<const CtcModels> ctcModels,
        std::optional<VocabularyRescorer::Config> config, Thresholds thresholds);

    [[nodiscard]] const CustomVocabularyContext& vocabulary() const { return m_rescorer.vocabulary; }
    [[nodiscard]] const Thresholds& thresholds() const { return m_thresholds; }
    [[nodiscard]] bool hasCTCRescoringCandidates(const std::string& text, const std::vector<TokenTiming>& tokens) const;

    // The rescored text with its replacements and detected terms; the text unchanged with the detected terms
    // when nothing was replaced; nothing when there is nothing to report.
    [[nodiscard]] std::optional<VocabularyRescorer::RescoreOutput> rescore(
        const std::string& text, const std::vector<TokenTiming>& tokenTimings,
        const std::vector<float>& audioSamples) override;

private:
    CtcVocabularyBoostingSession(VocabularyRescorer::Rescorer rescorer, Thresholds thresholds, VocabSizeConfig sizes)
        : m_rescorer(std::move(rescorer)), m_thresholds(thresholds), m_sizes(sizes) {}
    [[nodiscard]] float minSimilarity() const;

    AppLogger m_logger{"VocabBoosting"};
    VocabularyRescorer::Rescorer m_rescorer;
    Thresholds m_thresholds;
    VocabSizeConfig m_sizes;
};

// Makes a session and hands it to the offline unified manager; the session's errors come back.
[[nodiscard]] std::expected<void, CtcTokenizerError> configureVocabularyBoosting(
    UnifiedAsrManager& manager, const CustomVocabularyContext& vocabulary, std::shared_ptr<const CtcModels> ctcModels,
    std::optional<VocabularyRescorer::Config> config = std::nullopt,
    CtcVocabularyBoostingSession::Thresholds thresholds = {});

}  // namespace tessary::brenvale
