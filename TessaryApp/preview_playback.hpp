#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "TessaryApp/core/editor_store.hpp"

namespace tessary::media {
class MediaComposition;
class PreviewPlayer;
}  // namespace tessary::media

namespace tessary::app {

// The preview's picture and its player: the composition of each new render plan is prepared off the main
// thread and installed in the player engine; the surface shows the frame at the playhead, paused or playing.
// Main thread only; the player's callbacks are brought back here.
class PreviewPlayback final : public QObject {
    Q_OBJECT
public:
    PreviewPlayback();
    ~PreviewPlayback() override;

    // The widget that shows the frame (placed in the preview area by the caller).
    [[nodiscard]] QWidget* surface() const { return m_surface; }

    // Prepares the snapshot's render plan for playing (nothing when that revision of that project is prepared or
    // preparing); the playhead stays where it is.
    void prepare(const SnapshotPtr& snapshot, const std::filesystem::path& directory, double playhead);
    // Empties the player and forgets the composition (another project, or closing).
    void clear();
    // Stops playing and drops the composition after a failure; the same revision is not prepared again until
    // `forgetRequest`.
    void stop();
    // Lets the next `prepare` of the revision asked for last run again (a retry).
    void forgetRequest() { m_requested.reset(); }
    [[nodiscard]] bool isPreparing() const { return m_preparing; }

    [[nodiscard]] bool canPlay() const;
    [[nodiscard]] bool isPlaying() const { return m_playing; }
    // Plays forward from the playhead, or pauses there.
    void setPlaying(bool playing);
    // Moves the paused playhead exactly and shows that frame.
    void seek(double seconds);
    [[nodiscard]] const std::shared_ptr<const media::MediaComposition>& composition() const { return m_media; }

    std::function<void(double seconds)> onTime;  // the playhead moved while playing
    std::function<void()> onStateChange;         // ready to play, playing ended, or preparing failed
    std::function<void()> onPrepared;            // a composition was installed
    // Preparing failed (not cancelled); `assetID` names the source concerned when known.
    std::function<void(const std::string& code, const std::string& message, const std::optional<std::string>& assetID)>
        onFailure;

private:
    void tick();
    void showFrame();

    QPointer<QWidget> m_surface;  // owned by the preview area once placed there
    std::unique_ptr<media::PreviewPlayer> m_player;
    std::shared_ptr<const media::MediaComposition> m_media;
    std::optional<std::pair<std::string, std::uint64_t>> m_requested;  // project id and revision asked for
    std::uint64_t m_generation = 0;  // the latest preparation; older answers are dropped
    bool m_playing = false;
    bool m_preparing = false;
    QTimer m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // callbacks from workers check it
};

}  // namespace tessary::app
