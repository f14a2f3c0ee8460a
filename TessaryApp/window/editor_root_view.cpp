/*
 * Builds the editor window's content and keeps its parts in place while the user resizes, drags
 * the divider or switches panes. The constructor fills the window with placeholder widgets, and
 * the setters later put real views and controls in their stead as children of the root. Nearly
 * every change ends in `arrangeEditor`, which gathers sizes and visibility, hands them to a layout
 * function and applies the returned frames. Those frames count y upward from the bottom edge, so
 * they are flipped before they reach Qt. Parts that may be absent or destroyed elsewhere sit in
 * QPointers that read null once the widget is gone.
 */
#include "TessaryApp/window/editor_root_view.hpp"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QToolButton>

#include "QuorvelUI/core/shortcut_text.hpp"
#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/icon_image.hpp"
#include "TessaryApp/kit/models/editor_style_text.hpp"
#include "TessaryApp/kit/pane_divider.hpp"
#include "TessaryApp/kit/pane_switcher.hpp"
#include "TessaryApp/kit/status_badge_view.hpp"
#include "TessaryApp/kit/title_header.hpp"

namespace tessary::app {

namespace {

// The Play button is as wide as its widest title, so that toggling between Play and Pause never moves the clock
// beside it.
class PlayButton final : public QToolButton {
public:
    using QToolButton::QToolButton;
    // Adds to the base hint the width by which the longest title exceeds the current one. If
    // "Play" measures 24 and "Pause" 36, a base hint of 50 for "Play" becomes 62; with "Pause"
    // showing the addition is 0, because the base hint already covers the longer text. A new title
    // must be added to `widest` as well, or the clock will shift when it appears.
    QSize sizeHint() const override {
        const QSize hint = QToolButton::sizeHint();
        const QFontMetrics metrics(font());
        const auto width = [&](const QString& title) { return metrics.size(Qt::TextShowMnemonic, title).width(); };
        const int widest = std::max(width("Play"), width("Pause"));
        return {hint.width() + std::max(0, widest - width(text())), hint.height()};
    }
};

// A calm empty state: a symbol, a title and one line of guidance, centred.
class EmptyState : public QWidget {
public:
    EmptyState(QString symbol, QString title, QString guidance, QWidget* parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_title(std::move(title)), m_guidance(std::move(guidance)) {
        // Mouse events pass through to the root underneath, as if this widget were not there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor secondary = ui::TextColors::secondary(this);
        const QColor tertiary = ui::TextColors::tertiary(this);
        // The vertical positions are offsets from this centre line: the symbol spans 58 to 26
        // above it, the title 16 above to 8 below, and the guidance starts 12 below. Changing one
        // height means checking its neighbours' offsets.
        const int centre_y = height() / 2;
        // A symbol that cannot be loaded is left out, and the texts keep their places.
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

// The preview's place until the preview view is given: the frame of a 16:9 picture on the media background.
class PreviewArea : public QWidget {
public:
    explicit PreviewArea(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), ui::EditorColors::background().resolve(this));
        const QRectF area = QRectF(rect()).adjusted(20, 20, -20, -20);
        // Fits the largest 16:9 frame by width first, then by height if that is too tall. A 640 ×
        // 300 widget leaves an area of 600 × 260; the full width would need a height of 337.5, so
        // the height becomes 260 and the width about 462.
        double w = area.width();
        double h = w * 9.0 / 16.0;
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
    }
};

// The timeline's place until the timeline view is given: a ruler and empty lanes on the chrome background.
class TimelineBand : public QWidget {
public:
    explicit TimelineBand(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), ui::EditorColors::chromeBackground().resolve(this));
        const QColor line = ui::EditorColors::separator().resolve(this);
        QFont ruler;
        ruler.setPixelSize(10);
        painter.setFont(ruler);
        const QColor tertiary = ui::TextColors::tertiary(this);
        // One tick per second, 24 pixels apart from x = 16; each fifth tick is taller and carries
        // a time label, so second 5 stands at x = 136. The scale is fixed and does not depend on
        // any project.
        for (int x = 16, second = 0; x < width(); x += 24, ++second) {
            const bool major = second % 5 == 0;
            painter.fillRect(QRectF(x, 8, 1, major ? 10 : 5), line);
            if (major) {
                painter.setPen(tertiary);
                painter.drawText(QRectF(x + 3, 4, 40, 14), Qt::AlignLeft | Qt::AlignVCenter,
                                 QString::fromStdString(EditorStyle::clock(second)));
            }
        }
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

// Turns a layout frame, measured up from the root's bottom edge, into a Qt rectangle measured down
// from its top. In a root 700 high, a band with y = 0 and height 190 gets its top at 700 - 0 - 190
// = 510. Coordinates are rounded to the nearest pixel rather than cut off.
QRect qt_rect(const LayoutFrame& frame, double rootHeight) {
    const LayoutFrame flipped = flipped_frame(frame, rootHeight);
    return QRect(static_cast<int>(std::lround(flipped.x)), static_cast<int>(std::lround(flipped.y)),
                 static_cast<int>(std::lround(flipped.width)), static_cast<int>(std::lround(flipped.height)));
}

// A button showing only its symbol keeps the layout's fixed width; a titled one is as wide as its title needs.
LayoutButton layout_button(const QAbstractButton* button) {
    // An absent button gives a default LayoutButton, so callers need not test for null.
    if (!button) return {};
    const auto* tool = qobject_cast<const QToolButton*>(button);
    // A tool button can hold a text and still show only its icon, so its style decides. Other
    // buttons count as symbol-only when they have an icon and no text.
    const bool imageOnly = !button->icon().isNull() &&
                           (tool ? tool->toolButtonStyle() == Qt::ToolButtonIconOnly : button->text().isEmpty());
    return {imageOnly, static_cast<double>(button->sizeHint().width())};
}

double intrinsic_width(const QWidget* widget) { return widget ? widget->sizeHint().width() : 0; }

// Uses `isHidden` rather than `!isVisible`: a child of a window that is not on screen yet is not
// visible, but it still needs its room in the layout. An absent widget counts as hidden.
bool is_hidden(const QWidget* widget) { return !widget || widget->isHidden(); }

// Absent widgets are skipped, so `arrangeEditor` can list its parts without testing each one.
void place(QWidget* widget, const LayoutFrame& frame, double rootHeight) {
    if (widget) widget->setGeometry(qt_rect(frame, rootHeight));
}

// `isAncestorOf` is false for the widget itself, so equality is tested separately; a pane that
// holds the focus directly counts too.
bool contains_widget(const QWidget* container, const QWidget* widget) {
    return container && widget && (widget == container || container->isAncestorOf(widget));
}

}  // namespace

ChromeBand::ChromeBand(QWidget* parent) : QWidget(parent) {}

void ChromeBand::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Without an event the whole band is painted.
    const QRect dirty = event ? event->rect() & rect() : rect();
    painter.fillRect(dirty, ui::EditorColors::chromeBackground().resolve(this));
    // The separator along the band's top edge.
    painter.fillRect(QRect(0, 0, width(), 1), ui::EditorColors::separator().resolve(this));
}

// Creates the parts without laying them out; the first resize does that. The switcher's order
// fixes the meaning of its indices across this class: segment 0 is the transcript and segment 1
// the library.
EditorRootView::EditorRootView(QWidget* parent) : FileDropView(parent) {
    setFocusPolicy(Qt::StrongFocus);  // the editor, not its first control, has the keyboard when the window opens
    // Tells Qt not to clear the background before painting, so `paintEvent` has to fill the whole
    // exposed area or old pixels would remain.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Created without a parent because it is shown in the toolbar, outside this widget. Until it
    // gets a parent, the destructor here is what frees it.
    m_header = new TitleHeader(nullptr);
    m_paneSwitcher = new PaneSwitcher(
        {{"Transcript", "text.quote",
          QString::fromStdString(ui::tooltip_text("Edit the spoken words", "1", {.ctrl = true}))},
         {"Library", "square.grid.2x2",
          QString::fromStdString(ui::tooltip_text("Browse this project’s videos and photos", "2", {.ctrl = true}))}},
        [this] { changePane(); }, this);
    m_transcriptPane = new EmptyState("text.quote", "No project open",
                                      "Create a project or open one to edit its video through the transcript.", this);
    m_libraryPane = new EmptyState("square.grid.2x2", "No videos or photos yet",
                                   "The videos and photos of an open project are kept here.", this);
    // Matches the switcher's initial state as this class treats it: the transcript shows first.
    m_libraryPane->hide();
    m_divider = new PaneDivider(this);
    // The position is divided by the root's width, so x = 550 in a root 1000 wide gives 0.55. The
    // guard avoids dividing by zero before the root has a size.
    m_divider->onMove = [this](double x) {
        if (width() > 0) setPaneFraction(x / width());
    };
    m_previewPlaceholder = new PreviewArea(this);
    m_band = new ChromeBand(this);
    m_timeline = new TimelineBand(this);

    auto* play = new PlayButton(this);
    play->setText("Play");
    play->setObjectName("playButton");
    play->setAccessibleName("Play");
    play->setEnabled(false);
    m_playButton = play;
    m_clockLabel = new QLabel(this);
    m_clockLabel->setObjectName("clockLabel");
    QFont clockFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    clockFont.setPixelSize(11);
    clockFont.setWeight(QFont::Medium);
    m_clockLabel->setFont(clockFont);
    const QString zero = QString::fromStdString(EditorStyle::preciseClock(0));
    m_clockLabel->setText(zero + " / " + zero);
    // Must come after the label's font is set, since `clockWidth` measures with that font.
    m_clockWidth = clockWidth(zero);

    // The badge belongs to the header but floats over the editor, so it becomes a child of the
    // root and is placed with the other parts. A change in its size or state triggers a new
    // layout.
    m_header->statusBadge()->setParent(this);
    m_header->statusBadge()->onLayoutChange = [this] { arrangeEditor(); };
}

// Deletes the header only while it has no parent; a parent would destroy it itself. If that has
// already happened, the QPointer is null and nothing is deleted twice.
EditorRootView::~EditorRootView() {
    // The header lives in the toolbar; it is the controller's, not the toolbar's.
    if (m_header && !m_header->parent()) delete m_header.data();
}

QWidget* EditorRootView::preview() const { return m_previewView ? m_previewView.data() : m_previewPlaceholder; }

// The switcher is the single record of the chosen pane; any segment other than 1 reads as the
// transcript.
EditorRestorationState::Pane EditorRootView::pane() const {
    return m_paneSwitcher->selectedSegment() == 1 ? EditorRestorationState::Pane::library
                                                  : EditorRestorationState::Pane::transcript;
}

// Does not call `onPaneChange`, unlike `changePane`. No new layout is needed either, because
// `arrangeEditor` gives both panes the same frame even while one is hidden.
void EditorRootView::setPane(EditorRestorationState::Pane pane) {
    m_paneSwitcher->setSelectedSegment(pane == EditorRestorationState::Pane::library ? 1 : 0);
    showSelectedPane();
}

// Setting the segment from code does not run the switcher's callback, so `changePane` is called
// explicitly. The early returns keep a disabled or empty switcher, or a pane already selected,
// from reporting a change.
void EditorRootView::showTranscriptPane() {
    if (m_paneSwitcher->tabs().empty() || !m_paneSwitcher->isEnabled()) return;
    if (m_paneSwitcher->selectedSegment() == 0) return;
    m_paneSwitcher->setSelectedSegment(0);
    changePane();
}

// Needs at least two tabs, since the library is segment 1.
void EditorRootView::showLibraryPane() {
    if (m_paneSwitcher->tabs().size() < 2 || !m_paneSwitcher->isEnabled()) return;
    if (m_paneSwitcher->selectedSegment() == 1) return;
    m_paneSwitcher->setSelectedSegment(1);
    changePane();
}

// Falls back to the pane itself when no main view was given or it has since been destroyed.
QWidget* EditorRootView::paneFocusTarget(EditorRestorationState::Pane pane) const {
    if (pane == EditorRestorationState::Pane::library) return m_libraryGrid ? m_libraryGrid : m_libraryPane;
    return m_transcriptMain ? m_transcriptMain : m_transcriptPane;
}

// Runs after the switcher has already moved, both from its callback and from the menu commands, so
// the selected segment names the incoming pane and the outgoing one is the other.
void EditorRootView::changePane() {
    const bool library = m_paneSwitcher->selectedSegment() == 1;
    QWidget* outgoing = library ? m_transcriptPane.data() : m_libraryPane.data();
    // Focus nowhere in particular counts as the window's own: the editor root, the window, or no widget.
    QWidget* focus = QApplication::focusWidget();
    const bool onWindow = !focus || focus == this || focus == window();
    // Decided before `showSelectedPane`, because Qt moves the focus away from a widget that gets
    // hidden and the answer would be lost.
    const bool focusWasOutgoing = onWindow || contains_widget(outgoing, focus);
    showSelectedPane();
    // In a window that is not shown, as while it is being restored, the focus is left alone.
    if (focusWasOutgoing && window() && window()->isVisible()) {
        if (QWidget* target = paneFocusTarget(pane())) target->setFocus(Qt::OtherFocusReason);
    }
    arrangeEditor();
    // Comes last, so the listener sees the new pane visible, focused where due, and laid out.
    if (onPaneChange) onPaneChange();
}

// Goes by which pane is actually hidden, not by the switcher, and takes the focus wherever it was
// before.
void EditorRootView::focusCurrentPane() {
    if (!window()) return;
    const bool transcriptHidden = !m_transcriptPane || m_transcriptPane->isHidden();
    QWidget* target = paneFocusTarget(transcriptHidden ? EditorRestorationState::Pane::library
                                                       : EditorRestorationState::Pane::transcript);
    if (target) target->setFocus(Qt::OtherFocusReason);
}

void EditorRootView::showSelectedPane() {
    const bool library = m_paneSwitcher->selectedSegment() == 1;
    if (m_transcriptPane) m_transcriptPane->setVisible(!library);
    if (m_libraryPane) m_libraryPane->setVisible(library);
    if (m_libraryAddButton) m_libraryAddButton->setVisible(library);
}

// Replaces the floating speech badge; null removes it. The previous badge is detached from the
// root but not deleted, unlike the views replaced by the setters below.
void EditorRootView::setSpeechModelBadge(StatusBadgeView* badge) {
    if (m_speechBadge && m_speechBadge != badge) m_speechBadge->setParent(nullptr);
    m_speechBadge = badge;
    if (badge) {
        // Reparenting hides a widget: the badge keeps the visibility its own state gave it.
        const bool hidden = badge->isHidden();
        badge->setParent(this);
        badge->setVisible(!hidden);
        badge->onLayoutChange = [this] { arrangeEditor(); };
    }
    arrangeEditor();
}

void EditorRootView::setOverlayLanesShown(bool shown) {
    if (m_overlayLanesShown == shown) return;
    m_overlayLanesShown = shown;
    arrangeEditor();
}

// `pane` must not be null, while `mainView` may be. The pane being replaced is deleted once
// control returns to the event loop, so code still running inside it can finish; passing the
// current pane again keeps it.
void EditorRootView::setTranscriptView(QWidget* pane, QWidget* mainView) {
    if (m_transcriptPane && m_transcriptPane != pane) m_transcriptPane->deleteLater();
    m_transcriptPane = pane;
    m_transcriptMain = mainView;
    pane->setParent(this);
    // Has to follow `setParent`, which hides the widget; this shows the pane again if it is the
    // selected one.
    showSelectedPane();
    arrangeEditor();
}

// `pane` must not be null; the grid and the add button are optional. The button is a child of the
// root rather than of the pane, so `showSelectedPane` has to show and hide it together with the
// library.
void EditorRootView::setLibraryView(QWidget* pane, QWidget* grid, QWidget* addButton) {
    if (m_libraryPane && m_libraryPane != pane) m_libraryPane->deleteLater();
    m_libraryPane = pane;
    m_libraryGrid = grid;
    m_libraryAddButton = addButton;
    pane->setParent(this);
    if (addButton) addButton->setParent(this);
    showSelectedPane();
    arrangeEditor();
}

void EditorRootView::setPreviewView(QWidget* view) {
    if (m_previewView && m_previewView != view) m_previewView->deleteLater();
    m_previewView = view;
    view->setParent(this);
    view->show();
    // The placeholder is hidden, not deleted: `preview()` returns it again if the preview view is
    // destroyed.
    m_previewPlaceholder->hide();
    arrangeEditor();
}

void EditorRootView::setTimelineView(QWidget* view) {
    // The placeholder band sits in this same pointer, so the first real timeline deletes it.
    if (m_timeline && m_timeline != view) m_timeline->deleteLater();
    m_timeline = view;
    view->setParent(this);
    view->show();
    arrangeEditor();
}

void EditorRootView::setControls(const EditorControls& controls) {
    m_controls = controls;
    const QWidget* all[] = {controls.textButton,    controls.animate, controls.zoomInButton, controls.zoomLabel,
                            controls.zoomOutButton, controls.speed,   controls.splitButton,  controls.volumeValue,
                            controls.volume,        controls.sound,   controls.picture,      controls.follow};
    for (const QWidget* control : all) {
        if (!control) continue;
        auto* widget = const_cast<QWidget*>(control);
        // Read before `setParent` hides the control. One hidden by its own state stays hidden, and
        // `arrangeEditor` can then report it as such to the layout.
        const bool hidden = widget->isHidden();
        widget->setParent(this);
        // The layout's frame is the control's size: no minimum of its own outgrows it.
        widget->setMinimumSize(0, 0);
        widget->setVisible(!hidden);
    }
    arrangeEditor();
}

// Reserves room for two copies of the duration, so the elapsed time can grow to the full duration
// without moving the neighbours. With a character advance of 7, "1:05 / 1:05" has 11 characters
// and gives 77 + 8 = 85.
double EditorRootView::clockWidth(const QString& duration) const {
    const QFontMetricsF metrics(m_clockLabel->font());
    return std::ceil(metrics.horizontalAdvance(duration + " / " + duration)) + 8;
}

void EditorRootView::setClockDuration(const QString& duration) {
    const double width = clockWidth(duration);
    // An exact comparison works because both widths are whole numbers from `ceil`. In a
    // fixed-pitch font, durations of equal length need no new layout. The label's text is not
    // touched here.
    if (width == m_clockWidth) return;
    m_clockWidth = width;
    arrangeEditor();
}

void EditorRootView::setPaneFraction(double fraction) {
    // NaN would pass through `clamp` unchanged, since its comparisons are all false, and then
    // reach every frame derived from the fraction.
    if (!std::isfinite(fraction)) return;
    // Stores the requested fraction, not the resulting width; the minimum pane widths are applied
    // by the layout. At 0.9 in a root 980 wide the pane gets 640, leaving 340 for the preview, yet
    // the fraction stays 0.9 and counts again when the window grows.
    m_paneFraction = std::clamp(fraction, 0.0, 1.0);
    arrangeEditor();
}

void EditorRootView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect() & rect(), ui::EditorColors::background().resolve(this));
}

void EditorRootView::resizeEvent(QResizeEvent*) { arrangeEditor(); }

// Works in three steps: collect the input, compute the frames, then place and stack the widgets. A
// new part needs an entry in the input if its size or visibility matters, and a `place` call
// below.
void EditorRootView::arrangeEditor() {
    const double H = height();
    StatusBadgeView* status = m_header ? m_header->statusBadge() : nullptr;
    EditorLayoutInput in;
    in.width = width();
    in.height = H;
    in.paneFraction = m_paneFraction;
    in.textButtonWidth = intrinsic_width(m_controls.textButton);
    in.animateWidth = intrinsic_width(m_controls.animate);
    in.zoomIn = layout_button(m_controls.zoomInButton);
    in.zoomOut = layout_button(m_controls.zoomOutButton);
    in.play = layout_button(m_playButton);
    in.split = layout_button(m_controls.splitButton);
    in.clockWidth = m_clockWidth;
    in.pictureWidth = intrinsic_width(m_controls.picture);
    in.followWidth = intrinsic_width(m_controls.follow);
    in.followHidden = is_hidden(m_controls.follow);
    in.pictureHidden = is_hidden(m_controls.picture);
    in.soundHidden = is_hidden(m_controls.sound);
    in.volumeHidden = is_hidden(m_controls.volume);
    in.volumeValueHidden = is_hidden(m_controls.volumeValue);
    if (status) {
        // The badge's height depends on the width it may use, so the layout gets a function to
        // measure it under a limit of its choosing instead of a fixed size.
        in.statusBadgeFitting = [status](double limit) {
            const QSize size = status->fittingSize(static_cast<int>(limit));
            return LayoutSize{double(size.width()), double(size.height())};
        };
        in.statusBadgeVisible = !status->isHidden();
    }
    // A hidden or absent speech badge leaves this function empty. The layout's frame for it is
    // optional as well, and it is only placed when there is one.
    if (m_speechBadge && !m_speechBadge->isHidden()) {
        in.speechBadgeFitting = [badge = m_speechBadge](double limit) {
            const QSize size = badge->fittingSize(static_cast<int>(limit));
            return LayoutSize{double(size.width()), double(size.height())};
        };
    }
    in.overlayLanesShown = m_overlayLanesShown;
    // The qualified name is required: inside this class, plain `arrangeEditor` finds the member
    // function, not the layout function of the namespace.
    m_layout = app::arrangeEditor(in);

    place(m_paneSwitcher, m_layout.paneSwitcher, H);
    place(m_libraryAddButton, m_layout.libraryAddButton, H);
    // Both panes share one frame, as do the preview and its placeholder, so whichever is shown
    // next already has the right geometry.
    place(m_transcriptPane, m_layout.leftPane, H);
    place(m_libraryPane, m_layout.leftPane, H);
    place(m_divider, m_layout.divider, H);
    place(m_controls.textButton, m_layout.textButton, H);
    place(m_controls.animate, m_layout.animate, H);
    place(m_controls.zoomInButton, m_layout.zoomIn, H);
    place(m_controls.zoomLabel, m_layout.zoomLabel, H);
    place(m_controls.zoomOutButton, m_layout.zoomOut, H);
    place(m_controls.speed, m_layout.speed, H);
    place(m_previewPlaceholder, m_layout.preview, H);
    place(m_previewView, m_layout.preview, H);
    place(m_band, m_layout.band, H);
    place(m_playButton, m_layout.play, H);
    place(m_clockLabel, m_layout.clock, H);
    place(m_controls.splitButton, m_layout.split, H);
    place(m_controls.volumeValue, m_layout.volumeValue, H);
    place(m_controls.volume, m_layout.volume, H);
    place(m_controls.sound, m_layout.sound, H);
    place(m_controls.picture, m_layout.picture, H);
    place(m_controls.follow, m_layout.follow, H);
    place(m_timeline, m_layout.timeline, H);
    if (status) place(status, m_layout.statusBadge, H);
    if (m_layout.speechBadge) place(m_speechBadge, *m_layout.speechBadge, H);

    // Stacking: the band under its controls and the timeline, the badges over everything.
    m_band->lower();
    // Repeated on each layout because widgets added by the setters land on top of their siblings.
    // The divider's strip is wider than its line and overlaps the panes, so it must lie above them
    // to receive the mouse. The last one raised wins, which puts the speech badge over the status
    // badge.
    for (QWidget* over :
         {static_cast<QWidget*>(m_divider), static_cast<QWidget*>(status), static_cast<QWidget*>(m_speechBadge.data())})
        if (over) over->raise();
}

}  // namespace tessary::app
