// The sliding window's recognition loop: buffers become samples, the growing sample buffer is cut into
// overlapping windows and trimmed, and each window is decoded and assembled into the transcripts.
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/streaming/sliding_window_asr_manager.hpp"
#include "Brenvale/streaming/sliding_window_text.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tessary::brenvale {

namespace {

// Divides a window's start sample into the frame index given to the recognizer; the division drops
// any remainder, so a start of 3200 gives frame 2.
constexpr std::int64_t kFrame = 1280;

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

// Tells whether a buffer can skip the resampler: one channel, already at the converter's rate,
// with a channel vector present so that front() is valid.
bool same_format(const PcmBuffer& buffer, int sampleRate) {
    return buffer.sampleRate == sampleRate && buffer.channelCount == 1 && !buffer.floatChannelData.empty();
}

}  // namespace

// Waiting for input and converting it happen without m_mutex, which is taken only for short
// updates of shared state. A buffer that fails to convert costs only itself, as the loop goes on
// with the next one. The loop ends when the sequence yields no element or a stop is requested, and
// only an ending without a stop flushes the tail.
void SlidingWindowAsrManager::recognitionLoop(std::stop_token stop) {
    m_logger.info("Recognition task started, waiting for audio...");
    bool cancelled = false;
    for (;;) {
        auto next = m_inputSequence.next(stop);
        using Kind = decltype(next)::Kind;
        // An element that arrives together with a stop request is dropped undecoded, and a
        // sequence that ends while a stop is pending counts as cancelled.
        if (next.kind != Kind::element || stop.stop_requested()) {
            cancelled = stop.stop_requested();
            break;
        }
        const PcmBuffer& buffer = *next.element;
        AudioResult<std::vector<float>> samples;
        if (same_format(buffer, m_audioConverter.sampleRate())) {
            const auto& channel = buffer.floatChannelData.front();
            // The stated frame length is held to what the channel really has: 5000 frames over
            // 4096 samples copies 4096, and a negative length copies none.
            const auto length = static_cast<std::size_t>(
                std::clamp<std::int64_t>(buffer.frameLength, 0, static_cast<std::int64_t>(channel.size())));
            samples = std::vector<float>(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(length));
        } else {
            samples = m_audioConverter.resampleBuffer(buffer);
        }
        // A conversion error seen while a stop is pending is taken as the cancellation itself, so
        // no error recovery starts during shutdown.
        if (!samples && (samples.error().kind == AudioConverterError::Kind::cancelled || stop.stop_requested())) {
            std::scoped_lock lock(m_mutex);
            finishTokenStream(ASRError::cancelled());
            cancelled = true;
            break;
        }
        if (!samples) {
            const SlidingWindowAsrError failure{SlidingWindowAsrError::Kind::audioBufferProcessingFailed,
                                                AudioSource::microphone, samples.error().errorDescription()};
            {
                // The token stream ends with the converter's own error, while the log and the
                // recovery get it wrapped as a window error. The lock is released before either of
                // them runs.
                std::scoped_lock lock(m_mutex);
                finishTokenStream(samples.error());
            }
            m_logger.error("Audio buffer processing error: " + failure.errorDescription());
            attemptErrorRecovery(failure);
            continue;
        }
        // A buffer holding a NaN or an infinity is refused whole, as one that does not convert: no window is
        // decoded from it.
        if (auto invalid = nonFiniteSampleError(*samples)) {
            const SlidingWindowAsrError failure{SlidingWindowAsrError::Kind::audioBufferProcessingFailed,
                                                AudioSource::microphone, std::move(*invalid)};
            {
                std::scoped_lock lock(m_mutex);
                finishTokenStream(failure);
            }
            m_logger.error("Audio buffer processing error: " + failure.errorDescription());
            attemptErrorRecovery(failure);
            continue;
        }
        appendSamplesAndProcessWindows(std::move(samples).value(), stop);
    }
    // After a cancellation the samples still buffered stay undecoded.
    if (!cancelled) {
        flushRemainingAudio(stop);
        m_logger.info("Recognition task completed");
    }
    {
        // The flag changes under m_mutex before the notification, so a waiter that tests it under
        // the same mutex cannot miss the wake-up.
        std::scoped_lock lock(m_mutex);
        m_loopRunning = false;
    }
    m_loopEnded.notify_all();
}

// Window positions are sample indices of the whole stream, not of the buffer. A window waits until
// its center chunk and its right context have arrived, then the center moves on by one chunk. With
// left 10, chunk 10 and right 2, the windows are 0 to 12, 0 to 22 and 10 to 32. One large buffer
// can release several windows in a row.
void SlidingWindowAsrManager::appendSamplesAndProcessWindows(std::vector<float> samples, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    m_sampleBuffer.insert(m_sampleBuffer.end(), samples.begin(), samples.end());
    // Both sides are read afresh on each pass, because decoding releases the lock and moves the
    // center.
    while (received() >= m_nextWindowCenterStart + m_chunk + m_right && !stop.stop_requested()) {
        const std::int64_t windowStart = std::max<std::int64_t>(0, m_nextWindowCenterStart - m_left);
        if (!decodeBufferedWindow(lock, windowStart, m_nextWindowCenterStart + m_chunk + m_right, false, m_chunk, stop))
            break;
    }
}

// Expects the lock held and returns with it held, but releases it while the window is decoded. A
// window that is empty or reaches past the buffered samples returns false and moves nothing, and
// both callers then leave their loops, which would otherwise spin on the same window.
bool SlidingWindowAsrManager::decodeBufferedWindow(std::unique_lock<std::mutex>& lock, std::int64_t windowStart,
                                                   std::int64_t windowEnd, bool isLastChunk, std::int64_t advance,
                                                   std::stop_token stop) {
    // Stream positions become offsets into the buffer: with the buffer starting at 16000, a window
    // from 16000 to 48000 is read at 0 to 32000.
    const std::int64_t from = std::max<std::int64_t>(0, windowStart - m_bufferStartIndex);
    const std::int64_t to = windowEnd - m_bufferStartIndex;
    if (to > std::ssize(m_sampleBuffer) || to <= from) return false;
    // The samples are copied because m_sampleBuffer is not protected once the lock is released for
    // decoding.
    const std::vector<float> window(m_sampleBuffer.begin() + from, m_sampleBuffer.begin() + to);
    lock.unlock();
    processWindow(window, windowStart, isLastChunk, stop);
    lock.lock();
    // The center moves only after the window is processed, since decodeWindow reads it as this
    // window's center start, and before the trim, which measures from the new center. It moves
    // after a failed decode too, so a window is not decoded twice.
    m_nextWindowCenterStart += advance;
    trimSampleBuffer();
    return true;
}

void SlidingWindowAsrManager::trimSampleBuffer() {
    // One chunk more than the next window needs stays: the last window may reach back that far.
    const std::int64_t keepFrom = std::max<std::int64_t>(0, m_nextWindowCenterStart - m_left - m_chunk);
    // With the center at 30, left 10 and chunk 10, everything before 10 may go. Nothing is erased
    // when the buffer already starts there or later, or holds fewer samples than the drop.
    const std::int64_t drop = keepFrom - m_bufferStartIndex;
    if (drop >= 1 && std::ssize(m_sampleBuffer) >= drop) {
        m_sampleBuffer.erase(m_sampleBuffer.begin(), m_sampleBuffer.begin() + drop);
        // The start index moves by exactly the number of erased samples, which keeps start index
        // plus offset equal to the stream position.
        m_bufferStartIndex += drop;
    }
}

// Decodes what is left without waiting for right context, so more than one window can remain. With
// left 10, chunk 10, the center at 20 and 31 samples received, the first window is 10 to 30 and
// the last one 11 to 31. When the center has already reached the end, no window is decoded and
// none is marked last.
void SlidingWindowAsrManager::flushRemainingAudio(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    const std::int64_t end = received();
    while (m_nextWindowCenterStart < end && !stop.stop_requested()) {
        // The center shrinks to the samples that remain, and advancing by this length puts the
        // center exactly at the end, which finishes the loop.
        const std::int64_t centerLength = std::min(end - m_nextWindowCenterStart, m_chunk);
        const std::int64_t centerEnd = m_nextWindowCenterStart + centerLength;
        const bool isLast = centerEnd >= end;
        std::int64_t windowStart = std::max<std::int64_t>(0, m_nextWindowCenterStart - m_left);
        // The last window covers a whole chunk and its left context whenever the stream is long enough.
        if (isLast) windowStart = std::min(windowStart, std::max<std::int64_t>(0, centerEnd - m_chunk - m_left));
        if (!decodeBufferedWindow(lock, windowStart, centerEnd, isLast, centerLength, stop)) break;
    }
}

// Errors stop here: the failure handler gets them, and the caller advances to the next window
// either way.
void SlidingWindowAsrManager::processWindow(const std::vector<float>& samples, std::int64_t windowStartSample,
                                            bool isLastChunk, std::stop_token stop) {
    auto decoded = decodeWindow(samples, windowStartSample, isLastChunk, stop);
    if (!decoded) handleWindowFailure(decoded.error(), stop);
}

// Works in alternating steps: shared state is copied under the lock, the recognizer runs without
// it, the result is stored under it, boosting runs without it, and publishing happens under it
// again. The recognizer gets a copy of the decoder state, so a failed decode leaves the stored
// state, tokens and transcripts as they were.
SlidingWindowResult<void> SlidingWindowAsrManager::decodeWindow(const std::vector<float>& samples,
                                                                std::int64_t windowStartSample, bool isLastChunk,
                                                                std::stop_token stop) {
    const auto started = std::chrono::steady_clock::now();
    DecodedWindow window;
    window.windowStart = windowStartSample;
    window.windowEnd = windowStartSample + std::ssize(samples);
    std::optional<TdtDecoderState> state;
    std::vector<std::int64_t> previousTokens;
    std::vector<std::int64_t> previousFrames;
    std::size_t stableFloor = 0;
    {
        std::scoped_lock lock(m_mutex);
        // Counted before any retraction, whereas retainedCount below is taken after it; the
        // difference is what this window replaced.
        window.previousCount = m_accumulatedTokens.size();
        window.centerStart = m_nextWindowCenterStart;
        // A missing decoder state or recognizer ends the token stream but returns success, so
        // processWindow does not call the failure handler.
        if (!m_decoderState) {
            finishTokenStream(SlidingWindowTokenStreamError::invalidNativeUpdate);
            m_logger.error("Decoder state not initialized");
            return {};
        }
        if (!m_asrManager) {
            finishTokenStream(SlidingWindowTokenStreamError::invalidNativeUpdate);
            return {};
        }
        // The window keeps its own handle, so decoding, retraction and text conversion use one
        // recognizer even if m_asrManager changes while the lock is released.
        window.recognizer = m_asrManager;
        state = *m_decoderState;
        previousTokens = m_accumulatedTokens;
        previousFrames = m_accumulatedTokenTimestamps;
        // Tokens published as stable must survive, because the cursor refuses a revision that
        // retains fewer than its stable count. Without a token subscriber the floor stays 0.
        if (m_tokenContinuation) stableFloor = static_cast<std::size_t>(m_publishedStableTokenCount);
    }
    auto chunk = window.recognizer->transcribeStreamingChunk(samples, *state, previousTokens, previousFrames,
                                                             windowStartSample / kFrame, isLastChunk, m_config.language,
                                                             stableFloor, stop);
    if (!chunk) return std::unexpected(chunk.error());

    std::unique_lock lock(m_mutex);
    m_decoderState = std::move(state);
    // The replaced tokens go, also when they are every token held (a word the previous window began and
    // this one heard whole): keeping them would double the word.
    const std::size_t replaceCount = chunk->droppedPreviousCount;
    // With 12 tokens held and 2 replaced, 10 remain and retainedCount becomes 10. A count above
    // the tokens held is ignored, as the subtraction in retract would wrap around.
    if (replaceCount > 0 && replaceCount <= m_accumulatedTokens.size()) retract(*window.recognizer, replaceCount);
    window.retainedCount = m_accumulatedTokens.size();
    window.newTokens = std::move(chunk->emittedTokens);
    window.confidences = std::move(chunk->emittedConfidences);
    // The window's own frame numbers are kept beside the stream's, because the boosting step below
    // needs them unshifted.
    std::vector<std::int64_t> windowFrames = std::move(chunk->emittedFrames);
    window.streamFrames = offsetFrameIndices(windowFrames, windowStartSample);
    const double processingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Checked again because the recognizer may have been removed while the lock was released.
    if (!m_asrManager) {
        finishTokenStream(SlidingWindowTokenStreamError::invalidNativeUpdate);
        return {};
    }
    window.vocabulary = window.recognizer->vocabulary();
    const Vocabulary& vocabulary = window.vocabulary;
    // Filtering serves only the text, the timings and the confidence; the token history and the
    // published update keep the unfiltered tokens.
    const TokenLists filtered =
        filterSpecialTokens(vocabulary, TokenLists{window.newTokens, window.streamFrames, window.confidences, {}});
    window.windowText = convertTokensToText(vocabulary, filtered.tokens);
    window.tokenTimings = createTokenTimings(vocabulary, filtered);
    window.confidence = calculateConfidence(m_logger, filtered.tokens.size(), trim_blanks(window.windowText).empty(),
                                            filtered.confidences);
    m_accumulatedTokens.insert(m_accumulatedTokens.end(), window.newTokens.begin(), window.newTokens.end());
    // The frame list must grow in step with the token list, so a token without a frame gets -1:
    // three tokens with two frames add both frames and one -1.
    for (std::size_t i = 0; i < window.newTokens.size(); ++i)
        m_accumulatedTokenTimestamps.push_back(i < window.streamFrames.size() ? window.streamFrames[i] : -1);
    ++m_processedChunks;
    char timeText[32];
    std::snprintf(timeText, sizeof timeText, "%.3f", processingSeconds);
    m_logger.debug("Chunk " + std::to_string(m_processedChunks) + ": '" + window.windowText + "', time: " + timeText +
                   "s)");
    // Measures all audio received so far, not the window's length: 176000 samples are 11.0
    // seconds. Confirmation needs both enough audio and enough confidence, and either one at its
    // limit passes.
    const double receivedSeconds = static_cast<double>(received()) / 16000.0;
    window.shouldConfirm =
        receivedSeconds >= m_config.minContextForConfirmation && window.confidence >= m_config.confirmationThreshold;
    // Copying the shared pointer under the lock keeps the session alive during the unlocked
    // rescoring, even if the member is reset meanwhile.
    const std::shared_ptr<VocabularyBoostingSession> session = m_vocabularyBoosting;
    lock.unlock();

    window.finalText = window.windowText;
    if (session) {
        // Times from the window's start, as the boosting session reads the window's own samples.
        const TokenLists relative =
            filterSpecialTokens(vocabulary, TokenLists{window.newTokens, windowFrames, window.confidences, {}});
        auto output = session->rescore(window.windowText, createTokenTimings(vocabulary, relative), samples);
        if (output) {
            window.finalText = output->text;
            window.detectedTerms = output->detectedTerms;
            for (const auto& replacement : output->replacements)
                if (replacement.shouldReplace) window.appliedReplacements.push_back(replacement);
            std::vector<std::string> applied;
            for (const auto& replacement : window.appliedReplacements)
                if (replacement.replacementWord) applied.push_back(*replacement.replacementWord);
            if (!applied.empty()) window.appliedTerms = std::move(applied);
        } else {
            // Failed rescoring does not fail the window: the recognizer's text is published, with
            // an empty list of detected terms.
            window.detectedTerms = std::vector<std::string>{};
        }
    }
    lock.lock();
    return publishWindow(window);
}

// Takes the last tokens off the history and then their words off the end of a transcript. The
// caller holds the lock and ensures that replaceCount does not exceed the tokens held. If no
// candidate matches the end of either transcript, both texts stay as they are.
void SlidingWindowAsrManager::retract(const AsrManager& recognizer, std::size_t replaceCount) {
    const std::vector<std::int64_t> retracted(m_accumulatedTokens.end() - static_cast<std::ptrdiff_t>(replaceCount),
                                              m_accumulatedTokens.end());
    m_accumulatedTokens.resize(m_accumulatedTokens.size() - replaceCount);
    // Clamped separately, so that a shorter frame list empties instead of wrapping below zero.
    m_accumulatedTokenTimestamps.resize(m_accumulatedTokenTimestamps.size() -
                                        std::min(replaceCount, m_accumulatedTokenTimestamps.size()));
    const std::string text = recognizer.convertTokensToText(retracted);
    if (text.empty()) return;
    std::vector<std::string> candidates{text};
    // Vocabulary replacement can make the transcript end in a word the tokens do not spell, so the
    // last word as it was rendered is tried second.
    if (m_lastWindowRenderedLastWord) candidates.push_back(*m_lastWindowRenderedLastWord);
    const auto remove_from = [](std::string& transcript, const std::string& candidate) {
        if (transcript == candidate) {
            transcript.clear();
            return true;
        }
        // The leading space limits the match to whole words: "art" is cut from "modern art",
        // leaving "modern", but not from "smart".
        if (transcript.size() > candidate.size() && transcript.ends_with(" " + candidate)) {
            transcript.resize(transcript.size() - candidate.size() - 1);
            return true;
        }
        return false;
    };
    // The volatile text is tried first because it holds the newest words, and the first hit ends
    // the search so that the word is removed once.
    for (const std::string& candidate : candidates)
        if (remove_from(m_volatileTranscript, candidate) || remove_from(m_confirmedTranscript, candidate)) return;
}

// Must run with the lock held, after the window's tokens have joined the history. The transcript
// gets the text left after the boundary merge, while the update carries the window's full final
// text. With a token subscriber the update goes through publishTokens, and the plain update stream
// is not fed here.
SlidingWindowResult<void> SlidingWindowAsrManager::publishWindow(const DecodedWindow& window) {
    std::string mergedText = window.finalText;
    if (window.retainedCount > 0 && m_asrManager) {
        const Vocabulary& vocabulary = window.vocabulary;
        for (std::int64_t id : window.newTokens) {
            const auto piece = vocabulary.find(id);
            // Only the first usable piece decides: "ing" continues the previous word, while a
            // piece with a word-start mark or a space begins a new one.
            if (piece == vocabulary.end() || piece->second.empty() || piece->second == "<unk>") continue;
            // The window starts inside a word the transcript ends with.
            if (!piece->second.starts_with("\u2581") && !piece->second.starts_with(" ")) {
                // The history already includes this window's tokens, so the previous last word is
                // read from the retained prefix alone.
                const std::vector<std::int64_t> retained(
                    m_accumulatedTokens.begin(),
                    m_accumulatedTokens.begin() +
                        static_cast<std::ptrdiff_t>(std::min(window.retainedCount, m_accumulatedTokens.size())));
                mergedText =
                    mergeBoundaryWord(window.finalText, window.windowText, window.recognizer->lastWordText(retained));
            }
            break;
        }
    }
    applyWindowText(mergedText, window.confidence, window.shouldConfirm);
    // Kept for the next window's retract, which may have to remove this word in its replaced form.
    m_lastWindowRenderedLastWord = renderedLastWord(window.windowText, window.finalText, window.appliedReplacements);
    SlidingWindowTranscriptionUpdate update{
        window.finalText,
        window.shouldConfirm,
        window.confidence,
        std::chrono::system_clock::now(),
        window.newTokens,
        window.tokenTimings,
        window.detectedTerms,
        window.appliedTerms,
        window.appliedReplacements.empty() ? std::nullopt : std::optional(window.appliedReplacements)};
    if (m_tokenContinuation) return publishTokens(window, update);
    if (m_updateContinuation) m_updateContinuation->yield(std::move(update));
    return {};
}

// Changes the transcript in place and returns the text still to be added. With the transcript and
// the previous last word both "hel" and a window of "lo there", the transcript becomes "hello" and
// "there" is returned.
std::string SlidingWindowAsrManager::mergeBoundaryWord(const std::string& windowText, const std::string& rawText,
                                                       const std::string& previousLastWord) {
    std::string& target = m_volatileTranscript.empty() ? m_confirmedTranscript : m_volatileTranscript;
    if (target.empty()) return windowText;
    auto [transcript, rest] = stitchLeadingWord(target, windowText, rawText, previousLastWord);
    target = std::move(transcript);
    return rest;
}

// Confirmation promotes the earlier volatile text, not this window's, which stays volatile so that
// the next window can still revise it. From confirmed "a" and volatile "b", a window "c" gives "a
// b" and "c" when confirming, else "a" and "b c".
void SlidingWindowAsrManager::applyWindowText(const std::string& mergedText, float confidence, bool shouldConfirm) {
    const double seconds = static_cast<double>(received()) / 16000.0;
    char confidenceText[32];
    const auto [end, error] = std::to_chars(confidenceText, confidenceText + sizeof confidenceText, confidence);
    // to_chars writes no terminating zero, so the string is built from the end pointer, and is
    // empty if the conversion failed.
    const std::string confidenceString(confidenceText, error == std::errc() ? end : confidenceText);
    if (shouldConfirm) {
        if (!m_volatileTranscript.empty())
            m_confirmedTranscript = joinNonEmpty(m_confirmedTranscript, m_volatileTranscript);
        m_volatileTranscript = mergedText;
        m_logger.debug("CONFIRMED (" + confidenceString + ", " + seconds_text(seconds) +
                       "s context): promoted to confirmed; new volatile '" + mergedText + "'");
        return;
    }
    m_volatileTranscript = joinNonEmpty(m_volatileTranscript, mergedText);
    const std::string reason = seconds >= m_config.minContextForConfirmation
                                   ? "low confidence"
                                   : "insufficient context (" + seconds_text(seconds) + "s)";
    m_logger.debug("VOLATILE (" + confidenceString + "): " + reason + " - updated volatile '" + mergedText + "'");
}

}  // namespace tessary::brenvale
