// Tighten Pauses of the open project: planned on what the driver shows (the silence-aware plan off the main
// queue), then queued in the edit chain as one undo step.
#include "TessaryApp/editor/project_session.hpp"

#include <memory>
#include <utility>

#include "TessaryApp/editor/owed_reply.hpp"
#include "TessaryApp/editor/tighten_pauses.hpp"
#include "TessaryProject/file_hash.hpp"

namespace tessary::editor {

void ProjectSession::tightenPauses(TightenRequest request, std::function<void(project::Result<Tightened>)> done) {
    SnapshotPtr planned = request.plannedOn ? std::move(request.plannedOn) : m_snapshot;
    if (!m_store || !planned || m_isClosing)
        return done(std::unexpected(project::StoreError{"no_project", "No project is open."}));
    using Outcome = Tightened::Outcome;
    if (!request.includeSilence) {
        CommandList commands = tighten_pauses::pauseEdgeCommands(planned->plan(), request.scope);
        if (commands.empty()) return done(Tightened{Outcome::nothingToTighten, false});
        submitTightened(std::move(planned), std::move(commands), std::move(request.errorStatus));
        return done(Tightened{Outcome::tightened, false});
    }
    // A newer run, a closed session or a changed project drops the plan.
    const std::uint64_t run = ++m_tightenRuns;
    std::weak_ptr<Life> life = m_life;
    MainQueue& main = m_main;
    // A plan still queued when the session closes is dropped unrun: it answers "cancelled".
    auto reply = std::make_shared<OwedReply<Tightened>>(main, std::move(done), project::cancelled_error());
    submitPlanning([this, life, &main, run, planned, request = std::move(request), reply]() mutable {
        // The source library does not measure silence yet: no signals.
        auto plan = tighten_pauses::run(planned->project, planned->plan(), request.scope, std::nullopt);
        main.post([this, life, run, planned, errorStatus = std::move(request.errorStatus), done = reply->take(),
                   plan = std::move(plan)]() mutable {
            if (life.expired()) return;
            if (m_tightenRuns != run) return done(Tightened{Outcome::superseded, false});
            if (!m_store || !m_snapshot || m_isClosing)
                return done(std::unexpected(project::StoreError{"no_project", "No project is open."}));
            if (m_snapshot->project.id != planned->project.id ||
                m_snapshot->project.revision != planned->project.revision)
                return done(Tightened{Outcome::projectChanged, false});
            if (!plan) return done(std::unexpected(std::move(plan).error()));
            if (plan->commands.empty()) return done(Tightened{Outcome::nothingToTighten, plan->silenceMeasured});
            submitTightened(std::move(planned), std::move(plan->commands), std::move(errorStatus));
            done(Tightened{Outcome::tightened, plan->silenceMeasured});
        });
    });
}

void ProjectSession::submitTightened(SnapshotPtr plannedOn, std::vector<model::CommandDictionary> commands,
                                     std::optional<std::string> errorStatus) {
    GroupedBatches grouped = grouped_batches(std::move(commands), "tighten-", true);
    for (CommandList& batch : grouped.batches)
        submitOn(plannedOn, std::move(batch), grouped.undoGroup, std::string("Tighten Pauses"), errorStatus, {});
}

}  // namespace tessary::editor
