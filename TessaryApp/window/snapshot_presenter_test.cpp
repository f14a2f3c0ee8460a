// Which snapshot the editor window shows, and when: at once for another project, a read plan or a closing window;
// an edit's transcript ahead of the other views, which follow behind its repaint; an edit told before it is saved
// once it comes back durable; never an older revision, and whatever a later snapshot overtook let go.
#include "TessaryApp/window/snapshot_presenter.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "project-model/lazy_render_plan.hpp"

namespace tessary::app {
namespace {

// The window as the presenter sees it. Snapshots are named by project and revision ("p2"); those marked "plan
// unread" still have their plan to read. Every step and what the presenter does is logged.
class PresenterHarness {
public:
    PresenterHarness() {
        // The first entry spells out std::pair because the list's element type is deduced from it;
        // the bare braces after it are converted to that type.
        for (const auto& [name, unread] :
             {std::pair{"p1", false}, {"p2", true}, {"p3", true}, {"p4", false}, {"q1", false}}) {
            model::Snapshot snapshot;
            // The name is taken apart by position: "p2" becomes project "p" at revision 2.
            // Revisions must therefore stay a single digit.
            snapshot.project.id = std::string(1, name[0]);
            snapshot.project.revision = std::uint64_t(name[1] - '0');
            // No step parses this text, so the plan stays unread; "read p2" only plays the answer
            // the presenter waits for. The other snapshots keep the default plan, which counts as
            // read.
            if (unread) snapshot.renderPlan = model::LazyRenderPlan::fromText("{}");
            // One shared object per name for the whole case: the presenter matches answers to
            // edits by pointer, so a second copy of "p2" would be taken for another snapshot. The
            // map also keeps each one alive after a release.
            m_snapshots.emplace(name, std::make_shared<const model::Snapshot>(std::move(snapshot)));
        }
    }

    // "show p2", "ahead p2", "ahead none", "prepared p2", "read p2", "repainted p2", "closing", "reset".
    void step(const std::string& step) {
        // Logged before the call, so whatever the presenter does lands after the bar of the step
        // that caused it. A step that is ignored leaves nothing between its bar and the next step.
        m_log += step + " | ";
        const std::string verb = step.substr(0, step.find(' '));
        const std::string name = step.find(' ') == std::string::npos ? "" : step.substr(step.find(' ') + 1);
        // "ahead none" and the steps without a name give a null snapshot; a misspelt name throws
        // from at() and fails the test.
        const editor::SnapshotPtr snapshot = name == "none" || name.empty() ? nullptr : m_snapshots.at(name);
        if (verb == "show") return m_presenter.show(snapshot);
        if (verb == "ahead") return m_presenter.showAhead(snapshot);
        if (verb == "read") return m_presenter.planRead(snapshot);
        if (verb == "repainted") return m_presenter.repainted(snapshot);
        // The cast lets a void function return the assignment. Closing is never undone within a
        // case.
        if (verb == "closing") return (void)(m_closing = true);
        if (verb == "reset") return m_presenter.reset();
        if (verb == "prepared") {
            TranscriptViewPreparation prepared;
            // The preparation holds the snapshot too, and this is the holder the presenter
            // releases when the preparation comes too late. Left null, those releases would be
            // missing from the log.
            prepared.transcript.snapshot = snapshot;
            return m_presenter.transcriptPrepared(snapshot, std::move(prepared));
        }
        ADD_FAILURE() << "unknown step " << step;
    }
    [[nodiscard]] const std::string& log() const { return m_log; }

private:
    [[nodiscard]] std::string name(const editor::SnapshotPtr& snapshot) const {
        for (const auto& [name, held] : m_snapshots)
            if (held == snapshot) return name;
        // An unknown or null snapshot shows up as "?" and so breaks the log comparison instead of
        // crashing.
        return "?";
    }
    void note(const std::string& what) { m_log += what + " "; }

    std::map<std::string, editor::SnapshotPtr> m_snapshots;
    editor::SnapshotPtr m_shown;
    bool m_closing = false;
    std::string m_log;
    // Declared last, so it is destroyed before the members its hooks use. The hooks that start
    // work only log it; their answers arrive as later steps, which lets a case choose the order in
    // which they come.
    SnapshotPresenter m_presenter{{
        .shown = [this] { return m_shown.get(); },
        .isClosing = [this] { return m_closing; },
        .install =
            [this](editor::SnapshotPtr snapshot) {
                // Asked once per install, before the snapshot is moved away, because asking also
                // clears the presenter's mark.
                const bool ahead = m_presenter.takeTranscriptAhead(snapshot.get());
                note("INSTALL " + name(snapshot) + (ahead ? " (transcript ahead)" : ""));
                m_shown = std::move(snapshot);
            },
        .prepare = [this](editor::SnapshotPtr snapshot) { note("prepare " + name(snapshot)); },
        .showTranscript = [this](editor::SnapshotPtr snapshot,
                                 TranscriptViewPreparation) { note("TRANSCRIPT " + name(snapshot)); },
        .afterRepaint = [this](editor::SnapshotPtr snapshot) { note("after-repaint " + name(snapshot)); },
        .release =
            [this](editor::SnapshotPtr snapshot) {
                if (snapshot) note("release " + name(snapshot));
            },
    }};
};

// Compares the whole log of each case, so an extra, missing or reordered call fails as surely as a
// wrong snapshot.
TEST(SnapshotPresenter, ShowsEachSnapshotInOrderAndLetsGoOfWhatWasOvertaken) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::string log;
    };
    // Each case starts with "show p1", which installs at once because nothing is on show. In the
    // failed edit, "ahead none" logs "release p2" twice, once for the snapshot inside the
    // preparation and once for the edit's own; the late "read p2" then matches nothing and is
    // released as well. In the edit told ahead, both answers are already stored, so "show p2"
    // alone logs the transcript and the wait for the repaint. After p4, both "show p2" and "ahead
    // p3" are older revisions and log nothing.
    const Case cases[] = {
        {"another project installs at once", {"show p1", "show q1"}, "show p1 | INSTALL p1 show q1 | INSTALL q1 "},
        {"an edit shows its transcript first and the rest behind the repaint",
         {"show p1", "show p2", "prepared p2", "read p2", "repainted p2"},
         "show p1 | INSTALL p1 show p2 | prepare p2 prepared p2 | TRANSCRIPT p2 read p2 | after-repaint p2 "
         "repainted p2 | INSTALL p2 (transcript ahead) "},
        {"a plan read before the transcript installs without the transcript ahead",
         {"show p1", "show p2", "read p2", "prepared p2"},
         "show p1 | INSTALL p1 show p2 | prepare p2 read p2 | INSTALL p2 prepared p2 | release p2 "},
        {"a read plan installs at once and an older revision never shows",
         {"show p1", "show p4", "show p2", "ahead p3"},
         "show p1 | INSTALL p1 show p4 | INSTALL p4 show p2 | ahead p3 | "},
        {"a later edit overtakes one in preparation",
         {"show p1", "show p2", "show p3", "prepared p2", "read p2", "prepared p3", "read p3", "repainted p3"},
         "show p1 | INSTALL p1 show p2 | prepare p2 show p3 | prepare p3 prepared p2 | release p2 read p2 | "
         "release p2 prepared p3 | TRANSCRIPT p3 read p3 | after-repaint p3 repainted p3 | INSTALL p3 "
         "(transcript ahead) "},
        {"a later edit overtakes one waiting for its repaint",
         {"show p1", "show p2", "prepared p2", "read p2", "show p3", "repainted p2"},
         "show p1 | INSTALL p1 show p2 | prepare p2 prepared p2 | TRANSCRIPT p2 read p2 | after-repaint p2 "
         "show p3 | prepare p3 repainted p2 | release p2 "},
        {"an edit told ahead shows once it comes back durable",
         {"show p1", "ahead p2", "prepared p2", "read p2", "show p2", "repainted p2"},
         "show p1 | INSTALL p1 ahead p2 | prepare p2 prepared p2 | read p2 | show p2 | TRANSCRIPT p2 "
         "after-repaint p2 repainted p2 | INSTALL p2 (transcript ahead) "},
        {"an edit durable before it is prepared shows as its preparation ends",
         {"show p1", "ahead p2", "show p2", "prepared p2", "read p2", "repainted p2"},
         "show p1 | INSTALL p1 ahead p2 | prepare p2 show p2 | prepared p2 | TRANSCRIPT p2 read p2 | "
         "after-repaint p2 repainted p2 | INSTALL p2 (transcript ahead) "},
        {"a failed edit told ahead is let go with what was prepared for it",
         {"show p1", "ahead p2", "prepared p2", "ahead none", "read p2"},
         "show p1 | INSTALL p1 ahead p2 | prepare p2 prepared p2 | ahead none | release p2 release p2 read p2 | "
         "release p2 "},
        {"a closing window installs at once and prepares nothing ahead",
         {"show p1", "closing", "ahead p2", "show p2"},
         "show p1 | INSTALL p1 closing | ahead p2 | show p2 | INSTALL p2 "},
        {"a reset forgets the edit in preparation",
         {"show p1", "show p2", "prepared p2", "reset", "read p2"},
         "show p1 | INSTALL p1 show p2 | prepare p2 prepared p2 | TRANSCRIPT p2 reset | read p2 | release p2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case, since the shown snapshot, the closing flag and the presenter's
        // pending edits would otherwise carry over.
        PresenterHarness harness;
        for (const std::string& step : c.steps) harness.step(step);
        // The match is exact, down to the trailing space that each note and each bar leaves.
        EXPECT_EQ(harness.log(), c.log);
    }
}

}  // namespace
}  // namespace tessary::app
