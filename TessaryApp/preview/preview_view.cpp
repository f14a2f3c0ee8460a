/*
 * Paints the player's latest picture with the selection's outline over it, and runs playback by
 * polling. While playing, a timer calls tick(), which fetches the frame, reports the time and
 * notices the end; otherwise frames arrive through finished seeks and the readiness hooks. The
 * player's callbacks are queued to the application and check that the view still exists. Snapshot,
 * composition, zoom and size feed the geometry, and the setters here end a change to them in a new
 * layout or a repaint.
 */
#include "TessaryApp/preview/preview_view.hpp"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/find_forwarding_text_field.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/preview/preview_time.hpp"
#include "TessaryMedia/playback/preview_player.hpp"

namespace tessary::app {

namespace {

constexpr double kHandle = 8;  // drawn corner squares, points

}  // namespace

// The readiness hooks are made before m_player exists. They look the player up when they run, so a
// hook that needs it must not run before the body has created it.
PreviewView::PreviewView(editor::Timers& timers, AudioOutput::Device device, QWidget* parent)
    : FileDropView(parent),
      m_timers(timers),
      m_readiness(readinessHooks()),
      m_text(
          this,
          [this](const std::string& overlayId, const std::string& text) {
              if (onText) onText(overlayId, text);
          },
          [this] { updateOutline(); }),
      m_preparingLabel(new QLabel("Preparing preview…", this)),
      m_spinner(new ui::Spinner(this)),
      m_emptyLabel(new QLabel("Add a video or photo to the reel to see your edit here.", this)) {
    // The sound reads the player's mix; the player's clock is the sound's. The sound only reads once started,
    // after the player is in place.
    auto reading = std::make_shared<std::weak_ptr<media::PreviewPlayer>>();
    // The sound has to exist first to lend the player its clock, yet it reads from that player.
    // The shared holder settles this: it is filled in once the player is made, and being weak it
    // does not keep the player alive.
    m_audio = std::make_unique<AudioOutput>(
        [reading](std::int64_t first, std::int64_t count) -> media::MediaResult<std::vector<float>> {
            if (auto playing = reading->lock()) return playing->audio(first, count);
            // Without a player the request is still answered at full length, as silence: `count`
            // zeros for each channel.
            return std::vector<float>(static_cast<std::size_t>(count * AudioOutput::kChannels), 0.0F);
        },
        device);
    m_player = std::make_shared<media::PreviewPlayer>(
        media::PreviewPlayer::Settings{.workers = 2, .framesAhead = 8, .clock = m_audio->clockSource()});
    *reading = m_player;
    m_player->setStatusHandler(
        [self = QPointer(this), alive = m_alive](media::PlayerStatus, const std::optional<media::MediaRenderError>&) {
            // Runs later from the application's event loop, when the view may be gone, so both
            // checks come before any use of it. The flag turns false as soon as the destructor
            // starts, earlier than the QPointer clears.
            QMetaObject::invokeMethod(
                qApp,
                [self, alive] {
                    if (*alive && self) self->m_readiness.statusChanged();
                },
                Qt::QueuedConnection);
        });

    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer erases the background, so paintEvent() has to fill the whole widget each time.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    m_preparingLabel->setFont(ui::NativeStyle::font(13, QFont::Medium));
    QPalette light = m_preparingLabel->palette();
    light.setColor(QPalette::WindowText, QColor(255, 255, 255, 178));
    m_preparingLabel->setPalette(light);
    m_preparingLabel->setAlignment(Qt::AlignCenter);
    m_preparingLabel->hide();
    // The spinner always turns over the dark video: it takes the dark appearance's colours.
    QPalette dark = m_spinner->palette();
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(255, 255, 255, 220));
    m_spinner->setPalette(dark);
    m_spinner->setAccessibleName({});
    m_emptyLabel->setFont(ui::NativeStyle::font(14, QFont::Normal));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    setAccessibleName("Video preview");
    setAccessibleDescription(
        "Drag a selected overlay to move it, or drag a corner to resize. Double-click text to edit it.");
    // Polls about 66 times a second, slightly more often than a 60 Hz picture changes.
    m_frameTimer.setInterval(15);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { tick(); });
    updateEmptyState();
}

// The flag is cleared first, so that calls already queued return without touching members that are
// being destroyed.
PreviewView::~PreviewView() {
    *m_alive = false;
    m_audio.reset();  // its reading thread stops before the player goes
}

// --- State -------------------------------------------------------------------------------------------------------

void PreviewView::setSnapshot(editor::SnapshotPtr snapshot) {
    editor::SnapshotPtr previous = std::exchange(m_snapshot, std::move(snapshot));
    // A missing snapshot gives nullopt, so going from none to one counts as another project, while
    // none to none does not.
    const auto id = [](const editor::SnapshotPtr& s) { return s ? std::optional(s->project.id) : std::nullopt; };
    const auto revision = [](const editor::SnapshotPtr& s) {
        return s ? std::optional(s->project.revision) : std::nullopt;
    };
    // Only another project resets `live` here; a new revision of the same project just cancels the
    // drag.
    if (id(previous) != id(m_snapshot)) live.reset();
    if (id(previous) != id(m_snapshot) || revision(previous) != revision(m_snapshot)) cancelDrag();
    // The video's rectangle depends on the output, so an equal output needs only the repaint
    // below. The null checks come first because the comparison reads both plans.
    if (!previous || !m_snapshot || !(previous->plan().output == m_snapshot->plan().output)) layOut();
    updateOutline();
    updateEmptyState();
}

void PreviewView::setComposition(std::shared_ptr<const media::MediaComposition> composition) {
    auto previous = std::exchange(m_composition, std::move(composition));
    // Compared by pointer: a rebuilt composition drops the live transform even when its content is
    // the same.
    if (previous != m_composition) live.reset();
    if (!previous && !m_composition) return updateOutline();
    if (!previous || !m_composition || !(previous->plan().output == m_composition->plan().output)) layOut();
    updateOutline();
}

void PreviewView::setPreparing(bool preparing) {
    // A repeated value returns here, so it does not restart the quarter-second wait.
    if (preparing == m_isPreparing) return;
    m_isPreparing = preparing;
    m_preparingDelay.reset();
    setAccessibleDescription(preparing ? "Preparing preview"
                                       : "Drag a selected overlay to move it, or drag a corner to resize. "
                                         "Double-click text to edit it.");
    updateEmptyState();
    if (!preparing) {
        m_preparingLabel->hide();
        m_spinner->stop();
        return;
    }
    // Only items that take longer than a quarter second show that they are preparing.
    m_preparingDelay = m_timers.start(std::chrono::milliseconds(250), [self = QPointer(this)] {
        // The flag is checked again because the label and spinner, once shown after preparing has
        // ended, would have nothing to hide them.
        if (!self || !self->m_isPreparing) return;
        self->m_preparingLabel->show();
        self->m_spinner->start();
        self->layOut();
    });
}

void PreviewView::updateEmptyState() {
    // A plan of zero length counts as empty just like no snapshot, but the hint stays away while
    // an item is being prepared. paintEvent() reads the label's visibility to decide whether to
    // draw the video.
    const bool empty = (!m_snapshot || m_snapshot->plan().duration.seconds() == 0) && !m_isPreparing;
    m_emptyLabel->setVisible(empty);
    update();
}

void PreviewView::setZoom(double zoom) {
    // Clamped before the comparison, so asking for 3 at zoom 1 is no change and lays nothing out.
    // Unlike magnify(), this does not call onZoom.
    zoom = std::min(std::max(zoom, 0.25), 1.0);
    if (zoom == m_zoom) return;
    m_zoom = zoom;
    layOut();
}

void PreviewView::magnify(double magnification) {
    // The magnification is relative to the present zoom: 0.2 at zoom 0.5 gives 0.6, while -0.9
    // gives 0.05 and is held at 0.25. Pinching on past a limit changes nothing, so onZoom stays
    // silent.
    const double zoom = std::min(std::max((magnification + 1) * m_zoom, 0.25), 1.0);
    if (zoom == m_zoom) return;
    m_zoom = zoom;
    layOut();
    if (onZoom) onZoom();
}

// Files dragged over the view: the drop highlight replaces the outline while a location is set.
void PreviewView::dropTargetDidChange() { updateOutline(); }

// --- Player item and readiness -----------------------------------------------------------------------------------

void PreviewView::stopObservingReadiness() { m_readiness.stop(); }

void PreviewView::setPlayer(std::optional<media::PlayerItem> item) {
    if (m_playing) setPlaying(false);
    // Only the index is cleared. The old picture in m_shown stays painted until a new frame
    // replaces it, while the hasFrame hook already answers no.
    m_shownIndex.reset();
    // Both flags are read before the item is moved into the player, after which its contents
    // cannot be relied on.
    const bool hasItem = item.has_value();
    const bool hasVideo = item && !item->videoComposition.instructions.empty();
    m_player->replaceCurrentItem(std::move(item));
    m_readiness.install(hasItem, hasVideo);
    if (!hasItem) update();
}

PreviewReadiness::Hooks PreviewView::readinessHooks() {
    // The hooks may capture a bare `this` because the watch is a member of the view. Delayed steps
    // have the view as their context object, so Qt drops them when it is destroyed.
    return {
        .status = [this] { return m_player->status(); },
        .later =
            [this](std::chrono::milliseconds delay, std::function<void()> step) {
                // Even without a delay the step is queued, so it runs after the current call has
                // returned and not inside it.
                if (delay.count() == 0)
                    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
                else
                    QTimer::singleShot(delay, this, std::move(step));
            },
        .showFrame = [this] { showCurrentFrame(); },
        .hasFrame = [this] { return m_shownIndex.has_value(); },
        .isVisible = [this] { return isVisible(); },
        .setPreparing = [this](bool preparing) { setPreparing(preparing); },
        .fail =
            [this] {
                if (m_playing) setPlaying(false);
                // A player that names no error is reported with the general playback error, so the
                // callback always gets one.
                if (onItemFailure) onItemFailure(m_player->error().value_or(media::preview_playback_error()));
            },
    };
}

// --- Playing -----------------------------------------------------------------------------------------------------

void PreviewView::setPlaying(bool playing) {
    // Only starting needs an item; pausing goes through without one.
    if (playing && !m_readiness.hasItem()) return;
    if (playing == m_playing) return;
    m_playing = playing;
    if (playing) {
        m_player->setRate(1);
        // The sound starts at the sample that matches the player's time, so both set off from the
        // same place: 0.5 s gives sample 24'000.
        m_audio->start(preview_sound_start(m_player->currentTime()));
        m_frameTimer.start();
    } else {
        m_player->setRate(0);
        m_audio->stop();
        m_frameTimer.stop();
    }
}

void PreviewView::tick() {
    showCurrentFrame();
    if (onTime) onTime(m_player->currentTime().seconds());
    // setPlaying(false) stops this timer along with the rate, so a rate of 0 found here is taken
    // to mean that the player reached its end.
    if (m_player->rate() == 0) {
        setPlaying(false);
        // The forward end always shows its own frame, even when playing ran ahead of composing.
        seek(m_player->currentTime().seconds(), true);
        if (onPlaybackEnd) onPlaybackEnd();
    }
}

// `done` runs from the event loop, not within this call, and is dropped if the view has gone by
// then. A seek that did not finish still reports false but fetches no new frame.
void PreviewView::seek(double seconds, bool exact, std::function<void(bool)> done) {
    m_player->seek(preview_player_time(seconds), exact ? media::SeekTolerance::zero : media::SeekTolerance::frame,
                   [self = QPointer(this), alive = m_alive, done = std::move(done)](bool finished) {
                       QMetaObject::invokeMethod(
                           qApp,
                           [self, alive, done, finished] {
                               if (!*alive || !self) return;
                               if (finished) self->showCurrentFrame();
                               if (done) done(finished);
                           },
                           Qt::QueuedConnection);
                   });
}

void PreviewView::showCurrentFrame() {
    // Without a frame the last picture and its index stay as they are, so a late frame does not
    // blank the view.
    if (auto frame = m_player->currentFrame()) {
        m_shown = std::move(frame->image);
        m_shownIndex = frame->index;
    }
    update();
}

void PreviewView::clearPreviewOverrides() {
    if (!m_composition) return;
    m_composition->clearPreviewOverrides();
    refreshPausedFrame();
}

void PreviewView::refreshPausedFrame() {
    if (!m_composition) return;
    // Holds a share of its own, so the composition outlives the update even if the member is
    // replaced meanwhile.
    const auto composition = m_composition;
    // An exact seek to the time the player already shows brings in the changed picture. When the
    // update returns false, nothing is redrawn.
    if (m_player->updateCurrentItem([&](media::PlayerItem& item) { return composition->refreshPausedFrame(item); }))
        seek(m_player->currentTime().seconds(), true);
}

// --- Geometry ----------------------------------------------------------------------------------------------------

QSizeF PreviewView::canvasSize() const { return geometry().canvasSize(); }

QRectF PreviewView::videoRect() const { return geometry().videoRect(); }

std::optional<model::Transform> PreviewView::liveTransform(const Selection& selection) const {
    // A live transform counts only for the selection it was made for; any other selection gets
    // none.
    if (live && live->selection == selection) return live->transform;
    return std::nullopt;
}

std::optional<model::Transform> PreviewView::currentTransform(const Selection& selection) const {
    return geometry().currentTransform(selection, liveTransform(selection));
}

std::optional<QRectF> PreviewView::selectionRect(const Selection& selection) const {
    return geometry().selectionRect(selection, liveTransform(selection));
}

// Built anew for each question, from raw pointers into the present snapshot and composition, so a
// result must not be kept after either is replaced.
PreviewGeometry PreviewView::geometry() const {
    return {m_snapshot.get(), m_composition.get(), QSizeF(width(), height()), m_zoom, playhead};
}

// --- Layout and painting -----------------------------------------------------------------------------------------

void PreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void PreviewView::layOut() {
    const QRectF video = videoRect();
    m_preparingLabel->adjustSize();
    const QSize label = m_preparingLabel->sizeHint();
    m_preparingLabel->setGeometry(int(std::lround(video.center().x() - label.width() / 2.0)),
                                  int(std::lround(video.center().y() - label.height() / 2.0)), label.width(),
                                  label.height());
    // The spinner sits 10 points above the label.
    m_spinner->setGeometry(int(std::lround(video.center().x() - 16)), m_preparingLabel->geometry().top() - 10 - 32, 32,
                           32);
    // The hint's column leaves 40 points free, is at most 280 wide and never below 1: a view 200
    // wide gives 160, one 500 wide gives 280. The width is settled first because the wrapped
    // text's height depends on it.
    const int K = std::max(std::min(width() - 40, 280), 1);
    const int h = std::max(m_emptyLabel->heightForWidth(K), 1);
    m_emptyLabel->setGeometry((width() - K) / 2, (height() - h) / 2, K, h);
    updateOutline();
}

// No outline is stored: paintEvent() measures the selection each time, so a repaint is all it
// takes.
void PreviewView::updateOutline() { update(); }

void PreviewView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The label keeps a resolved colour, which has to be fetched again when the appearance
    // changes. It is set on the label alone, so the view gets no further palette event from it.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        QPalette secondary = m_emptyLabel->palette();
        secondary.setColor(QPalette::WindowText, ui::TextColors::secondary(this));
        m_emptyLabel->setPalette(secondary);
        update();
    }
}

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ui::EditorColors::mediaBackground().resolve(this));
    const QRectF video = videoRect();
    const bool empty = m_emptyLabel->isVisible();
    if (!empty) {
        painter.fillRect(video, Qt::black);
        if (!m_shown.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(video, m_shown);
            // Reported only after a picture was drawn; the bare black rectangle does not count as
            // a painted frame.
            m_readiness.framePainted();
        }
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ui::EditorColors::accent().resolve(this);
    painter.setPen(QPen(accent, 2));
    painter.setBrush(Qt::NoBrush);
    if (dropLocation()) {
        // The pen is 2 wide and centred on its path, so moving the path out by 1 keeps the whole
        // stroke outside the picture.
        painter.drawRect(video.adjusted(-1, -1, 1, 1));
        return;
    }
    // While the wording is being edited, the field stands in for the outline and its handles.
    if (!selection || m_text.field()) return;
    const auto outline = selectionRect(*selection);
    if (!outline) return;
    QPainterPath path;
    path.addRect(*outline);
    // Each handle is centred on its corner: one at (100, 50) covers 96 to 104 across and 46 to 54
    // down.
    for (const QPointF corner :
         {outline->topLeft(), outline->topRight(), outline->bottomLeft(), outline->bottomRight()})
        path.addRect(QRectF(corner.x() - kHandle / 2, corner.y() - kHandle / 2, kHandle, kHandle));
    painter.drawPath(path);
}

}  // namespace tessary::app
