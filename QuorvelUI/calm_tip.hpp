#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace tessary::ui {

class CalmTipPanel;

// What a host shows as its tip at one pointer position: the text and the part of the host it belongs to.
struct CalmTipContent {
    QString text;
    QRect rect;  // in the host's coordinates; the tip is placed against it
    friend bool operator==(const CalmTipContent&, const CalmTipContent&) = default;
};

// A widget that can give a calm tip. Hover trackers of hosts start and stop the tip; the system tool tip is never
// used for them.
class CalmTipHost {
public:
    virtual ~CalmTipHost() = default;
    // The tip at `point` (the host's coordinates), or none.
    [[nodiscard]] virtual std::optional<CalmTipContent> calm_tip_content(QPoint point) const = 0;
};

// The one calm-tip controller. A tip shows in a small floating panel just below its host after the tip delay; when
// the pointer moves on to another host within half a second of a tip closing, the next tip shows at once. A click,
// key press or scroll hides the tip and keeps it away until the pointer leaves that host or its text changes.
// Tip texts end with their shortcut in parentheses ("Undo (Ctrl+Z)"), drawn as key caps; later lines form a detail.
// Main thread only.
class CalmTip : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    // The shared controller, made on first use and kept for the life of the process.
    static CalmTip& shared();

    // The pointer is at `point` inside `host` (a CalmTipHost): asks for its tip and shows, moves or queues it.
    void schedule(QWidget* host, QPoint point);
    // `view`'s tip text may have changed: re-asks it when it is the current host.
    void update_for(QWidget* view);
    // Ends a dismissal that belongs to `view` and hides the tip when `view` is its host.
    void hide_for(QWidget* view);
    // Takes the tip down, whatever the host.
    void hide();

    // The configured first-tip delay in milliseconds (the desktop's tool-tip delay); none or <= 0 means 0.5 s.
    void set_initial_delay_milliseconds(std::optional<double> milliseconds);
    // Replaces the clock that times the half-second window between tips (tests).
    void set_clock(std::function<Clock::time_point()> now);
    // Runs a queued delayed show now, when one is queued (tests, and callers that must not wait).
    void show_pending_now();

    [[nodiscard]] QWidget* host() const noexcept { return m_host; }
    [[nodiscard]] const std::optional<CalmTipContent>& content() const noexcept { return m_content; }
    [[nodiscard]] bool is_pending() const noexcept { return m_pending.isActive(); }
    [[nodiscard]] bool is_shown() const;
    [[nodiscard]] QWidget* suppressed_host() const noexcept { return m_suppressed_host; }
    // The panel, once a tip has been shown.
    [[nodiscard]] CalmTipPanel* panel() const noexcept { return m_panel.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CalmTip();
    ~CalmTip() override;

    void present();
    void install_monitor();
    [[nodiscard]] double delay_seconds() const;

    QPointer<QWidget> m_host;
    std::optional<CalmTipContent> m_content;
    QPoint m_last_point;
    QTimer m_pending;
    std::optional<Clock::time_point> m_hidden_at;  // none: no visible tip was ever taken down
    QPointer<QWidget> m_suppressed_host;
    std::optional<QString> m_suppressed_text;
    bool m_monitor_installed = false;
    std::optional<double> m_delay_milliseconds;
    std::function<Clock::time_point()> m_now;
    std::unique_ptr<CalmTipPanel> m_panel;
};

// Whether `view` and all its ancestors are shown and it sits in a visible window.
[[nodiscard]] bool is_shown_on_screen(const QWidget* view);

}  // namespace tessary::ui
