// The editor's way back to sources that went missing, unreadable or changed: the record of them, the preview
// failures that fill it, the automatic search for moved files, the Locate panel and the preview's retries.
#include "TessaryApp/sources_controller.hpp"

#include <sys/stat.h>

#include <QApplication>
#include <QFileDialog>

#include "QuorvelUI/calm_text_field.hpp"
#include "TessaryApp/editor/edit_request.hpp"
#include "TessaryApp/editor/source_checks.hpp"
#include "TessaryApp/editor_root_view.hpp"
#include "TessaryApp/file_panels.hpp"
#include "TessaryApp/preview_playback.hpp"
#include "TessaryApp/qt_main_queue.hpp"
#include "TessaryApp/qt_text.hpp"
#include "TessaryApp/status_line_controller.hpp"
#include "TessaryApp/timeline_view.hpp"
#include "TessaryApp/title_header.hpp"
#include "TessaryApp/view-models/editor_style_text.hpp"
#include "TessaryMedia/composition/media_composition.hpp"
#include "TessaryProject/import/import_coordinator.hpp"
#include "TessaryProject/import/import_plan.hpp"
#include "TessaryProject/operation_receipt.hpp"
#include "TessaryProject/source_relinker.hpp"
#include "platform/log.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::app {

namespace fs = std::filesystem;

namespace {

const platform::LogCategory& recovery_log() {
    static const platform::LogCategory category("recovery");
    return category;
}

// A stop that ends when either the task's own stop or the executor's is requested.
class JointStop {
public:
    // A token that is already stopped runs its callback right here, so the joint token starts out
    // stopped. The callbacks hold `this`, so the object has to stay in place for as long as its
    // token is used.
    JointStop(std::stop_token task, std::stop_token executor)
        : m_task(task, [this] { m_joint.request_stop(); }), m_executor(executor, [this] { m_joint.request_stop(); }) {}
    [[nodiscard]] std::stop_token token() const { return m_joint.get_token(); }

private:
    // Declared before the callbacks, which use it: it exists when they are registered and is
    // destroyed after they have been removed.
    std::stop_source m_joint;
    std::stop_callback<std::function<void()>> m_task;
    std::stop_callback<std::function<void()>> m_executor;
};

// stat follows links, so a link whose target is gone counts as absent, while a folder counts as
// present.
bool file_exists(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

// A running source check or automatic reconnect; installing another project or closing stops it.
struct SourcesController::SourceTask {
    // Besides the stop, the object's address serves as identity: a late answer compares its own
    // task with the member to see whether it still speaks for the current one.
    std::stop_source stop;
};

// One automatic reconnect after its search: the pairs found and what committing them gave so far.
struct SourcesController::ReconnectRun {
    // The task this run began with, kept to recognise the run after reset() has emptied the
    // member.
    std::shared_ptr<SourceTask> task;
    std::shared_ptr<editor::ProjectEditorStore> store;
    fs::path directory;
    // Filled on the search thread and handed to the main thread by the post that follows; from
    // then on the main thread alone uses the run.
    std::vector<std::pair<model::Asset, fs::path>> found;
    // Index of the next pair to commit; it equals found.size() once each pair has been tried.
    std::size_t next = 0;
    std::vector<model::Asset> relinked;
    // The snapshot of the last commit that succeeded; null as long as `relinked` is empty.
    editor::SnapshotPtr latest;
};

SourcesController::SourcesController(editor::ProjectSession& session, editor::Timers& timers, EditorRootView& root,
                                     StatusLineController& status, PreviewPlayback& playback, TimelineView& timeline,
                                     platform::SerialExecutor& checks, platform::SerialExecutor& search, Host host,
                                     QObject* parent)
    : QObject(parent),
      m_session(session),
      m_timers(timers),
      m_root(root),
      m_status(status),
      m_playback(playback),
      m_timeline(timeline),
      m_checks(checks),
      m_search(search),
      m_host(std::move(host)) {
    m_playback.onPrepared = [this] { previewPrepared(); };
    // An edit that keeps the composition prepares nothing: its sources are checked instead, even while playing.
    m_playback.onUnchangedMedia = [this] { scheduleSourceCheck(true); };
    m_playback.onFailure = [this](const std::string& code, const std::string& message,
                                  const std::optional<std::string>& assetID) {
        previewFailed(MediaFailure{editor::OperationError{code, message, {}}, assetID});
    };
    // An item that fails while it prepares, plays or seeks goes the same way once its composition is let go; a
    // closing editor has no preview to mend.
    m_playback.onItemFailure = [this](const std::string& code, const std::string& message,
                                      const std::optional<std::string>& assetID) {
        // A preparation already under way replaces the failing item and reports for itself: stopping here would
        // cancel it and send a nameless failure round the retry path instead.
        if (m_host.isClosing() || m_playback.isPreparing()) return;
        // previewFailed drops its answer when a composition is still there, so the failing one has
        // to go first or the failure would not be reported.
        m_playback.stop();
        previewFailed(MediaFailure{editor::OperationError{code, message, {}}, assetID});
    };
    m_root.header()->onExpired = [this] { restoreStatusAfterTransient(); };
}

SourcesController::~SourcesController() = default;

// --- The record ----------------------------------------------------------------------------------------------

std::vector<MissingEntry> SourcesController::missingEntries(const std::vector<model::Asset>& assets) const {
    // Stays empty when no project is open; the check is then made without a project folder.
    std::optional<fs::path> directory;
    if (m_session.store()) directory = m_session.store()->directory();
    std::vector<MissingEntry> entries;
    for (const model::Asset& asset : assets)
        entries.push_back(MissingEntry{sourceDisplayName(asset), editor::sourceIsUnreadable(asset, directory)});
    return entries;
}

void SourcesController::updateMissingSources() {
    m_sources.pruneChanged();
    std::set<std::string> marks;
    for (const model::Asset& asset : m_sources.missingAssets) marks.insert(asset.id);
    // Sets are compared, so order and duplicates do not matter: b, a, b after a, b is no change,
    // and the timeline is left alone.
    if (marks == m_missingMarks) return;
    m_missingMarks = std::move(marks);
    m_timeline.setMissingAssetIDs(m_missingMarks);
}

// Asks the background work to stop but does not wait for it. The task members stay set, so each
// task can still recognise itself when it ends and clear its own member.
void SourcesController::cancel() {
    if (m_relinkTask) m_relinkTask->stop.request_stop();
    if (m_sourceCheckTask) m_sourceCheckTask->stop.request_stop();
    m_previewRetryTask.reset();
}

void SourcesController::reset() {
    cancel();
    // Emptying the members, beyond what cancel() does, makes late answers of the old tasks fail
    // their identity test, so they cannot touch the next project's record.
    m_relinkTask.reset();
    m_sourceCheckTask.reset();
    m_sourceCheckPending = false;
    // Emptied before the update below, which then takes the old marks off the timeline.
    m_sources = MissingSources{};
    m_mediaFailure.reset();
    updateMissingSources();
}

// --- Preview results -------------------------------------------------------------------------------------------

void SourcesController::previewPrepared() {
    // A finished preparation is taken as proof that the sources can be used, so the whole record
    // is dropped without looking at the disk.
    m_sources.missingAssets.clear();
    updateMissingSources();
    // The next failure starts with a full set of automatic retries and the shortest delay again.
    m_sources.previewRetries = 0;
    m_sources.reconnectedNames.reset();
    clearMediaFailure();
    m_host.updateControls();
    m_host.previewReady();
}

// Finds out which sources are at fault before anything is decided. The files are looked at on the
// checks worker, and the answer returns to the main thread, where the record and the views are
// used.
void SourcesController::previewFailed(MediaFailure failure) {
    if (m_host.isClosing() || !m_session.store() || !m_host.snapshot()) return;
    auto store = m_session.store();
    // Holding the snapshot keeps it alive for the worker and gives the answer something to
    // compare: if the editor has moved on by then, the answer is dropped.
    editor::SnapshotPtr snapshot = m_host.snapshot();
    (void)m_checks.submit([self = QPointer(this), store, snapshot,
                           failure = std::move(failure)](std::stop_token stop) mutable {
        auto found = editor::findUnavailableSources(*snapshot, store->directory(), stop);
        post_to_main_thread([self, store, snapshot, failure = std::move(failure), found = std::move(found)]() mutable {
            // Only while the failed preparation is still the current one: a newer snapshot prepares anew.
            if (!self || self->m_host.isClosing() || self->m_session.store() != store ||
                self->m_host.snapshot() != snapshot)
                return;
            // A new preparation reports for itself, and a composition means that the preview works
            // again; in both cases this failure is out of date.
            if (self->m_playback.isPreparing() || self->m_playback.composition()) return;
            // The new list replaces the old one and has to be in place before handleMediaFailure,
            // which decides on a notice, a retry or a reconnect from it.
            self->m_sources.missingAssets = std::move(found);
            self->updateMissingSources();
            self->handleMediaFailure(failure);
        });
    });
}

void SourcesController::handleMediaFailure(const MediaFailure& failure) {
    m_playback.stop();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (failure.assetID && snapshot) {
        const auto& assets = snapshot->project.assets;
        const auto asset =
            std::ranges::find_if(assets, [&](const model::Asset& each) { return each.id == *failure.assetID; });
        if (asset != assets.end()) {
            // The preparation named this asset, so it is noted even if the search for unavailable
            // files did not list it.
            m_sources.noteFailedAsset(*asset, failure.error.code);
            updateMissingSources();
        }
    }
    m_host.updateControls();
    const std::vector<MissingEntry> entries = missingEntries(m_sources.listed());
    // A reconnect and a retry are separate answers: a failure can start the search for moved files
    // and still show a notice at once.
    const MediaFailureOutcome outcome = media_failure_outcome(failure, m_sources, entries, snapshot != nullptr);
    if (outcome.startReconnect) startAutomaticReconnect();
    if (!outcome.retry) return presentMediaFailure(outcome.notice);

    // Counted up before use, so the first retry is number 1. The count returns to 0 when a preview
    // is prepared, when the user retries and when the record is reset.
    const int count = ++m_sources.previewRetries;
    recovery_log().info("Preview failed (" + failure.error.code.value_or("system") + "); automatic retry " +
                        std::to_string(count));
    m_status.clearTransient();
    m_root.header()->showStatus(kLoadingPreviewAgain, false, std::nullopt, std::nullopt, Activity::working());
    // Saved like a failure so that restoreStatusAfterTransient can bring the line back after a
    // passing notice has covered it.
    m_mediaFailure = SavedMediaFailure{{kLoadingPreviewAgain, FailureNotice::Recovery::retryPreview, true}, {}};
    // A retry presumes an open snapshot, which the outcome above was told about. The revision is
    // noted so that the timer can tell whether the project has changed since.
    const std::uint64_t revision = snapshot->project.revision;
    // Each retry waits half a second longer than the one before: 500 ms, then 1000 ms, then 1500
    // ms. Storing the new timer replaces the earlier one.
    m_previewRetryTask = m_timers.start(std::chrono::milliseconds(500 * count),
                                        [self = QPointer(this), store = m_session.store(), revision] {
                                            if (!self || self->m_host.isClosing() || self->m_session.store() != store)
                                                return;
                                            if (self->m_playback.composition() || !self->m_host.snapshot()) return;
                                            // An edit made in the meantime brings a snapshot with
                                            // its own preparation, so the retry for the old
                                            // revision is not needed.
                                            if (self->m_host.snapshot()->project.revision != revision) return;
                                            self->reloadPreview();
                                        });
    m_host.updateControls();
}

void SourcesController::presentMediaFailure(const FailureNotice& notice) {
    // Another failure on show (an edit the user just made, a caption job, a locate) stays: every new revision
    // prepares the preview again and would replace it before it is read. The missing sources keep their
    // Locate… button once it is dismissed.
    const bool otherFailureShown =
        m_status.failureShown() && !(m_mediaFailure && m_mediaFailure->notice == m_status.failure()->first);
    // True when a failure is on show that is not the one saved here. With an edit's failure
    // showing and nothing saved it is true; with our own saved notice showing it is false, and
    // that notice may be replaced.
    if (otherFailureShown) {
        // Kept without help text, since it has not been shown; restoreStatusAfterTransient can
        // present it later.
        m_mediaFailure = SavedMediaFailure{notice, std::nullopt};
        return;
    }
    m_status.present(notice);
    // The help is read back from the label once present() has set it, so that a later restore can
    // show the same text.
    const QString help = m_root.header()->statusLabel()->accessibleDescription();
    m_mediaFailure = SavedMediaFailure{notice, help.isEmpty() ? std::nullopt : std::optional(help)};
}

void SourcesController::reloadPreview() {
    if (!m_host.snapshot() || m_playback.composition() || m_playback.isPreparing()) return;
    // The same snapshot is about to be shown again, so the playback has to forget its last request
    // before it is asked.
    m_playback.forgetRequest();
    m_host.show(m_host.snapshot());
}

// The user's own retry: the automatic count starts over, so a further failure may again be retried
// after 500 ms. A retry timer still running will meet the checks in reloadPreview.
void SourcesController::retryPreview() {
    m_sources.previewRetries = 0;
    m_status.forgetFailure();
    if (m_mediaFailure) m_root.header()->showStatus(QString());
    reloadPreview();
    m_host.updateControls();
}

void SourcesController::clearMediaFailure() {
    const std::optional<SavedMediaFailure> saved = std::exchange(m_mediaFailure, std::nullopt);
    // The header is cleared only if it still shows this very notice, compared in the sentence form
    // it is displayed in; a newer message from elsewhere stays.
    if (saved && m_root.header()->statusLabel()->text() == qt(EditorStyle::statusSentence(saved->notice.message)))
        m_root.header()->showStatus(QString());
}

bool SourcesController::mediaFailureStillApplies() const {
    if (m_playback.composition() || !m_host.snapshot()) return false;
    // The qualifier picks the free function; without it the member of the same name would be found
    // and the arguments would not fit.
    return app::mediaFailureStillApplies(m_host.snapshot()->plan(), m_sources.missingAssets);
}

// Drops the missing sources and their notice, but unlike previewPrepared leaves the retry count
// and the reconnected names as they are.
void SourcesController::clearForEmptyPreview() {
    m_sources.missingAssets.clear();
    updateMissingSources();
    clearMediaFailure();
}

void SourcesController::restoreStatusAfterTransient() {
    // Running progress comes first; a saved media failure returns only when there is no progress
    // to show.
    if (m_status.restoreProgress()) return;
    if (!m_mediaFailure || !mediaFailureStillApplies()) return;
    const SavedMediaFailure saved = *m_mediaFailure;
    // The loading line returns with its working sign instead of being presented as a failure.
    if (saved.notice.message == kLoadingPreviewAgain) {
        m_root.header()->showStatus(kLoadingPreviewAgain, false, std::nullopt, std::nullopt, Activity::working());
        return;
    }
    m_status.present(saved.notice, saved.help);
}

// --- Source checks while playing ---------------------------------------------------------------------------------

void SourcesController::scheduleSourceCheck(bool force) {
    if (m_host.isClosing()) return;
    // Routine checks are made only during playback; a forced one runs while paused as well.
    if (!force && !m_playback.isPlaying()) return;
    // Shared ownership keeps the composition alive for the worker and lets the answer tell whether
    // it is still the one in use.
    std::shared_ptr<const media::MediaComposition> checked = m_playback.composition();
    if (!checked) return;
    if (m_sourceCheckTask) {
        // One check runs at a time. Forced requests meanwhile fold into a single further check, so
        // three edits during a check cause one more, not three; unforced requests are dropped.
        if (force) m_sourceCheckPending = true;
        return;
    }
    m_sourceCheckPending = false;
    auto task = std::make_shared<SourceTask>();
    m_sourceCheckTask = task;
    auto finish = [self = QPointer(this), task] {
        // After a reset or a newer check the member no longer holds this task, and the late end
        // must not clear it or start the pending check.
        if (!self || self->m_sourceCheckTask != task) return;
        self->m_sourceCheckTask.reset();
        // The flag is cleared before the call, which sets it again only for a request made during
        // the new check.
        if (std::exchange(self->m_sourceCheckPending, false)) self->scheduleSourceCheck(true);
    };
    (void)m_checks.submit([self = QPointer(this), task, checked, finish](std::stop_token executor) {
        const JointStop stop(task->stop.get_token(), executor);
        media::MediaResult<void> valid = checked->validateSourceIdentities(stop.token());
        if (valid) return post_to_main_thread(finish);
        post_to_main_thread([self, task, checked, finish, error = std::move(valid).error()] {
            // finish() tests `self` itself, so it can be called here even when the controller is
            // gone.
            if (!self || !self->m_host.snapshot() || !self->m_session.store()) return finish();
            auto store = self->m_session.store();
            editor::SnapshotPtr snapshot = self->m_host.snapshot();
            (void)self->m_checks.submit([self, task, checked, finish, error, store, snapshot](std::stop_token) {
                // The first pass showed that the composition's sources no longer match; this
                // second pass finds the unavailable files among those of the current snapshot,
                // again on the worker.
                auto found = editor::findUnavailableSources(*snapshot, store->directory(), task->stop.get_token());
                post_to_main_thread([self, task, checked, finish, error, found = std::move(found)] {
                    // A cancelled check also arrives here with an error, and a replaced
                    // composition makes its error meaningless; neither may stop the present
                    // preview.
                    if (!self || task->stop.stop_requested() || self->m_playback.composition() != checked)
                        return finish();
                    // Added to the record instead of replacing it, so sources already known to be
                    // missing stay; the timeline is updated when an asset was in fact added.
                    for (const model::Asset& asset : found)
                        if (self->m_sources.append(asset)) self->updateMissingSources();
                    self->handleMediaFailure(
                        MediaFailure{editor::OperationError{error.code, error.message, {}}, error.assetID});
                    // Called after the failure has been handled: a pending check then finds the
                    // composition let go and does nothing, instead of failing a second time over
                    // the same source.
                    finish();
                });
            });
        });
    });
}

// --- Automatic reconnect -------------------------------------------------------------------------------------------

void SourcesController::startAutomaticReconnect() {
    // One reconnect at a time. Candidates are taken only after these tests, so a refused start
    // uses none up.
    if (m_relinkTask || !m_session.store() || m_host.isClosing()) return;
    std::vector<model::Asset> candidates = m_sources.takeReconnectCandidates();
    if (candidates.empty()) return;
    auto task = std::make_shared<SourceTask>();
    // Set before the store task begins, which may be later, so that another failure in between
    // does not start a second search.
    m_relinkTask = task;
    // A store task: switching projects and closing wait for its commits; it never shows a failure of its own.
    m_host.startStoreTask(
        FailureNotice::Context::locate,
        [self = QPointer(this), task, candidates = std::move(candidates)](editor::StoreTasks::Finish finish) mutable {
            // By the time the store task gets its turn the record may have been reset. `finish`
            // has to be called on each way out, because switching projects and closing wait for
            // it.
            if (!self || self->m_relinkTask != task) return finish(std::nullopt);
            self->reconnectMovedSources(std::move(candidates), std::move(finish));
        });
}

void SourcesController::reconnectMovedSources(std::vector<model::Asset> candidates, editor::StoreTasks::Finish finish) {
    auto run = std::make_shared<ReconnectRun>();
    run->task = m_relinkTask;
    run->store = m_session.store();
    // Copied on the main thread, so the search has the folder without touching the session from
    // its worker.
    run->directory = m_session.store()->directory();
    (void)m_search.submit([self = QPointer(this), run, candidates = std::move(candidates),
                           finish = std::move(finish)](std::stop_token executor) mutable {
        const JointStop stop(run->task->stop.get_token(), executor);
        for (const model::Asset& asset : candidates) {
            if (stop.token().stop_requested()) break;
            if (auto file = project::SourceRelinker::find(asset, run->directory, stop.token()))
                run->found.emplace_back(asset, std::move(*file));
        }
        if (stop.token().stop_requested()) run->found.clear();  // a cancelled search finds nothing
        post_to_main_thread([self, run, finish = std::move(finish)]() mutable {
            const bool current = self && self->m_session.store() == run->store && !self->m_host.isClosing();
            if (!current || run->found.empty()) {
                // Cleared only when it is still this run's task; a newer reconnect keeps its own.
                if (self && self->m_relinkTask == run->task) self->m_relinkTask.reset();
                return finish(std::nullopt);
            }
            self->commitReconnected(run, std::move(finish));
        });
    });
}

// Commits one pair per call and is called again from that commit's answer, so the commits run
// strictly one after another. With three pairs found, the fourth call has none left and goes on to
// report the result.
void SourcesController::commitReconnected(std::shared_ptr<ReconnectRun> run, editor::StoreTasks::Finish finish) {
    // Another project is being installed (it waits for this task): nothing more is committed or said.
    if (run->task->stop.stop_requested()) return finish(std::nullopt);
    if (run->next < run->found.size()) {
        // One relink_asset per source, each its own commit, planned against the store's current project.
        const model::Asset asset = run->found[run->next].first;
        const fs::path file = run->found[run->next].second;
        // Moved on before the commit is made, so a source that fails is passed over and not tried
        // for ever.
        ++run->next;
        const model::CommandDictionary command = editor::relink_command(
            asset.id, project::import_locator(file, run->directory), asset.contentHash.value_or(""));
        m_session.edits().applyPlanned(
            run->store,
            [command](const model::Snapshot& current) {
                // Encoded when the store applies it, with the project as it is at that moment, so
                // an edit or the previous relink made in between is taken into account.
                return editor::encodeCommandBatch({command}, current.project, std::nullopt, std::nullopt);
            },
            [self = QPointer(this), run, asset, finish = std::move(finish)](
                project::Result<std::pair<editor::SnapshotPtr, editor::SnapshotPtr>> applied) mutable {
                if (applied) {
                    run->relinked.push_back(asset);
                    run->latest = applied->second;
                    recovery_log().info("Reconnected a moved source automatically");
                } else {
                    const std::string& code = applied.error().code;
                    // A failed commit is logged and the remaining pairs are still tried; the
                    // source stays missing and is reported with what is left at the end.
                    recovery_log().info("Automatic reconnect failed: " + (code.empty() ? std::string("system") : code));
                }
                if (!self) return finish(std::nullopt);
                self->commitReconnected(run, std::move(finish));
            });
        return;
    }
    // Shared by the remaining ways out: it frees the place for another reconnect and then releases
    // those waiting for the store task.
    auto end = [self = QPointer(this), run, finish]() {
        if (self && self->m_relinkTask == run->task) self->m_relinkTask.reset();
        finish(std::nullopt);
    };
    // With nothing relinked the run ends silently, and a project that was switched or is closing
    // gets no notice.
    if (run->relinked.empty() || m_session.store() != run->store || m_host.isClosing()) return end();

    std::vector<std::optional<std::string>> names;
    std::set<std::string> ids;
    for (const model::Asset& asset : run->relinked) {
        names.push_back(sourceDisplayName(asset));
        ids.insert(asset.id);
    }
    m_status.forgetFailure();
    m_status.showNotice(qt(reconnectedMessage(names)), 4.0);
    // Remembered beyond this run, until a preview is prepared, a manual locate succeeds or the
    // record is reset.
    m_sources.reconnectedNames = names;
    m_sources.reconnectedIDs = ids;
    // Comes before the test for a running preparation below, because showing the snapshot is what
    // starts one.
    m_host.show(run->latest);
    // Normally the new snapshot prepares the preview again, and a source still missing is reported by its
    // failure; without a preparation the sources left are reported here.
    const std::vector<model::Asset> remaining = m_sources.remainingAfterReconnect();
    if (!m_playback.isPreparing() && !m_playback.composition() && !remaining.empty()) {
        const std::vector<MissingEntry> entries = missingEntries(remaining);
        if (const auto text = stillMissingMessage(names, entries)) {
            m_sources.missingAssets = remaining;
            updateMissingSources();
            presentMediaFailure(FailureNotice{*text, missing_recovery(entries), false});
        }
    }
    if (!m_session.services()) return end();
    // The store task ends only after the services have answered, so a project switch waits for
    // this step as well.
    m_session.services()->reconcile([end](project::Result<void> reconciled) {
        (void)reconciled;  // jobs that cannot resume report through their own statuses
        end();
    });
}

// --- Locate ----------------------------------------------------------------------------------------------------

void SourcesController::locateMedia() {
    // One source per call: with several missing, the next call takes the one that is then first.
    if (!m_sources.missingAssets.empty()) return locateSource(m_sources.missingAssets.front());
    m_status.showNotice("All files are available", 4.0);
}

void SourcesController::revealMissingSource() {
    std::vector<fs::path> present;
    // A listed source may still exist, for example when its contents changed; such files can be
    // shown in the file manager. When none exists there is nothing to show, and the Locate panel
    // opens instead.
    if (m_session.store())
        for (const model::Asset& asset : m_sources.missingAssets)
            if (auto path = asset.locator.resolve(m_session.store()->directory()); path && file_exists(*path))
                present.push_back(*path);
    if (present.empty()) return locateMedia();
    reveal_in_file_manager(present);
}

void SourcesController::locateLibrarySource(const std::string& assetId) {
    if (!m_host.snapshot()) return;
    const auto& assets = m_host.snapshot()->project.assets;
    const auto asset = std::ranges::find_if(assets, [&](const model::Asset& each) { return each.id == assetId; });
    if (asset != assets.end()) locateSource(*asset);
}

// Takes the asset by value: the panel runs an event loop, during which the snapshot the asset came
// from may be replaced.
void SourcesController::locateSource(model::Asset asset) {
    if (!m_host.isIdle()) return;
    // Without a recorded content hash a chosen file cannot be verified, so the user is asked to
    // put the original back where it was.
    if (!m_session.store() || !asset.contentHash) {
        m_status.showNotice("Move the file back to its folder to reconnect it", 4.0);
        return;
    }
    const std::optional<std::string> name = sourceDisplayName(asset);
    // The toolkit's own dialog has no message line: the request reads as its title.
    QFileDialog panel(m_root.window(),
                      qt(name ? "Locate the original file for “" + *name + "”. Tessary will verify its contents."
                              : "Locate the missing file. Tessary will verify its contents."));
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setLabelText(QFileDialog::Accept, "Locate");
    const std::optional<fs::path> chosen = m_host.runPanel(panel);
    // Tested again because the editor may have begun to close while the panel was open.
    if (!chosen || m_host.isClosing()) return;
    if (const auto problem = editor::chosenFileProblem(*chosen)) {
        m_status.showNotice(qt(*problem), 4.0);
        return;
    }
    m_host.startStoreTask(
        FailureNotice::Context::locate,
        [self = QPointer(this), chosen = *chosen, asset = std::move(asset), name](editor::StoreTasks::Finish finish) {
            if (!self) return finish(std::nullopt);
            self->relinkSource(chosen, asset, name, std::move(finish));
        });
}

void SourcesController::relinkSource(const fs::path& chosen, const model::Asset& asset,
                                     const std::optional<std::string>& name, editor::StoreTasks::Finish finish) {
    auto store = m_session.store();
    // Checked a second time, as the store task may begin after the project has been closed.
    if (!store || !asset.contentHash) return finish(std::nullopt);
    (void)m_search.submit(
        [self = QPointer(this), store, chosen, asset, name, finish = std::move(finish)](std::stop_token stop) mutable {
            // Hashing reads the file, so it is done on the search worker and not on the main
            // thread.
            project::Result<std::string> digest = project::fileHash(chosen, stop);
            post_to_main_thread(
                [self, store, chosen, asset, name, finish = std::move(finish), digest = std::move(digest)]() mutable {
                    if (!digest) return finish(std::move(digest).error());
                    // The contents must match exactly: a file with the right name that was edited
                    // or encoded again is refused, since edits were made against the original's
                    // pictures and sound.
                    if (*digest != *asset.contentHash)
                        return finish(project::StoreError{
                            "different_source", "That file has different contents. Choose the exact original source."});
                    // A closed or switched project ends the relink without a word.
                    if (!self || self->m_session.store() != store || self->m_host.isClosing())
                        return finish(std::nullopt);
                    const model::CommandDictionary command = editor::relink_command(
                        asset.id, project::import_locator(chosen, store->directory()), *asset.contentHash);
                    self->m_session.edits().applyPlanned(
                        store,
                        [command](const model::Snapshot& current) {
                            return editor::encodeCommandBatch({command}, current.project, std::nullopt, std::nullopt);
                        },
                        [self, store, name, finish = std::move(finish)](
                            project::Result<std::pair<editor::SnapshotPtr, editor::SnapshotPtr>> applied) mutable {
                            if (!applied) {
                                // A busy project keeps its own error; other failures are turned
                                // into one message that tells the user to try again.
                                if (applied.error().code == "project_busy") return finish(std::move(applied).error());
                                return finish(project::StoreError{
                                    "relink_failed", "That file couldn’t be reconnected. Try Locate again."});
                            }
                            // The commit has been made by now; if the project was switched
                            // meanwhile, only the notice and the new preview are left out.
                            if (!self || self->m_session.store() != store || self->m_host.isClosing())
                                return finish(std::nullopt);
                            self->m_status.forgetFailure();
                            // The names of an earlier automatic reconnect are dropped, so a later
                            // message does not bring them up after this manual one.
                            self->m_sources.reconnectedNames.reset();
                            self->m_status.showNotice(
                                name ? qt("Reconnected “" + *name + "”") : QString("Clip reconnected"), 4.0);
                            // Showing the committed snapshot lets the preview be prepared from the
                            // new location.
                            self->m_host.show(applied->second);
                            if (!self->m_session.services()) return finish(std::nullopt);
                            self->m_session.services()->reconcile(
                                [finish = std::move(finish)](project::Result<void> reconciled) {
                                    (void)reconciled;  // jobs that cannot resume report through their own statuses
                                    // The relink itself succeeded, so the task ends without an
                                    // error whatever the services answered.
                                    finish(std::nullopt);
                                });
                        });
                });
        });
}

}  // namespace tessary::app
