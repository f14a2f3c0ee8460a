#pragma once

#include "Brenvale/vocabulary/rescoring_pass.hpp"

#include <optional>
#include <utility>

namespace tessary::brenvale::VocabularyRescorer {

// Terms the spotter hears in the audio, laid onto the words their detections cover and proposed through the
// candidate tail whatever the words look like (the comparison decides). Run at the end of the term-centric
// pass for small vocabularies.
void runSpotterRescue(const Rescorer& rescorer, const PassInput& input, PassFrame& frame);

// The words a detection from `startTime` up to `endTime` covers (a word touching either end lies outside;
// the leading consecutive run), or the word nearest its midpoint within `tolerance`; empty otherwise.
[[nodiscard]] std::vector<std::int64_t> detectionWordIndices(const std::vector<WordTiming>& wordTimings,
                                                             double startTime, double endTime, double tolerance);
// The word whose midpoint is nearest the time (the first on ties), with that distance.
[[nodiscard]] std::optional<std::pair<std::int64_t, double>> nearestWordIndex(
    const std::vector<WordTiming>& wordTimings, double time);

}  // namespace tessary::brenvale::VocabularyRescorer
