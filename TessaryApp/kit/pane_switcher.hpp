#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "QuorvelUI/calm_tip.hpp"
#include "QuorvelUI/hover_tracker.hpp"

class QPropertyAnimation;

namespace tessary::app {

class PaneSwitcher;

// One tab of the pane switcher: its symbol and label, hover fill and calm tip. Made only by the switcher.
class PaneSwitcherTab : public QWidget, public ui::CalmTipHost {
    Q_OBJECT
public:
    PaneSwitcherTab(const QString& label, const QString& symbol, const QString& tip, int index, PaneSwitcher* owner);
    ~PaneSwitcherTab() override;

    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    [[nodiscard]] bool isHovered() const { return m_hovered; }
    [[nodiscard]] const QString& label() const { return m_label; }
    [[nodiscard]] const QString& tip() const { return m_tip; }

    // The tip is centred under the whole switcher, not under the tab.
    std::optional<ui::CalmTipContent> calm_tip_content(QPoint point) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_label;
    QString m_symbol;
    QString m_tip;
    int m_index;
    QPointer<PaneSwitcher> m_owner;
    bool m_selected = false;
    bool m_hovered = false;
    std::unique_ptr<ui::HoverTracker> m_tracker;
};

// The segmented control above the editor's left pane: a rounded track with one tab per pane and a knob that
// slides under the selected tab. It acts as a radio group for mouse, keyboard (arrows, digits) and assistive
// tools, and reports a user's change through `onChange`; setting the selection from code reports nothing.
class PaneSwitcher : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString label;
        QString symbol;   // symbol name of the tab's icon
        QString toolTip;  // calm tip text, with its shortcut
    };

    PaneSwitcher(std::vector<Segment> segments, std::function<void()> onChange, QWidget* parent = nullptr);
    ~PaneSwitcher() override;

    [[nodiscard]] int selectedSegment() const { return m_selected; }
    // Restyles the tabs and moves the knob (sliding over 0.18 s when on screen); never reports a change.
    void setSelectedSegment(int index);

    [[nodiscard]] const std::vector<PaneSwitcherTab*>& tabs() const { return m_tabs; }
    [[nodiscard]] QWidget* knob() const { return m_knob; }

    // A user's choice of a tab: selects it and reports when the selection changed.
    void choose(int index);

    QSize sizeHint() const override { return {200, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void moveKnob(bool animated);

    std::vector<Segment> m_segments;
    std::vector<PaneSwitcherTab*> m_tabs;
    QWidget* m_knob;
    QPropertyAnimation* m_animation = nullptr;
    int m_selected = 0;
    bool m_keyboardFocus = false;
    std::function<void()> m_onChange;
};

}  // namespace tessary::app
