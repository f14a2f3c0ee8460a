/*
 * Transcribes speech either as a whole recording or as a live stream, block by block, by way of
 * mel frames, encoder rows and token generation. Both ways use the same encoder and language
 * model, whose state lasts between calls, so Gate lets one operation at a time work on them.
 * m_stateMutex is a second, short lock around the live session and the start counter, which lets
 * liveTranscript answer while a block is processed. A live session opens with
 * startLiveTranscription, grows with appendLiveAudio and ends with finishLiveTranscription or
 * cancelLiveTranscription; while it is open, transcribe refuses to run.
 */
#include "Brenvale/lfm3/lfm3_audio_manager.hpp"

#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/lfm3/lfm3_transcription_helpers.hpp"
#include "base/try.hpp"

#include <chrono>

namespace tessary::brenvale {
namespace {

constexpr std::int64_t kSampleRate = 16'000;
constexpr std::int64_t kMaxChunkTokens = 1024;
// 8 frames for each of the 12 live tokens, so a full block fills exactly one planner call. It must
// change together with kLiveTokensPerCall.
constexpr std::int64_t kBlockFrames = 96;
constexpr std::int64_t kRestartBlocks = 31;
constexpr std::int32_t kBlockEnd = 125014;

const std::set<std::int32_t>& offlineNeverGenerated() {
    static const std::set<std::int32_t> ids = [] {
        std::set<std::int32_t> set = suppressedTokenIds();
        set.insert({125012, 125015});
        return set;
    }();
    return ids;
}

std::string trimmed(const std::string& text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && space(text[begin])) ++begin;
    while (end > begin && space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

// Holds the gate for a scope: waits for its ticket, hands the gate on when it ends, whatever the path.
class LFM3AudioManager::Gate {
public:
    // Tickets are served in the order they were drawn, so the gate goes first come, first served.
    explicit Gate(LFM3AudioManager& manager) : m_manager(manager) {
        std::unique_lock lock(manager.m_gateMutex);
        const std::uint64_t ticket = manager.m_nextTicket++;
        manager.m_gateTurn.wait(lock, [&] { return manager.m_serving == ticket; });
    }
    ~Gate() {
        {
            std::scoped_lock lock(m_manager.m_gateMutex);
            ++m_manager.m_serving;
        }
        // Wakes all waiters, as each waits for its own number; waking just one could pick a thread
        // whose turn has not come, and the next in line would sleep on.
        m_manager.m_gateTurn.notify_all();
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

private:
    LFM3AudioManager& m_manager;
};

LFM3AudioManager::~LFM3AudioManager() = default;

LFM3Result<std::unique_ptr<LFM3AudioManager>> LFM3AudioManager::create(LFM3AudioModels models) {
    std::unique_ptr<LFM3AudioManager> manager(new LFM3AudioManager());
    manager->m_mel = std::make_unique<LFM3AudioLogMel>();
    manager->m_backend = models.backend;
    manager->m_includesSpeech = models.includesSpeech;
    manager->m_tokenizer = TRY(LFM3AudioTokenizer::load(models.tokenizerPath));
    const auto* coreML = std::get_if<LFM3AudioModels::CoreML>(&models.languageModel);
    // Either sign is enough to refuse: no Core ML parts in the variant, or a backend set to
    // coreAI.
    if (coreML == nullptr || models.backend == LFM3AudioBackend::coreAI)
        return std::unexpected(LFM3AudioError::unsupportedPlatform(std::string(kLFM3CoreAIRefusal)));
    manager->m_languageModel =
        TRY(LFM3AudioCoreMLBackbone::create(models.config, models.embedding, coreML->stages, coreML->head));
    manager->m_encoder = TRY(LFM3AudioCoreMLEncoder::create(models.encoder));
    // Encoded once here because processLiveBlock opens each live conversation with it.
    manager->m_livePrompt = manager->m_tokenizer->encode(kLivePrompt);
    return manager;
}

LFM3Result<std::unique_ptr<LFM3AudioManager>> LFM3AudioManager::downloadAndLoad(LFM3AudioBackend backend,
                                                                                bool includeSpeech,
                                                                                LFM3AudioComputeUnits computeUnits,
                                                                                const ProgressHandler& progressHandler,
                                                                                std::stop_token stop) {
    // stop reaches this step only; create takes no stop token.
    LFM3AudioModels models =
        TRY(LFM3AudioModels::downloadAndLoad(backend, includeSpeech, computeUnits, progressHandler, std::move(stop)));
    return create(std::move(models));
}

std::int64_t LFM3AudioManager::conversationStarts() const {
    std::scoped_lock lock(m_stateMutex);
    return m_starts;
}

LFM3Result<void> LFM3AudioManager::restartConversation() {
    // The counter moves only after a reset that worked. transcribeChunk and processLiveBlock call
    // this with the gate held, so the reset cannot meet a running generation.
    TRY_VOID(m_languageModel->reset());
    std::scoped_lock lock(m_stateMutex);
    ++m_starts;
    return {};
}

LFM3Result<LFM3AudioTranscription> LFM3AudioManager::transcribe(std::span<const float> samples,
                                                                const std::optional<std::string>& language) {
    if (auto invalid = nonFiniteSampleError(samples))
        return std::unexpected(LFM3AudioError::processingFailed(std::move(*invalid)));
    {
        std::scoped_lock lock(m_stateMutex);
        // Refuses at once, so the caller need not queue behind the session's work to learn this.
        if (m_live) return std::unexpected(LFM3AudioError::liveSessionActive());
    }
    Gate gate(*this);
    {  // a session may have opened while this call waited
        std::scoped_lock lock(m_stateMutex);
        if (m_live) return std::unexpected(LFM3AudioError::liveSessionActive());
    }
    // Started after the gate, so processingTime leaves out the wait for other work.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> texts;
    std::int64_t tokenCount = 0;
    for (const LFM3SampleRange& range : splitAudio(samples, kSampleRate, 30, 40, 5)) {
        const auto ids = TRY(transcribeChunk(
            samples.subspan(static_cast<std::size_t>(range.start), static_cast<std::size_t>(range.end - range.start)),
            language));
        std::string text = trimmed(m_tokenizer->decode(ids, true));
        // Blank pieces are left out so that the joined text gets no doubled spaces, but their
        // tokens still count.
        if (!text.empty()) texts.push_back(std::move(text));
        tokenCount += static_cast<std::int64_t>(ids.size());
    }
    LFM3AudioTranscription result;
    for (std::size_t i = 0; i < texts.size(); ++i) result.text += (i == 0 ? "" : " ") + texts[i];
    result.audioDuration = static_cast<double>(samples.size()) / kSampleRate;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.tokenCount = tokenCount;
    return result;
}

LFM3Result<LFM3AudioTranscription> LFM3AudioManager::transcribe(const std::filesystem::path& file,
                                                                const std::optional<std::string>& language) {
    const AudioConverter converter(static_cast<int>(kSampleRate));
    // The file is converted before the gate is taken, so a long one holds up no other operation,
    // and the time it takes is not part of processingTime.
    auto samples = converter.resampleAudioFile(file);
    if (!samples)
        return std::unexpected(
            LFM3AudioError::passedThrough(LFM3AudioError::Kind::conversionFailed, samples.error().errorDescription()));
    return transcribe(std::span<const float>(*samples), language);
}

LFM3Result<std::vector<std::int32_t>> LFM3AudioManager::transcribeChunk(std::span<const float> samples,
                                                                        const std::optional<std::string>& language) {
    const LFM3AudioMelFrames mel = m_mel->compute(samples);
    auto rows = std::make_shared<const std::vector<std::uint16_t>>(TRY(m_encoder->encode(mel.data, mel.frames)));
    const auto rowCount = static_cast<std::int64_t>(rows->size()) / LFM3AudioCoreMLEncoder::kHidden;
    const auto [prefix, suffix] = lfm3ChatPrompt(language);
    std::vector<std::int32_t> ids = m_tokenizer->encode(prefix);
    // One placeholder per encoder row, so ids and rows match in number: 10 seconds give 999 frames
    // and 125 placeholders.
    ids.insert(ids.end(), static_cast<std::size_t>(rowCount), audioPlaceholderId);
    const std::vector<std::int32_t> tail = m_tokenizer->encode(suffix);
    ids.insert(ids.end(), tail.begin(), tail.end());
    // Each chunk starts a new conversation, so the tokens of the chunk before do not carry over.
    TRY_VOID(restartConversation());
    std::int32_t token =
        TRY(m_languageModel->run(LFM3AudioFeed::tokenIdsWithAudio(std::move(ids), rows, audioPlaceholderId),
                                 &offlineNeverGenerated()))
            .token;
    std::vector<std::int32_t> collected;
    // The first token comes from the prompt run, each later one from feeding its predecessor. A
    // stop token is not collected; at 1024 tokens the loop ends without an error and what it has
    // is returned.
    while (!stopTokenIds().contains(token) && static_cast<std::int64_t>(collected.size()) < kMaxChunkTokens) {
        collected.push_back(token);
        token = TRY(m_languageModel->run(LFM3AudioFeed::tokenIds({token}), &offlineNeverGenerated())).token;
    }
    return collected;
}

LFM3Result<void> LFM3AudioManager::startLiveTranscription() {
    Gate gate(*this);
    {
        std::scoped_lock lock(m_stateMutex);
        if (m_live) return std::unexpected(LFM3AudioError::liveSessionActive());
        m_live.emplace(*m_mel);
    }
    m_encoder->reset();
    if (auto prepared = m_languageModel->prepare(13); !prepared) {
        std::scoped_lock lock(m_stateMutex);
        // Closes the session again; otherwise a failed start would leave transcribe and the next
        // start refused.
        m_live.reset();
        return prepared;
    }
    return {};
}

LFM3Result<std::string> LFM3AudioManager::appendLiveAudio(std::span<const float> samples) {
    if (auto invalid = nonFiniteSampleError(samples))
        return std::unexpected(LFM3AudioError::processingFailed(std::move(*invalid)));
    Gate gate(*this);
    std::optional<LiveState> copy;
    {
        std::scoped_lock lock(m_stateMutex);
        if (!m_live) return std::unexpected(LFM3AudioError::noLiveSession());
        // Works on a copy because liveTranscript reads m_live without the gate: it sees the tokens
        // of the last finished append, never those of a half-processed one.
        copy = *m_live;
    }
    LiveState& state = *copy;
    const LFM3AudioMelFrames frames = state.melStream.push(samples, false);
    state.melBuffer.append(frames.data, frames.frames);
    while (state.melBuffer.frames >= kBlockFrames) {
        const LFM3AudioMelFrames block = state.melBuffer.slice(0, kBlockFrames);
        state.melBuffer.dropFirst(kBlockFrames);
        TRY_VOID(processLiveBlock(block.data, kBlockFrames, false, state));
    }
    std::string text = m_tokenizer->decode(state.tokens, true);
    std::scoped_lock lock(m_stateMutex);
    m_live = std::move(copy);
    return text;
}

LFM3Result<std::string> LFM3AudioManager::finishLiveTranscription() {
    Gate gate(*this);
    std::optional<LiveState> taken;
    {
        std::scoped_lock lock(m_stateMutex);
        if (!m_live) return std::unexpected(LFM3AudioError::noLiveSession());
        // The session is closed before the last audio is processed, so it is over even if a block
        // fails. Moving from an optional leaves it engaged, hence the reset that follows.
        taken = std::move(m_live);
        m_live.reset();
    }
    LiveState& state = *taken;
    const LFM3AudioMelFrames frames = state.melStream.push({}, true);
    state.melBuffer.append(frames.data, frames.frames);
    // Strictly greater, unlike in appendLiveAudio: a last block of exactly 96 frames must stay for
    // the final call below, which flushes the planner.
    while (state.melBuffer.frames > kBlockFrames) {
        const LFM3AudioMelFrames block = state.melBuffer.slice(0, kBlockFrames);
        state.melBuffer.dropFirst(kBlockFrames);
        TRY_VOID(processLiveBlock(block.data, kBlockFrames, false, state));
    }
    // Runs even with no frames left, since ids waiting in pendingIds still have to reach the
    // model.
    TRY_VOID(processLiveBlock(state.melBuffer.data, state.melBuffer.frames, true, state));
    return trimmed(m_tokenizer->decode(state.tokens, true));
}

std::string LFM3AudioManager::liveTranscript() const {
    std::vector<std::int32_t> tokens;
    {
        // Held only to copy the tokens; decoding comes after, so a long transcript does not block
        // a session update. The text is not trimmed, unlike that of finishLiveTranscription.
        std::scoped_lock lock(m_stateMutex);
        if (!m_live) return {};
        tokens = m_live->tokens;
    }
    return m_tokenizer->decode(tokens, true);
}

void LFM3AudioManager::cancelLiveTranscription() {
    // Waits for a running append, which would otherwise store its copy in m_live afterwards and
    // bring the session back.
    Gate gate(*this);
    std::scoped_lock lock(m_stateMutex);
    m_live.reset();
}

LFM3Result<void> LFM3AudioManager::processLiveBlock(std::span<const float> block, std::int64_t frames, bool final,
                                                    LiveState& state) {
    const auto calls = state.planner.append(block, frames, final);
    auto rows = std::make_shared<std::vector<std::uint16_t>>();
    TRY_VOID(m_encoder->run(calls, LFM3AudioCoreMLEncoder::kLiveTokensPerCall, *rows));
    const auto rowCount = static_cast<std::int64_t>(rows->size()) / LFM3AudioCoreMLEncoder::kHidden;
    // Restarting every 31 blocks, about 29.8 seconds of audio, keeps the model's context from
    // growing with the session, while state.tokens keeps the whole transcript. Blocks 0, 31 and 62
    // restart, and the prompt then replaces the block end that was waiting.
    if (state.fresh || (state.chunks >= 1 && state.chunks % kRestartBlocks == 0)) {
        TRY_VOID(restartConversation());
        state.pendingIds = m_livePrompt;
        state.fresh = false;
    }
    ++state.chunks;
    // Without rows, a non-final block leaves its ids waiting for the next one; the final block
    // still runs if ids wait.
    if (rowCount == 0 && (!final || state.pendingIds.empty())) return {};
    std::vector<std::int32_t> ids = std::move(state.pendingIds);
    // A moved-from vector has no promised content, so it is emptied explicitly.
    state.pendingIds.clear();
    ids.insert(ids.end(), static_cast<std::size_t>(rowCount), audioPlaceholderId);
    static const std::set<std::int32_t> nonFinal = {125031, 125032, 125012, 125015, 124900, 125016, 124895};
    static const std::set<std::int32_t> finalSet = {125031, 125032};
    const std::set<std::int32_t>& never = final ? finalSet : nonFinal;
    const std::int64_t limit = final ? 96 : 48;
    std::int32_t token =
        TRY(m_languageModel->run(
                LFM3AudioFeed::tokenIdsWithAudio(
                    std::move(ids), std::shared_ptr<const std::vector<std::uint16_t>>(rows), audioPlaceholderId),
                &never))
            .token;
    std::int64_t appended = 0;
    while (token != kBlockEnd) {
        // Ends the final block without adding the token to the transcript. Two of these ids,
        // 124900 and 124895, are barred in non-final blocks.
        if (final && (token == 124900 || token == 124895 || token == 124899)) return {};
        state.tokens.push_back(token);
        ++appended;
        const auto next = TRY(m_languageModel->run(LFM3AudioFeed::tokenIds({token}), &never));
        if (appended == limit) break;  // the token is fed but its successor dropped
        token = next.token;
    }
    // The loop does not feed the block end, so it is queued ahead of the next block's rows, also
    // when the loop stopped at the limit.
    if (!final) state.pendingIds = {kBlockEnd};
    return {};
}

}  // namespace tessary::brenvale
