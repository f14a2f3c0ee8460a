#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/editor/subject_track_loader.hpp"
#include "TessaryApp/kit/models/quit_flow.hpp"
#include "TessaryApp/preview/models/preview_loudness.hpp"
#include "TessaryApp/preview/preview_view.hpp"

namespace tessary::media {
class MediaComposition;
}  // namespace tessary::media

namespace tessary::app {

// The editor's side of the preview: decides from each snapshot's media key whether the composition must be
// built again, prepares it off the main thread, plays it in the preview view at the export's loudness (a late
// measurement corrects the playing item) and keeps Play's state. Main thread only; work done elsewhere answers
// here through queued calls and is dropped once a newer request has replaced it.
class PreviewPlayback final : public QObject {
    Q_OBJECT
public:
    explicit PreviewPlayback(editor::Timers& timers);
    ~PreviewPlayback() override;

    // The preview view (placed in the preview area by the caller, which then owns it).
    [[nodiscard]] PreviewView* view() const { return m_view.data(); }
    [[nodiscard]] QWidget* surface() const;
    // The snapshot on show (the view holds it too).
    [[nodiscard]] const editor::SnapshotPtr& snapshot() const { return m_snapshot; }

    // Shows a snapshot: a plan whose played content changed is prepared again (the shown composition stays
    // until the new one is ready); a plan without spans, or no project folder, empties the preview.
    void show(const editor::SnapshotPtr& snapshot, const std::optional<std::filesystem::path>& directory,
              double playhead);
    // Prepares the shown snapshot again whatever its key (after a failure).
    void retry();
    // Empties the player and forgets the composition and the loudness cache (another project, or closing).
    void clear();
    // Stops playing and drops the composition after a failure; the same media key is not prepared again until
    // `forgetRequest`.
    void stop();
    // Lets the next `show` of the media key asked for last prepare again (a retry).
    void forgetRequest();

    [[nodiscard]] bool canPlay() const;
    [[nodiscard]] bool isPlaying() const;
    [[nodiscard]] bool isPreparing() const { return m_preparing.has_value(); }
    // Plays forward with sound from the playhead, or pauses there.
    void setPlaying(bool playing);
    // Moves the paused playhead exactly and shows that frame.
    void seek(double seconds);
    [[nodiscard]] const std::shared_ptr<const media::MediaComposition>& composition() const { return m_media; }
    [[nodiscard]] PlaybackLoudness& loudness() { return m_loudness; }
    // The loader of subject tracks behind Follow Subject, and the tracks it found for this project.
    [[nodiscard]] const editor::SubjectTrackLoader& subjects() const { return m_subjects; }
    [[nodiscard]] const editor::SubjectTrackMap& subjectTracks() const { return m_tracks; }
    // Calls `settled` once the subject searches started so far have ended (at once when none runs), or when the
    // returned wait is cancelled or dropped first.
    [[nodiscard]] editor::SubjectTrackLoader::Wait waitForSubjects(std::function<void()> settled) {
        return m_subjects.waitUntilSettled(std::move(settled));
    }

    std::function<void(double seconds)> onTime;  // the playhead moved while playing
    std::function<void()> onStateChange;         // ready to play, playing ended, or preparing failed
    std::function<void()> onPrepared;            // a composition was installed
    // Preparing failed (not cancelled), or the prepared item failed while playing; `assetID` names the source
    // concerned when known.
    using Failure = std::function<void(const std::string& code, const std::string& message,
                                       const std::optional<std::string>& assetID)>;
    Failure onFailure;
    Failure onItemFailure;
    // A search for subjects started (the preview shows centred crops until it ends).
    std::function<void()> onSubjectSearch;
    // A snapshot kept the composition on show (its media key did not change): nothing was prepared, so only a
    // check of its sources can notice a file that went missing or changed since.
    std::function<void()> onUnchangedMedia;
    // How many preparations were started (a rebuild of the composition each).
    [[nodiscard]] std::uint64_t preparations() const { return m_preparations; }
    // The revision the composition on show was last confirmed for; none while preparing or without one.
    [[nodiscard]] const std::optional<std::uint64_t>& preparedRevision() const { return m_preparedRevision; }

private:
    void rebuild(const std::optional<std::string>& key);
    void install(std::shared_ptr<const media::MediaComposition> media, double playhead);
    void subjectsLoaded(editor::SubjectTrackMap tracks);

    struct Workers;

    editor::Timers& m_timers;
    std::unique_ptr<Workers> m_workers;  // before every member whose jobs run there: stopped and joined last
    QPointer<PreviewView> m_view;        // owned by the preview area once placed there, which may go first
    PlaybackLoudness m_loudness;
    editor::SubjectTrackLoader m_subjects;
    editor::SubjectTrackMap m_tracks;
    editor::SnapshotPtr m_snapshot;
    std::optional<std::filesystem::path> m_directory;
    double m_playhead = 0;
    std::shared_ptr<const media::MediaComposition> m_media;
    std::optional<std::optional<std::string>> m_requestedKey;  // the media key last requested (absent: none yet)
    std::optional<std::uint64_t> m_preparing;                  // the preparation in flight
    bool m_stopped = false;                                    // a failure dropped the composition of the key requested
    std::optional<std::uint64_t> m_failedRevision;             // the revision on show when it failed
    std::optional<std::uint64_t> m_preparedRevision;           // the revision the composition on show stands for
    std::uint64_t m_preparations = 0;
    std::uint64_t m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // callbacks from workers check it
};

}  // namespace tessary::app
