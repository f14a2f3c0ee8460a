// The punctuation commit layer: commits at marks, ends of utterances, by hand and after the debounce.
#include "Brenvale/streaming/punctuation_commit_layer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

namespace tessary::brenvale {
namespace {

using Kind = CommitReason::Kind;
const std::set<char32_t> kSentenceMarks{U'.', U'?', U'!'};

// Every update the callback received, from whichever thread.
class Received {
public:
    void attach(PunctuationCommitLayer& layer) {
        // The callback keeps a bare this, so this object must exist for as long as the layer may
        // still call it.
        layer.setUpdateCallback([this](const CommitLayerUpdate& update) {
            {
                std::scoped_lock lock(m_mutex);
                m_updates.push_back(update);
            }
            m_arrived.notify_all();
        });
    }
    // Waits (a generous cap only) until `count` updates arrived.
    std::vector<CommitLayerUpdate> awaitCount(std::size_t count) {
        std::unique_lock lock(m_mutex);
        // Returns as soon as enough updates are there; after the cap it returns what has arrived,
        // so a missing update gives a short list instead of a hang.
        m_arrived.wait_for(lock, std::chrono::seconds(60), [&] { return m_updates.size() >= count; });
        return m_updates;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<CommitLayerUpdate> m_updates;
};

// The default interval of an hour keeps the timer from firing during a test, so the updates come
// from the test's own calls.
std::unique_ptr<PunctuationCommitLayer> layer_of(std::set<char32_t> marks = kSentenceMarks, double timeout = 3600,
                                                 bool commitOnTimeout = true) {
    auto layer = PunctuationCommitLayer::create(timeout, std::move(marks), commitOnTimeout);
    EXPECT_TRUE(layer);
    return std::move(layer).value();
}

TEST(PunctuationCommitLayer, PartialsCommitUpToTheirLastMark) {
    struct Case {
        const char* name;
        // Fed in order to one layer as texts of one utterance; the expected values describe the
        // update returned for the last.
        std::vector<std::string> partials;
        std::string committed;
        std::string ghost;
        std::string total;
        std::optional<CommitReason> reason;
    };
    // In the growing case the second partial begins with the committed "One.", so just "Two.
    // Three." is added. In the revised case "Won." fails that prefix match and the partial is read
    // from its start, while the earlier "One. " stays committed.
    const Case cases[] = {
        {"a mark commits what precedes it",
         {"Hello there. How are"},
         "Hello there. ",
         "How are",
         "Hello there. How are",
         CommitReason{Kind::punctuation, U'.'}},
        {"the last mark wins",
         {"One. Two. Thr"},
         "One. Two. ",
         "Thr",
         "One. Two. Thr",
         CommitReason{Kind::punctuation, U'.'}},
        {"a final mark gets one space", {"Done."}, "Done. ", "", "Done. ", CommitReason{Kind::punctuation, U'.'}},
        {"two spaces stay", {"Why?  So"}, "Why?  ", "So", "Why?  So", CommitReason{Kind::punctuation, U'?'}},
        {"no mark: the ghost is replaced", {"hel", "hello wor"}, "", "hello wor", "hello wor", std::nullopt},
        // The utterance grows; what it committed is not committed again.
        {"a growing utterance commits each sentence once",
         {"One. Two", "One. Two. Three."},
         "One. Two. Three. ",
         "",
         "One. Two. Three. ",
         CommitReason{Kind::punctuation, U'.'}},
        {"a revised utterance is read whole",
         {"One. Two", "Won. Two"},
         "One. Won. ",
         "Two",
         "One. Won. Two",
         CommitReason{Kind::punctuation, U'.'}},
        {"marks are characters, not bytes",
         {"Quoi\u00a0? Oui"},
         "Quoi\u00a0? ",
         "Oui",
         "Quoi\u00a0? Oui",
         CommitReason{Kind::punctuation, U'?'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = layer_of();
        Received received;
        received.attach(*layer);
        CommitLayerUpdate update;
        for (const std::string& partial : c.partials) update = layer->processPartialText(partial);
        EXPECT_EQ(update.committedText, c.committed);
        EXPECT_EQ(update.ghostText, c.ghost);
        EXPECT_EQ(update.totalText, c.total);
        EXPECT_EQ(update.lastCommitReason, c.reason);
        // The callback runs on the calling thread before processPartialText returns, so its
        // updates are already here.
        EXPECT_EQ(received.awaitCount(c.partials.size()).back().totalText, c.total);
    }
}

TEST(PunctuationCommitLayer, EndsOfUtterancesManualCommitsAndReset) {
    // With '?' as the only mark, the full stop in "Hi." commits nothing and the text stays ghost
    // until processEOU.
    auto layer = layer_of({U'?'});
    Received received;
    received.attach(*layer);
    (void)layer->processPartialText("Hi.");
    CommitLayerUpdate update = layer->processEOU();
    EXPECT_EQ(update.committedText, "Hi.");
    EXPECT_EQ(update.lastCommitReason, (CommitReason{Kind::endOfUtterance, 0}));
    // After an end of utterance the ghost follows the committed text directly.
    update = layer->processPartialText("there");
    EXPECT_EQ(update.totalText, "Hi.there");
    update = layer->processEOU();
    // The space appears only at the commit: the total joins the two strings as they are, while
    // commitGhost adds a space because "Hi." does not end in one.
    EXPECT_EQ(update.committedText, "Hi. there");
    EXPECT_EQ(update.totalText, "Hi. there");
    update = layer->processEOU();  // nothing to commit, still an update
    EXPECT_EQ(update.lastCommitReason, (CommitReason{Kind::endOfUtterance, 0}));
    EXPECT_EQ(update.committedText, "Hi. there");

    (void)layer->processPartialText("and so");
    update = layer->manualCommit();
    EXPECT_EQ(update.committedText, "Hi. there and so");
    EXPECT_EQ(update.ghostText, "");
    EXPECT_EQ(update.lastCommitReason, (CommitReason{Kind::manualCommit, 0}));
    // The same utterance goes on: what the manual commit took is not taken again.
    update = layer->processPartialText("and so on?");
    // The partial starts with the committed "and so", which leaves " on?". Its leading space is
    // kept because the committed text does not end in one, and the final mark brings the trailing
    // space.
    EXPECT_EQ(update.committedText, "Hi. there and so on? ");

    layer->reset();
    // Nine updates: four partials, three ends of utterance, one manual commit and the reset, which
    // returns nothing and so shows its update only here.
    const auto all = received.awaitCount(9);
    ASSERT_EQ(all.size(), 9u);
    EXPECT_EQ(all.back().committedText, "");
    EXPECT_EQ(all.back().ghostText, "");
    EXPECT_EQ(all.back().totalText, "");
    EXPECT_EQ(all.back().lastCommitReason, std::nullopt);
}

TEST(PunctuationCommitLayer, TheDebounceCommitsOnlyTheLatestGhost) {
    {
        // An interval of 0: the timer commits the ghost at once, through the callback only.
        auto layer = layer_of(kSentenceMarks, 0.0);
        Received received;
        received.attach(*layer);
        (void)layer->processPartialText("so then");
        // One update comes from the call and one from the timer thread, so the test has to wait.
        const auto updates = received.awaitCount(2);
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(updates[1].committedText, "so then");
        EXPECT_EQ(updates[1].lastCommitReason, (CommitReason{Kind::debounceTimeout, 0}));
    }
    {
        // A timer that may not commit, and a long one overtaken by later operations, deliver nothing more.
        for (bool commitOnTimeout : {false, true}) {
            // Declared outside the inner block to outlive the layer. The layer's destructor joins
            // the timer thread, so after the block no further update can arrive and the count of 2
            // is final.
            Received received;
            {
                // With false the interval is 0, so the timer can expire after "so", but the flag
                // stops the commit. With true the second partial cancels the hour-long deadline.
                auto layer = layer_of(kSentenceMarks, commitOnTimeout ? 3600.0 : 0.0, commitOnTimeout);
                received.attach(*layer);
                (void)layer->processPartialText("so");
                (void)layer->processPartialText("so then. And");
            }
            EXPECT_EQ(received.awaitCount(2).size(), 2u);
        }
    }
    // -1 fails the sign test, infinity and NaN the finiteness test, and 1e12 s, which is 1e21 ns,
    // the upper bound.
    for (double bad : {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1e12})
        EXPECT_FALSE(PunctuationCommitLayer::create(bad, kSentenceMarks, true));
}

}  // namespace
}  // namespace tessary::brenvale
