// The sliding window's token revisions and what a failed window or buffer leaves behind.
#include "Brenvale/streaming/sliding_window_asr_manager.hpp"

namespace tessary::brenvale {

// Publishes one decoded window, first as a token revision and then as a text update. Any failure
// returns before the text update is yielded, so text subscribers do not see a window whose tokens
// were refused. It does not lock m_mutex itself.
SlidingWindowResult<void> SlidingWindowAsrManager::publishTokens(const DecodedWindow& window,
                                                                 const SlidingWindowTranscriptionUpdate& update) {
    if (!m_asrManager) return std::unexpected(SlidingWindowTokenStreamError::invalidNativeUpdate);
    // Every new token, special ones included, so that the subscriber holds exactly the accumulated tokens.
    const std::vector<TokenTiming> tokens = createTokenTimings(
        window.vocabulary, TokenLists{window.newTokens, window.streamFrames, window.confidences, {}});
    // Sizes are compared first so that the loop cannot index past newTokens; it stops at the first
    // id that differs.
    bool matches = tokens.size() == window.newTokens.size();
    for (std::size_t i = 0; matches && i < tokens.size(); ++i) matches = tokens[i].tokenId == window.newTokens[i];
    if (!matches) return std::unexpected(SlidingWindowTokenStreamError::invalidNativeUpdate);

    // Every token before the piece that opens the last word is final; the last word may still grow.
    std::vector<std::string> pieces;
    pieces.reserve(m_accumulatedTokens.size());
    for (std::int64_t id : m_accumulatedTokens) {
        // An unknown id becomes an empty piece instead of being skipped, so that positions in
        // pieces remain positions in m_accumulatedTokens.
        const auto piece = window.vocabulary.find(id);
        pieces.push_back(piece == window.vocabulary.end() ? std::string() : piece->second);
    }
    const auto lastWordStart = static_cast<std::int64_t>(AsrManager::lastWordStartIndex(pieces).value_or(0));
    // The count may not fall, since the cursor refuses a revision that takes back final tokens.
    // With 8 already published and the last word starting at 6, it stays 8.
    const std::int64_t stable = std::max(lastWordStart, m_publishedStableTokenCount);

    if (m_tokenContinuation) {
        SlidingWindowTokenUpdate tokenUpdate{
            tokens,
            {m_tokenCursor.jobID, m_tokenCursor.ordinal + 1, static_cast<std::int64_t>(window.previousCount),
             static_cast<std::int64_t>(window.retainedCount), stable, SampleRange{window.windowStart, window.windowEnd},
             SampleRange{window.centerStart, std::min(window.centerStart + m_chunk, window.windowEnd)}, false},
            update.isConfirmed};
        // The cursor checks the revision before it is yielded, so a subscriber never receives a
        // refused one; the token stream ends with the error instead.
        if (auto advanced = m_tokenCursor.advance(tokenUpdate); !advanced) {
            finishTokenStream(advanced.error());
            return std::unexpected(advanced.error());
        }
        m_tokenContinuation->yield(std::move(tokenUpdate));
    }
    // Kept up to date even when there is no token subscriber.
    m_publishedStableTokenCount = stable;
    if (m_updateContinuation) m_updateContinuation->yield(update);
    return {};
}

void SlidingWindowAsrManager::handleWindowFailure(const SlidingWindowFailure& failure, std::stop_token stop) {
    // A cancellation is neither counted nor recovered from.
    if (isCancellation(failure)) return;
    std::unique_lock lock(m_mutex);
    // A failure that arrives after a stop was requested ends the token stream as cancelled and
    // leaves the failure count and last error alone.
    if (stop.stop_requested()) {
        finishTokenStream(ASRError::cancelled());
        return;
    }
    finishTokenStream(failure);
    ++m_failedWindowCount;
    const SlidingWindowAsrError error{SlidingWindowAsrError::Kind::modelProcessingFailed, AudioSource::microphone,
                                      describeFailure(failure)};
    m_lastWindowError = error;
    // Copied while the lock is held, because another thread may change the counter once it is
    // released.
    const int count = m_failedWindowCount;
    // Must be released before recovery, as resetDecoderState locks m_mutex again.
    lock.unlock();
    m_logger.error("Model processing error (window failure #" + std::to_string(count) +
                   "): " + error.errorDescription());
    attemptErrorRecovery(error);
}

void SlidingWindowAsrManager::attemptErrorRecovery(const SlidingWindowFailure& failure) {
    m_logger.warning("Attempting error recovery for: " + describeFailure(failure));
    const auto* error = std::get_if<SlidingWindowAsrError>(&failure);
    // A failure of any other type gives no kind to choose by, so the decoder state is reset.
    if (!error) {
        resetDecoderState();
        return;
    }
    using Kind = SlidingWindowAsrError::Kind;
    // Of these kinds only modelProcessingFailed changes state; the others just log.
    // handleWindowFailure passes that kind, so a failed window leads to a reset.
    switch (error->kind) {
    case Kind::streamAlreadyExists: m_logger.error("Stream already exists - cannot recover automatically"); break;
    case Kind::audioBufferProcessingFailed: m_logger.info("Recovering from audio buffer error"); break;
    case Kind::audioConversionFailed: m_logger.info("Recovering from audio conversion error"); break;
    case Kind::modelProcessingFailed:
        m_logger.info("Recovering from model processing error - resetting decoder state");
        resetDecoderState();
        break;
    case Kind::invalidConfiguration: m_logger.error("Configuration error cannot be recovered automatically"); break;
    case Kind::modelsNotLoaded: m_logger.error("Models not loaded - cannot recover automatically"); break;
    case Kind::bufferOverflow: m_logger.info("Buffer overflow handled automatically"); break;
    }
}

void SlidingWindowAsrManager::resetDecoderState() {
    {
        std::scoped_lock lock(m_mutex);
        // Without a manager there is no layer count to build a state from; the old state stays and
        // no success is logged.
        if (!m_asrManager) return;
        m_decoderState = TdtDecoderState::make(m_asrManager->decoderLayerCount());
    }
    m_logger.info("Successfully reset decoder state during error recovery");
}

}  // namespace tessary::brenvale
