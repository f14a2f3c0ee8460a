#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/editor/export_jobs.hpp"
#include "TessaryApp/editor/operation_error.hpp"
#include "TessaryApp/editor/project_editor_store.hpp"
#include "TessaryApp/editor/subject_track_loader.hpp"
#include "TessaryApp/editor/timers.hpp"
#include "TessaryMedia/export/media_exporter.hpp"

namespace tessary::editor {

class ProjectSession;

// One export of the open project from its first attempt to its end: every attempt exports the project as it is
// when the attempt starts, protects every file the project reads, finds the followed subjects' tracks it lacks,
// writes through the session's export worker and publishes the finished file through the store; an attempt whose
// failure may pass is tried again after a short wait, at most twice. Main queue only; the session owns the workers
// it runs on, and a run outliving the session or its project ends quietly.
class ExportRun : public std::enable_shared_from_this<ExportRun> {
public:
    struct Request {
        std::filesystem::path destination;
        // The options of each attempt's file, asked for as the attempt starts writing (its loudness and progress
        // reports, fresh for each attempt); what the file protects and how it is published are the run's own.
        // None: the exporter's defaults.
        std::function<media::MediaExportOptions()> options = nullptr;
        ExportWriter writer = nullptr;  // none: the media exporter
        // The project each attempt exports (the one the driver shows); none: the session's newest snapshot.
        std::function<SnapshotPtr()> snapshot = nullptr;
        // The edit chain's failure count when the export was asked for: an edit failed since then cancels it, as
        // the file would lack that edit. Negative: counted when the run starts.
        int editFailures = -1;
        // The subject tracks the driver holds (its preview found them): called with `ready`, which it calls with its
        // tracks once the searches it runs have ended; dropping or cancelling the returned wait withdraws the call.
        // None: the run finds every track it lacks.
        std::function<SubjectTrackLoader::Wait(std::function<void(const SubjectTrackMap&)> ready)> heldSubjects =
            nullptr;
    };
    // What a driver may show while the run goes on; each is optional.
    struct Events {
        std::function<void()> preparing = nullptr;        // the first attempt starts, or an attempt's tracks are found
        std::function<void()> findingSubjects = nullptr;  // an attempt searches for the subject tracks it lacks
        // An attempt failed with `error` and is tried again after a short wait; `retries` counts the retries so far.
        std::function<void(const OperationError& error, int retries)> retrying = nullptr;
    };
    // The receipt of the finished file, or why the export ended: "cancelled" when it was cancelled or an edit
    // failed meanwhile, "no_project" when the project closed or nothing is left to export, else the last
    // attempt's failure.
    using Done = std::function<void(std::expected<media::MediaExportReceipt, OperationError>)>;

    ExportRun(ProjectSession& session, std::weak_ptr<const void> sessionLife, Request request, Events events,
              Done done);
    ExportRun(const ExportRun&) = delete;
    ExportRun& operator=(const ExportRun&) = delete;

    // Starts the first attempt.
    void start();
    // Ends the run: a running attempt stops, a wait ends at once, and `done` gets "cancelled".
    void cancel();
    [[nodiscard]] int retries() const { return m_retries; }

private:
    void attempt();
    void findSubjects(SnapshotPtr snapshot, std::filesystem::path directory, std::vector<std::filesystem::path> files,
                      const SubjectTrackMap& held);
    void write(SnapshotPtr snapshot, std::filesystem::path directory, std::vector<std::filesystem::path> files,
               SubjectTrackMap subjects);
    void failed(const OperationError& error);
    void end(std::expected<media::MediaExportReceipt, OperationError> result);
    [[nodiscard]] bool current() const;

    ProjectSession& m_session;
    std::weak_ptr<const void> m_sessionLife;
    std::shared_ptr<ProjectEditorStore> m_store;  // the project store the run began with
    Request m_request;
    Events m_events;
    Done m_done;
    std::stop_source m_stop;
    int m_retries = 0;
    std::unique_ptr<Timers::Token> m_sleep;  // the wait before the next attempt
    SubjectTrackLoader::Wait m_subjectWait;  // for the driver's searches running when an attempt started
    bool m_waitingForSubjects = false;
};

}  // namespace tessary::editor
