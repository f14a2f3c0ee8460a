/*
 * Turns successive partial texts into committed text and a ghost tail. An operation on the text
 * holds the mutex while it cancels the debounce, edits the strings and builds the update, then
 * releases it and publishes. The timer thread commits through the same commitGhost and publish.
 * cancelTimer, startTimer, makeUpdate and commitGhost expect the mutex to be held; publish locks
 * it itself and would deadlock if called with it held.
 */
#include "Brenvale/streaming/punctuation_commit_layer.hpp"

#include "base/utf8.hpp"

#include <unicode/uchar.h>
#include <cmath>

namespace tessary::brenvale {

namespace {

using Kind = CommitReason::Kind;

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool ends_in_white_space(const std::string& text) {
    if (text.empty()) return false;
    // Continuation bytes look like 10xxxxxx, so stepping back over them finds where the last
    // character starts: a final no-break space (C2 A0) is decoded from C2.
    std::size_t at = text.size() - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return is_white_space(utf8::next(text, at).scalar);
}

std::string trim_leading_white_space(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const utf8::Step step = utf8::next(text, at);
        if (!is_white_space(step.scalar)) break;
        at += step.length;
    }
    return text.substr(at);
}

}  // namespace

std::expected<std::unique_ptr<PunctuationCommitLayer>, std::string> PunctuationCommitLayer::create(
    double debounceTimeout, std::set<char32_t> punctuationMarks, bool commitOnTimeout) {
    // The bound sits just under the int64 maximum of about 9.22e18, beyond which the cast below is
    // undefined. 3600 s gives 3.6e12 and passes; 1e12 s gives 1e21 and is refused.
    const double nanoseconds = std::trunc(debounceTimeout * 1e9);
    if (!std::isfinite(nanoseconds) || nanoseconds < 0 || nanoseconds >= 9.2e18)
        return std::unexpected("debounceTimeout must be finite, not negative and at most about 292 years");
    return std::unique_ptr<PunctuationCommitLayer>(
        new PunctuationCommitLayer(std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)),
                                   std::move(punctuationMarks), commitOnTimeout));
}

// The thread starts in this list and uses the other members at once, so m_timer must stay the last
// one declared.
PunctuationCommitLayer::PunctuationCommitLayer(std::chrono::nanoseconds debounceTimeout,
                                               std::set<char32_t> punctuationMarks, bool commitOnTimeout)
    : m_debounceTimeout(debounceTimeout),
      m_punctuationMarks(std::move(punctuationMarks)),
      m_commitOnTimeout(commitOnTimeout),
      m_lastUpdateTime(std::chrono::system_clock::now()),
      m_timer([this](std::stop_token stop) { runTimer(stop); }) {}

// The jthread member joins after this body, so a callback running on the timer thread finishes
// first. That callback must not destroy the layer, or the thread would join itself.
PunctuationCommitLayer::~PunctuationCommitLayer() {
    m_timer.request_stop();
    m_timerWake.notify_all();
}

void PunctuationCommitLayer::setUpdateCallback(std::function<void(const CommitLayerUpdate&)> callback) {
    std::scoped_lock lock(m_mutex);
    m_updateCallback = std::make_shared<const std::function<void(const CommitLayerUpdate&)>>(std::move(callback));
}

void PunctuationCommitLayer::cancelTimer() {
    m_timerDeadline.reset();
    // A wait already under way works from its own copy of the deadline; the changed generation is
    // what ends it early.
    ++m_debounceGeneration;
    m_lastUpdateTime = std::chrono::system_clock::now();
    m_timerWake.notify_all();
}

void PunctuationCommitLayer::startTimer() {
    cancelTimer();
    m_timerDeadline = std::chrono::steady_clock::now() + m_debounceTimeout;
    m_timerWake.notify_all();
}

CommitLayerUpdate PunctuationCommitLayer::makeUpdate(std::optional<CommitReason> reason) const {
    std::string total = m_ghostText.empty() ? m_committedText : m_committedText + m_ghostText;
    return {m_committedText, m_ghostText, std::move(total), reason, std::chrono::system_clock::now()};
}

void PunctuationCommitLayer::publish(const CommitLayerUpdate& update) {
    std::shared_ptr<const std::function<void(const CommitLayerUpdate&)>> callback;
    {
        std::scoped_lock lock(m_mutex);
        // The shared copy keeps the function alive during the call even if another thread replaces
        // it.
        callback = m_updateCallback;
    }
    if (callback && *callback) (*callback)(update);
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& partial) {
    CommitLayerUpdate update;
    {
        std::scoped_lock lock(m_mutex);
        cancelTimer();
        std::string text = partial;
        std::size_t consumed = 0;  // bytes of the partial already committed by this utterance
        if (!m_utteranceCommitted.empty() && partial.starts_with(m_utteranceCommitted)) {
            // The white space after the committed part separates it, unless the committed text ends in some.
            text = partial.substr(m_utteranceCommitted.size());
            if (ends_in_white_space(m_committedText)) text = trim_leading_white_space(text);
            // Trimmed white space counts as consumed. After "One.", the partial "One. Two. Three."
            // (16 bytes) leaves "Two. Three." (11), so consumed is 5 and offsets in the text still
            // map back to the partial.
            consumed = partial.size() - text.size();
        }
        m_lastPartial = partial;
        // The last mark of the text wins.
        std::optional<std::size_t> markAt;
        char32_t mark = 0;
        std::size_t markLength = 0;
        for (std::size_t at = 0; at < text.size();) {
            const utf8::Step step = utf8::next(text, at);
            if (m_punctuationMarks.contains(step.scalar)) {
                markAt = at;
                mark = step.scalar;
                markLength = step.length;
            }
            at += step.length;
        }
        if (markAt) {
            // In "Why?  So" the mark ends at q = 4 and the white space at r = 6, so both spaces
            // are committed and the ghost is "So". With nothing after the mark, one space is
            // added.
            const std::size_t q = *markAt + markLength;
            std::size_t r = q;
            while (r < text.size()) {
                const utf8::Step step = utf8::next(text, r);
                if (!is_white_space(step.scalar)) break;
                r += step.length;
            }
            const std::string separator = r > q ? text.substr(q, r - q) : " ";
            m_committedText += text.substr(0, q) + separator;
            m_ghostText = text.substr(r);
            // Stops at the mark, without the separator, so a later partial still matches if only
            // the spacing after the mark changed.
            m_utteranceCommitted = partial.substr(0, consumed + q);
            update = makeUpdate(CommitReason{CommitReason::Kind::punctuation, mark});
        } else {
            m_ghostText = text;
            // Each partial without a mark restarts the full interval.
            startTimer();
            update = makeUpdate(std::nullopt);
        }
    }
    publish(update);
    return update;
}

// With no ghost the strings stay as they are, yet the update still carries the given reason.
CommitLayerUpdate PunctuationCommitLayer::commitGhost(CommitReason reason) {
    if (!m_ghostText.empty()) {
        if (!m_committedText.empty() && !ends_in_white_space(m_committedText)) m_committedText += ' ';
        m_committedText += m_ghostText;
        m_ghostText.clear();
        // The whole latest partial is committed now.
        m_utteranceCommitted = m_lastPartial;
    }
    return makeUpdate(reason);
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return commitByCaller(Kind::endOfUtterance); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return commitByCaller(Kind::manualCommit); }

CommitLayerUpdate PunctuationCommitLayer::commitByCaller(CommitReason::Kind reason) {
    CommitLayerUpdate update;
    {
        std::scoped_lock lock(m_mutex);
        cancelTimer();
        update = commitGhost({reason, 0});
        // After an end of utterance the next partial belongs to a new one.
        if (reason == Kind::endOfUtterance) {
            // Left in place, these would make a new utterance that repeats the old one look
            // already committed: a second "Yes." would add nothing.
            m_utteranceCommitted.clear();
            m_lastPartial.clear();
        }
    }
    publish(update);
    return update;
}

void PunctuationCommitLayer::reset() {
    CommitLayerUpdate update;
    {
        std::scoped_lock lock(m_mutex);
        cancelTimer();
        m_committedText.clear();
        m_ghostText.clear();
        m_utteranceCommitted.clear();
        m_lastPartial.clear();
        update = makeUpdate(std::nullopt);
    }
    publish(update);
}

void PunctuationCommitLayer::runTimer(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_timerWake.wait(lock, stop, [&] { return m_timerDeadline.has_value(); })) return;
        const std::uint64_t generation = m_debounceGeneration;
        const auto deadline = *m_timerDeadline;
        // Woken early by a newer operation (another generation) or by the stop: look again.
        if (m_timerWake.wait_until(lock, stop, deadline, [&] { return m_debounceGeneration != generation; })) continue;
        // A stop makes wait_until return false early, just as an expired deadline does, so the two
        // are told apart before anything is committed.
        if (stop.stop_requested()) return;
        // Cleared before the next pass, or the first wait would return at once and the loop would
        // spin on the expired deadline.
        m_timerDeadline.reset();
        if (!m_commitOnTimeout || m_ghostText.empty()) continue;
        const CommitLayerUpdate update = commitGhost({CommitReason::Kind::debounceTimeout, 0});
        lock.unlock();
        publish(update);
        lock.lock();
    }
}

}  // namespace tessary::brenvale
