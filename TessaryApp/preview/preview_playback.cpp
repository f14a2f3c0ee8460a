#include "TessaryApp/preview/preview_playback.hpp"

#include <utility>

#include <QCoreApplication>
#include <QPointer>

#include "TessaryApp/kit/qt_main_queue.hpp"
#include "TessaryApp/preview/preview_view.hpp"
#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/playback/playback_loudness.hpp"
#include "TessaryMedia/playback/preview_player.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::app {

namespace {

void analyze_subjects(platform::SerialExecutor& worker, model::RenderPlan plan, std::filesystem::path directory,
                      std::stop_token stop, editor::SubjectTrackLoader::Reply reply) {
    (void)worker.submit(
        [plan = std::move(plan), directory = std::move(directory), stop, reply = std::move(reply)](std::stop_token) {
            auto tracks = editor::analyze_subject_tracks(plan, directory, stop);
            post_to_main_thread([reply, tracks = tracks ? std::optional(std::move(*tracks)) : std::nullopt]() mutable {
                reply(std::move(tracks));
            });
        });
}

}  // namespace

// The preview's workers, each apart from the others so that one long job never delays another kind.
struct PreviewPlayback::Workers {
    // Compositions, prepared one at a time.
    platform::SerialExecutor prepare;
    // Loudness measurements: a long one never delays a new picture.
    platform::SerialExecutor loudness;
    // Subject analyses, one plan at a time.
    platform::SerialExecutor subjects;
};

PreviewPlayback::PreviewPlayback(editor::Timers& timers)
    : m_timers(timers),
      m_workers(std::make_unique<Workers>()),
      m_view(new PreviewView(timers)),
      m_loudness(timers),
      m_subjects([workers = m_workers.get()](model::RenderPlan plan, std::filesystem::path directory,
                                             std::stop_token stop, editor::SubjectTrackLoader::Reply reply) {
          analyze_subjects(workers->subjects, std::move(plan), std::move(directory), stop, std::move(reply));
      }) {
    m_subjects.onChange = [this] {
        if (onStateChange) onStateChange();
    };
    m_view->onTime = [this](double seconds) {
        m_playhead = seconds;
        m_view->playhead = seconds;
        m_view->updateOutline();
        if (onTime) onTime(seconds);
    };
    m_view->onPlaybackEnd = [this] {
        if (onStateChange) onStateChange();
    };
    m_view->onItemFailure = [this](const media::MediaRenderError& error) {
        if (onItemFailure) onItemFailure(error.code, error.message, error.assetID);
        if (onStateChange) onStateChange();
    };
    // A late measurement corrects the item only while it still plays the measured audio.
    m_loudness.onGain = [this](const std::string& key, double gain) {
        if (!m_media || !m_view || m_media->audioIdentity() != key) return;
        const auto media = m_media;
        (void)m_view->player().updateCurrentItem(
            [&](media::PlayerItem& item) { return media->applyPlaybackGain(gain, item); });
    };
}

PreviewPlayback::~PreviewPlayback() {
    *m_alive = false;
    m_loudness.cancelMeasurement();
    if (!m_view) return;
    // The view may outlive this object in its window: it reports nothing here any more.
    m_view->onTime = nullptr;
    m_view->onPlaybackEnd = nullptr;
    m_view->onItemFailure = nullptr;
    m_view->setPlaying(false);
    if (!m_view->parent()) delete m_view.data();
}

QWidget* PreviewPlayback::surface() const { return m_view; }

void PreviewPlayback::show(const editor::SnapshotPtr& snapshot, const std::optional<std::filesystem::path>& directory,
                           double playhead) {
    if (!snapshot || !m_view) return;
    m_snapshot = snapshot;
    m_directory = directory;
    m_playhead = playhead;
    m_view->setSnapshot(snapshot);
    const std::uint64_t revision = snapshot->project.revision;
    // A preparation is asked for the plan's media key, made with the snapshot off the main thread when it came
    // from the store. Snapshots that change nothing that plays (titles, revisions, assets nothing uses) keep the
    // composition on show.
    const std::optional<std::string>& key = snapshot->mediaKey();
    if (m_requestedKey && *m_requestedKey == key) {
        if (m_preparing) return;  // the preparation running serves this snapshot too
        if (m_media) {
            // The composition still plays this edit; only its sources may have changed since it was prepared.
            m_preparedRevision = revision;
            if (onUnchangedMedia) onUnchangedMedia();
            return;
        }
        // A failed key waits for the failure's retries, unless an edit came in meanwhile.
        if (m_stopped && m_failedRevision == revision) return;
    }
    rebuild(key);
}

void PreviewPlayback::retry() {
    if (m_snapshot && m_view) rebuild(m_snapshot->mediaKey());
}

void PreviewPlayback::rebuild(const std::optional<std::string>& key) {
    if (!m_view) return;
    m_view->setPlaying(false);
    m_stopped = false;
    m_requestedKey = key;
    m_preparing.reset();
    m_view->stopObservingReadiness();
    const std::uint64_t generation = ++m_generation;
    if (m_snapshot->plan().spans.empty() || !m_directory) {
        m_media.reset();
        m_loudness.cancelMeasurement();
        m_view->setPlayer(std::nullopt);
        m_view->setComposition(nullptr);
        if (onStateChange) onStateChange();
        return;
    }
    // The composition on show stays until the new one is ready.
    if (!m_media) m_view->setPreparing(true);
    m_preparing = generation;
    m_preparedRevision.reset();
    ++m_preparations;
    // Only tracks already found or kept in the project are used: the preview shows centred crops until the
    // missing ones arrive.
    editor::SubjectTrackMap subjects;
    bool unknown = false;
    for (const std::string& id : editor::followed_subject_assets(m_snapshot->plan())) {
        const auto track = m_tracks.find(id);
        if (track != m_tracks.end())
            subjects.emplace(id, track->second);
        else
            unknown = true;
    }
    // The shared snapshot goes along, not a copy of its plan: a long plan is megabytes to copy on this thread.
    (void)m_workers->prepare.submit([snapshot = m_snapshot, directory = *m_directory, generation, unknown,
                                     subjects = std::move(subjects), alive = m_alive,
                                     self = QPointer(this)](std::stop_token stop) mutable {
        const model::RenderPlan& plan = snapshot->plan();
        editor::SubjectTrackMap cached;
        if (unknown) {
            cached = editor::cached_subject_tracks(plan, directory);
            for (const auto& [id, track] : cached) subjects.try_emplace(id, track);
        }
        auto prepared = media::MediaComposer().prepare(plan, directory, std::nullopt, subjects, stop);
        post_to_main_thread(
            [alive, self, generation, cached = std::move(cached), prepared = std::move(prepared)]() mutable {
                if (!*alive || !self || !self->m_view || self->m_preparing != generation) return;
                self->m_preparing.reset();
                // Tracks read from the project's cache are held like found ones: the loader does not look for them.
                for (auto& [id, track] : cached) self->m_tracks.try_emplace(id, std::move(track));
                if (prepared) return self->install(*prepared, self->m_playhead);
                // A failed key is not prepared again until the failure is handled (`forgetRequest`) or an edit comes.
                self->m_stopped = true;
                self->m_failedRevision =
                    self->m_snapshot ? std::optional(self->m_snapshot->project.revision) : std::nullopt;
                self->m_media.reset();
                self->m_view->setPlayer(std::nullopt);
                self->m_view->setComposition(nullptr);
                const media::MediaRenderError& error = prepared.error();
                if (self->onFailure && error.code != "cancelled")
                    self->onFailure(error.code, error.message, error.assetID);
                if (self->onStateChange) self->onStateChange();
            });
    });
    if (onStateChange) onStateChange();
}

void PreviewPlayback::install(std::shared_ptr<const media::MediaComposition> media, double playhead) {
    m_media = std::move(media);
    m_preparedRevision = m_snapshot->project.revision;
    if (m_directory &&
        m_subjects.load(m_snapshot->plan(), m_tracks, *m_directory,
                        [this](editor::SubjectTrackMap tracks) { subjectsLoaded(std::move(tracks)); }) &&
        onSubjectSearch)
        onSubjectSearch();
    m_view->setComposition(m_media);
    const double gain = m_loudness.gain(
        m_media->audioIdentity(),
        [media = m_media, workers = m_workers.get()](std::stop_token stop, PlaybackLoudness::Reply reply) {
            (void)workers->loudness.submit([media, stop, reply = std::move(reply)](std::stop_token) {
                if (stop.stop_requested()) return;
                auto gain = media::playback_loudness_gain(*media, stop);
                post_to_main_thread([reply, gain = gain ? std::optional(*gain) : std::nullopt] { reply(gain); });
            });
        });
    m_view->setPlayer(m_media->makePlayerItem(gain));
    m_view->seek(playhead, true);
    if (onPrepared) onPrepared();
    if (onStateChange) onStateChange();
}

void PreviewPlayback::subjectsLoaded(editor::SubjectTrackMap tracks) {
    bool followed = false;
    const auto following =
        m_snapshot ? editor::followed_subject_assets(m_snapshot->plan()) : std::vector<std::string>();
    for (auto& [id, track] : tracks) {
        followed = followed || std::ranges::find(following, id) != following.end();
        m_tracks.insert_or_assign(id, std::move(track));
    }
    // New tracks of a clip on show rebuild its composition once, now with the subject followed.
    if (followed) rebuild(m_snapshot->mediaKey());
}

void PreviewPlayback::clear() {
    ++m_generation;
    m_subjects.cancel();
    m_tracks.clear();
    m_preparing.reset();
    m_stopped = false;
    m_failedRevision.reset();
    m_preparedRevision.reset();
    m_requestedKey.reset();
    m_snapshot.reset();
    m_media.reset();
    m_loudness.reset();
    if (!m_view) return;
    m_view->setPlayer(std::nullopt);
    m_view->setComposition(nullptr);
    m_view->setSnapshot(nullptr);
}

void PreviewPlayback::stop() {
    ++m_generation;
    m_preparing.reset();
    m_stopped = true;
    m_failedRevision = m_snapshot ? std::optional(m_snapshot->project.revision) : std::nullopt;
    m_preparedRevision.reset();
    m_media.reset();
    m_loudness.cancelMeasurement();
    if (!m_view) return;
    m_view->setPlayer(std::nullopt);
    m_view->setComposition(nullptr);
}

void PreviewPlayback::forgetRequest() {
    m_requestedKey.reset();
    m_stopped = false;
}

bool PreviewPlayback::canPlay() const { return m_media != nullptr; }

bool PreviewPlayback::isPlaying() const { return m_view && m_view->isPlaying(); }

void PreviewPlayback::setPlaying(bool playing) {
    if ((playing && !canPlay()) || !m_view) return;
    m_view->setPlaying(playing);
    if (onStateChange) onStateChange();
}

void PreviewPlayback::seek(double seconds) {
    m_playhead = seconds;
    if (!m_media || !m_view || isPlaying()) return;
    m_view->playhead = seconds;
    m_view->updateOutline();
    m_view->seek(seconds, true);
}

}  // namespace tessary::app
