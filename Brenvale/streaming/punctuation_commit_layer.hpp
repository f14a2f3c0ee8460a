#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace tessary::brenvale {

// Why text was last committed; `mark` only for punctuation.
struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
    Kind kind = Kind::manualCommit;
    char32_t mark = 0;
    friend bool operator==(const CommitReason&, const CommitReason&) = default;
};

// The state after one operation: `totalText` is the committed text followed directly by the ghost text.
struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    std::string totalText;
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;
};

// Splits a streaming recogniser's partial texts into committed text, which only grows, and a ghost tail the
// next partial may still change. Text is committed at the last punctuation mark of a partial, at an end of
// utterance, by hand, or (optionally) when no partial arrived for the debounce interval. Every operation
// returns its update and hands it to the update callback (outside the layer's lock). A timer thread owned by
// the layer runs the debounce; a generation counter lets only the latest timer act.
class PunctuationCommitLayer {
public:
    // Refuses a debounce interval that is not finite, negative, or too long to count in nanoseconds.
    [[nodiscard]] static std::expected<std::unique_ptr<PunctuationCommitLayer>, std::string> create(
        double debounceTimeout, std::set<char32_t> punctuationMarks, bool commitOnTimeout);
    // Stops the timer thread; a pending debounce commits nothing.
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    // The latest partial text of the current utterance. A partial that begins with what this utterance has
    // committed already is read from after it, so that text is not committed twice.
    CommitLayerUpdate processPartialText(const std::string& text);
    // Commits the ghost text; the next partial starts a new utterance.
    CommitLayerUpdate processEOU();
    // Commits the ghost text.
    CommitLayerUpdate manualCommit();
    // Clears both texts and publishes an empty update (to the callback only).
    void reset();
    // Replaces the callback; it may be called from the timer thread.
    void setUpdateCallback(std::function<void(const CommitLayerUpdate&)> callback);

private:
    PunctuationCommitLayer(std::chrono::nanoseconds debounceTimeout, std::set<char32_t> punctuationMarks,
                           bool commitOnTimeout);
    void cancelTimer();
    void startTimer();
    [[nodiscard]] CommitLayerUpdate commitGhost(CommitReason reason);
    CommitLayerUpdate commitByCaller(CommitReason::Kind reason);
    [[nodiscard]] CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const;
    void publish(const CommitLayerUpdate& update);
    void runTimer(std::stop_token stop);

    const std::chrono::nanoseconds m_debounceTimeout;
    const std::set<char32_t> m_punctuationMarks;
    const bool m_commitOnTimeout;

    mutable std::mutex m_mutex;  // guards every member below
    std::condition_variable_any m_timerWake;
    std::string m_committedText;
    std::string m_ghostText;
    // What the current utterance's partials have committed so far (their own text, up to the last mark).
    std::string m_utteranceCommitted;
    std::string m_lastPartial;
    std::chrono::system_clock::time_point m_lastUpdateTime;
    std::optional<std::chrono::steady_clock::time_point> m_timerDeadline;
    std::uint64_t m_debounceGeneration = 0;
    std::shared_ptr<const std::function<void(const CommitLayerUpdate&)>> m_updateCallback;
    std::jthread m_timer;  // last: stopped and joined first
};

}  // namespace tessary::brenvale
