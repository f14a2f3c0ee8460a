#include "TessaryApp/editor/export_run.hpp"

#include <utility>

#include "TessaryApp/editor/project_session.hpp"

namespace tessary::editor {

namespace fs = std::filesystem;

namespace {

OperationError cancelled() { return OperationError{"cancelled", "The export was cancelled.", {}}; }
OperationError nothing_to_export() { return OperationError{"no_project", "No project is open.", {}}; }

}  // namespace

ExportRun::ExportRun(ProjectSession& session, std::weak_ptr<const void> sessionLife, Request request, Events events,
                     Done done)
    : m_session(session),
      m_sessionLife(std::move(sessionLife)),
      m_store(session.store()),
      m_request(std::move(request)),
      m_events(std::move(events)),
      m_done(std::move(done)) {
    if (m_request.editFailures < 0) m_request.editFailures = session.edits().editFailures();
}

bool ExportRun::current() const {
    return !m_sessionLife.expired() && m_store && m_session.store() == m_store && !m_session.isClosing();
}

void ExportRun::start() { attempt(); }

void ExportRun::cancel() {
    m_stop.request_stop();
    // A wait for the driver's subject searches ends at once: the export is over.
    SubjectTrackLoader::Wait waiting = std::move(m_subjectWait);
    const bool waited = std::exchange(m_waitingForSubjects, false);
    waiting.cancel();
    if (waited) end(std::unexpected(cancelled()));
    // A wait before the next attempt ends at once: the export is over.
    if (m_sleep) {
        m_sleep.reset();
        end(std::unexpected(cancelled()));
    }
}

void ExportRun::attempt() {
    if (!current()) return end(std::unexpected(nothing_to_export()));
    if (m_stop.stop_requested()) return end(std::unexpected(cancelled()));
    // Every attempt, retries included, exports the project as it is when the attempt starts.
    const SnapshotPtr snapshot = m_request.snapshot ? m_request.snapshot() : m_session.snapshot();
    if (!snapshot || !(snapshot->plan().duration > model::MediaTime::zero))
        return end(std::unexpected(nothing_to_export()));
    // An edit that failed since the export was asked for is missing from the project: no file without it.
    if (m_session.edits().editFailures() != m_request.editFailures) return end(std::unexpected(cancelled()));
    if (m_retries == 0 && m_events.preparing) m_events.preparing();
    fs::path directory = m_store->directory();
    // Nothing the project reads may be overwritten: its folder, then every asset's file.
    auto protecting = protectedFiles(*snapshot, directory);
    if (!protecting) return failed(protecting.error());
    if (followed_subject_assets(snapshot->plan()).empty())
        return write(snapshot, std::move(directory), std::move(*protecting), {});
    if (!m_request.heldSubjects) return findSubjects(snapshot, std::move(directory), std::move(*protecting), {});
    // A search for the subject the driver runs finishes first: its tracks are then the export's.
    m_waitingForSubjects = true;
    m_subjectWait = m_request.heldSubjects(
        [self = shared_from_this(), snapshot, directory, files = std::move(*protecting)](const SubjectTrackMap& held) {
            if (!std::exchange(self->m_waitingForSubjects, false)) return;  // cancelled: the run has ended
            self->findSubjects(snapshot, directory, files, held);
        });
}

void ExportRun::findSubjects(SnapshotPtr snapshot, fs::path directory, std::vector<fs::path> files,
                             const SubjectTrackMap& held) {
    if (m_stop.stop_requested()) return end(std::unexpected(cancelled()));
    if (!current()) return end(std::unexpected(nothing_to_export()));
    const model::RenderPlan& plan = snapshot->plan();
    SubjectTrackMap subjects;
    for (const std::string& id : followed_subject_assets(plan))
        if (const auto found = held.find(id); found != held.end()) subjects.emplace(id, found->second);
    const std::vector<std::string> missing = missing_subject_tracks(plan, subjects);
    if (!missing.empty() && m_events.findingSubjects) m_events.findingSubjects();
    SnapshotPtr searched = snapshot;
    fs::path folder = directory;
    m_session.findSubjects(std::move(searched), std::move(folder), missing, std::move(subjects), m_stop.get_token(),
                           [self = shared_from_this(), snapshot = std::move(snapshot), directory = std::move(directory),
                            files = std::move(files)](std::expected<SubjectTrackMap, OperationError> found) mutable {
                               if (!found) return self->failed(found.error());
                               if (self->m_events.preparing) self->m_events.preparing();
                               self->write(std::move(snapshot), std::move(directory), std::move(files),
                                           std::move(*found));
                           });
}

void ExportRun::write(SnapshotPtr snapshot, fs::path directory, std::vector<fs::path> files, SubjectTrackMap subjects) {
    media::MediaExportOptions options = m_request.options ? m_request.options() : media::MediaExportOptions{};
    options.protecting = std::move(files);
    const std::stop_token stop = m_stop.get_token();
    options.publication = publication(m_store, stop);
    m_session.writeExport(
        ExportJob{std::move(snapshot), std::move(directory), m_request.destination, std::move(subjects),
                  std::move(options), m_request.writer, stop},
        [self = shared_from_this()](std::expected<media::MediaExportReceipt, OperationError> written) {
            if (!written) return self->failed(written.error());
            self->end(std::move(*written));
        });
}

void ExportRun::failed(const OperationError& error) {
    if (error.code == "cancelled" || m_stop.stop_requested()) return end(std::unexpected(cancelled()));
    if (!current()) return end(std::unexpected(nothing_to_export()));
    // Whether the attempt is tried again is the session's decision.
    m_sleep = m_session.retryExport(error, m_retries, [self = shared_from_this()] {
        self->m_sleep.reset();  // breaks the cycle through this very action
        self->attempt();
    });
    if (!m_sleep) return end(std::unexpected(error));
    ++m_retries;
    if (m_events.retrying) m_events.retrying(error, m_retries);
}

void ExportRun::end(std::expected<media::MediaExportReceipt, OperationError> result) {
    if (auto done = std::exchange(m_done, nullptr)) done(std::move(result));
}

}  // namespace tessary::editor
