// The editor's export: from the Export command through the save panel, the composition and the exporter to a
// finished MP4 that the project store publishes, with progress, cancellation, automatic retries and notices.
#include "TessaryApp/export_controller.hpp"

#include <algorithm>

#include <QFileDialog>
#include <QLoggingCategory>

#include "TessaryApp/editor/subject_track_loader.hpp"
#include "TessaryApp/export_destination_picker.hpp"
#include "TessaryApp/panel_defaults_guard.hpp"
#include "TessaryApp/preview_playback.hpp"
#include "TessaryApp/qt_text.hpp"
#include "TessaryApp/title_header.hpp"
#include "TessaryApp/view-models/editor_export.hpp"
#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "platform/serial_executor.hpp"

// Carries the messages about automatic retries: one for each retry that is scheduled, and a
// critical one when an export that was retried finally fails.
Q_LOGGING_CATEGORY(tessaryRecovery, "com.tessary.app.recovery")

namespace tessary::app {

namespace fs = std::filesystem;

namespace {

// The loudness every export from the window is levelled to.
constexpr media::LoudnessTarget kExportLoudness{-14.0, -1.0, 20.0, 0.5, 6.0};

constexpr double kCancelledStatusSeconds = 4.0;

}  // namespace

// One export from the command to its end: the store and failure count captured when it was asked for, its
// cancellation, and the retry wait in progress.
struct ExportController::Run {
    // The store the export was asked for in. stillWanted compares it with the session's current
    // store, so an export does not carry on into another project.
    std::shared_ptr<editor::ProjectEditorStore> store;
    // The session's count of failed edits at the start. If it was 2 then and is 3 when an attempt
    // begins, an edit failed in between and the export is cancelled, since the project is not what
    // the user asked to export.
    int editFailures = 0;
    std::stop_source stop;
    // Retries scheduled so far: 0 during the first attempt, 1 during the second.
    int retries = 0;
    // Holds the timer of a retry wait and is null when none is pending. Releasing it stops the
    // timer.
    std::unique_ptr<editor::Timers::Token> sleep;
    std::function<void()> sleepCancelled;          // ends the export when a retry wait is cancelled
    editor::SubjectTrackLoader::Wait subjectWait;  // for the subject searches running when an attempt started
    // Finished when the export is over, however it ends. Callbacks that find the controller gone
    // finish it themselves, so whoever waits on taskDone is not left hanging.
    std::shared_ptr<editor::Completion> done = std::make_shared<editor::Completion>();
};

// What one attempt works from. The snapshot is fixed when the attempt starts, so edits made while
// it searches or writes do not reach its file.
struct ExportController::Attempt {
    fs::path destination;
    editor::SnapshotPtr snapshot;
    fs::path directory;
    std::vector<fs::path> protecting;
};

ExportController::ExportController(editor::ProjectSession& session, editor::MainQueue& main, TitleHeader& header,
                                   PreviewPlayback& playback, Host host, QObject* parent)
    : QObject(parent),
      m_session(session),
      m_main(main),
      m_header(header),
      m_playback(playback),
      m_host(std::move(host)) {}

ExportController::~ExportController() = default;

ExportDestinationPicker* ExportController::destinationPicker() const { return m_picker; }

std::shared_ptr<editor::Completion> ExportController::taskDone() const { return m_task ? m_task->done : nullptr; }

bool ExportController::hasDuration() const {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    return snapshot && snapshot->plan().duration > model::MediaTime::zero;
}

// The m_task test allows one export at a time, counting from the command itself and not from the
// first write.
bool ExportController::canStart() const { return m_host.isIdle() && !m_task && hasDuration() && m_session.store(); }

// Call only after canStart. Setting m_task here, before any posted work runs, is what makes a
// second command in the meantime be refused.
std::shared_ptr<ExportController::Run> ExportController::startRun() {
    auto run = std::make_shared<Run>();
    run->store = m_session.store();
    run->editFailures = m_session.edits().editFailures();
    m_task = run;
    m_host.updateControls();
    return run;
}

// Text editing is finished before the run exists, so a refusal needs no cleanup. The rest waits
// for a turn of the main queue and for the queued edits, and each step after a wait tests again
// what may have changed during it.
void ExportController::exportProject() {
    if (!canStart()) return;
    if (!m_host.finishTextEditing()) return m_host.beep();
    auto run = startRun();
    m_main.post([self = QPointer(this), run] {
        if (!self) return;
        self->afterQueuedEdits([self, run] {
            if (!self) return;
            const editor::SnapshotPtr snapshot = self->m_host.snapshot();
            // Closing, cancelling, switching projects or emptying the timeline may all have
            // happened during the wait. The export then ends without a message and the panel is
            // not opened.
            if (!self->stillWanted(run) || !self->hasDuration() || !snapshot) return self->end(run);
            if (self->m_session.edits().editFailures() != run->editFailures) {
                self->showCancelled();
                return self->end(run);
            }
            self->pickDestination(snapshot->project.title, run, [self, run](std::optional<fs::path> chosen) {
                if (!self) return;
                if (!chosen) return self->end(run);
                const fs::path destination = normalizedExportDestination(*chosen);
                // Edits made while the panel was open are part of the export.
                self->afterQueuedEdits([self, run, destination] {
                    if (!self) return;
                    // Remembered before writing begins, so that retryExport can use the same file
                    // after a failure without asking again.
                    self->m_lastDestination = destination;
                    self->run(run, destination);
                });
            });
        });
    });
}

// Without an earlier destination this is an ordinary export with its panel. Otherwise it goes
// straight to run, and startAttempt makes the checks that exportProject makes before its panel.
void ExportController::retryExport() {
    if (!m_lastDestination) return exportProject();
    if (!canStart()) return;
    m_host.forgetFailure();
    auto run = startRun();
    const fs::path destination = *m_lastDestination;
    m_main.post([self = QPointer(this), run, destination] {
        if (!self) return;
        self->afterQueuedEdits([self, run, destination] {
            if (self) self->run(run, destination);
        });
    });
}

// The stop is requested before the waits are ended, because their callbacks look at it to tell a
// cancelled export from one that may go on. An attempt that is already writing sees the same stop
// through its token and comes back through attemptFailed.
void ExportController::cancelExport() {
    if (m_picker) m_picker->cancel();
    if (!m_task) return;
    auto run = m_task;
    run->stop.request_stop();
    // A wait for the subject searches ends at once and finds the export cancelled.
    editor::SubjectTrackLoader::Wait waiting = std::move(run->subjectWait);
    // Cancelled through a local, since the callback may end the run while the call is still in
    // progress.
    waiting.cancel();
    // A retry wait ends at once: the export is over.
    if (auto cancelled = std::exchange(run->sleepCancelled, nullptr)) {
        // The exchange has already emptied the member, so this ending runs once. The timer goes
        // first, so it cannot start another attempt for an export that is over.
        run->sleep.reset();
        cancelled();
    }
}

void ExportController::showFinishedExport() {
    if (m_finished) m_host.reveal(m_finished->first);
}

// Reads the tail of the edit queue once: edits submitted after this call are not necessarily
// waited for. With nothing pending, next runs at once, before this returns.
void ExportController::afterQueuedEdits(std::function<void()> next) {
    if (auto tail = m_session.edits().tail(); tail && !tail->isDone()) return tail->whenDone(std::move(next));
    next();
}

bool ExportController::stillWanted(const std::shared_ptr<Run>& run) const {
    return m_session.store() == run->store && !m_host.isClosing() && !run->stop.stop_requested();
}

// Clears m_task only if it is still this run, so a late ending cannot drop a newer export. done is
// finished last, when the controls and the host already reflect the end.
void ExportController::end(const std::shared_ptr<Run>& run) {
    if (m_task == run) m_task.reset();
    m_host.updateControls();
    if (m_host.ended) m_host.ended();
    run->done->finish();
}

void ExportController::showStatus(const QString& text) {
    m_host.clearTransientStatus();
    m_header.showStatus(text, false, std::nullopt, std::nullopt, Activity::working());
}

void ExportController::showCancelled() {
    m_host.clearTransientStatus();
    m_header.showStatus("Export cancelled", false, kCancelledStatusSeconds);
}

void ExportController::pickDestination(const std::string& title, const std::shared_ptr<Run>& run,
                                       std::function<void(std::optional<fs::path>)> answer) {
    auto* panel = new QFileDialog(m_host.panelParent(), "Export Video");
    // The toolkit's own dialog: the same on every desktop, and one a test can fill in.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::Accept, "Export");
    panel->setNameFilter("MPEG-4 movie (*.mp4)");
    panel->setDefaultSuffix("mp4");
    // The project title becomes the suggested name: a project called Trip is offered as Trip.mp4.
    panel->selectFile(qt(title) + ".mp4");
    // The project's own folder is passed along when a store is open, and no value otherwise.
    PanelDefaultsGuard::prepare(
        *panel, m_session.store() ? std::optional(qt(m_session.store()->directory().string())) : std::nullopt);
    auto* picker = new ExportDestinationPicker(panel, this);
    // m_picker marks the panel whose answer counts. The callback compares against it, so the
    // answer of a panel replaced since is turned into no choice.
    m_picker = picker;
    picker->choose([self = QPointer(this), picker, run, answer = std::move(answer)](std::optional<QString> chosen) {
        // A replaced picker, a closing editor or a cancelled export takes nothing from the panel.
        const bool current =
            self && self->m_picker == picker && !self->m_host.isClosing() && !run->stop.stop_requested();
        // Cleared before answer runs, so the code that continues the export no longer finds a
        // panel open. The picker is deleted later because this callback is called from it.
        if (self && self->m_picker == picker) self->m_picker = nullptr;
        picker->deleteLater();
        if (!current || !chosen) return answer(std::nullopt);
        answer(fs::path(chosen->toStdString()));
    });
}

// Starts the writing phase, which finishWriting closes. Every path from here on must end in
// finishWriting, or the controller would go on reporting that it writes.
void ExportController::run(const std::shared_ptr<Run>& run, const fs::path& destination) {
    m_isWriting = true;
    run->retries = 0;
    startAttempt(run, destination);
}

void ExportController::finishWriting(const std::shared_ptr<Run>& run) {
    m_isWriting = false;
    end(run);
}

void ExportController::startAttempt(const std::shared_ptr<Run>& run, const fs::path& destination) {
    // Every attempt, retries included, exports the project as it is when the attempt starts.
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    // Reached after waits, so the run is tested again. A run no longer wanted ends without a
    // message.
    if (!stillWanted(run) || !snapshot) return finishWriting(run);
    if (!(snapshot->plan().duration > model::MediaTime::zero)) return finishWriting(run);
    if (m_session.edits().editFailures() != run->editFailures) {
        showCancelled();
        return finishWriting(run);
    }
    // A retry leaves the message about trying again in place until there is something newer to
    // show.
    if (run->retries == 0) {
        showStatus("Preparing export…");
        m_host.updateControls();
    }
    const fs::path directory = run->store->directory();
    // Nothing the project reads may be overwritten: its folder, then every asset's file.
    auto protecting = editor::protectedFiles(*snapshot, directory);
    // Failing to list the protected files counts as a failed attempt and may be retried like a
    // failed write.
    if (!protecting) return attemptFailed(run, destination, protecting.error());
    Attempt attempt{destination, snapshot, directory, std::move(*protecting)};
    // With no clip following a subject there is nothing to search for, and writing starts at once
    // with an empty track map.
    if (editor::followed_subject_assets(snapshot->plan()).empty()) return write(run, std::move(attempt), {});
    // A search for the subject that is already running finishes first: its tracks are then the export's.
    run->subjectWait = m_playback.waitForSubjects([self = QPointer(this), run, attempt]() mutable {
        if (!self) return run->done->finish();
        self->findSubjects(run, std::move(attempt));
    });
}

// Collects the tracks the preview has already found and has the session search for the missing
// ones. The stop is tested before stillWanted, which is false for a cancelled run too but would
// end it without telling the user.
void ExportController::findSubjects(const std::shared_ptr<Run>& run, Attempt attempt) {
    if (run->stop.stop_requested()) {
        showCancelled();
        return finishWriting(run);
    }
    if (!stillWanted(run)) return finishWriting(run);
    const model::RenderPlan& plan = attempt.snapshot->plan();
    editor::SubjectTrackMap subjects;
    for (const std::string& id : editor::followed_subject_assets(plan))
        if (const auto found = m_playback.subjectTracks().find(id); found != m_playback.subjectTracks().end())
            subjects.emplace(id, found->second);
    const std::vector<std::string> missing = editor::missing_subject_tracks(plan, subjects);
    if (!missing.empty()) showStatus("Finding the subject…");
    editor::SnapshotPtr snapshot = attempt.snapshot;
    fs::path directory = attempt.directory;
    // Called even when nothing is missing, so both cases continue through the same callback. The
    // status about finding the subject is shown only when a search is needed.
    m_session.findSubjects(
        std::move(snapshot), std::move(directory), missing, std::move(subjects), run->stop.get_token(),
        [self = QPointer(this), run,
         attempt = std::move(attempt)](std::expected<editor::SubjectTrackMap, editor::OperationError> found) mutable {
            if (!self) return run->done->finish();
            if (!found) return self->attemptFailed(run, attempt.destination, found.error());
            self->showStatus("Preparing export…");
            self->write(run, std::move(attempt), std::move(*found));
        });
}

void ExportController::write(const std::shared_ptr<Run>& run, Attempt attempt, editor::SubjectTrackMap subjects) {
    // A new progress record for each attempt. Its id is bound into the reports below, and
    // progressChanged drops those that carry another id.
    m_progress = ExportProgress{};
    const std::uint64_t progressID = m_progress.id;
    editor::MainQueue& main = m_main;
    // A report may come from the thread that does the work, so it does nothing but post to the
    // main queue; the controller is looked at there. The queue is captured by reference and must
    // outlive the export.
    auto report = [self = QPointer(this), &main, progressID](ExportProgress::Stage stage) {
        return [self, &main, progressID, stage](double fraction) {
            main.post([self, progressID, stage, fraction] {
                if (self) self->progressChanged(stage, progressID, fraction);
            });
        };
    };
    media::MediaExportOptions options;
    // The user has already chosen the file, so an existing one is replaced. The protecting list is
    // what keeps that from hitting files the project reads.
    options.replacingExisting = true;
    options.protecting = std::move(attempt.protecting);
    options.loudness = kExportLoudness;
    options.loudnessProgress = report(ExportProgress::Stage::measuring);
    options.progress = report(ExportProgress::Stage::writing);
    const std::stop_token stop = run->stop.get_token();
    options.publication = editor::publication(run->store, stop);
    const fs::path destination = attempt.destination;
    m_session.writeExport(
        editor::ProjectSession::ExportJob{attempt.snapshot, attempt.directory, destination, std::move(subjects),
                                          std::move(options), exportWriter, stop},
        [self = QPointer(this), run,
         destination](std::expected<media::MediaExportReceipt, editor::OperationError> written) {
            // With the window gone there is nobody to tell, but the run's completion must still be
            // finished.
            if (!self) return run->done->finish();
            if (!written) return self->attemptFailed(run, destination, written.error());
            self->m_host.clearTransientStatus();
            self->m_header.showStatus(qt(export_saved_status(*written)));
            // Kept with the number of edits submitted so far, which ties the finished file to the
            // state of the project at this moment.
            self->m_finished = std::pair{destination, self->m_session.edits().submittedEdits()};
            self->finishWriting(run);
        });
}

void ExportController::progressChanged(ExportProgress::Stage stage, std::uint64_t attempt, double fraction) {
    // Reports of an earlier attempt, or after the file is in place, are late: they show nothing.
    if (!m_task || m_finished || m_progress.id != attempt) return;
    // No value means that this report changes nothing on screen.
    const std::optional<ExportProgress::Shown> shown = m_progress.advance(stage, fraction);
    if (!shown) return;
    const QString label = qt(shown->label);
    // The whole status is set only when the label changes, for example from measuring to writing.
    // Otherwise just the badge's fraction moves, so frequent reports do not rebuild the message.
    if (m_header.statusLabel()->text() != label) {
        m_host.clearTransientStatus();
        m_header.showStatus(label, false, std::nullopt, std::nullopt, Activity::fraction(shown->fraction));
    } else {
        m_header.statusBadge()->setActivity(Activity::fraction(shown->fraction));
    }
}

void ExportController::attemptFailed(const std::shared_ptr<Run>& run, const fs::path& destination,
                                     const editor::OperationError& error) {
    // Tested before a retry is considered: an attempt stopped by the user may fail with some other
    // code, and must not be started again.
    if (error.code == "cancelled" || run->stop.stop_requested()) {
        showCancelled();
        return finishWriting(run);
    }
    // Whether the attempt is tried again is the session's decision; the window says what happens.
    if (retryLater(run, destination, error)) {
        // Raised after the session was asked, so the session sees 0 for the first failure and 1
        // for the second, while the log counts the retry now scheduled, starting at 1.
        ++run->retries;
        qCInfo(tessaryRecovery, "Export failed (%s); automatic retry %ld", error.code.value_or("system").c_str(),
               static_cast<long>(run->retries));
        return showStatus("Export hit a snag. Trying again…");
    }
    // Attempts are retries plus the first try: after 2 retries the log says 3. An export that
    // failed without a retry is not logged here.
    if (run->retries >= 1)
        qCCritical(tessaryRecovery, "Export failed after %ld attempts", static_cast<long>(run->retries + 1));
    m_host.present(FailureNotice::make(error, FailureNotice::Context::export_));
    finishWriting(run);
}

// Returns true when a wait was scheduled and the run lives on, false when the failure is final and
// the caller must end the run.
bool ExportController::retryLater(const std::shared_ptr<Run>& run, const fs::path& destination,
                                  const editor::OperationError& error) {
    QPointer<ExportController> self(this);
    run->sleep = m_session.retryExport(error, run->retries, [self, run, destination] {
        // Locals first: dropping the token lets go of this action's captures.
        const std::shared_ptr<Run> waking = run;
        const QPointer<ExportController> controller = self;
        const fs::path file = destination;
        // The wait is over, so its cancel action is removed. A later cancelExport then works
        // through the stop alone and does not end the run a second time.
        waking->sleepCancelled = nullptr;
        waking->sleep.reset();
        if (!controller) return waking->done->finish();
        controller->startAttempt(waking, file);
    });
    if (!run->sleep) return false;
    // This action holds the run that stores it. The cycle is broken when the wait ends, by the
    // timer clearing the member or by cancelExport taking the action out.
    run->sleepCancelled = [self, run] {
        if (!self) return run->done->finish();
        self->showCancelled();
        self->finishWriting(run);
    };
    return true;
}

}  // namespace tessary::app
