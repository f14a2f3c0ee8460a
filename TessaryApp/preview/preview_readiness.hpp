#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tessary::media {
enum class PlayerStatus;
}

namespace tessary::app {

// The preview's watch over its installed player item, from installing it until it is ready for display or has
// failed. A picture is ready once its first frame has been painted (in a hidden view, once the frame is in hand);
// sound alone is ready at once. Every install and every stop starts a new generation, and news of an older one is
// ignored. A failure is reported once per item, also after preparing ended. The watch owns no player and paints
// nothing: what it learns and does passes through its hooks, so it runs the same headless.
class PreviewReadiness {
public:
    struct Hooks {
        // The installed item's status now.
        std::function<media::PlayerStatus()> status;
        // Runs `step` on the main thread after `delay` (zero: once the current event is handled), unless the view
        // went first.
        std::function<void(std::chrono::milliseconds delay, std::function<void()> step)> later;
        // Takes the player's current frame for painting, if it has one.
        std::function<void()> showFrame;
        // Whether a frame of the installed item is in hand.
        std::function<bool()> hasFrame;
        // Whether the view is shown, so that frames in hand get painted.
        std::function<bool()> isVisible;
        std::function<void(bool preparing)> setPreparing;
        // The item failed and preparing ended: playing stops and the failure goes out.
        std::function<void()> fail;
    };

    explicit PreviewReadiness(Hooks hooks);

    // Watches an item just installed in the player: preparing starts and the status is read once the current event
    // is handled, since the item may have settled before anyone listened. No item: preparing ends.
    void install(bool hasItem, bool hasVideo);
    // Ends the watch of the current item; its later news is ignored and preparing is left as it is.
    void stop();
    // The player's status changed: a failure of the installed item is reported whenever it comes.
    void statusChanged();
    // A frame was painted: the first one painted of a ready picture ends preparing once the paint is done.
    void framePainted();
    [[nodiscard]] bool hasItem() const { return m_hasItem; }

private:
    void look(std::uint64_t generation);
    void finish(std::uint64_t generation);
    void reportFailure();

    Hooks m_hooks;
    bool m_hasItem = false;
    bool m_hasVideo = false;
    std::uint64_t m_generation = 0;
    bool m_observing = false;        // the current generation is watched
    bool m_ready = false;            // the player reported ready; waiting for the first painted frame
    bool m_failureReported = false;  // the installed item's failure went out
};

}  // namespace tessary::app
