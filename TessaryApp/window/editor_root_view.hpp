#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "TessaryApp/kit/file_drop_view.hpp"
#include "TessaryApp/kit/models/editor_restoration.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/window/models/editor_layout.hpp"

class QAbstractButton;
class QLabel;

namespace tessary::app {

class PaneDivider;
class PaneSwitcher;
class StatusBadgeView;

// The plain background behind the control bar and the timeline, with a separator line along its top.
class ChromeBand : public QWidget {
    Q_OBJECT
public:
    explicit ChromeBand(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The controls the root places one by one (any may be absent: it is then left out of the layout).
struct EditorControls {
    QPointer<QAbstractButton> textButton;
    QPointer<QWidget> animate;
    QPointer<QAbstractButton> zoomInButton;
    QPointer<QWidget> zoomLabel;
    QPointer<QAbstractButton> zoomOutButton;
    QPointer<QWidget> speed;
    QPointer<QAbstractButton> splitButton;
    QPointer<QWidget> volumeValue;
    QPointer<QWidget> volume;
    QPointer<QWidget> sound;
    QPointer<QWidget> picture;
    QPointer<QWidget> follow;
};

// The editor window's content below the toolbar: the left pane (transcript or library, chosen with the pane
// switcher), the draggable divider, the preview with its row of controls above it, the chrome band along the
// bottom with the control bar and the timeline, and the floating status badges. Every part is a direct child
// placed by the fixed arithmetic of `arrangeEditor` on each resize; the views of an open editor take the
// places of the empty states through the setters below. Files dropped anywhere on it outside the views that take
// drops themselves reach `onDrop`.
class EditorRootView : public FileDropView {
    Q_OBJECT
public:
    explicit EditorRootView(QWidget* parent = nullptr);
    ~EditorRootView() override;

    // The view in the preview's place: the preview view once given, else its placeholder picture.
    [[nodiscard]] QWidget* preview() const;
    [[nodiscard]] TitleHeader* header() const { return m_header; }
    [[nodiscard]] PaneSwitcher* paneSwitcher() const { return m_paneSwitcher; }
    [[nodiscard]] PaneDivider* divider() const { return m_divider; }
    [[nodiscard]] ChromeBand* band() const { return m_band; }
    [[nodiscard]] QAbstractButton* playButton() const { return m_playButton; }
    [[nodiscard]] QLabel* clockLabel() const { return m_clockLabel; }
    [[nodiscard]] QWidget* transcriptPane() const { return m_transcriptPane; }
    [[nodiscard]] QWidget* timelineView() const { return m_timeline; }

    [[nodiscard]] EditorRestorationState::Pane pane() const;
    // Selects a pane without moving the focus (restoring a window).
    void setPane(EditorRestorationState::Pane pane);
    // The menu commands: select the pane and switch to it when it was not selected (nothing otherwise).
    void showTranscriptPane();
    void showLibraryPane();
    // Shows the pane selected in the switcher; the keyboard focus follows when it was in the pane going away
    // or nowhere in particular (focus in another part of the window, such as the chat, stays there).
    void changePane();
    // Gives the keyboard focus to the visible pane's main view.
    void focusCurrentPane();

    void setSpeechModelBadge(StatusBadgeView* badge);
    // Whether the timeline shows overlay lanes; the status badge keeps off them.
    void setOverlayLanesShown(bool shown);
    // The views of an editor with projects, in place of the empty states; the root view owns them. `mainView`
    // takes the keyboard focus when its pane is switched to (the pane itself when absent).
    void setTranscriptView(QWidget* pane, QWidget* mainView = nullptr);
    void setLibraryView(QWidget* pane, QWidget* grid = nullptr, QWidget* addButton = nullptr);
    // The timeline (in its scroll view) along the bottom of the band, and the preview view over the preview's
    // placeholder. Both fill their frames exactly and are resized with the window.
    void setTimelineView(QWidget* view);
    void setPreviewView(QWidget* view);
    // The controls above the preview and in the control bar; they become direct children of the root.
    void setControls(const EditorControls& controls);
    // The clock's width for a duration text: room for "duration / duration" in the clock's font.
    [[nodiscard]] double clockWidth(const QString& duration) const;
    void setClockDuration(const QString& duration);

    // The divider's position as a fraction of the width.
    [[nodiscard]] double paneFraction() const { return m_paneFraction; }
    void setPaneFraction(double fraction);

    // Places every part for the current size (also after each resize).
    void arrangeEditor();

    // The pane changed (restorable state, library refresh, pending reveals).
    std::function<void()> onPaneChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] QWidget* paneFocusTarget(EditorRestorationState::Pane pane) const;
    void showSelectedPane();

    QPointer<TitleHeader> m_header;  // shown in the toolbar, which owns it once placed there
    PaneSwitcher* m_paneSwitcher;
    QPointer<QWidget> m_transcriptPane;
    QPointer<QWidget> m_transcriptMain;
    QPointer<QWidget> m_libraryPane;
    QPointer<QWidget> m_libraryGrid;
    QPointer<QWidget> m_libraryAddButton;
    PaneDivider* m_divider;
    QWidget* m_previewPlaceholder;
    QPointer<QWidget> m_previewView;
    ChromeBand* m_band;
    QAbstractButton* m_playButton;
    QLabel* m_clockLabel;
    double m_clockWidth = 0;
    bool m_overlayLanesShown = false;
    QPointer<QWidget> m_timeline;
    EditorControls m_controls;
    QPointer<StatusBadgeView> m_speechBadge;
    double m_paneFraction = 0.55;
    EditorLayout m_layout;  // the frames of the last layout, y upward from the bottom edge
};

}  // namespace tessary::app
