// The editor's way back to sources that went missing, unreadable or changed: the record of them, the preview
// failures that fill it, the automatic search for moved files, the Locate panel and the preview's retries.
#include "TessaryApp/window/sources_controller.hpp"

#include <sys/stat.h>

#include <QApplication>
#include <QFileDialog>

#include "QuorvelUI/calm_text_field.hpp"
#include "TessaryApp/editor/source_checks.hpp"
#include "TessaryApp/kit/file_panels.hpp"
#include "TessaryApp/kit/models/editor_style_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/kit/status_line_controller.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/preview/preview_playback.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"
#include "TessaryApp/window/editor_root_view.hpp"
#include "TessaryMedia/composition/media_composition.hpp"
#include "platform/log.hpp"

namespace tessary::app {

namespace fs = std::filesystem;

namespace {

// A dangling link counts as absent because stat follows links, while a file that is there but not
// readable still counts as present. A stat that fails for another reason, such as a folder that
// may not be searched, also gives false.
bool file_exists(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

// The playback and header handlers set here capture a plain this, unlike the session and timer
// continuations further down, which hold a QPointer. They must therefore not be called once the
// controller is destroyed.
SourcesController::SourcesController(editor::ProjectSession& session, editor::Timers& timers, EditorRootView& root,
                                     StatusLineController& status, PreviewPlayback& playback, TimelineView& timeline,
                                     Host host, QObject* parent)
    : QObject(parent),
      m_session(session),
      m_timers(timers),
      m_root(root),
      m_status(status),
      m_playback(playback),
      m_timeline(timeline),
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
        // The composition has to be let go before the failure is passed on: the continuation in
        // previewFailed gives up while playback still holds one, and the failure would then never
        // be shown.
        m_playback.stop();
        previewFailed(MediaFailure{editor::OperationError{code, message, {}}, assetID});
    };
    m_root.header()->onExpired = [this] { restoreStatusAfterTransient(); };
}

SourcesController::~SourcesController() = default;

// --- The record ----------------------------------------------------------------------------------------------

std::vector<MissingEntry> SourcesController::missingEntries(const std::vector<model::Asset>& assets) const {
    // Without an open store the directory stays empty, and sourceIsUnreadable gets no project
    // folder to work with. Entries keep the order of the assets given.
    std::optional<fs::path> directory;
    if (m_session.store()) directory = m_session.store()->directory();
    std::vector<MissingEntry> entries;
    for (const model::Asset& asset : assets)
        entries.push_back(MissingEntry{sourceDisplayName(asset), editor::sourceIsUnreadable(asset, directory)});
    return entries;
}

// Call this after each change to m_sources.missingAssets, since the timeline learns of missing
// sources only here. Comparing the new set with the last one sent spares the timeline an update
// when nothing changed, and an asset listed twice gives a single mark.
void SourcesController::updateMissingSources() {
    m_sources.pruneChanged();
    std::set<std::string> marks;
    for (const model::Asset& asset : m_sources.missingAssets) marks.insert(asset.id);
    if (marks == m_missingMarks) return;
    m_missingMarks = std::move(marks);
    m_timeline.setMissingAssetIDs(m_missingMarks);
}

bool SourcesController::isReconnecting() const { return m_session.sources().isReconnecting(); }

bool SourcesController::isCheckingSources() const { return m_session.sources().isChecking(); }

// Dropping the token is what calls off the pending retry; with none scheduled this does nothing.
void SourcesController::cancel() { m_previewRetryTask.reset(); }

// The record is replaced before updateMissingSources runs, so that the comparison there sees an
// empty set and takes the old project's marks off the timeline. The header's text is left as it
// is, unlike in clearMediaFailure.
void SourcesController::reset() {
    cancel();
    m_sources = MissingSources{};
    m_mediaFailure.reset();
    updateMissingSources();
}

// --- Preview results -------------------------------------------------------------------------------------------

void SourcesController::previewPrepared() {
    // A successful preparation ends the whole failure episode: marks, retry count, reconnected
    // names and saved notice go before the host is told, so updateControls and previewReady
    // already see a clean record.
    m_sources.missingAssets.clear();
    updateMissingSources();
    m_sources.previewRetries = 0;
    m_sources.reconnectedNames.reset();
    clearMediaFailure();
    m_host.updateControls();
    m_host.previewReady();
}

// The failure is not shown at once. The session first looks for unavailable sources, and the store
// and snapshot captured here let the continuation tell whether its answer still belongs to what is
// on show.
void SourcesController::previewFailed(MediaFailure failure) {
    if (m_host.isClosing() || !m_session.store() || !m_host.snapshot()) return;
    auto store = m_session.store();
    editor::SnapshotPtr snapshot = m_host.snapshot();
    m_session.sources().findUnavailable(snapshot, [self = QPointer(this), store, snapshot,
                                                   failure = std::move(failure)](std::vector<model::Asset> found) {
        // Only while the failed preparation is still the current one: a newer snapshot prepares anew.
        if (!self || self->m_host.isClosing() || self->m_session.store() != store ||
            self->m_host.snapshot() != snapshot)
            return;
        // The user or a timer may have started another preparation of the same snapshot during the
        // scan, or one may have finished. The old failure must not stop it.
        if (self->m_playback.isPreparing() || self->m_playback.composition()) return;
        // The scan's result replaces the list, whereas sourcesUnavailable adds to it. The marks
        // are brought up to date before handleMediaFailure reads the record.
        self->m_sources.missingAssets = std::move(found);
        self->updateMissingSources();
        self->handleMediaFailure(failure);
    });
}

// Both failure paths end here, the scan after a failed preparation and the check of an installed
// composition. The failing asset is recorded first, because the entries and the outcome computed
// below depend on the record.
void SourcesController::handleMediaFailure(const MediaFailure& failure) {
    m_playback.stop();
    const editor::SnapshotPtr snapshot = m_host.snapshot();
    if (failure.assetID && snapshot) {
        const auto& assets = snapshot->project.assets;
        const auto asset =
            std::ranges::find_if(assets, [&](const model::Asset& each) { return each.id == *failure.assetID; });
        // A failure may name an asset that the current project no longer has; it is then handled
        // without adding anything to the record.
        if (asset != assets.end()) {
            m_sources.noteFailedAsset(*asset, failure.error.code);
            updateMissingSources();
        }
    }
    m_host.updateControls();
    const std::vector<MissingEntry> entries = missingEntries(m_sources.listed());
    const MediaFailureOutcome outcome = media_failure_outcome(failure, m_sources, entries, snapshot != nullptr);
    // Searching for moved files and retrying are separate answers, so one failure can start both,
    // or start a search while its notice is shown.
    if (outcome.startReconnect) startAutomaticReconnect();
    // The code below reads the snapshot's revision without a null check. It relies on the outcome,
    // which was told whether there is a snapshot, not asking for a retry without one.
    if (!outcome.retry) return presentMediaFailure(outcome.notice);

    const int count = ++m_sources.previewRetries;
    editor::recovery_log().info("Preview failed (" + failure.error.code.value_or("system") + "); automatic retry " +
                                std::to_string(count));
    m_status.clearTransient();
    m_root.header()->showStatus(kLoadingPreviewAgain, false, std::nullopt, std::nullopt, Activity::working());
    // The progress line is saved like a failure so that restoreStatusAfterTransient can bring it
    // back after a short notice has covered it.
    m_mediaFailure = SavedMediaFailure{{kLoadingPreviewAgain, FailureNotice::Recovery::retryPreview, true}, {}};
    const std::uint64_t revision = snapshot->project.revision;
    // The wait grows by half a second with each attempt: 500 ms for the first, 1000 ms for the
    // second, 1500 ms for the third. The count starts over when a preview is prepared or the user
    // asks for a retry. Assigning the new token also drops an earlier one.
    m_previewRetryTask = m_timers.start(std::chrono::milliseconds(500 * count),
                                        [self = QPointer(this), store = m_session.store(), revision] {
                                            if (!self || self->m_host.isClosing() || self->m_session.store() != store)
                                                return;
                                            if (self->m_playback.composition() || !self->m_host.snapshot()) return;
                                            // An edit made during the wait changes the revision
                                            // and brings its own preparation, so this retry has
                                            // nothing left to do.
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
    // A failure on show that equals the saved notice came from here and may be replaced. Otherwise
    // the new notice is only remembered, without help text, and can appear when the header's
    // transient status expires.
    if (otherFailureShown) {
        m_mediaFailure = SavedMediaFailure{notice, std::nullopt};
        return;
    }
    m_status.present(notice);
    // The help text is read back from the label, so this must come after present has filled it in.
    // It is kept to be passed along when the same notice is shown again.
    const QString help = m_root.header()->statusLabel()->accessibleDescription();
    m_mediaFailure = SavedMediaFailure{notice, help.isEmpty() ? std::nullopt : std::optional(help)};
}

void SourcesController::reloadPreview() {
    if (!m_host.snapshot() || m_playback.composition() || m_playback.isPreparing()) return;
    // The snapshot handed to the host is the one already on show, so the remembered request is
    // dropped first to let playback prepare it anew.
    m_playback.forgetRequest();
    m_host.show(m_host.snapshot());
}

// Setting the count to zero makes the next automatic wait 500 ms again. The saved failure itself
// stays until a preview is prepared or another failure replaces it.
void SourcesController::retryPreview() {
    m_sources.previewRetries = 0;
    m_status.forgetFailure();
    if (m_mediaFailure) m_root.header()->showStatus(QString());
    reloadPreview();
    m_host.updateControls();
}

void SourcesController::clearMediaFailure() {
    // The saved failure is forgotten in any case, but the header is emptied only if it still shows
    // that failure's sentence. A message put there since then by something else is left alone.
    const std::optional<SavedMediaFailure> saved = std::exchange(m_mediaFailure, std::nullopt);
    if (saved && m_root.header()->statusLabel()->text() == qt(EditorStyle::statusSentence(saved->notice.message)))
        m_root.header()->showStatus(QString());
}

// With a composition installed or no snapshot on show, an old failure has nothing to describe.
// Otherwise the shown snapshot's plan and the missing assets decide.
bool SourcesController::mediaFailureStillApplies() const {
    if (m_playback.composition() || !m_host.snapshot()) return false;
    return app::mediaFailureStillApplies(m_host.snapshot()->plan(), m_sources.missingAssets);
}

void SourcesController::clearForEmptyPreview() {
    m_sources.missingAssets.clear();
    updateMissingSources();
    clearMediaFailure();
}

// Progress still running has first claim on the header, and a saved failure returns only while it
// applies.
void SourcesController::restoreStatusAfterTransient() {
    if (m_status.restoreProgress()) return;
    if (!m_mediaFailure || !mediaFailureStillApplies()) return;
    const SavedMediaFailure saved = *m_mediaFailure;
    // The retry line is told apart by its message: it is work in progress, not a failure, so it
    // goes to the header directly and not through present.
    if (saved.notice.message == kLoadingPreviewAgain) {
        m_root.header()->showStatus(kLoadingPreviewAgain, false, std::nullopt, std::nullopt, Activity::working());
        return;
    }
    m_status.present(saved.notice, saved.help);
}

// --- Source checks while playing ---------------------------------------------------------------------------------

void SourcesController::scheduleSourceCheck(bool force) {
    if (m_host.isClosing()) return;
    if (!force && !m_playback.isPlaying()) return;
    // The shared pointer keeps the composition alive for the check, even if playback replaces it
    // meanwhile. Its identity is also what sourcesUnavailable compares before it believes a
    // result.
    std::shared_ptr<const media::MediaComposition> checked = m_playback.composition();
    if (!checked) return;
    // An unforced check gives way to one running; a forced one follows it.
    if (!force && m_session.sources().isChecking()) return;
    m_session.sources().check(std::move(checked));
}

void SourcesController::sourcesUnavailable(const editor::SourceWatch::Problem& problem) {
    // A composition replaced meanwhile is prepared anew, and its own failure says what is missing.
    if (m_host.isClosing() || m_playback.composition() != problem.composition) return;
    for (const model::Asset& asset : problem.unavailable)
        if (m_sources.append(asset)) updateMissingSources();
    handleMediaFailure(MediaFailure{problem.error, problem.assetID});
}

// --- Automatic reconnect -------------------------------------------------------------------------------------------

void SourcesController::startAutomaticReconnect() {
    // These guards come before the candidates are taken, so a start that is refused leaves them in
    // the record for a later failure.
    if (isReconnecting() || !m_session.store() || m_host.isClosing()) return;
    std::vector<model::Asset> candidates = m_sources.takeReconnectCandidates();
    if (candidates.empty()) return;
    m_session.sources().reconnectMoved(std::move(candidates),
                                       [self = QPointer(this)](const editor::SourceWatch::Reconnected& reconnected) {
                                           if (self && !self->m_host.isClosing()) self->showReconnected(reconnected);
                                       });
}

void SourcesController::showReconnected(const editor::SourceWatch::Reconnected& reconnected) {
    std::vector<std::optional<std::string>> names;
    std::set<std::string> ids;
    for (const model::Asset& asset : reconnected.assets) {
        names.push_back(sourceDisplayName(asset));
        ids.insert(asset.id);
    }
    m_status.forgetFailure();
    m_status.showNotice(qt(reconnectedMessage(names)), 4.0);
    // Names and ids are recorded before the new snapshot is shown, because showing it can begin a
    // preparation whose result uses or clears them, and remainingAfterReconnect is asked straight
    // afterwards.
    m_sources.reconnectedNames = names;
    m_sources.reconnectedIDs = ids;
    m_host.show(reconnected.snapshot);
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
}

// --- Locate ----------------------------------------------------------------------------------------------------

void SourcesController::locateMedia() {
    // Only the first missing source is offered. With three missing, the user locates one, and a
    // later call offers whichever then stands first.
    if (!m_sources.missingAssets.empty()) return locateSource(m_sources.missingAssets.front());
    m_status.showNotice("All files are available", 4.0);
}

// Sources that are listed as missing but still exist on disk are shown together. If one of two is
// unreadable and the other gone, only the unreadable one is revealed; if both are gone, the Locate
// panel opens instead.
void SourcesController::revealMissingSource() {
    std::vector<fs::path> present;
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

void SourcesController::locateSource(model::Asset asset) {
    if (!m_host.isIdle()) return;
    // Without a recorded hash there is nothing to verify a chosen file against, so no panel opens
    // and the user is asked to put the file back.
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
    // The window can start closing while the panel is up, so that is asked again here; a cancelled
    // panel ends quietly.
    if (!chosen || m_host.isClosing()) return;
    if (const auto problem = editor::chosenFileProblem(*chosen)) {
        m_status.showNotice(qt(*problem), 4.0);
        return;
    }
    // The name was worked out earlier and is captured by copy, since the asset is moved into this
    // call. The project changes only through the snapshot handed back, which the host is then
    // asked to show.
    m_session.sources().relink(
        *chosen, std::move(asset), [self = QPointer(this), name](const editor::SnapshotPtr& relinked) {
            if (!self || self->m_host.isClosing()) return;
            self->m_status.forgetFailure();
            self->m_sources.reconnectedNames.reset();
            self->m_status.showNotice(name ? qt("Reconnected “" + *name + "”") : QString("Clip reconnected"), 4.0);
            self->m_host.show(relinked);
        });
}

}  // namespace tessary::app
