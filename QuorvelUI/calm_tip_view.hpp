#pragma once

#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>
#include <QWindow>

#include "QuorvelUI/core/shortcut_text.hpp"

namespace tessary::ui {

class FloatingSurfaceView;
class KeycapView;

// The content of a calm tip: a title with its shortcut drawn as key caps, and an optional smaller detail paragraph,
// on a floating surface with corner radius 10. Titles wrap within 280 px less the key caps' room.
class CalmTipView : public QWidget {
    Q_OBJECT
public:
    explicit CalmTipView(QWidget* parent = nullptr);

    // Lays the view out for `tip` and answers its size.
    QSize lay_out(const TipText& tip);

    [[nodiscard]] const QLabel& title_label() const noexcept { return *m_title; }
    [[nodiscard]] const QLabel& detail_label() const noexcept { return *m_detail; }
    [[nodiscard]] const KeycapView& keycap() const noexcept { return *m_keycap; }

private:
    FloatingSurfaceView* m_surface;
    QLabel* m_title;
    QLabel* m_detail;
    KeycapView* m_keycap;
};

// The floating window a calm tip is shown in: never focused, never activated, transparent to the mouse, above
// other windows, with a soft shadow around the tip view.
class CalmTipPanel : public QWidget {
    Q_OBJECT
public:
    CalmTipPanel();

    // Shows (or moves and refills) the tip for `text`, placed 6 px below `anchor` (global coordinates), above it when
    // there is no room below, centred on it and kept inside `visible` (the screen's available area). A tip that
    // appears fades in over 0.12 s; a tip that moves does not fade again.
    void show_tip(const QString& text, const QRect& anchor, const QRect& visible, const QPalette& appearance);
    void hide_tip();
    // Places the panel as a transient of `owner`, which window systems that position popups relative to their
    // parent (Wayland) need.
    void follow_window(QWindow* owner);

    [[nodiscard]] CalmTipView& tip_view() noexcept { return *m_view; }
    // The tip's own frame in global coordinates (the panel's frame less its shadow margin).
    [[nodiscard]] QRect tip_frame() const;

    static constexpr int kShadowMargin = 8;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CalmTipView* m_view;
    QPropertyAnimation m_fade;
};

}  // namespace tessary::ui
