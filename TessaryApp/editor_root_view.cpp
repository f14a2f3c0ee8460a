/*
 * Builds and lays out the editor's content: a left pane with two pages, a draggable divider, the
 * preview and the timeline band, with status badges floating above them. The setters put real
 * views in place of the painted placeholders. Resizing, dragging the divider, badge changes and
 * new views outside the left pane end in arrange, which computes the whole geometry from the
 * widget's size and the pane fraction. A segment's index in the pane switcher is also the page's
 * index in the stack, and pane, setPane and the page setters depend on this.
 */
#include "TessaryApp/editor_root_view.hpp"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "QuorvelUI/core/shortcut_text.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/icon_image.hpp"
#include "TessaryApp/core/editor_style_text.hpp"
#include "TessaryApp/pane_divider.hpp"
#include "TessaryApp/pane_switcher.hpp"
#include "TessaryApp/title_header.hpp"

namespace tessary::app {

namespace {

constexpr int kBandHeight = 168;
// Limits the divider on both sides: neither pane can be dragged narrower than this while the
// window has room for two such panes.
constexpr int kMinimumPane = 300;
constexpr int kControlBarHeight = 40;

// A calm empty state: a symbol, a title and one line of guidance, centred.
class EmptyState : public QWidget {
public:
    EmptyState(QString symbol, QString title, QString guidance, QWidget* parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_title(std::move(title)), m_guidance(std::move(guidance)) {
        // Mouse events pass through to the widget behind, because the page itself has nothing to
        // operate.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor secondary = ui::TextColors::secondary(this);
        const QColor tertiary = ui::TextColors::tertiary(this);
        // The layout hangs on the vertical middle: the symbol spans 58 to 26 above it, the title
        // 16 above to 8 below, and the guidance 12 to 52 below. If there is no image for the
        // symbol, it is left out and the text keeps its place.
        const int centre_y = height() / 2;
        if (auto image = ui::symbol_image(m_symbol, std::nullopt))
            image->paint(painter, QRectF(width() / 2.0 - 16, centre_y - 58, 32, 32), tertiary);
        QFont title_font;
        title_font.setPixelSize(16);
        title_font.setWeight(QFont::DemiBold);
        painter.setFont(title_font);
        painter.setPen(secondary);
        painter.drawText(QRect(16, centre_y - 16, width() - 32, 24), Qt::AlignCenter, m_title);
        QFont body;
        body.setPixelSize(13);
        painter.setFont(body);
        painter.setPen(tertiary);
        painter.drawText(QRect(24, centre_y + 12, width() - 48, 40), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                         m_guidance);
    }

private:
    QString m_symbol, m_title, m_guidance;
};

// The preview: the picture area on the media background, with the playback clock below it.
class PreviewArea : public QWidget {
public:
    explicit PreviewArea(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), ui::EditorColors::background().resolve(this));
        // The 56 at the bottom keeps room for the transport row; the other sides get a margin of
        // 20.
        const QRectF area = QRectF(rect()).adjusted(20, 20, -20, -56);
        // The frame of a 16:9 picture, as large as fits.
        double w = area.width();
        double h = w * 9.0 / 16.0;
        // The full width is tried first. An area of 800 by 400 would then need a height of 450, so
        // the height becomes 400 and the width about 711.
        if (h > area.height()) {
            h = area.height();
            w = h * 16.0 / 9.0;
        }
        const QRectF frame(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
        painter.setPen(QPen(ui::EditorColors::separator().resolve(this), 1));
        painter.setBrush(ui::EditorColors::mediaBackground().resolve(this));
        painter.drawRoundedRect(frame, 8, 8);
        if (auto image = ui::symbol_image("film", std::nullopt))
            image->paint(painter, QRectF(frame.center().x() - 14, frame.center().y() - 26, 28, 28),
                         ui::TextColors::tertiary(this));
        QFont font;
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(ui::TextColors::tertiary(this));
        painter.drawText(QRectF(frame.left(), frame.center().y() + 8, frame.width(), 20), Qt::AlignCenter, "No video");

        // Transport: play symbol and the clock, centred under the picture.
        const qreal y = rect().bottom() - 38;
        if (auto play = ui::native_icon_image(ui::NativeIcon::play, QString("Play")))
            play->paint(painter, QRectF(width() / 2.0 - 60, y + 4, 16, 16), ui::TextColors::tertiary(this));
        QFont clock;
        clock.setPixelSize(12);
        clock.setWeight(QFont::Medium);
        painter.setFont(clock);
        painter.setPen(ui::TextColors::secondary(this));
        const QString position = QString::fromStdString(EditorStyle::preciseClock(0));
        painter.drawText(QRectF(width() / 2.0 - 36, y, 120, 24), Qt::AlignLeft | Qt::AlignVCenter,
                         position + " / " + position);
    }
};

// The timeline band: a ruler and empty lanes on the chrome background.
class TimelineBand : public QWidget {
public:
    explicit TimelineBand(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), ui::EditorColors::chromeBackground().resolve(this));
        const QColor line = ui::EditorColors::separator().resolve(this);
        painter.fillRect(QRect(0, 0, width(), 1), line);
        QFont ruler;
        ruler.setPixelSize(10);
        painter.setFont(ruler);
        const QColor tertiary = ui::TextColors::tertiary(this);
        // A tick every 24 pixels stands for one second, so the labelled tick for 5 seconds is at
        // 16 + 5 * 24 = 136. The loop stops at the right edge: a wider band shows more time at the
        // same scale.
        for (int x = 16, second = 0; x < width(); x += 24, ++second) {
            const bool major = second % 5 == 0;
            painter.fillRect(QRectF(x, 8, 1, major ? 10 : 5), line);
            if (major) {
                painter.setPen(tertiary);
                painter.drawText(QRectF(x + 3, 4, 40, 14), Qt::AlignLeft | Qt::AlignVCenter,
                                 QString::fromStdString(EditorStyle::clock(second)));
            }
        }
        // The two lanes are placed for the fixed band height of 168: this one spans 34 to 98, the
        // one for overlays 106 to 134.
        const QRectF lane(16, 34, width() - 32, 64);
        QPen dashed(line, 1, Qt::DashLine);
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(lane, 8, 8);
        QFont hint;
        hint.setPixelSize(12);
        painter.setFont(hint);
        painter.setPen(tertiary);
        painter.drawText(lane, Qt::AlignCenter, "Clips you add appear here");
        const QRectF overlays(16, 106, width() - 32, 28);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::EditorColors::subtleFill().resolve(this));
        painter.drawRoundedRect(overlays, 6, 6);
        painter.setPen(tertiary);
        painter.drawText(overlays.adjusted(12, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, "Text and overlays");
    }
};

}  // namespace

EditorRootView::EditorRootView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);  // the editor, not its first control, has the keyboard when the window opens
    // Has no parent until it is placed elsewhere; as long as that is so, the destructor is what
    // frees it.
    m_header = new TitleHeader(nullptr);
    // The order of the two entries fixes the page numbers: 0 for the transcript, 1 for the
    // library. The callback reads m_leftPane, which is assigned further on, so it must not run
    // before then.
    m_paneSwitcher = new PaneSwitcher(
        {{"Transcript", "text.quote",
          QString::fromStdString(ui::tooltip_text("Edit the spoken words", "1", {.ctrl = true}))},
         {"Library", "square.grid.2x2",
          QString::fromStdString(ui::tooltip_text("Browse this project’s videos and photos", "2", {.ctrl = true}))}},
        [this] {
            m_leftPane->setCurrentIndex(m_paneSwitcher->selectedSegment());
            if (onPaneChange) onPaneChange();
        },
        this);
    m_leftPane = new QStackedWidget(this);
    m_leftPane->addWidget(new EmptyState("text.quote", "No project open",
                                         "Create a project or open one to edit its video through the transcript.",
                                         m_leftPane));
    m_leftPane->addWidget(new EmptyState("square.grid.2x2", "No videos or photos yet",
                                         "The videos and photos of an open project are kept here.", m_leftPane));
    m_divider = new PaneDivider(this);
    m_divider->onMove = [this](double x) {
        // Dividing by a width of zero would put infinity or not-a-number into the fraction.
        if (width() <= 0) return;
        // At a width of 1000 the limits are 0.3 and 0.7, so a drag to 800 stores 0.7. At 500 the
        // lower limit is 0.6, and 1 - 0.6 lies below it; the inner max lifts the upper limit to
        // 0.6, because std::clamp needs a lower bound that is not above the upper one.
        const double lowest = double(kMinimumPane) / width();
        m_paneFraction = std::clamp(x / width(), lowest, std::max(lowest, 1.0 - lowest));
        arrange();
    };
    m_preview = new PreviewArea(this);
    m_band = new TimelineBand(this);
    m_clock = nullptr;
    // The header's badge becomes a child of this view so that it can float over the panes; arrange
    // places it, and does so again when the badge reports a new layout.
    m_header->statusBadge()->setParent(this);
    m_header->statusBadge()->onLayoutChange = [this] { arrange(); };
}

// A header that was deleted elsewhere has already set the QPointer to null, so it is not deleted
// twice.
EditorRootView::~EditorRootView() {
    // The header lives in the toolbar; it is the controller's, not the toolbar's.
    if (m_header && !m_header->parent()) delete m_header.data();
}

EditorRestorationState::Pane EditorRootView::pane() const {
    return m_paneSwitcher->selectedSegment() == 1 ? EditorRestorationState::Pane::library
                                                  : EditorRestorationState::Pane::transcript;
}

void EditorRootView::setPane(EditorRestorationState::Pane pane) {
    const int index = pane == EditorRestorationState::Pane::library ? 1 : 0;
    m_paneSwitcher->setSelectedSegment(index);
    m_leftPane->setCurrentIndex(index);
}

// Null takes the badge away. A replaced badge is detached but not deleted, so freeing it is left
// to its owner; passing the same badge again skips the detaching.
void EditorRootView::setSpeechModelBadge(StatusBadgeView* badge) {
    if (m_speechBadge && m_speechBadge != badge) m_speechBadge->setParent(nullptr);
    m_speechBadge = badge;
    if (badge) {
        badge->setParent(this);
        badge->onLayoutChange = [this] { arrange(); };
    }
    arrange();
}

// Replaces page 0 whatever it holds, so a second call deletes the view of the first. Inserting
// pushes the old page to 1 and the library to 2; removing the old page brings the library back to
// 1. removeWidget does not delete, hence the delete. The insertion can also shift the current
// index, so the page is chosen again from the switcher.
void EditorRootView::setTranscriptView(QWidget* view) {
    QWidget* empty = m_leftPane->widget(0);
    m_leftPane->insertWidget(0, view);
    m_leftPane->removeWidget(empty);
    delete empty;
    m_leftPane->setCurrentIndex(m_paneSwitcher->selectedSegment());
}

// Works as setTranscriptView does, but on page 1, so page 0 keeps its place.
void EditorRootView::setLibraryView(QWidget* view) {
    QWidget* empty = m_leftPane->widget(1);
    m_leftPane->insertWidget(1, view);
    m_leftPane->removeWidget(empty);
    delete empty;
    m_leftPane->setCurrentIndex(m_paneSwitcher->selectedSegment());
}

// The view must not be null. QWidget::setParent hides a widget, so show has to follow it; the same
// holds for the timeline and the control bar below.
void EditorRootView::setPreviewView(QWidget* view) {
    m_previewView = view;
    view->setParent(m_preview);
    view->show();
    arrange();
}

void EditorRootView::setTimelineView(QWidget* view) {
    m_timeline = view;
    view->setParent(m_band);
    view->show();
    arrange();
}

void EditorRootView::setControlBar(QWidget* bar) {
    m_controlBar = bar;
    bar->setParent(this);
    bar->show();
    arrange();
}

void EditorRootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ui::EditorColors::background().resolve(this));
}

void EditorRootView::resizeEvent(QResizeEvent*) { arrange(); }

// For 1200 by 800 and a fraction of 0.55, band_top is 632 and split is 660. The left pane is then
// 656 wide, the divider covers 656 to 664, and the preview starts at 665 with a width of 535. The
// divider's 9 pixels, 4 before split and 5 from it on, are what its two neighbours leave free.
void EditorRootView::arrange() {
    const int band_top = height() - kBandHeight;
    const int split = static_cast<int>(std::lround(width() * m_paneFraction));
    // The switcher follows the pane's width less 16 on either side, held between 120 and 220.
    m_paneSwitcher->setGeometry(16, 14, std::min(220, std::max(split - 32, 120)), 28);
    m_leftPane->setGeometry(0, 52, split - 4, band_top - 52);
    m_divider->setGeometry(split - 4, 0, 9, band_top);
    // The inspector's bar, when there is one, takes the bottom of the preview's column.
    const int bar = m_controlBar ? kControlBarHeight : 0;
    m_preview->setGeometry(split + 5, 0, width() - split - 5, band_top - bar);
    if (m_previewView) m_previewView->setGeometry(m_preview->rect());
    if (m_controlBar) m_controlBar->setGeometry(split + 5, band_top - bar, width() - split - 5, bar);
    m_band->setGeometry(0, band_top, width(), kBandHeight);
    if (m_timeline) m_timeline->setGeometry(0, 0, width(), kBandHeight);

    StatusBadgeView* badge = m_header->statusBadge();
    // Sixty percent of the width, at most 640: a width of 1000 gives 600, while 1200 would give
    // 720 and is cut to 640. Both badges are fitted to this.
    const int available = std::min(static_cast<int>(std::floor(0.6 * width())), 640);
    const QSize wanted = badge->fittingSize(available);
    badge->setGeometry((width() - wanted.width()) / 2, 10, wanted.width(), wanted.height());
    // Siblings added later, such as the control bar, lie above earlier ones and could otherwise
    // cover the badge.
    badge->raise();
    if (m_speechBadge) {
        const QSize speech = m_speechBadge->fittingSize(available);
        // Sits in the lower right corner above the band. A badge of 120 by 30 in a view of 1200 by
        // 800 lands at x 1066 and y 592.
        m_speechBadge->setGeometry(width() - speech.width() - 14, band_top - speech.height() - 10, speech.width(),
                                   speech.height());
        m_speechBadge->raise();
    }
}

}  // namespace tessary::app
