#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "TessaryApp/editor/project_session.hpp"
#include "TessaryApp/editor/source_watch.hpp"
#include "TessaryApp/kit/models/failure_notice.hpp"
#include "TessaryApp/window/models/source_messages.hpp"
#include "TessaryApp/window/models/source_record.hpp"

class QFileDialog;

namespace tessary::app {

class EditorRootView;
class PreviewPlayback;
class StatusLineController;
class TimelineView;

// The window's side of the way back to sources that went missing, unreadable or changed: the record of them and
// the timeline's marks, the preview failures that fill it, the notices of the session's checks and searches, the
// Locate panel and the preview's retries. The scans, checks, searches and relinks are the session's.
//
// Main thread only; every continuation holds the controller weakly and re-checks the store it started with.
class SourcesController final : public QObject {
    Q_OBJECT
public:
    // What the sources ask of the window around it.
    struct Host {
        std::function<editor::SnapshotPtr()> snapshot;  // the snapshot on show
        std::function<bool()> isClosing;
        std::function<bool()> isIdle;  // no project opening or closing and no media panel up
        std::function<void()> updateControls;
        std::function<void(editor::SnapshotPtr)> show;
        std::function<std::optional<std::filesystem::path>(QFileDialog&)> runPanel;
        std::function<void()> previewReady;  // each time a preview has been prepared
    };
    SourcesController(editor::ProjectSession& session, editor::Timers& timers, EditorRootView& root,
                      StatusLineController& status, PreviewPlayback& playback, TimelineView& timeline, Host host,
                      QObject* parent = nullptr);
    ~SourcesController() override;

    [[nodiscard]] const MissingSources& missingSources() const { return m_sources; }
    // The sources the timeline marks as missing.
    [[nodiscard]] const std::set<std::string>& missingMarks() const { return m_missingMarks; }
    // The session searches for moved sources, or checks a composition's sources.
    [[nodiscard]] bool isReconnecting() const;
    [[nodiscard]] bool isCheckingSources() const;

    // Locate Missing Media: the panel for the first missing source, or "All files are available".
    void locateMedia();
    // Shows the missing files that are still there (unreadable) in the file manager; else as locateMedia.
    void revealMissingSource();
    // The locate panel for one source; the chosen file is relinked when its contents hash to the recorded hash.
    // The asset is its own copy: the lists it comes from change while the panel is open.
    void locateSource(model::Asset asset);
    // locateSource for the shown project's asset with this id; nothing for an unknown id.
    void locateLibrarySource(const std::string& assetId);
    // Has the session re-check the installed composition's sources (unforced: only while playing, and not while a
    // check runs).
    void scheduleSourceCheck(bool force);
    // A check of the session found a source of a composition unavailable: the playing one stops with its notice.
    void sourcesUnavailable(const editor::SourceWatch::Problem& problem);
    // Stops the preview and shows what a failure of it means, recording missing and changed sources.
    void handleMediaFailure(const MediaFailure& failure);
    // Prepares the shown snapshot's preview again when none is installed or being prepared.
    void reloadPreview();
    // Try Again: a fresh run of automatic retries and a new preparation.
    void retryPreview();
    // Forgets the preview failure, clearing its status when still shown.
    void clearMediaFailure();
    // Whether a saved preview failure still describes what the editor shows.
    [[nodiscard]] bool mediaFailureStillApplies() const;
    // Nothing to preview: no source can be missing from it.
    void clearForEmptyPreview();
    // Stops the scheduled retry of the preview (closing, or another project coming; the session stops its own
    // checks and searches then).
    void cancel();
    // Forgets everything recorded for the project shown before.
    void reset();

private:
    void previewPrepared();
    void previewFailed(MediaFailure failure);
    void startAutomaticReconnect();
    void showReconnected(const editor::SourceWatch::Reconnected& reconnected);
    void updateMissingSources();
    void restoreStatusAfterTransient();
    void presentMediaFailure(const FailureNotice& notice);
    [[nodiscard]] std::vector<MissingEntry> missingEntries(const std::vector<model::Asset>& assets) const;

    editor::ProjectSession& m_session;
    editor::Timers& m_timers;
    EditorRootView& m_root;
    StatusLineController& m_status;
    PreviewPlayback& m_playback;
    TimelineView& m_timeline;
    Host m_host;

    // The record, the marks on the timeline, the scheduled retry, and the preview failure to put back after a
    // transient status.
    MissingSources m_sources;
    std::set<std::string> m_missingMarks;
    std::unique_ptr<editor::Timers::Token> m_previewRetryTask;
    struct SavedMediaFailure {
        FailureNotice notice;
        std::optional<QString> help;
    };
    std::optional<SavedMediaFailure> m_mediaFailure;
};

}  // namespace tessary::app
