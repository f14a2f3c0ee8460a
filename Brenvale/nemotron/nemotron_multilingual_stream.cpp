// The multilingual engine's stream operations: buffering, chunking with lookahead, finishing an utterance and
// reading the transcript.
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/nemotron/detail/multilingual_state.hpp"
#include "base/try.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace tessary::brenvale {

namespace {

// Chunks consumed before the buffer drops what it has processed, so the move costs little per chunk.
constexpr std::size_t kCompactAfterChunks = 16;

// Beyond ASCII blanks this takes in the no-break space (0xA0), the line separators and the
// ideographic space (0x3000). The zero-width space U+200B falls just past the 0x2000 to 0x200A
// range and counts as text.
bool isWhiteOrNewline(char32_t c) {
    return c == U' ' || c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x2028 ||
           c == 0x2029 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// One of the joined decoder models is enough by itself; the separate decoder and joint count only
// as a pair.
bool StreamingNemotronMultilingualAsrManager::hasDecodePath() const {
    const Models& m = *m_models;
    return m.decoderJoint || m.decoderJointNoEncProj || m.decoderJointArgmax || (m.decoder && m.joint);
}

// The tokenizer is left out on purpose of this test: chunks can be decoded to token ids without
// it, and finishLocked asks for it separately.
bool StreamingNemotronMultilingualAsrManager::ready() const {
    return m_models->melExtractor && m_models->encoder && hasDecodePath();
}

// Resampling and the finite check run before the lock, so a refused buffer adds nothing and a slow
// conversion does not hold up other calls. Readiness is not checked: the audio waits for the next
// process or finish.
AsrResult<void> StreamingNemotronMultilingualAsrManager::appendAudio(const PcmBuffer& buffer) {
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    if (auto invalid = nonFiniteSampleError(*samples)) return std::unexpected(ASRError::processingFailed(*invalid));
    const std::scoped_lock lock(m_callLock);
    m_audioBuffer.insert(m_audioBuffer.end(), samples->begin(), samples->end());
    return {};
}

AsrResult<std::string> StreamingNemotronMultilingualAsrManager::process(const PcmBuffer& buffer, std::stop_token stop) {
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    // The lock is left to the span overload, which also makes the finite check.
    return process(std::span<const float>(*samples), std::move(stop));
}

// Success returns an empty string whatever was decoded; the text comes from getPartialTranscript
// or finish. Samples are taken as they are, without resampling.
AsrResult<std::string> StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples,
                                                                        std::stop_token stop) {
    if (auto invalid = nonFiniteSampleError(samples)) return std::unexpected(ASRError::processingFailed(*invalid));
    const std::scoped_lock lock(m_callLock);
    // Checked before the append, so a call refused here leaves none of its samples in the buffer.
    if (!ready()) return std::unexpected(ASRError::notInitialized());
    // From here the samples belong to the buffer even if decoding fails or is cancelled. A caller
    // who retries must not pass them again, or they would be decoded twice.
    m_audioBuffer.insert(m_audioBuffer.end(), samples.begin(), samples.end());
    TRY(processBuffered(stop));
    return std::string();
}

// Expects m_callLock held and the models ready. It decodes complete chunks only and leaves a tail
// shorter than one chunk for later audio or for finishLocked.
AsrResult<void> StreamingNemotronMultilingualAsrManager::processBuffered(std::stop_token stop) {
    const auto size = static_cast<std::size_t>(m_config.chunkSamples());
    // The offset grows by one chunk only after this test has found a whole one, so it never passes
    // the buffer's size and the unsigned subtraction cannot wrap.
    while (m_audioBuffer.size() - m_audioBufferOffset >= size) {
        // Cancelling takes effect between chunks: those already decoded stay committed, and the
        // rest remain buffered.
        if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
        const auto at = m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(m_audioBufferOffset);
        const std::vector<float> chunk(at, at + static_cast<std::ptrdiff_t>(size));
        std::optional<std::vector<float>> next;
        // Lookahead is passed only when a whole second chunk is waiting, and it is not consumed.
        // With chunks of 17920 samples and 40000 buffered, the first chunk sees the second, the
        // second gets null, and 4160 samples stay behind.
        if (m_audioBuffer.size() - m_audioBufferOffset >= 2 * size)
            next.emplace(at + static_cast<std::ptrdiff_t>(size), at + static_cast<std::ptrdiff_t>(2 * size));
        // The chunk works on a copy of the stream state: a failure leaves the chunk buffered and the state as it
        // was, so the next call's retry decodes exactly what an unfailed run would.
        StreamState working = *m_stream;
        TRY(processChunkWithRescue(working, chunk, next ? &*next : nullptr));
        *m_stream = std::move(working);
        // Advancing goes with the state commit above: moving the offset before a failed decode
        // would lose the chunk.
        m_audioBufferOffset += size;
        // The comparison is strict, so the move happens after the 17th chunk, not the 16th. The
        // erase invalidates `at`, which is taken anew on each pass.
        if (m_audioBufferOffset > kCompactAfterChunks * size) {
            m_audioBuffer.erase(m_audioBuffer.begin(),
                                m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(m_audioBufferOffset));
            m_audioBufferOffset = 0;
        }
    }
    return {};
}

AsrResult<std::string> StreamingNemotronMultilingualAsrManager::finish(std::stop_token stop) {
    const std::scoped_lock lock(m_callLock);
    return finishLocked(std::move(stop));
}

// Expects m_callLock held, so that a caller can read the m_lastFinish members before another call
// replaces them.
AsrResult<std::string> StreamingNemotronMultilingualAsrManager::finishLocked(std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(ASRError::cancelled());
    if (!ready() || !m_models->tokenizer) return std::unexpected(ASRError::notInitialized());
    // Every complete chunk first (audio appended without processing would otherwise be dropped), then the rest.
    TRY(processBuffered(stop));
    // Copied after processBuffered, which replaces *m_stream; an earlier copy would undo its
    // chunks when committed below.
    StreamState working = *m_stream;
    const auto size = static_cast<std::size_t>(m_config.chunkSamples());
    const std::size_t remaining = m_audioBuffer.size() - m_audioBufferOffset;
    // Audio that ends exactly on a chunk boundary adds no chunk of pure silence.
    if (remaining >= 1) {
        std::vector<float> chunk(m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(m_audioBufferOffset),
                                 m_audioBuffer.end());
        // The encoder side gets a full-size chunk: a tail of 4160 samples is followed by 13760
        // zeros when the size is 17920.
        chunk.resize(size, 0.0f);
        TRY(processChunkWithRescue(working, chunk, nullptr));
    }
    // An open span is closed before the last partial is published, and both act on the copy, so an
    // error while closing leaves the stream uncommitted.
    if (multilingual::blankRescueActive()) {
        if (working.rescueSpanOpen) TRY(closeRescueSpan(working));
        publishPartial(working, true);
    }
    *m_stream = std::move(working);
    // Audio is dropped only once the state is committed; after an earlier error the tail is still
    // there for another finish.
    m_audioBuffer.clear();
    m_audioBufferOffset = 0;

    StreamState& stream = *m_stream;
    const NemotronMultilingualDecoded decoded = m_models->tokenizer->decode(stream.accumulatedTokenIds);
    // A language found earlier, for instance by getPartialTranscript, wins over the one in this
    // decode.
    if (!stream.firstDetectedLanguage) stream.firstDetectedLanguage = decoded.detectedLanguage;
    // The count and the timings must be saved before the clears below empty them.
    m_lastFinish = {static_cast<std::int64_t>(stream.accumulatedTokenIds.size()), stream.firstDetectedLanguage,
                    stream.processedChunks};
    m_lastFinishTokenTimings = stream.accumulatedTokenTimings;
    stream.accumulatedTokenIds.clear();
    stream.accumulatedTokenTimings.clear();
    stream.lastDeliveredPartialText.reset();
    if (stream.vocabularyBias) stream.vocabularyBias->reset();
    if (m_appendTerminalPunctuation)
        return applyTerminalPunctuation(decoded.text,
                                        m_lastFinish.detectedLanguage
                                            ? std::optional<std::string_view>(*m_lastFinish.detectedLanguage)
                                            : std::nullopt);
    return decoded.text;
}

AsrResult<StreamingNemotronMultilingualAsrManager::FinishedUtterance>
StreamingNemotronMultilingualAsrManager::finishWithTokenTimings(std::stop_token stop) {
    const std::scoped_lock lock(m_callLock);
    // The text and the timings are taken under one lock, so they belong to the same utterance.
    std::string text = TRY(finishLocked(std::move(stop)));
    return FinishedUtterance{std::move(text), m_lastFinishTokenTimings};
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    const std::scoped_lock lock(m_callLock);
    return m_lastFinish;
}

// Not const, because the first language seen is stored in the stream. The text comes without the
// terminal punctuation finish may add, and is empty when there is no tokenizer.
std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    const std::scoped_lock lock(m_callLock);
    if (!m_models->tokenizer) return {};
    const NemotronMultilingualDecoded decoded = m_models->tokenizer->decode(m_stream->accumulatedTokenIds);
    if (!m_stream->firstDetectedLanguage) m_stream->firstDetectedLanguage = decoded.detectedLanguage;
    return decoded.text;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    const std::scoped_lock lock(m_callLock);
    return m_stream->accumulatedTokenTimings;
}

// Trims, capitalizes the first character and closes the sentence: " hello world " becomes "Hello
// world." and "really?" becomes "Really?".
std::string StreamingNemotronMultilingualAsrManager::applyTerminalPunctuation(
    std::string_view text, std::optional<std::string_view> language) {
    const icu::UnicodeString whole =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::int32_t begin = 0;
    std::int32_t end = whole.length();
    while (begin < end && isWhiteOrNewline(static_cast<char32_t>(whole.char32At(begin))))
        begin = whole.moveIndex32(begin, 1);
    // moveIndex32 steps by whole code points, so a character stored as a surrogate pair is never
    // split.
    while (end > begin && isWhiteOrNewline(static_cast<char32_t>(whole.char32At(whole.moveIndex32(end, -1)))))
        end = whole.moveIndex32(end, -1);
    // Empty or all-blank text goes back untouched; the steps below need at least one character.
    if (begin == end) return std::string(text);
    const icu::UnicodeString trimmed = whole.tempSubStringBetween(begin, end);
    const std::int32_t firstEnd = trimmed.moveIndex32(0, 1);
    icu::UnicodeString first = trimmed.tempSubStringBetween(0, firstEnd);
    // The root locale keeps the result independent of the machine's settings: under Turkish rules
    // "i" would become a dotted capital. The result may be longer than its source, as "ß" gives
    // "SS".
    first.toUpper(icu::Locale::getRoot());
    icu::UnicodeString result = first + trimmed.tempSubStringBetween(firstEnd);
    std::string out;
    result.toUTF8String(out);
    const char32_t last = static_cast<char32_t>(trimmed.char32At(trimmed.moveIndex32(trimmed.length(), -1)));
    static constexpr char32_t kClosing[] = {U'.', U'!', U'?', U'\u3002', U'\uFF01', U'\uFF1F', U'\u2026'};
    if (std::ranges::find(kClosing, last) != std::end(kClosing)) return out;
    // A prefix test, so "zh-Hant" also gets the ideographic full stop. It is case-sensitive, and
    // an unknown language gets ".".
    const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
    return out + (cjk ? "\u3002" : ".");
}

}  // namespace tessary::brenvale
