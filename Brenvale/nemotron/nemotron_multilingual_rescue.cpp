// Blank-span rescue and partial publication: spans of speech are followed in 80 ms windows, a span the stream
// decoded without any word is decoded again from a fresh state and merged back by time, and partials leave out
// what may still be rescued.
#include "Brenvale/nemotron/detail/multilingual_state.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessary::brenvale {

namespace {

// 0.24 s at 16 kHz, or three windows of 80 ms, kept from before the speech so that a soft onset is
// not cut off.
constexpr std::size_t kPreRollSamples = 3840;
// 15 s at 16 kHz, pre-roll included; a longer span gives up its audio and is not decoded again.
constexpr std::size_t kSpanAudioLimit = 240000;
// Two silent windows in a row, 160 ms, end a span.
constexpr std::int64_t kClosingRun = 2;
// A single loud window, such as a click, is not worth a second decoding.
constexpr std::int64_t kMinimumSpeechWindows = 2;

std::string seconds(std::size_t samples) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(samples) / 16000.0);
    return buffer;
}

// The index of the first id that is not a tag and has `count` such ids before it (the end when there is none).
std::size_t indexAfterCounted(const std::vector<std::int64_t>& ids, const std::set<std::int64_t>& tags,
                              std::size_t count) {
    // With ids {7, T, 8, 9}, T a tag and a count of 1, the result is 2: the tag is skipped and
    // stays in front of the position found. A count of 0 gives the first id that is not a tag.
    std::size_t counted = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (tags.contains(ids[i])) continue;
        if (counted == count) return i;
        ++counted;
    }
    return ids.size();
}

// The timings at the front that start no later than `time`.
std::size_t timingsUpTo(const std::vector<TokenTiming>& timings, double time) {
    // Stops at the first later start, so the list has to be in time order. Starts of 0.00, 0.08
    // and 0.16 with a time of 0.08 give 2.
    std::size_t i = 0;
    while (i < timings.size() && !(timings[i].startTime > time)) ++i;
    return i;
}

}  // namespace

AsrResult<void> StreamingNemotronMultilingualAsrManager::processChunkWithRescue(StreamState& state,
                                                                                const std::vector<float>& chunk,
                                                                                const std::vector<float>* nextChunk) {
    // A state already inside a rescue is not observed, so one rescue cannot start another.
    if (!multilingual::blankRescueActive() || state.inBlankRescue) return processChunk(state, chunk, nextChunk);
    // Taken before the cursor advances, because the windows of this chunk are numbered from here.
    const std::int64_t cursor = state.rescueFrameCursor;
    // The chunk's own publications are held back: one publication follows, once the span state saw the chunk.
    ++state.partialPublicationSuppressionDepth;
    // Wrapped in a lambda so that an early return from TRY still reaches the decrement below;
    // otherwise an error would silence partials for good.
    const auto processAndObserve = [&]() -> AsrResult<void> {
        TRY(processChunk(state, chunk, nextChunk));
        // Whole windows only, counted just as observeRescueWindows counts them, so cursor and
        // window numbers stay in step. A chunk of 8960 samples advances it by 7.
        state.rescueFrameCursor += static_cast<std::int64_t>(chunk.size()) / multilingual::kWindowSamples;
        return observeRescueWindows(state, chunk, cursor);
    };
    auto processed = processAndObserve();
    --state.partialPublicationSuppressionDepth;
    if (!processed) return processed;
    publishPartial(state, false);
    return {};
}

// Sorts each window by two questions, whether a span is open and whether the window is silent. A
// span can close and another open within one chunk.
AsrResult<void> StreamingNemotronMultilingualAsrManager::observeRescueWindows(StreamState& state,
                                                                              std::span<const float> samples,
                                                                              std::int64_t baseFrame) {
    const auto windows = static_cast<std::int64_t>(samples.size()) / multilingual::kWindowSamples;
    const float threshold = multilingual::rescueRmsThreshold();
    for (std::int64_t w = 0; w < windows; ++w) {
        const std::span<const float> window =
            samples.subspan(static_cast<std::size_t>(w * multilingual::kWindowSamples),
                            static_cast<std::size_t>(multilingual::kWindowSamples));
        const std::int64_t frame = baseFrame + w;
        // A level equal to the threshold counts as speech.
        const bool silent = multilingual::rms(window) < threshold;
        if (state.rescueSpanOpen && silent) {
            ++state.rescueSilentWindowRun;
        } else if (state.rescueSpanOpen) {
            // Speech resets the run, so a short dip does not split a span: speech, silence,
            // speech, silence, silence closes at the fifth window.
            state.rescueSilentWindowRun = 0;
            state.rescueSpanLastSpeechFrame = frame;
            ++state.rescueSpanSpeechWindows;
        } else if (silent) {
            // Silence outside a span feeds a rolling tail that keeps the newest samples and drops
            // the oldest.
            auto& tail = state.rescuePreRollTail;
            tail.insert(tail.end(), window.begin(), window.end());
            if (tail.size() > kPreRollSamples)
                tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(tail.size() - kPreRollSamples));
        } else {
            state.rescueSpanOpen = true;
            state.rescueSpanStartFrame = state.rescueSpanLastSpeechFrame = frame;
            state.rescueSpanSpeechWindows = 1;
            state.rescueSilentWindowRun = 0;
            state.rescueSpanAudio = state.rescuePreRollTail;
            // A full tail gives 3, so a span that opens at frame 10 has audio from frame 7.
            state.rescueSpanPreRollFrames =
                static_cast<std::int64_t>(state.rescuePreRollTail.size()) / multilingual::kWindowSamples;
            state.rescueSpanOverflowed = false;
        }
        // Comes after the branches so that the window that opens a span is stored too, right
        // behind its pre-roll.
        if (state.rescueSpanOpen && !state.rescueSpanOverflowed) {
            state.rescueSpanAudio.insert(state.rescueSpanAudio.end(), window.begin(), window.end());
            // Without pre-roll, 187 windows hold 239360 samples and the 188th makes 240640, which
            // is over. The span itself stays open until silence ends it.
            if (state.rescueSpanAudio.size() > kSpanAudioLimit) {
                state.rescueSpanOverflowed = true;
                state.rescueSpanAudio.clear();
            }
        }
        if (state.rescueSpanOpen && state.rescueSilentWindowRun >= kClosingRun) TRY(closeRescueSpan(state));
    }
    return {};
}

// Copies the span into locals and resets the fields before any decoding, so the state is ready for
// the next span whichever way this returns.
AsrResult<void> StreamingNemotronMultilingualAsrManager::closeRescueSpan(StreamState& state) {
    const std::vector<float> audio = std::move(state.rescueSpanAudio);
    const std::int64_t start = state.rescueSpanStartFrame;
    const std::int64_t lastSpeech = state.rescueSpanLastSpeechFrame;
    const std::int64_t speechWindows = state.rescueSpanSpeechWindows;
    const std::int64_t preRoll = state.rescueSpanPreRollFrames;
    const bool overflowed = state.rescueSpanOverflowed;
    state.rescueSpanOpen = false;
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    state.rescueSpanAudio.clear();
    state.rescueSpanSpeechWindows = 0;
    state.rescueSilentWindowRun = 0;
    state.rescueSpanOverflowed = false;
    // The next span's pre-roll starts from nothing and cannot reach back into this span's audio.
    state.rescuePreRollTail.clear();
    if (overflowed || speechWindows < kMinimumSpeechWindows) return {};
    // The stream already found words here, and decoding again would insert them twice.
    if (multilingual::spanHasLexicalTokens(state.accumulatedTokenTimings, start, lastSpeech)) return {};
    // Counts attempts, including those that find nothing; blankRescueCount goes up only after a
    // merge.
    ++state.detectedBlankSpanCount;
    // The end is one past the last speech frame: a start of 10, a pre-roll of 3 and last speech at
    // 15 give 7 to 16.
    return rescueBlankSpan(state, audio, start - preRoll, lastSpeech + 1);
}

AsrResult<void> StreamingNemotronMultilingualAsrManager::rescueBlankSpan(StreamState& state,
                                                                         const std::vector<float>& audio,
                                                                         std::int64_t fromFrame, std::int64_t toFrame) {
    const std::int64_t chunkLength = m_config.chunkSamples();
    // The length is also a divisor in the padding below, so zero must not get through.
    if (!m_models->encoder || chunkLength <= 0 || !m_models->tokenizer) return {};
    // The second decoding runs on a fresh copy; the stream goes on from the state it had before.
    StreamState rescue = state;
    // These two belong to the manager and not to the stream state, so the copy does not protect
    // them; they are saved here and put back after the second decoding.
    const std::int64_t lowChunks = m_vadConsecutiveLowChunks;
    const std::int64_t chunkCount = m_statistics.chunkCount;
    // The copy starts with the stream's tokens and timings, and these sizes mark where the new
    // ones begin. That relies on freshStreamState leaving both lists in place.
    const std::size_t idsBefore = state.accumulatedTokenIds.size();
    const std::size_t timingsBefore = state.accumulatedTokenTimings.size();
    ++rescue.partialPublicationSuppressionDepth;
    rescue.inBlankRescue = true;

    const auto decodeAgain = [&]() -> AsrResult<void> {
        freshStreamState(rescue);
        // The forced prefix primes the fresh decoder as a reset would.
        std::swap(*m_stream, rescue);
        // seedForcedPrefix works on *m_stream, hence the swap. Its error is passed on only after
        // swapping back, or the rescue state would stay in the stream's place.
        auto seeded = seedForcedPrefix();
        std::swap(*m_stream, rescue);
        TRY(std::move(seeded));
        // Puts the new timings on the stream's own clock, so they can be merged by time.
        rescue.absoluteFrameBase = std::max<std::int64_t>(0, fromFrame);
        std::vector<float> padded = audio;
        const auto length = static_cast<std::size_t>(chunkLength);
        // Rounds up to whole chunks and adds one of silence: with chunks of 8960 samples, 10000
        // become 17920 and then 26880, three chunks in all.
        padded.resize((padded.size() + length - 1) / length * length + length, 0.0f);
        for (std::size_t at = 0; at < padded.size(); at += length) {
            const std::vector<float> chunk(padded.begin() + static_cast<std::ptrdiff_t>(at),
                                           padded.begin() + static_cast<std::ptrdiff_t>(at + length));
            TRY(processChunk(rescue, chunk, nullptr));
        }
        return {};
    };
    auto decoded = decodeAgain();
    // Restored before the error check, so a failed decoding leaves no trace in them either.
    m_vadConsecutiveLowChunks = lowChunks;
    m_statistics.chunkCount = chunkCount;
    if (!decoded) return decoded;  // the stream keeps its own state and tokens: nothing of the failure lingers

    std::vector<std::int64_t> ids;
    // Tags from the second decoding are dropped, as the merge pairs timings with ids that are not
    // tags.
    for (std::size_t i = idsBefore; i < rescue.accumulatedTokenIds.size(); ++i)
        if (!m_config.langTagTokenIds.contains(rescue.accumulatedTokenIds[i]))
            ids.push_back(rescue.accumulatedTokenIds[i]);
    const double spanEnd = static_cast<double>(toFrame) * multilingual::kSecondsPerFrame;
    std::vector<TokenTiming> timings(
        rescue.accumulatedTokenTimings.begin() + static_cast<std::ptrdiff_t>(timingsBefore),
        rescue.accumulatedTokenTimings.end());
    // Tokens that came out during the padding are pulled back to the end of the span. With 80 ms
    // frames, toFrame 16 limits starts to 1.28 s.
    for (TokenTiming& timing : timings)
        if (timing.startTime > spanEnd) {
            timing.startTime = spanEnd;
            timing.endTime = spanEnd + multilingual::kSecondsPerFrame;
        }
    const std::string duration = seconds(audio.size());
    // Punctuation alone does not count, and an id without a raw token is treated as empty text.
    const bool lexical = std::ranges::any_of(ids, [&](std::int64_t id) {
        return multilingual::containsAlphanumeric(m_models->tokenizer->rawToken(id).value_or(""));
    });
    if (!lexical) {
        m_logger.info("Blank-span rescue found no lexical content in a " + duration + "s span at frame " +
                      std::to_string(fromFrame));
        return {};
    }
    const double anchor =
        timings.empty() ? static_cast<double>(std::max<std::int64_t>(0, fromFrame)) * multilingual::kSecondsPerFrame
                        : timings.front().startTime;
    // Timings and non-tag ids correspond one to one, so a timing position becomes an id position
    // by counting past tags. With j = 2 and ids {T, 4, 5, T, 6}, i is 4 and the new ids go in just
    // before 6.
    const std::size_t j = timingsUpTo(state.accumulatedTokenTimings, anchor);
    const std::size_t i = indexAfterCounted(state.accumulatedTokenIds, m_config.langTagTokenIds, j);
    state.accumulatedTokenIds.insert(state.accumulatedTokenIds.begin() + static_cast<std::ptrdiff_t>(i), ids.begin(),
                                     ids.end());
    // Both lists grow at matching places; inserting into only one would shift each later token
    // against its time.
    state.accumulatedTokenTimings.insert(state.accumulatedTokenTimings.begin() + static_cast<std::ptrdiff_t>(j),
                                         timings.begin(), timings.end());
    ++state.blankRescueCount;
    m_logger.info("Blank-span rescue recovered " + std::to_string(ids.size()) + " token(s) from a " + duration +
                  "s span at frame " + std::to_string(fromFrame));
    return {};
}

void StreamingNemotronMultilingualAsrManager::publishPartial(StreamState& state, bool unfiltered) {
    if (state.partialPublicationSuppressionDepth > 0 || state.inBlankRescue || !m_partialCallback ||
        !m_models->tokenizer)
        return;
    // With rescue off, each call delivers the full text, even if it has not changed.
    if (!multilingual::blankRescueActive()) {
        m_partialCallback(m_models->tokenizer->decode(state.accumulatedTokenIds).text);
        return;
    }
    const std::string text =
        m_models->tokenizer->decode(unfiltered ? state.accumulatedTokenIds : visibleTokenIds(state)).text;
    // Held-back tokens often leave the text as it was, and such repeats are not delivered.
    if (state.lastDeliveredPartialText == text) return;
    state.lastDeliveredPartialText = text;
    m_partialCallback(text);
}

// Works out the time from which a rescue could still insert words and returns the ids before it,
// so later partials need not put words in front of text already shown.
std::vector<std::int64_t> StreamingNemotronMultilingualAsrManager::visibleTokenIds(const StreamState& state) const {
    std::int64_t cut = 0;
    if (state.rescueSpanOpen) {
        // Such a span will not be decoded again, because its audio is gone or it already has
        // words, so nothing needs holding back.
        if (state.rescueSpanOverflowed ||
            multilingual::spanHasLexicalTokens(state.accumulatedTokenTimings, state.rescueSpanStartFrame,
                                               state.rescueSpanLastSpeechFrame))
            return state.accumulatedTokenIds;
        cut = state.rescueSpanStartFrame - state.rescueSpanPreRollFrames;
    } else {
        // No span is open, but the next may reach back through the tail: a cursor at 20 with three
        // windows in the tail cuts at 17, or 1.36 s.
        cut = state.rescueFrameCursor -
              static_cast<std::int64_t>(state.rescuePreRollTail.size()) / multilingual::kWindowSamples;
    }
    const std::size_t shown =
        timingsUpTo(state.accumulatedTokenTimings,
                    static_cast<double>(std::max<std::int64_t>(0, cut)) * multilingual::kSecondsPerFrame);
    // Tags directly after the last shown token are included, as the index points at the next id
    // that is not a tag.
    const std::size_t end = indexAfterCounted(state.accumulatedTokenIds, m_config.langTagTokenIds, shown);
    return {state.accumulatedTokenIds.begin(), state.accumulatedTokenIds.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace tessary::brenvale
