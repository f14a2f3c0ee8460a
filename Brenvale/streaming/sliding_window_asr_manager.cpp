// The sliding-window manager's life: creation, models, the start of a job, intake, the output streams and
// the ways a job ends. The recognition loop and the windows are in sliding_window_schedule.cpp, the token
// revisions and failed windows in sliding_window_revisions.cpp.
#include "Brenvale/streaming/sliding_window_asr_manager.hpp"

#include "Brenvale/streaming/sliding_window_text.hpp"
#include "platform/random_uuid.hpp"

#include <cmath>

namespace tessary::brenvale {

namespace {

std::int64_t samples_of_seconds(double seconds) {
    const double samples = std::trunc(seconds * 16000);
    return std::isfinite(samples) && std::fabs(samples) < 9.2e18 ? static_cast<std::int64_t>(samples) : 0;
}

// Joins several lambdas into one callable by inheriting each call operator, so std::visit chooses
// among them by ordinary overload resolution. A lambda naming the exact type is preferred to a
// generic one taking auto.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

// A token stream error takes the first lambda and every other alternative the generic one. An
// alternative added to the variant must therefore offer errorDescription() or get a lambda of its
// own, or this stops compiling.
std::string describeFailure(const SlidingWindowFailure& failure) {
    return std::visit(
        Overloaded{[](const SlidingWindowTokenStreamError& e) { return std::string(tokenStreamErrorName(e)); },
                   [](const auto& e) { return e.errorDescription(); }},
        failure);
}

// Only the cancelled kinds of ASRError and AudioConverterError count. Every other alternative
// gives false, so a new failure type with a cancelled kind needs its own branch here.
bool isCancellation(const SlidingWindowFailure& failure) {
    if (const auto* asr = std::get_if<ASRError>(&failure)) return asr->kind == ASRError::Kind::cancelled;
    if (const auto* audio = std::get_if<AudioConverterError>(&failure))
        return audio->kind == AudioConverterError::Kind::cancelled;
    return false;
}

// Uses new because std::make_shared cannot reach the private constructor. The shared_ptr must
// exist before a stream is requested: weak_from_this in the stream callbacks would otherwise be
// empty, and ending a stream would not reach the manager.
std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrManager::create(SlidingWindowAsrConfig config) {
    return std::shared_ptr<SlidingWindowAsrManager>(new SlidingWindowAsrManager(std::move(config)));
}

// Makes the input queue first and delegates, so that the reading end and the const writing end are
// initialised from one and the same pair.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : SlidingWindowAsrManager(std::move(config), InputStream::make()) {}

// The sample counts read m_config, not the parameter, which has been moved from by then. This
// depends on m_config being declared before m_chunk, m_left and m_right in the class, since
// members are initialised in declaration order.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config,
                                                 std::pair<InputStream, InputStream::Continuation> input)
    : m_config(std::move(config)),
      m_chunk(samples_of_seconds(m_config.chunkSeconds)),
      m_left(samples_of_seconds(m_config.leftContextSeconds)),
      m_right(samples_of_seconds(m_config.rightContextSeconds)),
      m_inputSequence(std::move(input.first)),
      m_inputBuilder(std::move(input.second)),
      m_tokenCursor(SlidingWindowTokenCursor::fresh()) {
    m_logger.info("Initialized SlidingWindowAsrManager with config: chunk=" + shortestDecimal(m_config.chunkSeconds) +
                  "s left=" + shortestDecimal(m_config.leftContextSeconds) +
                  "s right=" + shortestDecimal(m_config.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    // Ending the input lets a loop that is waiting for the next buffer come to an end.
    m_inputBuilder.finish();
    // Declared outside the block so that the join happens after the mutex is released. The loop
    // needs that mutex to finish its work, and joining while holding it would deadlock.
    std::jthread task;
    {
        std::scoped_lock lock(m_mutex);
        task = std::move(m_recognizerTask);
    }
    // The jthread asks the loop to stop and waits for it.
}

SlidingWindowResult<void> SlidingWindowAsrManager::configureVocabularyBoosting(
    const CustomVocabularyContext& vocabulary, std::shared_ptr<const CtcModels> ctcModels,
    std::optional<VocabularyRescorer::Config> config, CtcVocabularyBoostingSession::Thresholds thresholds) {
    // The session is built before the mutex is taken, so the recognition thread is not held up
    // meanwhile.
    auto session =
        CtcVocabularyBoostingSession::create(vocabulary, std::move(ctcModels), std::move(config), thresholds);
    if (!session) return std::unexpected(session.error());
    setVocabularyBoosting(std::move(session).value(), vocabulary.terms().size());
    return {};
}

// Besides serving later windows, a session changes what finish() returns: the joined transcripts
// instead of the text of the accumulated tokens. A null session brings the token text back.
void SlidingWindowAsrManager::setVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session,
                                                    std::size_t termCount) {
    {
        std::scoped_lock lock(m_mutex);
        m_vocabularyBoosting = std::move(session);
    }
    // The large-vocabulary mark begins above ten terms: 10 logs false, 11 logs true.
    m_logger.info("Vocabulary boosting configured with " + std::to_string(termCount) +
                  " terms (isLargeVocab: " + (termCount > 10 ? "true" : "false") + ")");
}

SlidingWindowResult<void> SlidingWindowAsrManager::loadModels(std::optional<std::filesystem::path> folder,
                                                              const ProgressHandler& progressHandler) {
    m_logger.info("Loading ASR models...");
    const model_runtime::ComputeUnits units = AsrModels::defaultConfiguration().compute_units;
    // Download and load are given the same version, encoder precision and compute units, so that
    // what is loaded is what was fetched. An error in either step returns before the recogniser is
    // replaced, and an earlier one stays in use.
    auto directory = AsrModels::download(std::move(folder), false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                         units, progressHandler);
    if (!directory) return std::unexpected(directory.error());
    auto models = AsrModels::load(*directory, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, units,
                                  progressHandler);
    if (!models) return std::unexpected(models.error());
    loadModels(std::move(models).value());
    return {};
}

void SlidingWindowAsrManager::loadModels(AsrModels models) {
    m_logger.info("Loading SlidingWindowAsrManager with provided models");
    ASRConfig config = ASRConfig::defaultConfig();
    config.tdtConfig = m_config.tdtConfig.value_or(TdtConfig{});
    // The new recogniser is loaded completely before it is swapped in under the lock, so a window
    // never meets a half-loaded one. A window already being decoded keeps the previous recogniser
    // through its own shared_ptr.
    auto recognizer = std::make_shared<AsrManager>(std::move(config));
    recognizer->loadModels(std::move(models));
    {
        std::scoped_lock lock(m_mutex);
        m_asrManager = std::move(recognizer);
    }
    m_logger.info("SlidingWindowAsrManager loaded successfully");
}

SlidingWindowResult<void> SlidingWindowAsrManager::startStreaming(AudioSource source) {
    // m_config is const, so it can be checked before the lock is taken.
    if (auto valid = m_config.validate(); !valid) return std::unexpected(valid.error());
    std::unique_lock lock(m_mutex);
    if (!m_asrManager) return std::unexpected(ASRError::notInitialized());
    // The input queue has one reader: a job whose thread still reads it keeps it.
    if (m_loopRunning)
        return std::unexpected(SlidingWindowAsrError{SlidingWindowAsrError::Kind::streamAlreadyExists, source, {}});
    m_logger.info("Starting sliding-window ASR engine for source: " + std::string(audioSourceName(source)) + "...");
    // A token stream left open by an earlier job ends here. On the first start it must be spared,
    // because a subscriber has to arrive before any audio and so usually subscribes before the
    // start.
    if (m_hasStartedStreaming) finishTokenStream(SlidingWindowTokenStreamError::unavailableJob);
    m_hasStartedStreaming = true;
    m_audioSource = source;
    m_decoderState = TdtDecoderState::make(m_asrManager->decoderLayerCount());
    m_tokenCursor = SlidingWindowTokenCursor::fresh();
    m_publishedStableTokenCount = 0;
    m_failedWindowCount = 0;
    m_accumulatedTokens.clear();
    m_accumulatedTokenTimestamps.clear();
    m_lastWindowRenderedLastWord.reset();
    m_lastWindowError.reset();
    // The previous job's thread has ended (it no longer reads): joining it does not wait.
    if (m_recognizerTask.joinable()) m_recognizerTask.join();
    // Set here under the lock and not by the new thread. Otherwise a finish() called straight
    // after the start could see false and return before the loop had run.
    m_loopRunning = true;
    // The thread holds a plain this, not a shared_ptr, which would keep the manager alive from its
    // own thread. The pointer stays valid because the destructor joins the thread before any
    // member goes.
    m_recognizerTask = std::jthread([this](std::stop_token stop) { recognitionLoop(stop); });
    lock.unlock();
    m_logger.info("Sliding-window ASR engine started successfully");
    return {};
}

void SlidingWindowAsrManager::streamAudio(PcmBuffer buffer) {
    {
        std::scoped_lock lock(m_mutex);
        // Set before the buffer is queued, so that tokenUpdates cannot admit a subscriber once
        // audio may already be on its way to the loop. An empty buffer counts as well.
        m_hasAcceptedAudio = true;
    }
    m_inputBuilder.yield(std::move(buffer));
}

SlidingWindowAsrManager::TranscriptionStream SlidingWindowAsrManager::transcriptionUpdates() {
    // The callback has to exist before the continuation it identifies itself with, so it shares
    // this slot, which is filled once make returns. The manager is held weakly, since it stores
    // the continuation itself and a strong reference could keep it alive.
    auto receiver = std::make_shared<std::optional<TranscriptionStream::Continuation>>();
    auto [stream, continuation] = TranscriptionStream::make([weak = weak_from_this(), receiver] {
        if (const auto manager = weak.lock(); manager && *receiver) manager->clearTranscriptionReceiver(**receiver);
    });
    *receiver = continuation;
    std::scoped_lock lock(m_mutex);
    m_updateContinuation = continuation;
    return std::move(stream);
}

void SlidingWindowAsrManager::clearTranscriptionReceiver(const TranscriptionStream::Continuation& receiver) {
    std::scoped_lock lock(m_mutex);
    // Only the stream that ends forgets itself: a newer receiver stays.
    if (m_updateContinuation && m_updateContinuation->isSameStream(receiver)) m_updateContinuation.reset();
}

SlidingWindowAsrManager::TokenStream SlidingWindowAsrManager::tokenUpdates() {
    std::scoped_lock lock(m_mutex);
    // The subscriber id stays set after its stream has ended, and it is checked first. A second
    // caller therefore gets multipleSubscribers even when the subscription is closed too.
    if (m_tokenSubscriberID) return TokenStream::failed(SlidingWindowTokenStreamError::multipleSubscribers);
    if (m_tokenSubscriptionClosed || m_hasAcceptedAudio)
        return TokenStream::failed(SlidingWindowTokenStreamError::unavailableJob);
    const std::string subscriberID = platform::random_uuid();
    m_tokenSubscriberID = subscriberID;
    auto [stream, continuation] = TokenStream::make([weak = weak_from_this(), subscriberID] {
        if (const auto manager = weak.lock()) manager->handleTokenStreamTermination(subscriberID);
    });
    m_tokenContinuation = continuation;
    return std::move(stream);
}

void SlidingWindowAsrManager::handleTokenStreamTermination(const std::string& subscriberID) {
    std::scoped_lock lock(m_mutex);
    // A termination carrying another id, or arriving while there is no subscriber, changes
    // nothing.
    if (m_tokenSubscriberID != subscriberID) return;
    m_tokenContinuation.reset();
    m_tokenSubscriptionClosed = true;
}

// The caller must hold m_mutex; it is not recursive, so locking again here would deadlock. The
// first failure wins: the continuation is dropped, and a later call finds none to finish. Without
// a subscriber it still closes the subscription, and later tokenUpdates calls get unavailableJob.
void SlidingWindowAsrManager::finishTokenStream(const SlidingWindowFailure& failure) {
    m_tokenSubscriptionClosed = true;
    if (m_tokenContinuation) m_tokenContinuation->finish(failure);
    m_tokenContinuation.reset();
}

SlidingWindowResult<std::string> SlidingWindowAsrManager::finish() {
    m_logger.info("Finishing sliding-window ASR...");
    // Must come before the wait: the loop runs until its input ends, so waiting first could last
    // forever.
    m_inputBuilder.finish();
    std::unique_lock lock(m_mutex);
    // The wait releases the mutex, which lets the loop publish its last windows. If no job was
    // started, it returns at once.
    m_loopEnded.wait(lock, [&] { return !m_loopRunning; });
    // The error is returned only when no window succeeded. With one failure among three windows
    // the text is returned and the failure is only logged.
    if (m_processedChunks == 0 && m_lastWindowError) {
        m_logger.error("All " + std::to_string(m_failedWindowCount) +
                       " window(s) failed to process; throwing last error instead of returning an empty transcript");
        finishTokenStream(*m_lastWindowError);
        return std::unexpected(*m_lastWindowError);
    }
    if (m_failedWindowCount > 0)
        m_logger.warning(std::to_string(m_failedWindowCount) +
                         " window(s) failed during streaming; transcript may be missing segments");
    std::string text;
    // The token list holds the recogniser's own pieces, so it serves only without boosting. With a
    // session, without tokens or after the recogniser was dropped, the text comes from the two
    // transcripts.
    if (!m_vocabularyBoosting && !m_accumulatedTokens.empty() && m_asrManager)
        text = m_asrManager->convertTokensToText(m_accumulatedTokens);
    else
        text = joinNonEmpty(m_confirmedTranscript, m_volatileTranscript);
    // The subscriber gets a terminal revision before the stream ends normally. If the cursor
    // cannot close the job, the same error goes to the subscriber and to the caller, and no text
    // is returned.
    if (m_tokenContinuation) {
        auto terminal = m_tokenCursor.makeTerminalUpdate();
        if (!terminal) {
            finishTokenStream(terminal.error());
            return std::unexpected(terminal.error());
        }
        m_tokenContinuation->yield(std::move(terminal).value());
        m_tokenContinuation->finish();
        m_tokenContinuation.reset();
    }
    m_tokenSubscriptionClosed = true;
    lock.unlock();
    m_logger.info("Final transcription: " + std::to_string(text.size()) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    std::unique_lock lock(m_mutex);
    // The subscriber's revisions count tokens that are about to be dropped, so its stream cannot
    // continue.
    finishTokenStream(ASRError::cancelled());
    m_volatileTranscript.clear();
    m_confirmedTranscript.clear();
    m_processedChunks = 0;
    m_failedWindowCount = 0;
    m_lastWindowError.reset();
    // The samples, their start index and the next centre must be cleared together: received() adds
    // the start index to the buffer size, and the next window is placed by both. Afterwards the
    // next sample is number 0.
    m_sampleBuffer.clear();
    m_bufferStartIndex = 0;
    m_nextWindowCenterStart = 0;
    if (m_asrManager) m_decoderState = TdtDecoderState::make(m_asrManager->decoderLayerCount());
    m_accumulatedTokens.clear();
    m_accumulatedTokenTimestamps.clear();
    m_lastWindowRenderedLastWord.reset();
    // Copied while the lock is held, so that the log line can be written after it is released.
    const AudioSource source = m_audioSource;
    lock.unlock();
    m_logger.info("SlidingWindowAsrManager reset for source: " + std::string(audioSourceName(source)));
}

void SlidingWindowAsrManager::cancel() {
    std::unique_lock lock(m_mutex);
    finishTokenStream(ASRError::cancelled());
    // Stopped before the input ends, so the loop never takes the end for a normal one and flushes.
    if (m_recognizerTask.joinable()) m_recognizerTask.request_stop();
    m_inputBuilder.finish();
    if (m_updateContinuation) m_updateContinuation->finish();
    // Releases the mutex while waiting, so that the loop can report its end. Without a started job
    // the flag is already false and cancel returns directly.
    m_loopEnded.wait(lock, [&] { return !m_loopRunning; });
    lock.unlock();
    m_logger.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    // The loop has ended when cancel returns, so no window is using the recogniser when it is
    // cleaned up.
    cancel();
    std::shared_ptr<AsrManager> recognizer;
    {
        std::scoped_lock lock(m_mutex);
        // Taken out under the lock but cleaned up outside it, so other callers do not wait. From
        // here on startStreaming returns notInitialized until models are loaded again.
        recognizer = std::exchange(m_asrManager, nullptr);
    }
    if (recognizer) recognizer->cleanup();
    m_logger.info("SlidingWindowAsrManager resources cleaned up");
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::scoped_lock lock(m_mutex);
    // Returns a copy made under the lock, since the recognition thread may change the string right
    // afterwards. The getters below work the same way.
    return m_volatileTranscript;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::scoped_lock lock(m_mutex);
    return m_confirmedTranscript;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::scoped_lock lock(m_mutex);
    return m_audioSource;
}

int SlidingWindowAsrManager::processedChunks() const {
    std::scoped_lock lock(m_mutex);
    return m_processedChunks;
}

int SlidingWindowAsrManager::failedWindowCount() const {
    std::scoped_lock lock(m_mutex);
    return m_failedWindowCount;
}

std::vector<std::int64_t> SlidingWindowAsrManager::accumulatedTokens() const {
    std::scoped_lock lock(m_mutex);
    return m_accumulatedTokens;
}

}  // namespace tessary::brenvale
