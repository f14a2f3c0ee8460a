/*
 * Checks that published token revisions form an unbroken chain and records the last accepted one.
 * A cursor starts with a new job id, accepts updates one ordinal at a time, and is closed by one
 * terminal revision, after which it refuses everything. The stable count never falls and the
 * center never moves back, so a subscriber can rely on tokens once they are called stable.
 */
#include "Brenvale/streaming/sliding_window_token_revision.hpp"

#include "platform/random_uuid.hpp"

#include <cmath>
#include <limits>

namespace tessary::brenvale {

namespace {

// Checked before adding 1 to the ordinal, which would overflow a signed integer at this value.
constexpr std::int64_t kLargestOrdinal = std::numeric_limits<std::int64_t>::max();

// An empty inner range is accepted, a reversed one is not.
bool within(const SampleRange& inner, const SampleRange& outer) {
    return inner.lowerBound >= outer.lowerBound && inner.upperBound <= outer.upperBound &&
           inner.lowerBound <= inner.upperBound;
}

// Starts may repeat but not go back, and tokens may overlap in time. Finiteness is tested first
// because comparisons with NaN are false and would let it through the range checks.
bool tokens_are_valid(const std::vector<TokenTiming>& tokens) {
    double previousStart = 0;
    for (const TokenTiming& token : tokens) {
        if (!std::isfinite(token.startTime) || !std::isfinite(token.endTime) || !std::isfinite(token.confidence))
            return false;
        if (token.startTime < 0 || token.startTime > token.endTime) return false;
        if (token.confidence < 0 || token.confidence > 1) return false;
        if (token.startTime < previousStart) return false;
        previousStart = token.startTime;
    }
    return true;
}

}  // namespace

std::string_view tokenStreamErrorName(SlidingWindowTokenStreamError error) {
    switch (error) {
    case SlidingWindowTokenStreamError::multipleSubscribers: return "multipleSubscribers";
    case SlidingWindowTokenStreamError::unavailableJob: return "unavailableJob";
    case SlidingWindowTokenStreamError::invalidNativeUpdate: return "invalidNativeUpdate";
    case SlidingWindowTokenStreamError::invalidLineage: return "invalidLineage";
    }
    return {};
}

SlidingWindowTokenCursor SlidingWindowTokenCursor::fresh() {
    SlidingWindowTokenCursor cursor;
    cursor.jobID = platform::random_uuid();
    return cursor;
}

std::expected<void, SlidingWindowTokenStreamError> SlidingWindowTokenCursor::advance(
    const SlidingWindowTokenUpdate& update) {
    const SlidingWindowTokenRevision& r = update.revision;
    const auto refuse = std::unexpected(SlidingWindowTokenStreamError::invalidLineage);
    if (isTerminal || ordinal == kLargestOrdinal || r.ordinal != ordinal + 1 || r.jobID != jobID) return refuse;
    if (r.previousTokenCount != count) return refuse;
    // The update may replace only tokens after the stable prefix: with 10 held and 6 stable, it
    // must retain between 6 and 10.
    if (r.retainedTokenCount < stable || r.retainedTokenCount > r.previousTokenCount) return refuse;
    std::int64_t newCount = 0;
    // Retaining 8 and adding 3 tokens makes 11, and the new stable count must then lie between the
    // old one and 11.
    if (__builtin_add_overflow(r.retainedTokenCount, static_cast<std::int64_t>(update.tokens.size()), &newCount))
        return refuse;
    if (r.stableTokenCount < stable || r.stableTokenCount > newCount) return refuse;
    if (r.window.lowerBound < 0 || r.window.lowerBound > r.window.upperBound || !within(r.center, r.window))
        return refuse;
    if (r.center.lowerBound < center.lowerBound || r.center.upperBound < center.upperBound) return refuse;
    if (!tokens_are_valid(update.tokens)) return refuse;
    // Nothing is assigned before every check has passed, so a refused update leaves the cursor
    // intact.
    ordinal = r.ordinal;
    count = newCount;
    stable = r.stableTokenCount;
    window = r.window;
    center = r.center;
    isTerminal = false;
    return {};
}

std::expected<SlidingWindowTokenUpdate, SlidingWindowTokenStreamError> SlidingWindowTokenCursor::makeTerminalUpdate() {
    if (isTerminal || ordinal == kLargestOrdinal || count < stable || window.lowerBound < 0 || !within(center, window))
        return std::unexpected(SlidingWindowTokenStreamError::invalidLineage);
    SlidingWindowTokenUpdate update;
    // Previous, retained and stable counts are all the current count, so closing at 11 tokens
    // removes none, adds none and makes all 11 stable.
    update.revision = {jobID, ordinal + 1, count, count, count, window, center, true};
    ordinal += 1;
    stable = count;
    isTerminal = true;
    return update;
}

}  // namespace tessary::brenvale
