// The editor's export: from the Export command through the save panel, the composition and the exporter to a
// finished MP4 that the project store publishes, with progress, cancellation, automatic retries and notices.
#include "TessaryApp/window/export_controller.hpp"

#include <algorithm>

#include <QFileDialog>
#include <QLoggingCategory>

#include "TessaryApp/editor/export_run.hpp"
#include "TessaryApp/editor/subject_track_loader.hpp"
#include "TessaryApp/kit/export_destination_picker.hpp"
#include "TessaryApp/kit/panel_defaults_guard.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/window/models/editor_export.hpp"
#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "TessaryProject/project_store_actor.hpp"

// Retries are logged here at info level; a failure that outlasted at least one retry is logged as
// critical.
Q_LOGGING_CATEGORY(tessaryRecovery, "com.tessary.app.recovery")

namespace tessary::app {

namespace fs = std::filesystem;

namespace {

// The loudness every export from the window is levelled to.
constexpr media::LoudnessTarget kExportLoudness{-14.0, -1.0, 20.0, 0.5, 6.0};

constexpr double kCancelledStatusSeconds = 4.0;

}  // namespace

// One export from the command to its end: the store and failure count captured when it was asked for, its
// cancellation before the session's run starts, and that run.
struct ExportController::Run {
    // stillWanted() compares this pointer with the session's current store, so a run asked for
    // under one store ends quietly once the session holds another.
    std::shared_ptr<editor::ProjectEditorStore> store;
    // The edit chain's failure count when the run started. A higher count after the wait means
    // that an edit queued before the export was not applied.
    int editFailures = 0;
    // Covers the stretches in which exporting is still null: the waits for queued edits and the
    // open panel.
    std::stop_source stop;
    // Null until run() has called startExport(), so its users test it first.
    std::shared_ptr<editor::ExportRun> exporting;
    // Finished by end(), or directly by the session's callback when the controller is gone by
    // then.
    std::shared_ptr<editor::Completion> done = std::make_shared<editor::Completion>();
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

// Null again once the panel has answered.
ExportDestinationPicker* ExportController::destinationPicker() const { return m_picker; }

// Null when no export is under way. The completion is shared, so a caller can keep waiting on it
// after end() has dropped the task.
std::shared_ptr<editor::Completion> ExportController::taskDone() const { return m_task ? m_task->done : nullptr; }

// False without a snapshot and for a plan of zero length, so an empty timeline cannot be exported.
bool ExportController::hasDuration() const {
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    return snapshot && snapshot->plan().duration > model::MediaTime::zero;
}

// The m_task test keeps exports to one at a time, counting one that is still waiting for edits or
// for the panel.
bool ExportController::canStart() const { return m_host.isIdle() && !m_task && hasDuration() && m_session.store(); }

// Callers check canStart() first, because this replaces m_task. The task is set before
// updateControls(), so controls that ask canStart() already see the export under way.
std::shared_ptr<ExportController::Run> ExportController::startRun() {
    auto run = std::make_shared<Run>();
    run->store = m_session.store();
    run->editFailures = m_session.edits().editFailures();
    m_task = run;
    m_host.updateControls();
    return run;
}

void ExportController::exportProject() {
    if (!canStart()) return;
    // Comes before startRun(), so text editing that cannot be finished leaves no task behind.
    if (!m_host.finishTextEditing()) return m_host.beep();
    auto run = startRun();
    // The rest runs from the main queue and then behind the edits already queued. The controller
    // can be destroyed during either wait, hence the QPointer and the test of it at each step.
    m_main.post([self = QPointer(this), run] {
        if (!self) return;
        self->afterQueuedEdits([self, run] {
            if (!self) return;
            const editor::SnapshotPtr snapshot = self->m_host.snapshot();
            // Everything canStart() established may have changed during the wait: another store, a
            // closing window, a cancel, or edits that emptied the timeline. These cases end the
            // run without a notice.
            if (!self->stillWanted(run) || !self->hasDuration() || !snapshot) return self->end(run);
            // With a count of 2 at the start and 3 now, an edit failed while the export waited,
            // and the file would lack a change the user made. The export stops before the panel
            // opens.
            if (self->m_session.edits().editFailures() != run->editFailures) {
                self->showCancelled();
                return self->end(run);
            }
            self->pickDestination(snapshot->project.title, run, [self, run](std::optional<fs::path> chosen) {
                if (!self) return;
                // A panel that gives no file ends the run without a notice.
                if (!chosen) return self->end(run);
                const fs::path destination = normalizedExportDestination(*chosen);
                // Edits made while the panel was open are part of the export.
                self->afterQueuedEdits([self, run, destination] {
                    if (!self) return;
                    // Remembered before writing starts, so that a failed export can be retried to
                    // the same file without the panel.
                    self->m_lastDestination = destination;
                    self->run(run, destination);
                });
            });
        });
    });
}

// Repeats the export to the last destination, skipping the panel. Before any destination has been
// chosen it is an ordinary export.
void ExportController::retryExport() {
    if (!m_lastDestination) return exportProject();
    if (!canStart()) return;
    // Follows the canStart() test, so a retry that cannot start leaves the failure in place.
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

void ExportController::cancelExport() {
    // Goes first and needs no task. The picker's answer may itself end the run, which is why
    // m_task is tested only afterwards.
    if (m_picker) m_picker->cancel();
    if (!m_task) return;
    // This copy keeps the run alive should cancelling lead to end(), which resets m_task.
    auto run = m_task;
    run->stop.request_stop();
    // The session's run ends its wait at once, or stops its attempt.
    if (run->exporting) run->exporting->cancel();
}

void ExportController::showFinishedExport() {
    if (m_finished) m_host.reveal(m_finished->first);
}

// Waits for the edit that is last in the chain at the time of the call; edits queued later do not
// prolong the wait. With nothing pending, next runs at once, inside this call.
void ExportController::afterQueuedEdits(std::function<void()> next) {
    if (auto tail = m_session.edits().tail(); tail && !tail->isDone()) return tail->whenDone(std::move(next));
    next();
}

bool ExportController::stillWanted(const std::shared_ptr<Run>& run) const {
    return m_session.store() == run->store && !m_host.isClosing() && !run->stop.stop_requested();
}

// The order matters: the task is dropped before the controls update, so they can offer Export
// again, and done finishes last, so whoever waits on it finds the controller idle. The comparison
// keeps a run that ends late from clearing a newer one.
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

// Calls answer with the chosen path, or with nothing when the panel was dismissed or its result is
// no longer wanted.
void ExportController::pickDestination(const std::string& title, const std::shared_ptr<Run>& run,
                                       std::function<void(std::optional<fs::path>)> answer) {
    auto* panel = new QFileDialog(m_host.panelParent(), "Export Video");
    // The toolkit's own dialog: the same on every desktop, and one a test can fill in.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setLabelText(QFileDialog::Accept, "Export");
    panel->setNameFilter("MPEG-4 movie (*.mp4)");
    // Qt appends this to a name typed without a suffix: "holiday" becomes "holiday.mp4".
    panel->setDefaultSuffix("mp4");
    panel->selectFile(qt(title) + ".mp4");
    PanelDefaultsGuard::prepare(
        *panel, m_session.store() ? std::optional(qt(m_session.store()->directory().string())) : std::nullopt);
    auto* picker = new ExportDestinationPicker(panel, this);
    m_picker = picker;
    picker->choose([self = QPointer(this), picker, run, answer = std::move(answer)](std::optional<QString> chosen) {
        // A replaced picker, a closing editor or a cancelled export takes nothing from the panel.
        const bool current =
            self && self->m_picker == picker && !self->m_host.isClosing() && !run->stop.stop_requested();
        // Cleared only while it is still this picker, so a replacement stays registered. The
        // current flag is worked out beforehand because its comparison would fail after this line.
        if (self && self->m_picker == picker) self->m_picker = nullptr;
        // Deferred, since this code runs inside the picker's own callback.
        picker->deleteLater();
        if (!current || !chosen) return answer(std::nullopt);
        answer(fs::path(chosen->toStdString()));
    });
}

// Both a fresh export and a retry arrive here, after their last wait, so the run is checked once
// more before writing is marked as begun.
void ExportController::run(const std::shared_ptr<Run>& run, const fs::path& destination) {
    if (!stillWanted(run)) return end(run);
    m_isWriting = true;
    editor::MainQueue& main = m_main;
    const QPointer<ExportController> self(this);
    // Options and snapshot are callbacks, not values, so they can be evaluated anew for an
    // attempt. Without the controller they yield default options and no snapshot.
    editor::ExportRun::Request request{
        .destination = destination,
        .options = [self, &main] { return self ? self->attemptOptions(main) : media::MediaExportOptions{}; },
        .writer = exportWriter,
        // Every attempt exports the project as it is on show when the attempt starts.
        .snapshot = [self] { return self ? self->m_host.snapshot() : nullptr; },
        .editFailures = run->editFailures,
        // The preview's running search for the subject finishes first: its tracks are then the export's.
        .heldSubjects =
            [self](std::function<void(const editor::SubjectTrackMap&)> ready) {
                // ready is called even when the controller is gone; otherwise the export would go
                // on waiting for its subjects.
                if (!self) {
                    ready({});
                    return editor::SubjectTrackLoader::Wait();
                }
                // The controller may disappear during this wait too, so it is tested again before
                // its tracks are read.
                return self->m_playback.waitForSubjects(
                    [self, ready] { ready(self ? self->m_playback.subjectTracks() : editor::SubjectTrackMap{}); });
            },
    };
    editor::ExportRun::Events events{
        .preparing =
            [self] {
                if (!self) return;
                self->showStatus("Preparing export…");
                self->m_host.updateControls();
            },
        .findingSubjects =
            [self] {
                if (self) self->showStatus("Finding the subject…");
            },
        .retrying =
            [self](const editor::OperationError& error, int retries) {
                if (!self) return;
                qCInfo(tessaryRecovery, "Export failed (%s); automatic retry %ld",
                       error.code.value_or("system").c_str(), static_cast<long>(retries));
                self->showStatus("Export hit a snag. Trying again…");
            },
    };
    run->exporting = m_session.startExport(
        std::move(request), std::move(events),
        [self, run, destination](std::expected<media::MediaExportReceipt, editor::OperationError> written) {
            // Without a controller there is nothing to show, but those waiting on done must still
            // be released.
            if (!self) return run->done->finish();
            self->exportEnded(run, destination, written);
        });
}

// The writing flag falls before end() updates the controls, so they do not see a finished export
// as still writing.
void ExportController::finishWriting(const std::shared_ptr<Run>& run) {
    m_isWriting = false;
    end(run);
}

media::MediaExportOptions ExportController::attemptOptions(editor::MainQueue& main) {
    // A fresh progress for each attempt: the reports of an earlier one show nothing.
    m_progress = ExportProgress{};
    // Copied into the callbacks below, so that progressChanged() can tell which attempt a report
    // belongs to.
    const std::uint64_t progressID = m_progress.id;
    // Builds one callback per stage. A callback only posts to the main queue, so m_progress and
    // the header are touched there, whichever thread reports. The queue is held by reference and
    // must outlive the callbacks.
    auto report = [self = QPointer(this), &main, progressID](ExportProgress::Stage stage) {
        return [self, &main, progressID, stage](double fraction) {
            main.post([self, progressID, stage, fraction] {
                if (self) self->progressChanged(stage, progressID, fraction);
            });
        };
    };
    media::MediaExportOptions options;
    // The destination may already hold a file, for example when a retry reuses the path of an
    // earlier export.
    options.replacingExisting = true;
    options.loudness = kExportLoudness;
    options.loudnessProgress = report(ExportProgress::Stage::measuring);
    options.progress = report(ExportProgress::Stage::writing);
    return options;
}

void ExportController::exportEnded(const std::shared_ptr<Run>& run, const fs::path& destination,
                                   const std::expected<media::MediaExportReceipt, editor::OperationError>& written) {
    // exporting is assigned only when startExport() returns, so it is tested here; without it the
    // retries count as zero.
    const int retries = run->exporting ? run->exporting->retries() : 0;
    if (written) {
        m_host.clearTransientStatus();
        m_header.showStatus(qt(export_saved_status(*written)));
        // Keeps the path for showFinishedExport() together with the number of edits submitted up
        // to now.
        m_finished = std::pair{destination, m_session.edits().submittedEdits()};
    } else if (written.error().code == "cancelled") {
        showCancelled();
    } else if (written.error().code != "no_project") {
        // Two retries are logged as 3 attempts. A failure on the first attempt is presented but
        // not logged here.
        if (retries >= 1)
            qCCritical(tessaryRecovery, "Export failed after %ld attempts", static_cast<long>(retries + 1));
        m_host.present(FailureNotice::make(written.error(), FailureNotice::Context::export_));
    }
    finishWriting(run);
}

void ExportController::progressChanged(ExportProgress::Stage stage, std::uint64_t attempt, double fraction) {
    // Reports of an earlier attempt, or after the file is in place, are late: they show nothing.
    if (!m_task || m_finished || m_progress.id != attempt) return;
    const std::optional<ExportProgress::Shown> shown = m_progress.advance(stage, fraction);
    if (!shown) return;
    const QString label = qt(shown->label);
    // The status is shown anew only when its label changes. Further reports under the same label
    // just move the badge's fraction.
    if (m_header.statusLabel()->text() != label) {
        m_host.clearTransientStatus();
        m_header.showStatus(label, false, std::nullopt, std::nullopt, Activity::fraction(shown->fraction));
    } else {
        m_header.statusBadge()->setActivity(Activity::fraction(shown->fraction));
    }
}

}  // namespace tessary::app
