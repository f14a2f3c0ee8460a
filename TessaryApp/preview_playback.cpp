/*
 * Prepares a render plan on a worker, installs the result in the player on the main thread and
 * paints the player's current frame. Answers from the worker and from seeks come back through
 * on_main, where m_alive and the QPointer, and for preparations m_generation, decide whether they
 * still count. Frames reach the surface through showFrame, after a finished seek while paused or
 * on a timer tick while playing. Starting playback and seeking both need a composition, so they do
 * nothing until a preparation has succeeded.
 */
#include "TessaryApp/preview_playback.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>

#include "QuorvelUI/editor_colors.hpp"
#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/playback/preview_player.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::app {

namespace {

// Compositions are prepared here, one at a time, never on the main thread.
platform::SerialExecutor& prepare_queue() {
    static platform::SerialExecutor queue;
    return queue;
}

// Queued even when called from the main thread, so the job runs later from the event loop and
// never inside the caller.
void on_main(std::function<void()> job) { QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection); }

// Negative times become 0; 2.0404 seconds becomes 2040/1000.
media::NativeTime native_seconds(double seconds) {
    // Milliseconds are finer than a frame and keep the timescale small.
    return media::NativeTime{static_cast<std::int64_t>(std::llround(std::max(seconds, 0.0) * 1000)), 1000};
}

}  // namespace

namespace {

// Draws the last composed frame, fitted and centred, over the preview's background.
class Surface final : public QWidget {
public:
    QImage frame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ui::EditorColors::background().resolve(this));
        if (frame.isNull()) return;
        QSizeF size = frame.size();
        // A 1920x1080 frame in an 800x600 widget scales to 800x450, and the target below then
        // starts at y = 75.
        size.scale(QSizeF(rect().size()), Qt::KeepAspectRatio);
        const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, frame);
    }
};

void show_image(QWidget* surface, QImage image) {
    // The cast holds because callers pass only m_surface, which is created as a Surface; it is
    // null once the widget has been destroyed.
    if (auto* shown = static_cast<Surface*>(surface)) {
        shown->frame = std::move(image);
        shown->update();
    }
}

}  // namespace

PreviewPlayback::PreviewPlayback() : m_surface(new Surface), m_player(std::make_unique<media::PreviewPlayer>()) {
    m_surface->setAccessibleName("Preview");
    m_timer.setInterval(33);  // the frame rate of the reel
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

PreviewPlayback::~PreviewPlayback() {
    *m_alive = false;
    // A surface placed in a parent belongs to that parent; if the parent went first, the QPointer
    // is already null.
    if (m_surface && !m_surface->parent()) delete m_surface;
}

void PreviewPlayback::prepare(const SnapshotPtr& snapshot, const std::filesystem::path& directory, double playhead) {
    if (!snapshot) return;
    const std::pair<std::string, std::uint64_t> wanted{snapshot->project.id, snapshot->project.revision};
    if (m_requested == wanted) return;
    // Recorded before the outcome is known, so a failed revision also counts as asked for until
    // forgetRequest or clear.
    m_requested = wanted;
    // If revision 6 is asked for while 5 is still preparing, the answer for 5 carries the older
    // number and is dropped, and m_preparing stays true until 6 answers.
    const std::uint64_t generation = ++m_generation;
    m_preparing = true;
    (void)prepare_queue().submit([plan = snapshot->renderPlan, directory, generation, playhead, alive = m_alive,
                                  self = QPointer(this)](std::stop_token stop) {
        auto prepared = media::MediaComposer().prepare(plan, directory, std::nullopt, {}, stop);
        on_main([alive, self, generation, playhead, prepared = std::move(prepared)] {
            // Read on the main thread, where the destructor and newer requests also run, so
            // nothing can change between this check and the use of self.
            if (!*alive || !self || generation != self->m_generation) return;
            self->m_preparing = false;
            if (!prepared) {
                self->m_media.reset();
                self->m_player->replaceCurrentItem(std::nullopt);
                const media::MediaRenderError& error = prepared.error();
                if (self->onFailure && error.code != "cancelled")
                    self->onFailure(error.code, error.message, error.assetID);
            } else {
                self->m_media = *prepared;
                self->m_player->replaceCurrentItem(self->m_media->makePlayerItem(0));
                // Must follow the assignment of m_media, because seek returns at once without a
                // composition.
                self->seek(playhead);
                if (self->m_playing) self->m_player->setRate(1);
                if (self->onPrepared) self->onPrepared();
            }
            if (self->onStateChange) self->onStateChange();
        });
    });
}

void PreviewPlayback::clear() {
    // Makes the answer of a preparation still under way out of date, so it cannot refill the
    // player after clearing.
    ++m_generation;
    m_preparing = false;
    m_requested.reset();
    m_media.reset();
    m_playing = false;
    m_timer.stop();
    m_player->replaceCurrentItem(std::nullopt);
    show_image(m_surface, QImage());
}

void PreviewPlayback::stop() {
    m_media.reset();
    m_playing = false;
    m_timer.stop();
    m_player->setRate(0);
    m_player->replaceCurrentItem(std::nullopt);
    show_image(m_surface, QImage());
}

bool PreviewPlayback::canPlay() const { return m_media != nullptr; }

void PreviewPlayback::setPlaying(bool playing) {
    // Only starting is refused without a composition; pausing is always accepted and reported
    // through onStateChange.
    if (playing && !canPlay()) return;
    m_playing = playing;
    m_player->setRate(playing ? 1 : 0);
    if (playing)
        m_timer.start();
    else
        m_timer.stop();
    if (onStateChange) onStateChange();
}

void PreviewPlayback::seek(double seconds) {
    if (!m_media || m_playing) return;
    m_player->seek(native_seconds(seconds), media::SeekTolerance::zero,
                   [alive = m_alive, self = QPointer(this)](bool finished) {
                       // An unfinished seek leaves the picture as it was.
                       if (!finished) return;
                       on_main([alive, self] {
                           if (*alive && self) self->showFrame();
                       });
                   });
}

void PreviewPlayback::tick() {
    showFrame();
    if (onTime) onTime(m_player->currentTime().seconds());
    // setPlaying set the rate to 1, so 0 here means the player stopped by itself. The last frame
    // and time have been reported by now, before onStateChange.
    if (m_player->rate() == 0) setPlaying(false);  // the reel's end
}

void PreviewPlayback::showFrame() {
    // Without a current frame the previous picture stays up, which avoids a flash of background.
    if (auto frame = m_player->currentFrame()) show_image(m_surface, frame->image);
}

}  // namespace tessary::app
