// The editor's export: from the Export command through the save panel, the composition and the exporter to a
// finished MP4 that the project store publishes, with progress, cancellation, automatic retries and notices.
#include <algorithm>

#include <QFileDialog>
#include <QLoggingCategory>

#include "TessaryApp/editor_window.hpp"
#include "TessaryApp/export_destination_picker.hpp"
#include "TessaryApp/panel_defaults_guard.hpp"
#include "TessaryApp/preview_playback.hpp"
#include "TessaryApp/qt_text.hpp"
#include "TessaryApp/view-models/editor_export.hpp"
#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "platform/serial_executor.hpp"

// Runs one export at a time as a chain of main-queue callbacks that share an ExportRun, which
// m_exportTask holds while the export is active. The path goes from waiting for queued edits,
// through the save panel or the remembered destination, to attempts that take a snapshot, gather
// subject tracks and hand a job to the session. A failed attempt either starts a timer that leads
// back to startExportAttempt or shows a notice. Before runExport an export ends through endExport;
// after it, through finishWritingExport, which also clears m_isWritingExport. Callbacks test a
// QPointer to the window first, and once writing has begun a vanished window still finishes the
// run's completion.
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
struct EditorWindow::ExportRun {
    // Compared by pointer with the session's current store before each attempt, so opening another
    // project ends the run instead of exporting the wrong one.
    std::shared_ptr<editor::ProjectEditorStore> store;
    // A baseline, not a count of this run's failures: any later difference means an edit failed
    // after the export was requested.
    int editFailures = 0;
    std::stop_source stop;
    // Automatic retries already started. It is 0 during the first attempt, so the number of
    // attempts is always one more.
    int retries = 0;
    std::unique_ptr<editor::Timers::Token> sleep;
    // It captures the run that owns it, so it must be cleared when the wait ends, or the run would
    // keep itself alive.
    std::function<void()> sleepCancelled;          // ends the export when a retry wait is cancelled
    editor::SubjectTrackLoader::Wait subjectWait;  // for the subject searches running when an attempt started
    // Shared separately so that a waiter can hold it after the run itself is gone.
    std::shared_ptr<editor::Completion> done = std::make_shared<editor::Completion>();
};

// The inputs of a single attempt, gathered on the way to the writer. A retry builds a new one, so
// its snapshot and protected files match the project at that moment.
struct EditorWindow::ExportAttempt {
    fs::path destination;
    editor::SnapshotPtr snapshot;
    fs::path directory;
    std::vector<fs::path> protecting;
};

ExportDestinationPicker* EditorWindow::exportDestinationPicker() const { return m_exportDestinationPicker; }

// Null when no export is active, so a caller must treat null as nothing to wait for.
std::shared_ptr<editor::Completion> EditorWindow::exportTaskDone() const {
    return m_exportTask ? m_exportTask->done : nullptr;
}

// False without a snapshot as well as for an empty timeline, because a duration of exactly zero
// does not count.
bool EditorWindow::hasDuration() const {
    return m_snapshot && m_snapshot->renderPlan.duration > model::MediaTime::zero;
}

// The test of m_exportTask is what keeps exports from overlapping: the task is set before any
// waiting begins and cleared only when the run ends.
bool EditorWindow::canStartExport() const {
    return !m_isStarting && !m_isClosing && !isChoosingMedia() && !m_exportTask && hasDuration() && m_session.store();
}

void EditorWindow::exportProject() {
    if (!canStartExport()) return;
    // Text still being edited has to be settled first; if that is refused, no run is created and
    // the command only beeps.
    if (!finishTextEditing(false)) return beep();
    auto run = std::make_shared<ExportRun>();
    run->store = m_session.store();
    // Taken before the queued edits finish, so that their failures count. If it reads 2 here and a
    // queued edit then fails, the later reading of 3 differs and the export is cancelled.
    run->editFailures = m_session.edits().editFailures();
    // Set before the work is posted, so a second command arriving in between is refused by
    // canStartExport.
    m_exportTask = run;
    updateControls();
    mainQueue().post([self = QPointer(this), run] {
        if (!self) return;
        self->afterQueuedEdits(run, [self, run] {
            if (!self) return;
            if (!self->exportStillWanted(run) || !self->hasDuration() || !self->m_snapshot) return self->endExport(run);
            // Read only after the queued edits have finished, since m_snapshot may have been
            // replaced while waiting.
            const std::string title = self->m_snapshot->project.title;
            if (self->m_session.edits().editFailures() != run->editFailures) {
                self->showExportCancelled();
                return self->endExport(run);
            }
            self->pickExportDestination(title, run, [self, run](std::optional<fs::path> chosen) {
                if (!self) return;
                if (!chosen) return self->endExport(run);
                const fs::path destination = normalizedExportDestination(*chosen);
                // Edits made while the panel was open are part of the export.
                self->afterQueuedEdits(run, [self, run, destination] {
                    if (!self) return;
                    // Remembered before writing starts, so retryExport can reuse it even if this
                    // export fails.
                    self->m_lastExportDestination = destination;
                    self->runExport(run, destination);
                });
            });
        });
    });
}

void EditorWindow::retryExport() {
    // With no destination from an earlier export there is nothing to repeat, so the full command
    // runs, panel included.
    if (!m_lastExportDestination) return exportProject();
    if (!canStartExport()) return;
    auto run = std::make_shared<ExportRun>();
    run->store = m_session.store();
    run->editFailures = m_session.edits().editFailures();
    // Drops the earlier failure only once the new export is certain to start; a refused retry
    // leaves it in place.
    m_failure.reset();
    m_exportTask = run;
    updateControls();
    const fs::path destination = *m_lastExportDestination;
    mainQueue().post([self = QPointer(this), run, destination] {
        if (!self) return;
        self->afterQueuedEdits(run, [self, run, destination] {
            if (self) self->runExport(run, destination);
        });
    });
}

void EditorWindow::cancelExport() {
    if (m_exportDestinationPicker) m_exportDestinationPicker->cancel();
    if (!m_exportTask) return;
    // A local reference is needed because the callbacks below can end the export and clear
    // m_exportTask. The picker comes before the null test above for a similar reason: an answer
    // without a file also ends the run.
    auto run = m_exportTask;
    run->stop.request_stop();
    // A wait for the subject searches ends at once and finds the export cancelled.
    editor::SubjectTrackLoader::Wait waiting = std::move(run->subjectWait);
    // The wait is moved out of the run before it is cancelled, so the run no longer holds it while
    // its callback goes on to findExportSubjects, which sees the stop request.
    waiting.cancel();
    // A retry wait ends at once: the export is over.
    if (auto cancelled = std::exchange(run->sleepCancelled, nullptr)) {
        // The timer goes first, so it cannot start another attempt after the export has ended.
        // Exchanging the callback for null makes sure it runs only once.
        run->sleep.reset();
        cancelled();
    }
}

void EditorWindow::showFinishedExport() {
    if (m_finishedExport) revealInFileManager({m_finishedExport->first});
}

// Waits for the edit that is last in the queue at the time of the call; later ones are not
// covered. With no edit pending, next runs before this returns, so callers must be ready for an
// immediate call.
void EditorWindow::afterQueuedEdits(const std::shared_ptr<ExportRun>& run, std::function<void()> next) {
    (void)run;
    if (auto tail = m_session.edits().tail(); tail && !tail->isDone()) return tail->whenDone(std::move(next));
    next();
}

bool EditorWindow::exportStillWanted(const std::shared_ptr<ExportRun>& run) const {
    return m_session.store() == run->store && !m_isClosing && !run->stop.stop_requested();
}

void EditorWindow::endExport(const std::shared_ptr<ExportRun>& run) {
    // Clears the task only if it still belongs to this run, and does so before updateControls, so
    // the controls see that no export is active. The completion finishes last, when the window's
    // state is already settled.
    if (m_exportTask == run) m_exportTask.reset();
    updateControls();
    if (onExportEnded) onExportEnded();
    run->done->finish();
}

void EditorWindow::showExportCancelled() {
    clearTransientStatus();
    header()->showStatus("Export cancelled", false, kCancelledStatusSeconds);
}

void EditorWindow::pickExportDestination(const std::string& title, const std::shared_ptr<ExportRun>& run,
                                         std::function<void(std::optional<fs::path>)> answer) {
    auto* panel = new QFileDialog(m_root->window(), "Export Video");
    // The toolkit's own dialog: the same on every desktop, and one a test can fill in.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::Accept, "Export");
    panel->setNameFilter("MPEG-4 movie (*.mp4)");
    panel->setDefaultSuffix("mp4");
    panel->selectFile(qt(title) + ".mp4");
    PanelDefaultsGuard::prepare(
        *panel, m_session.store() ? std::optional(qt(m_session.store()->directory().string())) : std::nullopt);
    auto* picker = new ExportDestinationPicker(panel, this);
    m_exportDestinationPicker = picker;
    picker->choose([self = QPointer(this), picker, run, answer = std::move(answer)](std::optional<QString> chosen) {
        // A replaced picker, a closing editor or a cancelled export takes nothing from the panel.
        const bool current =
            self && self->m_exportDestinationPicker == picker && !self->m_isClosing && !run->stop.stop_requested();
        // Cleared before the answer is given, because the answer may carry on with the export and
        // should not find a picker that is finished.
        if (self && self->m_exportDestinationPicker == picker) self->m_exportDestinationPicker = nullptr;
        // Deletion is deferred because this code runs inside the picker's own callback.
        picker->deleteLater();
        if (!current || !chosen) return answer(std::nullopt);
        answer(fs::path(chosen->toStdString()));
    });
}

// From here on every exit must go through finishWritingExport, or m_isWritingExport stays set.
void EditorWindow::runExport(const std::shared_ptr<ExportRun>& run, const fs::path& destination) {
    m_isWritingExport = true;
    run->retries = 0;
    startExportAttempt(run, destination);
}

void EditorWindow::finishWritingExport(const std::shared_ptr<ExportRun>& run) {
    m_isWritingExport = false;
    endExport(run);
}

void EditorWindow::startExportAttempt(const std::shared_ptr<ExportRun>& run, const fs::path& destination) {
    if (!exportStillWanted(run) || !m_snapshot) return finishWritingExport(run);
    // Every attempt, retries included, exports the project as it is when the attempt starts.
    const editor::SnapshotPtr snapshot = m_snapshot;
    if (!(snapshot->renderPlan.duration > model::MediaTime::zero)) return finishWritingExport(run);
    // Checked again on each attempt, because edits can fail while the panel is open, during a
    // retry wait or while an earlier attempt is writing.
    if (m_session.edits().editFailures() != run->editFailures) {
        showExportCancelled();
        return finishWritingExport(run);
    }
    // On a retry the message about trying again stays up instead of being replaced at once.
    if (run->retries == 0) {
        clearTransientStatus();
        header()->showStatus("Preparing export…", false, std::nullopt, std::nullopt, Activity::working());
        updateControls();
    }
    const fs::path directory = run->store->directory();
    // Nothing the project reads may be overwritten: its folder, then every asset's file.
    auto protecting = editor::ProjectSession::protectedFiles(*snapshot, directory);
    if (!protecting) return exportAttemptFailed(run, destination, protecting.error());
    ExportAttempt attempt{destination, snapshot, directory, std::move(*protecting)};
    // Without a followed subject there are no tracks to find, so writing starts directly with an
    // empty map.
    if (editor::followed_subject_assets(snapshot->renderPlan).empty()) return writeExport(run, std::move(attempt), {});
    // A search for the subject that is already running finishes first: its tracks are then the export's.
    run->subjectWait = m_playback->waitForSubjects([self = QPointer(this), run, attempt]() mutable {
        if (!self) return run->done->finish();
        self->findExportSubjects(run, std::move(attempt));
    });
}

void EditorWindow::findExportSubjects(const std::shared_ptr<ExportRun>& run, ExportAttempt attempt) {
    // A cancelled wait arrives here too, and this test comes first so that the user sees the
    // cancellation notice; the next one ends the run silently.
    if (run->stop.stop_requested()) {
        showExportCancelled();
        return finishWritingExport(run);
    }
    if (!exportStillWanted(run)) return finishWritingExport(run);
    const model::RenderPlan& plan = attempt.snapshot->renderPlan;
    editor::SubjectTrackMap subjects;
    for (const std::string& id : editor::followed_subject_assets(plan))
        if (const auto found = m_playback->subjectTracks().find(id); found != m_playback->subjectTracks().end())
            subjects.emplace(id, found->second);
    // Only these tracks are searched for. With subjects a and b followed and only a in the map,
    // the tracks already found travel along and the search is asked for the rest.
    const std::vector<std::string> missing = editor::missing_subject_tracks(plan, subjects);
    if (!missing.empty()) {
        clearTransientStatus();
        header()->showStatus("Finding the subject…", false, std::nullopt, std::nullopt, Activity::working());
    }
    // Both are copied out first because the callback below moves the whole attempt, and the order
    // in which call arguments are evaluated is not fixed.
    editor::SnapshotPtr snapshot = attempt.snapshot;
    fs::path directory = attempt.directory;
    m_session.findSubjects(
        std::move(snapshot), std::move(directory), missing, std::move(subjects), run->stop.get_token(),
        [self = QPointer(this), run,
         attempt = std::move(attempt)](std::expected<editor::SubjectTrackMap, editor::OperationError> found) mutable {
            if (!self) return run->done->finish();
            if (!found) return self->exportAttemptFailed(run, attempt.destination, found.error());
            self->clearTransientStatus();
            self->header()->showStatus("Preparing export…", false, std::nullopt, std::nullopt, Activity::working());
            self->writeExport(run, std::move(attempt), std::move(*found));
        });
}

void EditorWindow::writeExport(const std::shared_ptr<ExportRun>& run, ExportAttempt attempt,
                               editor::SubjectTrackMap subjects) {
    m_exportProgress = ExportProgress{};
    // Captured by value in the reports, so one that arrives after a retry has begun can be told
    // apart from the current attempt's.
    const std::uint64_t progressID = m_exportProgress.id;
    editor::MainQueue& main = mainQueue();
    auto report = [self = QPointer(this), &main, progressID](ExportProgress::Stage stage) {
        return [self, &main, progressID, stage](double fraction) {
            // Posted to the main queue so that the header is only touched there, whichever thread
            // reports.
            main.post([self, progressID, stage, fraction] {
                if (self) self->exportProgressChanged(stage, progressID, fraction);
            });
        };
    };
    media::MediaExportOptions options;
    // An existing file at the destination may be replaced, which is why the protected paths are
    // passed along with it.
    options.replacingExisting = true;
    options.protecting = std::move(attempt.protecting);
    options.loudness = kExportLoudness;
    options.loudnessProgress = report(ExportProgress::Stage::measuring);
    options.progress = report(ExportProgress::Stage::writing);
    const std::stop_token stop = run->stop.get_token();
    // Publication gets the same stop token as the job, so one cancellation reaches both.
    options.publication = editor::ProjectSession::publication(run->store, stop);
    const fs::path destination = attempt.destination;
    m_session.writeExport(
        editor::ProjectSession::ExportJob{attempt.snapshot, attempt.directory, destination, std::move(subjects),
                                          std::move(options), exportWriter, stop},
        [self = QPointer(this), run,
         destination](std::expected<media::MediaExportReceipt, editor::OperationError> written) {
            if (!self) return run->done->finish();
            if (!written) return self->exportAttemptFailed(run, destination, written.error());
            self->clearTransientStatus();
            self->header()->showStatus("Export saved");
            // Recorded before the run ends, so that updateControls and onExportEnded can already
            // see the finished file.
            self->m_finishedExport = std::pair{destination, self->m_session.edits().submittedEdits()};
            self->finishWritingExport(run);
        });
}

void EditorWindow::exportProgressChanged(ExportProgress::Stage stage, std::uint64_t attempt, double fraction) {
    // Reports of an earlier attempt, or after the file is in place, are late: they show nothing.
    if (!m_exportTask || m_finishedExport || m_exportProgress.id != attempt) return;
    const std::optional<ExportProgress::Shown> shown = m_exportProgress.advance(stage, fraction);
    if (!shown) return;
    const QString label = qt(shown->label);
    // A new label means a new status. With the same label, as when the fraction goes from 0.40 to
    // 0.41, only the badge's activity changes and the status is not shown afresh.
    if (header()->statusLabel()->text() != label) {
        clearTransientStatus();
        header()->showStatus(label, false, std::nullopt, std::nullopt, Activity::fraction(shown->fraction));
    } else {
        header()->statusBadge()->setActivity(Activity::fraction(shown->fraction));
    }
}

void EditorWindow::exportAttemptFailed(const std::shared_ptr<ExportRun>& run, const fs::path& destination,
                                       const editor::OperationError& error) {
    // Tested before the retry decision, so a cancelled export is never retried, even if the writer
    // reports some other error.
    if (error.code == "cancelled" || run->stop.stop_requested()) {
        showExportCancelled();
        return finishWritingExport(run);
    }
    // Decided on the retries made so far: the first failure passes 0, and if it is retried, the
    // second passes 1.
    const ExportFailureStep step = export_failure_step(error, run->retries);
    if (step.retry) {
        ++run->retries;
        qCInfo(tessaryRecovery, "Export failed (%s); automatic retry %ld", error.code.value_or("system").c_str(),
               static_cast<long>(run->retries));
        clearTransientStatus();
        header()->showStatus("Export hit a snag. Trying again…", false, std::nullopt, std::nullopt,
                             Activity::working());
        QPointer<EditorWindow> self(this);
        // Set before the timer starts, so a cancellation during the wait always finds a way to end
        // the run.
        run->sleepCancelled = [self, run] {
            if (!self) return run->done->finish();
            self->showExportCancelled();
            self->finishWritingExport(run);
        };
        run->sleep = m_timers.start(step.delay, [self, run, destination] {
            // Locals first: dropping the token lets go of this action's captures.
            const std::shared_ptr<ExportRun> waking = run;
            const QPointer<EditorWindow> editor = self;
            const fs::path file = destination;
            // Cleared on waking, which breaks the run's hold on itself and leaves a later
            // cancelExport to the stop token alone.
            waking->sleepCancelled = nullptr;
            waking->sleep.reset();
            if (!editor) return waking->done->finish();
            editor->startExportAttempt(waking, file);
        });
        return;
    }
    // Logged only if at least one retry was made. One retry that also fails gives 1 + 1, so the
    // message says 2 attempts.
    if (run->retries >= 1)
        qCCritical(tessaryRecovery, "Export failed after %ld attempts", static_cast<long>(run->retries + 1));
    present(step.notice);
    finishWritingExport(run);
}

}  // namespace tessary::app
