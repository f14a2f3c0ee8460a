#pragma once

#include "Brenvale/asr/asr_result.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tessary::brenvale {

// Half-open range of stream sample indices (16 kHz).
struct SampleRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    friend bool operator==(const SampleRange&, const SampleRange&) = default;
};

// Why a token stream refused or ended a subscription or a revision.
enum class SlidingWindowTokenStreamError { multipleSubscribers, unavailableJob, invalidNativeUpdate, invalidLineage };
[[nodiscard]] std::string_view tokenStreamErrorName(SlidingWindowTokenStreamError error);

// The lineage header of one token update: a subscriber holding `previousTokenCount` tokens keeps the first
// `retainedTokenCount`, appends the update's tokens, and may treat the first `stableTokenCount` as final.
struct SlidingWindowTokenRevision {
    std::string jobID;
    std::int64_t ordinal = 0;
    std::int64_t previousTokenCount = 0;
    std::int64_t retainedTokenCount = 0;
    std::int64_t stableTokenCount = 0;
    SampleRange window;
    SampleRange center;
    bool isTerminal = false;
    friend bool operator==(const SlidingWindowTokenRevision&, const SlidingWindowTokenRevision&) = default;
};

struct SlidingWindowTokenUpdate {
    std::vector<TokenTiming> tokens;  // what follows the retained prefix
    SlidingWindowTokenRevision revision;
    bool isConfirmed = false;
    friend bool operator==(const SlidingWindowTokenUpdate&, const SlidingWindowTokenUpdate&) = default;
};

// The publisher's record of the last published revision; every revision it publishes obeys the lineage
// rules, so a subscriber applying each in turn holds exactly the publisher's tokens.
struct SlidingWindowTokenCursor {
    std::string jobID;
    std::int64_t ordinal = 0;
    std::int64_t count = 0;
    std::int64_t stable = 0;
    bool isTerminal = false;
    SampleRange window;
    SampleRange center;

    // A new job: a fresh random (version 4) id, nothing published.
    [[nodiscard]] static SlidingWindowTokenCursor fresh();
    // Checks the update against the lineage rules and, when it holds, takes its revision; refused with
    // invalidLineage (the cursor unchanged) otherwise.
    [[nodiscard]] std::expected<void, SlidingWindowTokenStreamError> advance(const SlidingWindowTokenUpdate& update);
    // The revision that closes the job (no tokens, every count the cursor's count); the cursor becomes
    // terminal. invalidLineage, the cursor unchanged, when it is terminal already or inconsistent.
    [[nodiscard]] std::expected<SlidingWindowTokenUpdate, SlidingWindowTokenStreamError> makeTerminalUpdate();
};

}  // namespace tessary::brenvale
