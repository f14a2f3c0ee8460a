// When the preview's installed item is ready for display or has failed: a picture at its first painted frame,
// sound at once, a hidden view once a frame is in hand; news of a replaced or stopped item ignored; a failure
// reported once per item.
#include "TessaryApp/preview/preview_readiness.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TessaryMedia/playback/preview_player.hpp"

namespace tessary::app {
namespace {

// A player and a view as the watch sees them. Every step and every change of what the view shows is logged.
class ReadinessHarness {
public:
    void step(const std::string& name) {
        // The name is logged before the step runs, so whatever the hooks log stands right after
        // the step that caused it.
        m_log += name + " ";
        if (name == "install-video") return m_readiness.install(true, true);
        if (name == "install-sound") return m_readiness.install(true, false);
        if (name == "install-none") return m_readiness.install(false, false);
        if (name == "stop") return m_readiness.stop();
        // The settled steps change the status without telling the watch, so only a look it queued
        // itself can find out.
        if (name == "settled-ready") return (void)(m_status = media::PlayerStatus::ready);
        if (name == "settled-failed") return (void)(m_status = media::PlayerStatus::failed);
        // The status is set before the call because the watch reads it back through its hook while
        // handling the change.
        if (name == "ready") return (m_status = media::PlayerStatus::ready, m_readiness.statusChanged());
        if (name == "failed") return (m_status = media::PlayerStatus::failed, m_readiness.statusChanged());
        if (name == "composed") return (void)(m_composed = true);
        if (name == "hide") return (void)(m_visible = false);
        if (name == "paint") return m_readiness.framePainted();
        // The list is emptied before its steps run, because a step may queue another one, and
        // adding to the vector being walked could invalidate the loop.
        if (name == "run") {
            // Runs what was asked for later, whatever its delay; what those steps ask for waits for the next run.
            for (auto& later : std::exchange(m_later, {})) later();
            return;
        }
        // A misspelt step fails the test instead of passing as one that does nothing.
        ADD_FAILURE() << "unknown step " << name;
    }
    [[nodiscard]] const std::string& log() const { return m_log; }

private:
    media::PlayerStatus m_status = media::PlayerStatus::unknown;
    bool m_composed = false;  // the player has a frame to give
    // Set by the showFrame hook once a frame is composed and never cleared, so a replacing item
    // finds a frame in hand at once; its preparing must still wait for a paint of its own.
    bool m_shown = false;     // the view took a frame
    bool m_visible = true;
    bool m_preparing = false;
    std::vector<std::function<void()>> m_later;
    std::string m_log;
    // Declared last, since its hooks reach the members above through the harness: those are built
    // before it and destroyed after it.
    PreviewReadiness m_readiness{{
        .status = [this] { return m_status; },
        .later = [this](std::chrono::milliseconds, std::function<void()> step) { m_later.push_back(std::move(step)); },
        .showFrame = [this] { m_shown = m_shown || m_composed; },
        .hasFrame = [this] { return m_shown; },
        .isVisible = [this] { return m_visible; },
        .setPreparing =
            [this](bool preparing) {
                // Only a change is logged, so installing a second item while the first still
                // prepares adds no second "+preparing".
                if (std::exchange(m_preparing, preparing) != preparing)
                    m_log += preparing ? "+preparing " : "-preparing ";
            },
        .fail = [this] { m_log += "FAILURE "; },
    }};
};

TEST(PreviewReadiness, PreparingEndsWhenTheItemIsReadyForDisplay) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string log;
    };
    // The hidden view that waits for a frame needs two runs after "composed": the first finds none
    // in hand, looks again and takes it, which queues another step, and the second finishes. In
    // the replaced picture's case, the paint queues a finish for the old generation; the next
    // install moves the generation on, so that finish is dropped and the log shows no
    // "-preparing".
    const Case cases[] = {
        {"sound alone is ready at once", {"install-sound", "ready"}, "install-sound +preparing ready -preparing "},
        {"an item that settled before anyone listened is read once",
         {"settled-ready", "install-sound", "run"},
         "settled-ready install-sound +preparing run -preparing "},
        {"a picture waits for its first painted frame",
         {"composed", "install-video", "ready", "run", "paint", "run"},
         "composed install-video +preparing ready run paint run -preparing "},
        {"a paint before any frame is in hand does not count",
         {"install-video", "ready", "paint", "run", "composed", "run", "paint", "run"},
         "install-video +preparing ready paint run composed run paint run -preparing "},
        {"a hidden view is ready once a frame is in hand",
         {"hide", "composed", "install-video", "ready", "run"},
         "hide composed install-video +preparing ready run -preparing "},
        {"a hidden view keeps looking until a frame comes",
         {"hide", "settled-ready", "install-video", "run", "run", "composed", "run", "run"},
         "hide settled-ready install-video +preparing run run composed run run -preparing "},
        {"an unknown status keeps preparing",
         {"composed", "install-video", "run", "paint", "run"},
         "composed install-video +preparing run paint run "},
        {"the painted frame of a replaced item does not end the next one's preparing",
         {"composed", "install-video", "ready", "paint", "install-video", "run", "run"},
         "composed install-video +preparing ready paint install-video run run "},
        {"the replacing item is ready at its own painted frame",
         {"composed", "install-video", "ready", "paint", "install-video", "run", "paint", "run"},
         "composed install-video +preparing ready paint install-video run paint run -preparing "},
        {"a stopped watch leaves preparing as it is",
         {"composed", "install-video", "ready", "stop", "paint", "run", "ready", "run"},
         "composed install-video +preparing ready stop paint run ready run "},
        {"no item ends preparing",
         {"install-video", "install-none", "ready", "run", "paint", "run"},
         "install-video +preparing install-none -preparing ready run paint run "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case, because the status, the frame flags and the queued steps carry
        // over from step to step.
        ReadinessHarness harness;
        for (const std::string& step : c.steps) harness.step(step);
        // The whole log is compared, so an extra, missing or misplaced change fails as well as a
        // wrong end state.
        EXPECT_EQ(harness.log(), c.log);
    }
}

TEST(PreviewReadiness, AFailureIsReportedOncePerItemAfterPreparingEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string log;
    };
    // Preparing ends before the failure goes out, hence "-preparing FAILURE" in that order; once
    // sound has finished preparing, a later failure logs "FAILURE" alone. A stopped watch still
    // reports, since the failure check asks whether an item is installed, not whether it is
    // observed. The repeated "failed" is silent until an install clears the reported flag, and
    // without an item the failed status is ignored.
    const Case cases[] = {
        {"while preparing, once",
         {"install-video", "failed", "failed", "run"},
         "install-video +preparing failed -preparing FAILURE failed run "},
        {"found by the first look",
         {"settled-failed", "install-sound", "run", "run"},
         "settled-failed install-sound +preparing run -preparing FAILURE run "},
        {"after preparing ended, as playing reaches it",
         {"install-sound", "ready", "failed", "failed"},
         "install-sound +preparing ready -preparing failed FAILURE failed "},
        {"after the watch stopped",
         {"install-video", "stop", "failed"},
         "install-video +preparing stop failed -preparing FAILURE "},
        {"again for the next item",
         {"install-video", "failed", "install-video", "failed"},
         "install-video +preparing failed -preparing FAILURE install-video +preparing failed -preparing FAILURE "},
        {"never without an item", {"install-none", "failed", "run"}, "install-none failed run "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadinessHarness harness;
        for (const std::string& step : c.steps) harness.step(step);
        EXPECT_EQ(harness.log(), c.log);
    }
}

}  // namespace
}  // namespace tessary::app
