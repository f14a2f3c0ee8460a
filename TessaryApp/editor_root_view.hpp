#pragma once

#include <QPointer>
#include <QWidget>

#include "TessaryApp/core/editor_restoration.hpp"
#include "TessaryApp/title_header.hpp"

class QLabel;
class QStackedWidget;

namespace tessary::app {

class PaneDivider;
class PaneSwitcher;
class StatusBadgeView;

// The editor window's content below the toolbar, with no project open: the left pane (transcript or library,
// chosen with the pane switcher), the draggable divider, the preview and the timeline band, and the floating
// status badges.
class EditorRootView : public QWidget {
    Q_OBJECT
public:
    explicit EditorRootView(QWidget* parent = nullptr);
    ~EditorRootView() override;

    // The preview area (its placeholder picture until the preview player exists).
    [[nodiscard]] QWidget* preview() const { return m_preview; }
    [[nodiscard]] TitleHeader* header() const { return m_header; }
    [[nodiscard]] PaneSwitcher* paneSwitcher() const { return m_paneSwitcher; }
    [[nodiscard]] PaneDivider* divider() const { return m_divider; }
    [[nodiscard]] EditorRestorationState::Pane pane() const;
    void setPane(EditorRestorationState::Pane pane);
    void setSpeechModelBadge(StatusBadgeView* badge);
    // Puts the views of an editor with projects in place of the empty states: the transcript in the left pane,
    // the timeline in the band and the inspector's control bar under the preview picture. The root view owns them.
    void setTranscriptView(QWidget* view);
    // Puts the library pane in place of its empty state.
    void setLibraryView(QWidget* view);
    void setTimelineView(QWidget* view);
    void setControlBar(QWidget* bar);
    // Places the view that shows the preview picture over the preview area's placeholder.
    void setPreviewView(QWidget* view);

    // The divider's position as a fraction of the width, kept within limits that leave both sides usable.
    [[nodiscard]] double paneFraction() const { return m_paneFraction; }

    std::function<void()> onPaneChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    QPointer<TitleHeader> m_header;  // shown in the toolbar, which owns it once placed there
    PaneSwitcher* m_paneSwitcher;
    QStackedWidget* m_leftPane;
    PaneDivider* m_divider;
    QWidget* m_preview;
    QWidget* m_band;
    QLabel* m_clock;
    QPointer<QWidget> m_timeline;
    QPointer<QWidget> m_controlBar;
    QPointer<QWidget> m_previewView;
    QPointer<StatusBadgeView> m_speechBadge;
    double m_paneFraction = 0.55;
};

}  // namespace tessary::app
