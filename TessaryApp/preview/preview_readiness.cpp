#include "TessaryApp/preview/preview_readiness.hpp"

#include <utility>

#include "TessaryMedia/playback/preview_player.hpp"

namespace tessary::app {

PreviewReadiness::PreviewReadiness(Hooks hooks) : m_hooks(std::move(hooks)) {}

void PreviewReadiness::stop() {
    ++m_generation;
    m_observing = false;
    m_ready = false;
}

void PreviewReadiness::install(bool hasItem, bool hasVideo) {
    stop();
    m_hasItem = hasItem;
    m_failureReported = false;
    m_hasVideo = hasItem && hasVideo;
    if (!m_hasItem) return m_hooks.setPreparing(false);
    m_hooks.setPreparing(true);
    m_observing = true;
    const std::uint64_t generation = m_generation;
    m_hooks.later(std::chrono::milliseconds(0), [this, generation] { look(generation); });
}

void PreviewReadiness::statusChanged() {
    // The item can fail at any time it is installed, not only while it prepares: a source that cannot be read
    // further on fails once playing or a seek reaches it.
    if (m_hasItem && m_hooks.status() == media::PlayerStatus::failed) return reportFailure();
    look(m_generation);
}

void PreviewReadiness::reportFailure() {
    if (m_failureReported) return;
    m_failureReported = true;
    stop();
    m_hooks.setPreparing(false);
    m_hooks.fail();
}

void PreviewReadiness::look(std::uint64_t generation) {
    if (!m_observing || generation != m_generation) return;
    switch (m_hooks.status()) {
    case media::PlayerStatus::unknown: return;
    case media::PlayerStatus::failed: return reportFailure();
    case media::PlayerStatus::ready:
        if (!m_hasVideo) return finish(generation);
        m_ready = true;
        m_hooks.showFrame();
        // Until the first frame is in hand (or where nothing is painted, a hidden view), look again shortly.
        if (!m_hooks.hasFrame() || !m_hooks.isVisible())
            m_hooks.later(std::chrono::milliseconds(10), [this, generation] {
                if (!m_hooks.isVisible() && m_hooks.hasFrame()) return finish(generation);
                look(generation);
            });
        return;
    }
}

void PreviewReadiness::framePainted() {
    if (!m_ready || !m_hooks.hasFrame()) return;
    m_ready = false;
    const std::uint64_t generation = m_generation;
    m_hooks.later(std::chrono::milliseconds(0), [this, generation] { finish(generation); });
}

void PreviewReadiness::finish(std::uint64_t generation) {
    if (!m_observing || generation != m_generation) return;
    stop();
    m_hooks.setPreparing(false);
}

}  // namespace tessary::app
